/*
 * Keeps registry keys and values in memory and turns them into the store text and back. Keys sit
 * in one flat map under their full path, each with its own map of values; parents that were not
 * created themselves are inferred from the sort order. encode writes the records in map order.
 * decode reads them through Reader, a cursor that shortens its view as parts are accepted, and
 * feeds them to createKey and setValue; one malformed part rejects the whole text.
 */
#include "Launcher/Diagnostics/RegistryStore.h"

#include <algorithm>
#include <charconv>

#include "Util/Text.h"

namespace Launcher {

namespace {

constexpr std::string_view kHeader = "launcher-registry 1\n";
constexpr std::string_view kEnd = "end\n";

char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool startsWithIgnoreCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() && _Util::equalsIgnoreCase(text.substr(0, prefix.size()), prefix);
}

// Reads the record parts of a version 1 store front to back.
class Reader {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  bool take(std::string_view literal) {
    if (text_.substr(0, literal.size()) != literal) return false;
    text_.remove_prefix(literal.size());
    return true;
  }

  // A decimal number without sign or leading zeros, then `separator`.
  bool number(uint64_t& value, char separator) {
    const size_t end = text_.find(separator);
    if (end == std::string_view::npos || end == 0 || (end > 1 && text_[0] == '0')) return false;
    const char* first = text_.data();
    // from_chars reports a number too large for 64 bits as an error, and the check of the stop
    // position refuses any other character before the separator. "0" and "17" pass, "017" and "+5"
    // do not.
    const auto [last, error] = std::from_chars(first, first + end, value);
    if (error != std::errc() || last != first + end) return false;
    text_.remove_prefix(end + 1);
    return true;
  }

  bool bytes(uint64_t count, std::string& out) {
    // Checked before the copy because substr would silently shorten a length that runs past the
    // end of the text.
    if (count > text_.size()) return false;
    out.assign(text_.substr(0, count));
    text_.remove_prefix(count);
    return true;
  }

  bool empty() const { return text_.empty(); }

 private:
  std::string_view text_;
};

}  // namespace

bool RegistryStore::CaseLess::operator()(std::string_view a, std::string_view b) const {
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char x, char y) { return lower(x) < lower(y); });
}

bool RegistryStore::hasKey(std::string_view path) const {
  if (path.empty() || keys_.count(path) != 0) return true;
  // Paths below a key sort directly from this prefix on. After creating "A\B\C", asking for "a\b"
  // finds "A\B\C" as the first entry from "a\b\" and the key exists. The trailing backslash keeps
  // a sibling such as "A\BC" from counting.
  const std::string below = std::string(path) + "\\";
  const auto next = keys_.lower_bound(below);
  return next != keys_.end() && startsWithIgnoreCase(next->first, below);
}

void RegistryStore::createKey(std::string_view path) {
  if (keys_.find(path) == keys_.end()) keys_.emplace(std::string(path), Values());
}

const RegistryValue* RegistryStore::findValue(std::string_view path, std::string_view name) const {
  const auto key = keys_.find(path);
  if (key == keys_.end()) return nullptr;
  const auto value = key->second.find(name);
  return value == key->second.end() ? nullptr : &value->second;
}

void RegistryStore::setValue(std::string_view path, std::string_view name, RegistryValue value) {
  createKey(path);
  Values& values = keys_.find(path)->second;
  const auto existing = values.find(name);
  if (existing != values.end()) {
    // Only type and data are replaced; the name keeps the spelling it was first stored with.
    existing->second = std::move(value);
  } else {
    values.emplace(std::string(name), std::move(value));
  }
}

std::string RegistryStore::encode() const {
  std::string out(kHeader);
  for (const auto& [path, values] : keys_) {
    out += "key " + std::to_string(path.size()) + "\n" + path + "\n";
    for (const auto& [name, value] : values) {
      // Name and data follow each other without a separator, divided by the two lengths: type 1,
      // name "Id" and data "x" give "value 1 2 1", a line feed and "Idx".
      out += "value " + std::to_string(value.type) + " " + std::to_string(name.size()) + " " +
             std::to_string(value.data.size()) + "\n" + name + value.data + "\n";
    }
  }
  out += kEnd;
  return out;
}

std::optional<RegistryStore> RegistryStore::decode(std::string_view text) {
  Reader reader(text);
  if (!reader.take(kHeader)) return std::nullopt;
  RegistryStore store;
  std::string path;
  bool inKey = false;
  // A text cut off before the end record fails all three literals and is refused, so the loop
  // cannot run on at the end of the input.
  while (!reader.take(kEnd)) {
    uint64_t type = 0, nameLength = 0, dataLength = 0;
    if (reader.take("key ")) {
      if (!reader.number(nameLength, '\n') || !reader.bytes(nameLength, path) || !reader.take("\n"))
        return std::nullopt;
      store.createKey(path);
      inKey = true;
    } else if (reader.take("value ")) {
      std::string name;
      RegistryValue value;
      if (!inKey || !reader.number(type, ' ') || type > UINT32_MAX || !reader.number(nameLength, ' ') ||
          !reader.number(dataLength, '\n') || !reader.bytes(nameLength, name) ||
          !reader.bytes(dataLength, value.data) || !reader.take("\n"))
        return std::nullopt;
      value.type = static_cast<uint32_t>(type);
      store.setValue(path, name, std::move(value));
    } else {
      return std::nullopt;
    }
  }
  if (!reader.empty()) return std::nullopt;
  return store;
}

}  // namespace Launcher
