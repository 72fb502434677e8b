// Small file-system helpers on native paths, used by the downloads, the file
// placement and the storage folders. None of them throws: a file-system error
// is logged as "<operation> : <error text>", handed to the installed
// file-error callback (raiseFileError) and turned into false. Every path goes
// to the system in its long-path safe form (Util/LongPath.h), so entries deep
// in a component's folder work on Windows as well.
//
// Thread-safety: safe from any thread; they keep no state of their own but a
// guarded cache of each volume's longest name (pathAcceptable).
#pragma once

#include <cstdint>
#include <optional>
#include <system_error>
#include <vector>

#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

bool pathExists(const NativeString& path);
bool isDirectory(const NativeString& path);
// Exists and is not a directory.
bool isExistingFile(const NativeString& path);
// The size of a file; nothing when it cannot be told.
std::optional<uint64_t> fileSize(const NativeString& path);
// Creates one directory; true when it was created or already was one.
bool createDirectory(const NativeString& path);
// Creates every missing directory up to and including `path`.
bool ensureDirectories(const NativeString& path);
// Removes a file, a symbolic link or an empty directory, taking a read-only
// attribute off first where that stands in the way. Paths shorter than 4
// characters are ignored (false). Returns whether nothing is left at `path`;
// `error`, when given, receives the failure of the removal itself.
bool removeFile(const NativeString& path, std::error_code* error = nullptr);
// The folder that holds `path`, without a trailing separator; a trailing
// separator on `path` is ignored. Empty when there is none.
NativeString parentPath(const NativeString& path);

// One entry of a folder as listFolder sees it; links are not followed.
struct FolderEntry {
  enum class Kind { kFile, kFolder, kLink };
  NativeString name;
  Kind kind;
};
// What stands at `path`, without following a symbolic link: a dangling link
// is an entry too. Nothing when nothing is there; errors count as nothing
// and are not reported.
std::optional<FolderEntry::Kind> entryKind(const NativeString& path);
bool entryExists(const NativeString& path);

// The entries directly inside `folder`, without "." and "..". False, with the
// system's reason in `error`, when the folder cannot be read.
bool listFolder(const NativeString& folder, std::vector<FolderEntry>& entries, std::error_code& error);

// Lets the player's own launcher replace or remove `path`: on Windows the
// entry loses its read-only attribute; on POSIX the entry and the folder
// that holds it get the owner's write bit where the owner is the running
// user (renaming or removing an entry writes its folder). Best effort: a
// change that fails shows up in the operation that follows.
void makeReplaceable(const NativeString& path);

// Whether the system can take `path` at all: no name in it longer than the
// volume allows, and the whole no longer than the system's limit for a path
// in its long-path safe form. Needs nothing of the path to exist.
bool pathAcceptable(const NativeString& path);

// Logs the error of `operation` and hands it to the file-error callback.
// Returns false so callers can end with it.
bool reportFileSystemError(const char* operation, const std::error_code& error);

}  // namespace Launcher
