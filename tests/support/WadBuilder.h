// Builds WAD files in memory for the tests: entries with names and bytes, the
// directory before or after the data, and raw headers and records for files
// that break the format on purpose.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "merge/MergeInputs.h"
#include "support/WadNames.h"
#include "wad/LumpEntry.h"
#include "wad/WadFile.h"

namespace lumpweld::test {

using Bytes = std::vector<std::uint8_t>;

Bytes toBytes(std::string_view text);
void appendText(Bytes& out, std::string_view text);

struct WadBuilder {
    struct Lump {
        LumpName name;
        Bytes data;
    };

    std::string magic = "PWAD";
    bool directoryFirst = false;
    std::vector<Lump> lumps;

    // name is taken as raw bytes: up to 8, zero-padded; it may hold zero bytes.
    WadBuilder& add(std::string_view name, std::string_view data = {});
    WadBuilder& add(std::string_view name, const Bytes& data);
    // Several entries without data, e.g. markers: add({"S_START", "A", "S_END"}).
    WadBuilder& addAll(std::initializer_list<std::string_view> names);

    Bytes build() const;
    // Writes the file and returns its path.
    std::filesystem::path write(const std::filesystem::path& path) const;
};

// Raw pieces for malformed files. Integers are written little-endian byte by
// byte here, not with the program's own helpers, so that a byte-order fault
// in those cannot pass unseen by building the fixtures the same wrong way.
void appendLe16(Bytes& out, std::uint16_t value);
void appendLe32(Bytes& out, std::uint32_t value);
std::uint32_t le32At(const std::uint8_t* p);
// Names are taken as raw bytes: up to 8, zero-padded.
void appendName8(Bytes& out, std::string_view name);
void appendHeader(Bytes& out, std::string_view magic, std::uint32_t count, std::int32_t directoryOffset);
void appendRecord(Bytes& out, std::int32_t pos, std::int32_t size, std::string_view name);

void writeFile(const std::filesystem::path& path, const Bytes& bytes);
Bytes readFile(const std::filesystem::path& path);

// A fresh folder under the system's temporary folder, removed with its content.
class TempDir {
   public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

   private:
    std::filesystem::path path_;
};

// Everything under a folder, by path relative to it: "folder", "fifo", "-> "
// and the target of a symbolic link (not followed), or a file's entry as fileEntry
// gives it ("unreadable file" without read permission; a file over 256 MiB,
// the sparse input of a memory test, by its length alone). With
// TreeDetail::withOwners the mode and the owner of every entry come first. Comparing two of them tells
// that a run changed nothing, or what it changed.
using FolderTree = std::map<std::string, std::string>;
enum class TreeDetail { contents, withOwners };
FolderTree folderTree(const std::filesystem::path& root, TreeDetail detail = TreeDetail::contents);
// Sets or clears the append-only flag of a folder; on a file system without
// the flag, setting it fails.
enum class AppendOnly { clear, set };
bool setAppendOnly(const std::filesystem::path& folder, AppendOnly flag);
// "file " and the bytes; more than 256 bytes by their length and a hash, so
// that a failed comparison stays readable.
std::string fileEntry(const Bytes& bytes);

// Two small inputs with equal PLAYPAL data, so that -d and -c each leave a
// trace, and their merge without -d: the second PLAYPAL discarded.
WadBuilder wadA();
WadBuilder wadB();
Bytes mergedAB();

// Whether a load begins a run, with the marker state reset first, or goes on
// with the state the loads before it left, as a later input of their run.
enum class MarkerState { reset, carried };

// Loads bytes as a WadFile through a temporary file.
WadFile loadBytes(const Bytes& bytes, MarkerState state = MarkerState::reset);

// An entry made by hand (tag 11 unless given), with its own buffer.
LumpEntry makeEntry(std::string_view name, std::string_view data = {}, NamespaceTag tag = kNoNamespace);

// The bytes of an entry, read from its input where they are not in memory.
Bytes bytesOf(const LumpEntry& entry);
std::string textOf(const LumpEntry& entry);

// Names of a container's entries in order, trailing zero bytes dropped.
std::vector<std::string> entryNames(const WadFile& wad);
std::string nameText(const LumpName& name);

// A run's merge with its passes, and the same inputs merged one after the
// other without them, for tests of what the passes change.
struct RunAndPlain {
    WadFile output;
    WadFile plain;
};
RunAndPlain mergeWithAndWithoutPasses(std::vector<WadFile>& inputs, RunFlags flags);

}  // namespace lumpweld::test
