// SHA-256 of files, for checking downloaded packages against their manifest.
// Stateless; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "Util/NativeString.h"

namespace Launcher {

// Lower-case hex SHA-256 of a file's bytes; empty when it cannot be read.
std::string sha256File(const _Util::NativeString& path);

// Lower-case hex SHA-256 of `text`.
std::string sha256Text(std::string_view text);

// Whether a manifest checksum is a SHA-256 digest (64 hex digits, any case).
bool isSha256Text(const std::string& text);

}  // namespace Launcher
