// The POSIX build's registry of the current user: keys and typed values kept
// in one file, "$XDG_CONFIG_HOME/launcher-registry/HKCU" (else
// "~/.config/launcher-registry/HKCU"). Built on POSIX only.
//
// File format, version 1. Binary-safe: every name and value carries its
// length, so exact bytes (a terminating zero too) come back.
//
//   launcher-registry 1\n
//   key <n>\n<n bytes: key path>\n
//   value <type> <n> <m>\n<n bytes: value name><m bytes: data>\n
//   ...
//   end\n
//
// Numbers are decimal without sign or leading zeros. A value belongs to the
// key record before it. Nothing may follow "end\n". A file that breaks any of
// these rules, or names another version, is damaged: it reads as an empty
// store, and the next write moves it aside as "HKCU.damaged-<n>" (kept for
// inspection, logged) before it writes a new store holding only that write.
//
// Writers take an advisory lock on "HKCU.lock" for their read-change-write
// and replace the file by renaming a fully written temporary file over it,
// so readers (which take no lock) see the old or the new store, never a
// mixture, and concurrent writers never lose each other's changes.
//
// Key paths and value names compare ignoring ASCII case and keep the case
// they were created with, as in the Windows registry.
//
// Thread-safety: a RegistryStore object is not shared; the file functions
// may be called from any thread and any process.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace Launcher {

struct RegistryValue {
  uint32_t type = 0;
  std::string data;
};

class RegistryStore {
 public:
  // The empty path is the root, which always exists. A key exists when it was
  // created or lies above a created key.
  bool hasKey(std::string_view path) const;
  void createKey(std::string_view path);
  const RegistryValue* findValue(std::string_view path, std::string_view name) const;
  // Creates the key when needed.
  void setValue(std::string_view path, std::string_view name, RegistryValue value);

  std::string encode() const;
  // Nothing when the text is not a version 1 store.
  static std::optional<RegistryStore> decode(std::string_view text);

 private:
  struct CaseLess {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const;
  };
  using Values = std::map<std::string, RegistryValue, CaseLess>;
  std::map<std::string, Values, CaseLess> keys_;
};

// The store file of the current user; empty when no home folder is known.
std::string registryStorePath();

// The user's configuration folder the store lives under ($XDG_CONFIG_HOME,
// else ~/.config); empty when no home folder is known.
std::string configHomeFolder();

// Reads the store file. A missing or damaged file gives an empty store and
// kRegOk; an unreadable one its Win32 status (kRegAccessDenied, ...).
int32_t loadRegistryStore(RegistryStore& store);

// Runs `change` on the current store under the writers' lock; when it
// returns kRegOk and sets `changed`, the new store replaces the file.
// Returns the status of `change` or of the write.
using RegistryChange = std::function<int32_t(RegistryStore& store, bool& changed)>;
int32_t updateRegistryStore(const RegistryChange& change);

}  // namespace Launcher
