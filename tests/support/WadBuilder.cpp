#include "support/WadBuilder.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "wad/WadFormat.h"

namespace lumpweld::test {

Bytes toBytes(std::string_view text) { return Bytes(text.begin(), text.end()); }

WadBuilder& WadBuilder::add(std::string_view name, std::string_view data) { return add(name, toBytes(data)); }

WadBuilder& WadBuilder::add(std::string_view name, const Bytes& data) {
    lumps.push_back({makeLumpName(name), data});
    return *this;
}

WadBuilder& WadBuilder::addAll(std::initializer_list<std::string_view> names) {
    for (std::string_view n : names) add(n);
    return *this;
}

void appendHeader(Bytes& out, std::string_view magic, std::uint32_t count, std::int32_t directoryOffset) {
    std::uint8_t h[kHeaderSize] = {};
    std::memcpy(h, magic.data(), std::min<std::size_t>(magic.size(), 4));
    writeU32le(h + 4, count);
    writeI32le(h + 8, directoryOffset);
    out.insert(out.end(), h, h + sizeof h);
}

void appendRecord(Bytes& out, std::int32_t pos, std::int32_t size, std::string_view name) {
    std::uint8_t r[kDirectoryRecordSize] = {};
    writeI32le(r, pos);
    writeI32le(r + 4, size);
    LumpName n = makeLumpName(name);
    std::memcpy(r + 8, n.data(), kNameLength);
    out.insert(out.end(), r, r + sizeof r);
}

void putU32(Bytes& out, std::size_t at, std::uint32_t value) { writeU32le(out.data() + at, value); }

Bytes WadBuilder::build() const {
    std::size_t dataSize = 0;
    for (const Lump& l : lumps) dataSize += l.data.size();
    const std::size_t dirSize = lumps.size() * kDirectoryRecordSize;
    const std::size_t dirOffset = directoryFirst ? kHeaderSize : kHeaderSize + dataSize;
    std::size_t pos = directoryFirst ? kHeaderSize + dirSize : kHeaderSize;

    Bytes out;
    appendHeader(out, magic, static_cast<std::uint32_t>(lumps.size()), static_cast<std::int32_t>(dirOffset));
    Bytes directory, data;
    for (const Lump& l : lumps) {
        appendRecord(directory, static_cast<std::int32_t>(pos), static_cast<std::int32_t>(l.data.size()), "");
        std::memcpy(directory.data() + directory.size() - kNameLength, l.name.data(), kNameLength);
        data.insert(data.end(), l.data.begin(), l.data.end());
        pos += l.data.size();
    }
    if (directoryFirst) {
        out.insert(out.end(), directory.begin(), directory.end());
        out.insert(out.end(), data.begin(), data.end());
    } else {
        out.insert(out.end(), data.begin(), data.end());
        out.insert(out.end(), directory.begin(), directory.end());
    }
    return out;
}

std::filesystem::path WadBuilder::write(const std::filesystem::path& path) const {
    writeFile(path, build());
    return path;
}

void writeFile(const std::filesystem::path& path, const Bytes& bytes) {
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (!f) throw std::runtime_error("cannot write " + path.string());
}

Bytes readFile(const std::filesystem::path& path) {
    std::ifstream f(path, std::ios::binary);
    if (!f) throw std::runtime_error("cannot read " + path.string());
    return Bytes(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lumpweld-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ec;
    // Tests may leave read-only folders behind; make them removable first.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
        if (it->is_directory(ec)) std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                                              std::filesystem::perm_options::add, ec);
    std::filesystem::remove_all(path_, ec);
}

WadFile loadBytes(const Bytes& bytes, bool keepMarkerState) {
    if (!keepMarkerState) resetMarkerState();
    TempDir dir;
    const auto path = dir / "in.wad";
    writeFile(path, bytes);
    return WadFile(path.string());
}

LumpEntry makeEntry(std::string_view name, std::string_view data, NamespaceTag tag) {
    LumpEntry e;
    e.name = makeLumpName(name);
    e.size = static_cast<std::int32_t>(data.size());
    auto buffer = std::make_shared<std::uint8_t[]>(data.size());
    if (!data.empty()) std::memcpy(buffer.get(), data.data(), data.size());
    e.data = std::move(buffer);
    e.namespaceTag = tag;
    return e;
}

std::string nameText(const LumpName& name) {
    std::string s(name.begin(), name.end());
    while (!s.empty() && s.back() == '\0') s.pop_back();
    return s;
}

std::vector<std::string> entryNames(const WadFile& wad) {
    std::vector<std::string> names;
    for (const LumpEntry& e : wad.lumps()) names.push_back(nameText(e.name));
    return names;
}

}  // namespace lumpweld::test
