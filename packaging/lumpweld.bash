# bash completion for lumpweld: the option letters after a dash, and WAD
# files (.wad in any case) and folders after -i and -o.

_lumpweld_wads() {
    local entry IFS=$'\n'
    for entry in $(compgen -f -- "$1"); do
        if [[ -d $entry || ${entry,,} == *.wad ]]; then
            COMPREPLY+=("$entry")
        fi
    done
}

_lumpweld() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    COMPREPLY=()
    # -i and -o take the next word as their argument, also at the end of a
    # group of flags such as -ci.
    if [[ $prev =~ ^-[dcIPV]*[io]$ ]]; then
        _lumpweld_wads "$cur"
    elif [[ -z $cur || $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-i -o -d -c -I -P -V' -- "$cur"))
    fi
}

complete -o filenames -F _lumpweld lumpweld
