/*
 * Moves texts between JSON and the string members that were bound. Each load ends in fill, which
 * asks a provider for every binding in turn; text and files are parsed completely before
 * loadDocument supplies that provider. Saving walks the same bindings the other way, builds a
 * document and hands its text to writeFile.
 */
#include "Launcher/Base/JsonMapper.h"

#include <cstdio>
#include <cstring>

#include <rapidjson/prettywriter.h>
#include <rapidjson/stringbuffer.h>

#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"
#include "Util/File.h"
#include "Util/JsonText.h"
#include "Util/Text.h"

namespace Launcher {

void CJsonMapper::bind(std::string& member, const char* section, const char* key) {
  for (const Binding& binding : bindings_)
    if (binding.member == &member) return;
  // Only pointers are kept, so the member and both key strings must outlive the mapper; string
  // literals do.
  bindings_.push_back({&member, section, key});
}

void CJsonMapper::clear() {
  for (const Binding& binding : bindings_) binding.member->clear();
}

RESULT_CODE CJsonMapper::fill(const Provider& provider) {
  // Calling an empty std::function would throw.
  if (!provider) return INVALID_PARAM;
  for (const Binding& binding : bindings_) {
    std::string text = provider(binding.section, binding.key);
    if (!text.empty()) *binding.member = std::move(text);
  }
  return SUCCESS;
}

RESULT_CODE CJsonMapper::loadDocument(const rapidjson::Value& root) {
  // Capturing `root` by reference holds because fill is done with the lambda before it returns.
  return fill([&root](const char* section, const char* key) -> std::string {
    // FindMember may only be called on an object. Another root, such as an array, yields no texts,
    // and the load still succeeds without changing a member.
    if (!root.IsObject()) return {};
    const auto group = root.FindMember(section);
    if (group == root.MemberEnd() || !group->value.IsObject()) return {};
    const auto value = group->value.FindMember(key);
    if (value == group->value.MemberEnd() || !value->value.IsString()) return {};
    // Up to the first NUL, as a C string would read it.
    return std::string(value->value.GetString());
  });
}

RESULT_CODE CJsonMapper::loadText(const char* text) {
  if (text == nullptr) return FAIL_TO_PARSE_JSON;
  rapidjson::Document document;
  if (!_Util::parseJson(text, document)) return FAIL_TO_PARSE_JSON;
  return loadDocument(document);
}

RESULT_CODE CJsonMapper::loadFile(const _Util::NativeString* path) {
  std::string text;
  if (path == nullptr || !_Util::readFileText(*path, text)) return FAIL_TO_PARSE_JSON;
  rapidjson::Document document;
  if (!_Util::parseJson(text.c_str(), document)) return FAIL_TO_PARSE_JSON;
  return loadDocument(document);
}

RESULT_CODE CJsonMapper::save(const _Util::NativeString& path) const {
  rapidjson::Document document(rapidjson::kObjectType);
  auto& allocator = document.GetAllocator();
  for (const Binding& binding : bindings_) {
    // Left out, so that a later load of this file does not touch the member.
    if (binding.member->empty()) continue;
    auto group = document.FindMember(binding.section);
    if (group == document.MemberEnd()) {
      document.AddMember(rapidjson::StringRef(binding.section), rapidjson::Value(rapidjson::kObjectType), allocator);
      // Looked up again because AddMember may move the members and invalidate the iterator.
      group = document.FindMember(binding.section);
    }
    // The key is only referenced, while the value is copied into the document, up to its first
    // NUL.
    group->value.AddMember(rapidjson::StringRef(binding.key), rapidjson::Value(binding.member->c_str(), allocator),
                           allocator);
  }
  rapidjson::StringBuffer buffer;
  rapidjson::PrettyWriter<rapidjson::StringBuffer> writer(buffer);
  writer.SetIndent(' ', 4);
  document.Accept(writer);
  // With no member set the text is "{}", which is still written.
  return writeFile(buffer.GetString(), buffer.GetSize(), path) ? SUCCESS : FAIL_TO_WRITE_FILE;
}

bool CJsonMapper::writeFile(const char* bytes, size_t length, const _Util::NativeString& path) {
  if (bytes == nullptr || length == 0 || path.size() <= 3) return false;
  // The result is not checked here; a folder that is still missing shows up as a failed write.
  ensureDirectories(parentFolder(path));
  std::string error;
  if (_Util::writeFileAtomically(path, std::string_view(bytes, length), &error)) return true;
  Log("fail to write %s : %s", _Util::toUtf8(path).c_str(), error.c_str());
  return false;
}

}  // namespace Launcher
