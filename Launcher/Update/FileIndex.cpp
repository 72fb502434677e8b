#include "Launcher/Update/FileIndex.h"

#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cctype>
#include <string_view>
#include <unordered_map>

#include "Launcher/Base/Checksum.h"
#include "Launcher/Base/ContainedPath.h"
#include "Util/JsonText.h"

namespace Launcher {

namespace {

// The fixed part of a zip local header; the name follows it.
constexpr uint64_t kLocalHeaderBytes = 30;

// IsUint64 refuses negative numbers, fractions and quoted digits, so a size cannot arrive wrapped
// or rounded. On false, out keeps its old value.
bool readUint64(const rapidjson::Value& object, const char* key, uint64_t& out) {
  const auto member = object.FindMember(key);
  if (member == object.MemberEnd() || !member->value.IsUint64()) return false;
  out = member->value.GetUint64();
  return true;
}

// The length is passed on so that a NUL escaped in the JSON stays in the string, where isPlainName
// and entryProblem find it; a copy as a C string would silently cut the name short.
bool readString(const rapidjson::Value& object, const char* key, std::string& out) {
  const auto member = object.FindMember(key);
  if (member == object.MemberEnd() || !member->value.IsString()) return false;
  out.assign(member->value.GetString(), member->value.GetStringLength());
  return true;
}

bool isPlainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Why `entry` cannot be an entry of a package of `packageSize` bytes, or null.
const char* entryProblem(const FileIndex::Entry& entry, uint64_t packageSize) {
  if (entry.path.empty() || entry.path.find('\0') != std::string::npos) return "an empty path";
  if (!isSha256Text(entry.sha256)) return "a digest that is not SHA-256";
  if (entry.method != 0 && entry.method != 8) return "a method other than stored or deflate";
  if (entry.method == 0 && entry.compressedSize != entry.size) return "a stored entry whose sizes differ";
  // The header's 30 bytes and a name of at least one byte precede the data: 100 compressed bytes
  // need a length of 131 or more, and 130 fails since 130 - 31 = 99. Subtracting from length,
  // instead of adding to compressedSize, keeps a huge value from wrapping round.
  if (entry.length < kLocalHeaderBytes + 1 || entry.length - kLocalHeaderBytes - 1 < entry.compressedSize)
    return "a length too short for its data";
  // With offset checked first, the subtraction cannot wrap. In a package of 1000 bytes, offset 900
  // allows a length of 100 and refuses 101.
  if (entry.offset > packageSize || entry.length > packageSize - entry.offset) return "a range outside the package";
  return nullptr;
}

bool readEntry(const rapidjson::Value& value, FileIndex::Entry& entry) {
  if (!value.IsObject()) return false;
  uint64_t mode = 0;
  uint64_t method = 0;
  const auto modeMember = value.FindMember("mode");
  // A missing mode stays 0, but one that is present must be a number that fits 16 bits.
  if (modeMember != value.MemberEnd() && (!readUint64(value, "mode", mode) || mode > 0xFFFF)) return false;
  // method is bounded while it still has 64 bits. Narrowed first, 4294967296 would become 0 and
  // pass as stored.
  if (!readString(value, "path", entry.path) || !readUint64(value, "size", entry.size) ||
      !readString(value, "sha256", entry.sha256) || !readUint64(value, "offset", entry.offset) ||
      !readUint64(value, "length", entry.length) || !readUint64(value, "compressedSize", entry.compressedSize) ||
      !readUint64(value, "method", method) || method > 0xFFFF)
    return false;
  // With one case for all digests they can be compared as plain text. The cast is needed because
  // tolower is undefined for a negative char.
  for (char& c : entry.sha256) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  entry.mode = static_cast<uint32_t>(mode);
  entry.method = static_cast<uint32_t>(method);
  return true;
}

}  // namespace

bool parseFileIndex(const char* text, FileIndex& index, std::string& problem) {
  index = FileIndex();
  rapidjson::Document document;
  if (!_Util::parseJson(text, document) || !document.IsObject()) {
    problem = "not a JSON object";
    return false;
  }
  uint64_t format = 0;
  if (!readUint64(document, "format", format) || format != 1) {
    problem = "not format 1";
    return false;
  }
  const auto package = document.FindMember("package");
  if (package == document.MemberEnd() || !package->value.IsObject() ||
      !readString(package->value, "file", index.package) || !isPlainName(index.package) ||
      !readUint64(package->value, "size", index.packageSize) || index.packageSize == 0) {
    problem = "no package named by a plain file name and a size";
    return false;
  }
  const auto files = document.FindMember("files");
  if (files == document.MemberEnd() || !files->value.IsArray()) {
    problem = "no list of files";
    return false;
  }
  // Two spellings of one file would be checked and fetched in turn, each
  // undoing the other on every repair.
  std::unordered_map<std::string, size_t> seen;
  index.files.reserve(files->value.Size());
  for (const auto& value : files->value.GetArray()) {
    FileIndex::Entry entry;
    if (!readEntry(value, entry)) {
      problem = "entry " + std::to_string(index.files.size()) + " is incomplete";
      return false;
    }
    if (const char* fault = entryProblem(entry, index.packageSize)) {
      problem = entry.path + ": " + fault;
      return false;
    }
    // The stored number is the position this entry takes when it is pushed below. emplace leaves
    // an existing key alone, so on a repeat first points at the earlier entry and the message can
    // show both spellings.
    const auto [first, added] = seen.emplace(entryKey(entry.path), index.files.size());
    if (!added) {
      problem = entry.path + ": listed twice (also as " + index.files[first->second].path + ")";
      return false;
    }
    index.files.push_back(std::move(entry));
  }
  const auto folders = document.FindMember("folders");
  if (folders == document.MemberEnd()) return true;
  if (!folders->value.IsArray()) {
    problem = "folders that are not a list";
    return false;
  }
  for (const auto& value : folders->value.GetArray()) {
    if (!value.IsString() || value.GetStringLength() == 0 ||
        std::string_view(value.GetString(), value.GetStringLength()).find('\0') != std::string_view::npos) {
      problem = "folder " + std::to_string(index.folders.size()) + " is not a name";
      return false;
    }
    index.folders.emplace_back(value.GetString(), value.GetStringLength());
  }
  return true;
}

// The values are written as they are, without the parser's checks. An index without folders gets
// no "folders" key, which the parser reads back as an empty list.
std::string fileIndexText(const FileIndex& index) {
  rapidjson::StringBuffer buffer;
  rapidjson::Writer<rapidjson::StringBuffer> json(buffer);
  json.StartObject();
  json.Key("format");
  json.Uint(1);
  json.Key("package");
  json.StartObject();
  json.Key("file");
  json.String(index.package.c_str(), static_cast<rapidjson::SizeType>(index.package.size()));
  json.Key("size");
  json.Uint64(index.packageSize);
  json.EndObject();
  json.Key("files");
  json.StartArray();
  for (const FileIndex::Entry& entry : index.files) {
    json.StartObject();
    json.Key("path");
    json.String(entry.path.c_str(), static_cast<rapidjson::SizeType>(entry.path.size()));
    json.Key("size");
    json.Uint64(entry.size);
    json.Key("sha256");
    json.String(entry.sha256.c_str());
    json.Key("mode");
    json.Uint(entry.mode);
    json.Key("offset");
    json.Uint64(entry.offset);
    json.Key("length");
    json.Uint64(entry.length);
    json.Key("compressedSize");
    json.Uint64(entry.compressedSize);
    json.Key("method");
    json.Uint(entry.method);
    json.EndObject();
  }
  json.EndArray();
  if (!index.folders.empty()) {
    json.Key("folders");
    json.StartArray();
    for (const std::string& folder : index.folders)
      json.String(folder.c_str(), static_cast<rapidjson::SizeType>(folder.size()));
    json.EndArray();
  }
  json.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace Launcher
