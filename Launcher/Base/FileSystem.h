// Small file-system helpers on native paths, used by the downloads, the file
// placement and the storage folders. None of them throws: a file-system error
// is logged as "<operation> : <error text>", handed to the installed
// file-error callback (raiseFileError) and turned into false.
//
// Thread-safety: safe from any thread; they keep no state of their own.
#pragma once

#include <system_error>

#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

bool pathExists(const NativeString& path);
bool isDirectory(const NativeString& path);
// Exists and is not a directory.
bool isExistingFile(const NativeString& path);
// Creates one directory; true when it was created or already was one.
bool createDirectory(const NativeString& path);
// Creates every missing directory up to and including `path`.
bool ensureDirectories(const NativeString& path);
// Removes a file (or an empty directory). Paths shorter than 4 characters
// are ignored (false). Returns whether nothing is left at `path`; `error`,
// when given, receives the failure of the removal itself.
bool removeFile(const NativeString& path, std::error_code* error = nullptr);
// The folder that holds `path`, without a trailing separator; a trailing
// separator on `path` is ignored. Empty when there is none.
NativeString parentPath(const NativeString& path);

// Logs the error of `operation` and hands it to the file-error callback.
// Returns false so callers can end with it.
bool reportFileSystemError(const char* operation, const std::error_code& error);

}  // namespace Launcher
