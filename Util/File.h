// Opening and replacing files by native path.
//
// Thread-safe: the functions keep no state of their own.
#pragma once

#include <cstddef>
#include <cstdio>
#include <string>
#include <string_view>

#include "Util/NativeString.h"

namespace _Util {

// fopen for a native path; null on failure.
std::FILE* openFile(const NativeString& path, const char* mode);

// openFile(path, "rb") that leaves others free to write, rename and delete
// the file while it is open: a download renames the file it is still being
// read from once the last byte is in.
std::FILE* openSharedForReading(const NativeString& path);

// The largest state document the launcher reads back (server lists, version
// and cache records, release times); its own are a few KiB.
inline constexpr size_t kMaxStateFileBytes = size_t{16} << 20;

// Reads the whole of a regular file of at most `limit` bytes into `text`.
// False, with `text` empty, for anything else: a missing file, a folder or
// a device in its place, a pipe (never waited on), no permission, a read
// error or a larger file. Never throws.
bool readFileText(const NativeString& path, std::string& text, size_t limit = kMaxStateFileBytes);

// Replaces `path` with `bytes` so that a crash or a failed write leaves
// either the old file or the new one, never a mix or an empty file: the
// bytes go to a temporary file in the same folder, are flushed to the disk,
// and the temporary file is renamed over `path`. On failure the temporary
// file is removed, `path` is as it was and `error` (if given) names the step
// and the system's reason.
bool writeFileAtomically(const NativeString& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace _Util
