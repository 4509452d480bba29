# The Maintainer of the Debian package and of its changelog: the cache
# variable LUMPWELD_MAINTAINER, as "Name <address>". A package built here is
# the builder's, so the first configure finds it the way Debian's own tools
# (dch, dh_make) do: DEBFULLNAME and DEBEMAIL, else NAME and EMAIL, else the
# git identity of the checkout, else the account's name and the machine's mail
# name, and caches it.
if(NOT DEFINED CACHE{LUMPWELD_MAINTAINER})
  find_program(LUMPWELD_GIT git)
  function(lumpweld_identity out env1 env2 gitKey)
    foreach(var ${env1} ${env2})
      if(NOT "$ENV{${var}}" STREQUAL "")
        set(${out} "$ENV{${var}}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
    if(LUMPWELD_GIT)
      execute_process(COMMAND ${LUMPWELD_GIT} config ${gitKey} WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
        OUTPUT_VARIABLE value OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    endif()
    set(${out} "${value}" PARENT_SCOPE)
  endfunction()
  lumpweld_identity(name DEBFULLNAME NAME user.name)
  lumpweld_identity(address DEBEMAIL EMAIL user.email)
  if(name STREQUAL "" OR address STREQUAL "")
    execute_process(COMMAND id -un OUTPUT_VARIABLE account OUTPUT_STRIP_TRAILING_WHITESPACE ERROR_QUIET)
    if(name STREQUAL "")
      set(name "${account}")
    endif()
    if(address STREQUAL "")
      if(EXISTS /etc/mailname)
        file(STRINGS /etc/mailname host LIMIT_COUNT 1)
      else()
        cmake_host_system_information(RESULT host QUERY FQDN)
      endif()
      set(address "${account}@${host}")
    endif()
  endif()
  set(LUMPWELD_MAINTAINER "${name} <${address}>" CACHE STRING
    "Maintainer of the Debian package and of its changelog, as Name <address>")
  message(STATUS "Package maintainer: ${LUMPWELD_MAINTAINER} (-DLUMPWELD_MAINTAINER=\"Name <address>\" to change)")
endif()
