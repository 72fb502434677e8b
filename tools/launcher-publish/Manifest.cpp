/*
 * Measures published files and writes the JSON that names them. describe fills a Package from
 * disk, and manifestText turns the full package, patches and indexes into one document, using
 * writeItem for each so that they share one layout. The text is returned rather than written,
 * which lets the caller sign and store the same bytes.
 */
#include "Manifest.h"

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include <system_error>

#include "Launcher/Base/Checksum.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

void writeItem(rapidjson::PrettyWriter<rapidjson::StringBuffer>& json, const Package& package) {
  json.StartObject();
  json.Key("file");
  json.String(package.file.c_str());
  json.Key("size");
  json.Uint64(package.size);
  json.Key("checksum");
  json.String(package.checksum.c_str());
  // A null type leaves the key out altogether instead of writing a JSON null.
  if (package.type != nullptr) {
    json.Key("type");
    json.String(package.type);
  }
  json.EndObject();
}

}  // namespace

bool describe(const fs::path& file, Package& package, const std::function<void(uint64_t)>& onBytes) {
  std::error_code error;
  package.file = file.filename().string();
  package.size = fs::file_size(file, error);
  package.checksum = Launcher::sha256File(file.native(), [&](size_t size) {
    if (onBytes) onBytes(size);
    return true;
  });
  // Size and digest are read separately, so both must succeed; an empty checksum counts as a
  // failed read.
  return !error && !package.checksum.empty();
}

std::string manifestText(const std::string& name, const std::string& version, const std::optional<std::string>& arch,
                         const Package& full, const std::map<std::string, Package>& patches,
                         const std::map<std::string, Package>& indexes) {
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> json(buffer);
  json.StartObject();
  json.Key("type");
  json.String("zip");
  json.Key("update");
  json.StartObject();
  json.Key("name");
  json.String(name.c_str());
  json.Key("version");
  json.String(version.c_str());
  json.Key("path");
  // The braces are written literally; nothing in this function expands them.
  json.String("{{currentPath}}/{{version}}/");
  if (arch) {
    json.Key("arch");
    json.String(arch->c_str());
  }
  json.Key("full");
  writeItem(json, full);
  json.Key("from");
  json.StartObject();
  // std::map iterates in key order, so the same patches give the same text.
  for (const auto& [old, patch] : patches) {
    json.Key(old.c_str());
    writeItem(json, patch);
  }
  json.EndObject();
  json.Key("index");
  json.StartObject();
  for (const auto& [indexed, index] : indexes) {
    json.Key(indexed.c_str());
    writeItem(json, index);
  }
  json.EndObject();
  json.EndObject();
  json.EndObject();
  return std::string(buffer.GetString(), buffer.GetSize()) + "\n";
}

}  // namespace publish
