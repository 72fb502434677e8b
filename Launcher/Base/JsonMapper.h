// Base of every JSON-backed document: maps (section, key) pairs two levels
// deep onto string members of the object. A subclass binds its members in its
// constructor; loads then fill them from text, a file, a parsed document or any
// provider, and save writes them back.
//
// Layering: a load overwrites a member only when the source has a non-empty
// string for it, so later sources win key by key. A failed parse changes
// nothing.
//
// Thread-safety: none; one thread uses an instance at a time.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include <rapidjson/document.h>

#include "Launcher/Base/ResultCode.h"
#include "Util/NativeString.h"

namespace Launcher {

class CJsonMapper {
 public:
  // Answers (section, key) with a text; empty when it has none.
  using Provider = std::function<std::string(const char* section, const char* key)>;

  CJsonMapper() = default;
  virtual ~CJsonMapper() = default;
  CJsonMapper(const CJsonMapper&) = delete;
  CJsonMapper& operator=(const CJsonMapper&) = delete;

  virtual void clear();
  // INVALID_PARAM for an empty provider, else SUCCESS.
  virtual RESULT_CODE fill(const Provider& provider);
  // FAIL_TO_PARSE_JSON when the text does not parse.
  virtual RESULT_CODE loadText(const char* text);
  virtual RESULT_CODE loadDocument(const rapidjson::Value& root);
  // FAIL_TO_PARSE_JSON for a null path, an unreadable file or bad JSON.
  virtual RESULT_CODE loadFile(const _Util::NativeString* path);

  // Writes the non-empty bound members, pretty-printed with four spaces.
  RESULT_CODE save(const _Util::NativeString& path) const;

  // Replaces the file at `path` by a whole block atomically (the old file or
  // the new one survives a crash, never a torn one), creating missing folders
  // first. False for a null block, a path of 3 characters or fewer, a zero
  // length or a failed write.
  static bool writeFile(const char* bytes, size_t length, const _Util::NativeString& path);

 protected:
  // Registers a member; a member bound twice keeps its first path.
  void bind(std::string& member, const char* section, const char* key);

 private:
  struct Binding {
    std::string* member;
    const char* section;
    const char* key;
  };
  // In binding order, which is also the member order of a saved file.
  std::vector<Binding> bindings_;
};

}  // namespace Launcher
