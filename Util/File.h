// Opening and replacing files by native path.
//
// Thread-safe: the functions keep no state of their own.
#pragma once

#include <cstdio>
#include <string_view>

#include "Util/NativeString.h"

namespace _Util {

// fopen for a native path; null on failure.
std::FILE* openFile(const NativeString& path, const char* mode);

// Replaces `path` with `bytes` so that a crash or a failed write leaves
// either the old file or the new one, never a mix or an empty file: the
// bytes go to a temporary file in the same folder, are flushed to the disk,
// and the temporary file is renamed over `path`. On failure the temporary
// file is removed, `path` is as it was and `error` (if given) names the step
// and the system's reason.
bool writeFileAtomically(const NativeString& path, std::string_view bytes, std::string* error = nullptr);

}  // namespace _Util
