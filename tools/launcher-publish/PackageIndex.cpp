#include "PackageIndex.h"

#include <fstream>
#include <unordered_map>
#include <vector>

#include "Launcher/Base/Checksum.h"
#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Transport/Zip/UnzipArchive.h"
#include "Launcher/Update/FileIndex.h"
#include "Util/ByteOrder.h"
#include "Util/File.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr uint32_t kCentralSignature = 0x02014b50;
constexpr uint32_t kLocalSignature = 0x04034b50;
constexpr uint32_t kZip64Marker = 0xffffffff;
constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr int kMadeOnUnix = 3;

bool readAt(std::ifstream& in, uint64_t offset, std::string& bytes) {
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return in.gcount() == static_cast<std::streamsize>(bytes.size());
}

// The local header offset from the central entry at `central`: its 32-bit
// field, or the zip64 extra field's value when that is the marker.
bool localHeaderOffset(std::ifstream& in, uint64_t central, const unz_file_info64& info, uint64_t& offset) {
  std::string header(46 + info.size_filename + info.size_file_extra, '\0');
  if (!readAt(in, central, header) || _Util::readLittleEndian(header, 0, 4) != kCentralSignature) return false;
  offset = _Util::readLittleEndian(header, 42, 4);
  if (offset != kZip64Marker) return true;
  size_t at = 46 + info.size_filename;
  const size_t end = at + info.size_file_extra;
  while (at + 4 <= end) {
    const uint64_t id = _Util::readLittleEndian(header, at, 2);
    const uint64_t size = _Util::readLittleEndian(header, at + 2, 2);
    if (at + 4 + size > end) return false;
    if (id == kZip64ExtraId) {
      // The 64-bit values present are those whose 32-bit field is the marker, in this order.
      size_t field = at + 4;
      if (_Util::readLittleEndian(header, 24, 4) == kZip64Marker) field += 8;
      if (_Util::readLittleEndian(header, 20, 4) == kZip64Marker) field += 8;
      if (field + 8 > at + 4 + size) return false;
      offset = _Util::readLittleEndian(header, field, 8);
      return true;
    }
    at += 4 + size;
  }
  return false;
}

bool isFileEntry(const std::string& name, const unz_file_info64& info, uint32_t& mode) {
  const bool unix = (info.version >> 8) == kMadeOnUnix;
  mode = unix ? static_cast<uint32_t>((info.external_fa >> 16) & 0xFFFF) : 0;
  if (name.empty() || name.back() == '/' || name.back() == '\\') return false;
  if (!unix && (info.external_fa & 0x10) != 0) return false;
  const uint32_t type = mode & 0xF000;
  return type == 0 || type == 0x8000;
}

bool isFolderEntry(const std::string& name, const unz_file_info64& info) {
  if (name.empty()) return false;
  if (name.back() == '/' || name.back() == '\\') return true;
  if ((info.version >> 8) != kMadeOnUnix) return (info.external_fa & 0x10) != 0;
  return ((info.external_fa >> 16) & 0xF000) == 0x4000;
}

// The digest of the entry's content: the one known, when the zip was just
// made from files whose digests were taken on the way, else read through
// minizip, which also checks its CRC. Opening the entry checks its local
// header against the directory either way.
std::string entryDigest(unzFile zip, const std::string* known, uint64_t& dataStart) {
  if (unzOpenCurrentFile(zip) != UNZ_OK) return {};
  dataStart = unzGetCurrentFileZStreamPos64(zip);
  if (known != nullptr) return unzCloseCurrentFile(zip) == UNZ_OK ? *known : std::string();
  Launcher::Sha256Stream digest;
  std::vector<char> buffer(1 << 20);
  int read = 0;
  while ((read = unzReadCurrentFile(zip, buffer.data(), static_cast<unsigned>(buffer.size()))) > 0)
    digest.update(buffer.data(), static_cast<size_t>(read));
  if (unzCloseCurrentFile(zip) != UNZ_OK || read < 0) return {};
  return digest.hexDigest();
}

// Where each file sits in the index's list, by entryKey.
using Positions = std::unordered_map<std::string, size_t>;

std::string indexEntry(unzFile zip, std::ifstream& in, const KnownDigests& known, Launcher::FileIndex& index,
                       Positions& positions) {
  unz_file_info64 info;
  std::vector<char> name(Launcher::kEntryNameBufferSize);
  if (unzGetCurrentFileInfo64(zip, &info, name.data(), name.size(), nullptr, 0, nullptr, 0) != UNZ_OK)
    return "cannot read an entry";
  Launcher::FileIndex::Entry entry;
  entry.path.assign(name.data(), info.size_filename);
  if (!isFileEntry(entry.path, info, entry.mode)) {
    if (isFolderEntry(entry.path, info)) index.folders.push_back(entry.path);
    return "";
  }
  uint64_t dataStart = 0;
  const auto digest = known.find(entry.path);
  entry.sha256 = entryDigest(zip, digest != known.end() ? &digest->second : nullptr, dataStart);
  if (entry.sha256.empty()) return "cannot read " + entry.path;
  std::string local(30, '\0');
  if (!localHeaderOffset(in, unzGetOffset64(zip), info, entry.offset) || !readAt(in, entry.offset, local) ||
      _Util::readLittleEndian(local, 0, 4) != kLocalSignature)
    return "cannot find the local header of " + entry.path;
  const uint64_t headerBytes = 30 + _Util::readLittleEndian(local, 26, 2) + _Util::readLittleEndian(local, 28, 2);
  if (entry.offset + headerBytes != dataStart) return "the local header of " + entry.path + " does not fit";
  entry.size = info.uncompressed_size;
  entry.compressedSize = info.compressed_size;
  entry.method = static_cast<uint32_t>(info.compression_method);
  entry.length = headerBytes + entry.compressedSize;
  // Extraction would leave one of them, and each repair would put the other
  // back: such a package has no single content to describe.
  const auto [at, added] = positions.emplace(Launcher::entryKey(entry.path), index.files.size());
  if (!added)
    return "\"" + index.files[at->second].path + "\" and \"" + entry.path +
           "\" name one file (names that differ only in separators, \".\" or \"..\" segments or letter case "
           "are one file on a player's machine); keep one of them";
  index.files.push_back(std::move(entry));
  return "";
}

}  // namespace

std::string writePackageIndex(const fs::path& zipPath, const std::string& packageName, const fs::path& out,
                              const KnownDigests& known) {
  const Launcher::_Unzip zip = Launcher::openArchive(zipPath.native());
  std::ifstream in(zipPath, std::ios::binary);
  std::error_code error;
  Launcher::FileIndex index;
  Positions positions;
  index.package = packageName;
  index.packageSize = fs::file_size(zipPath, error);
  unz_global_info64 global;
  if (!zip || !in || error || unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK)
    return "cannot index " + zipPath.string();
  // An archive without entries has no first entry to go to.
  for (int code = global.number_entry == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(zip.get());
       code != UNZ_END_OF_LIST_OF_FILE; code = unzGoToNextFile(zip.get())) {
    if (code != UNZ_OK) return "cannot index " + zipPath.string() + ": " + Launcher::unzErrorName(code);
    const std::string problem = indexEntry(zip.get(), in, known, index, positions);
    if (!problem.empty()) return "cannot index " + zipPath.string() + ": " + problem;
  }
  if (!_Util::writeFileAtomically(out.native(), Launcher::fileIndexText(index)))
    return "cannot write " + out.string();
  return "";
}

}  // namespace publish
