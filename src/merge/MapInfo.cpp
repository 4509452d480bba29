#include "merge/MapInfo.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_set>
#include <utility>

#include "merge/ContentHash.h"
#include "wad/WadError.h"
#include "wad/WadFormat.h"

namespace lumpweld {

namespace {

// Bytes read at a time from an input that is not in memory.
constexpr std::size_t kPieceSize = std::size_t{1} << 16;

// Keys are the map names of crafted lumps: a keyed hash keeps them from
// sharing one bucket.
struct KeyHash {
    std::size_t operator()(const std::string& key) const {
        return static_cast<std::size_t>(
            contentHash(ContentHashKind::sip, reinterpret_cast<const std::uint8_t*>(key.data()), key.size()));
    }
};
using KeySet = std::unordered_set<std::string, KeyHash>;

std::uint8_t upper(std::uint8_t c) {
    return c >= 'a' && c <= 'z' ? static_cast<std::uint8_t>(c - 'a' + 'A') : c;
}

// The lump's syntax, fed in pieces. Tokens: white space (bytes up to 0x20)
// and comments (// to the end of the line, /* to the next */) between them;
// strings, from " to the next ", without escapes; the braces; and words, any
// other run of bytes. The lump is a sequence of blocks: the word MAP (case
// aside), the map's name, {, tokens other than {, then }. A block's key is
// its map name in upper case.
// Whether the parser keeps the bytes of the blocks it reports, from their word
// MAP through their closing brace, or only their keys.
enum class Blocks { keysOnly, withBytes };

class MapInfoParser {
   public:
    // Blocks whose key known holds (when given) are passed over.
    MapInfoParser(const KeySet* known, Blocks blocks)
        : known_(known), collect_(blocks == Blocks::withBytes) {}

    // Takes the next bytes of the lump and calls onBlock(key, bytes) at the
    // end of each block not passed over. False once the lump cannot parse.
    template <class OnBlock>
    bool feed(const std::uint8_t* bytes, std::size_t size, OnBlock&& onBlock) {
        for (std::size_t i = 0; i < size && !failed_; ++i) {
            if (lex_ == Lex::space) {
                const std::size_t from = i;
                while (i < size && bytes[i] <= kSpaceMax) ++i;
                if (keeping_) block_.insert(block_.end(), bytes + from, bytes + i);
                if (i == size) break;
            }
            const std::uint8_t c = bytes[i];
            step(c);
            if (keeping_) block_.push_back(c);
            if (blockDone_) {
                blockDone_ = false;
                keeping_ = false;
                if (reported_) onBlock(key_, block_);
                block_.clear();
            }
        }
        return !failed_;
    }

    // True when the lump, fed whole, parses.
    bool finish() {
        switch (lex_) {
            case Lex::string:
            case Lex::blockComment:
            case Lex::blockCommentStar: return false;
            case Lex::slash: beginWord('/'); [[fallthrough]];
            case Lex::word: endWord(); break;
            case Lex::wordSlash:
                wordByte('/');
                endWord();
                break;
            default: break;
        }
        return !failed_ && grammar_ == Grammar::top;
    }

   private:
    static constexpr std::uint8_t kSpaceMax = 0x20;

    enum class Lex { space, slash, word, wordSlash, lineComment, blockComment, blockCommentStar, string };
    enum class Grammar { top, name, open, body };

    // One byte; a byte that ends a token and begins the next is taken again.
    void step(std::uint8_t c) {
        switch (lex_) {
            case Lex::space: begin(c); return;
            case Lex::slash:
                if (c == '/' || c == '*') {
                    lex_ = c == '/' ? Lex::lineComment : Lex::blockComment;
                } else {
                    // The slash begins a word.
                    beginWord('/');
                    inWord(c);
                }
                return;
            case Lex::word: inWord(c); return;
            case Lex::wordSlash:
                if (c == '/' || c == '*') {
                    endWord();
                    lex_ = c == '/' ? Lex::lineComment : Lex::blockComment;
                } else {
                    wordByte('/');
                    lex_ = Lex::word;
                    inWord(c);
                }
                return;
            case Lex::lineComment:
                if (c == '\n') lex_ = Lex::space;
                return;
            case Lex::blockComment:
                if (c == '*') lex_ = Lex::blockCommentStar;
                return;
            case Lex::blockCommentStar:
                if (c == '/')
                    lex_ = Lex::space;
                else if (c != '*')
                    lex_ = Lex::blockComment;
                return;
            case Lex::string:
                if (c == '"') lex_ = Lex::space;
                return;
        }
    }

    // A byte between tokens.
    void begin(std::uint8_t c) {
        if (c <= kSpaceMax) return;
        if (c == '/') {
            lex_ = Lex::slash;
        } else if (c == '"') {
            token(Grammar::body);
            lex_ = Lex::string;
        } else if (c == '{') {
            token(Grammar::open);
            grammar_ = Grammar::body;
        } else if (c == '}') {
            token(Grammar::body);
            grammar_ = Grammar::top;
            blockDone_ = !failed_;
        } else {
            beginWord(c);
        }
    }

    void inWord(std::uint8_t c) {
        if (c == '/') {
            lex_ = Lex::wordSlash;
        } else if (c <= kSpaceMax || c == '{' || c == '}' || c == '"') {
            endWord();
            begin(c);
        } else {
            wordByte(c);
        }
    }

    // A token that only the given grammar state takes.
    void token(Grammar wanted) {
        if (grammar_ != wanted) failed_ = true;
    }

    void beginWord(std::uint8_t c) {
        if (grammar_ == Grammar::open) failed_ = true;
        if (grammar_ == Grammar::top) {
            // The block's bytes start at its word MAP.
            keeping_ = collect_;
            block_.clear();
        }
        lex_ = Lex::word;
        word_.clear();
        wordByte(c);
    }

    void wordByte(std::uint8_t c) {
        // A word that is to be MAP needs no more than one byte past it.
        if (grammar_ == Grammar::name || (grammar_ == Grammar::top && word_.size() <= 3))
            word_.push_back(static_cast<char>(upper(c)));
    }

    void endWord() {
        lex_ = Lex::space;
        if (grammar_ == Grammar::top) {
            if (word_ != "MAP") failed_ = true;
            grammar_ = Grammar::name;
        } else if (grammar_ == Grammar::name) {
            key_ = std::move(word_);
            reported_ = known_ == nullptr || known_->count(key_) == 0;
            // A block passed over needs no bytes.
            keeping_ = keeping_ && reported_;
            grammar_ = Grammar::open;
        }
        word_.clear();
    }

    const KeySet* known_;
    bool collect_;
    Lex lex_ = Lex::space;
    Grammar grammar_ = Grammar::top;
    bool failed_ = false;
    std::string word_;
    std::string key_;
    bool reported_ = false;
    bool keeping_ = false;
    bool blockDone_ = false;
    std::vector<std::uint8_t> block_;
};

// Gives the bytes of entry to feed in pieces, in order, while it returns true.
// Throws WadError(kErrorSaving) when its input can no longer give them.
template <class Feed>
void readInPieces(const LumpEntry& entry, Feed&& feed) {
    if (entry.size <= 0) return;
    const auto size = static_cast<std::size_t>(entry.size);
    if (const std::uint8_t* bytes = entry.data.memory()) {
        feed(bytes, size);
        return;
    }
    std::vector<std::uint8_t> piece(std::min(size, kPieceSize));
    for (std::size_t done = 0; done < size;) {
        const std::size_t n = std::min(size - done, piece.size());
        if (!entry.data.at(static_cast<std::uint32_t>(entry.data.pos() + done)).read(piece.data(), n))
            throw WadError(kErrorSaving);
        if (!feed(piece.data(), n)) return;
        done += n;
    }
}

// Whether the entry parses, calling onBlock as MapInfoParser::feed does.
template <class OnBlock>
bool parses(const LumpEntry& entry, const KeySet* known, Blocks blocks, OnBlock&& onBlock) {
    MapInfoParser parser(known, blocks);
    readInPieces(entry, [&](const std::uint8_t* bytes, std::size_t size) {
        return parser.feed(bytes, size, onBlock);
    });
    return parser.finish();
}

std::uint64_t nameKey(const LumpName& name) {
    std::uint64_t key;
    std::memcpy(&key, name.data(), sizeof key);
    return key;
}

// Which entries firstMapInfo looks at.
enum class Entries { all, notMapData };

// The first entry named UMAPINFO among those given, -1 for none.
std::int64_t firstMapInfo(const WadFile& wad, Entries among) {
    static const std::uint64_t key = nameKey(makeLumpName(mapInfoName));
    const std::vector<LumpEntry>& lumps = wad.lumps();
    for (std::size_t i = 0; i < lumps.size(); ++i)
        if (nameKey(lumps[i].name) == key && !(among == Entries::notMapData && lumps[i].mapData))
            return static_cast<std::int64_t>(i);
    return -1;
}

}  // namespace

void keepMapInfoOf(const WadFile& input, WadFile& kept) {
    const std::int64_t at = firstMapInfo(input, Entries::all);
    if (at >= 0) kept.editLumps().push_back(input.lumps()[static_cast<std::size_t>(at)]);
}

void joinMapInfo(WadFile& output, const MergeRun& run, const std::vector<const WadFile*>& merged) {
    const std::int32_t keptFrom = run.mapInfoOrigin();
    if (keptFrom < 0) return;
    const std::int64_t keptAt = firstMapInfo(output, Entries::notMapData);
    if (keptAt < 0) return;
    // The later lumps: the first UMAPINFO of each other input, in merge order.
    std::vector<const LumpEntry*> later;
    for (std::size_t from = 0; from < merged.size(); ++from) {
        const std::int64_t at = firstMapInfo(*merged[from], Entries::all);
        if (static_cast<std::int32_t>(from) != keptFrom && at >= 0)
            later.push_back(&merged[from]->lumps()[static_cast<std::size_t>(at)]);
    }
    if (later.empty()) return;
    const LumpEntry& kept = output.lumps()[static_cast<std::size_t>(keptAt)];
    KeySet defined;
    if (!parses(kept, nullptr, Blocks::keysOnly,
                [&](std::string& key, std::vector<std::uint8_t>&) { defined.insert(std::move(key)); }))
        return;

    // What the kept lump can still take.
    const auto room = static_cast<std::size_t>(kLargestEntrySize - static_cast<std::uint64_t>(kept.size));
    std::vector<std::uint8_t> joined;
    std::vector<std::string> added;
    for (const LumpEntry* lump : later) {
        // A lump that does not parse adds nothing: what it added so far is
        // taken back.
        const std::size_t mark = joined.size();
        added.clear();
        bool tooLarge = false;
        const bool ok = parses(*lump, &defined, Blocks::withBytes,
                               [&](std::string& key, std::vector<std::uint8_t>& block) {
                                   tooLarge = tooLarge || room - joined.size() < 1 + block.size();
                                   if (!tooLarge) {
                                       joined.push_back('\n');
                                       joined.insert(joined.end(), block.begin(), block.end());
                                   }
                                   added.push_back(key);
                                   defined.insert(std::move(key));
                               });
        if (ok && tooLarge) throw WadError(kErrorSaving);
        if (!ok) {
            joined.resize(mark);
            for (const std::string& key : added) defined.erase(key);
        }
    }
    if (joined.empty()) return;

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(kept.size) + joined.size());
    if (!kept.data.read(bytes.data(), static_cast<std::size_t>(kept.size))) throw WadError(kErrorSaving);
    std::copy(joined.begin(), joined.end(), bytes.begin() + kept.size);
    output.setLumpData(static_cast<std::uint32_t>(keptAt), std::move(bytes));
}

}  // namespace lumpweld
