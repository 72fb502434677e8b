// The rules a published version must follow, and the version a launcher
// executable carries.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace publish {

// A version players can fetch: it becomes a folder name and an element of
// every package URL, so only characters that need no escaping in a URL path
// and are valid in a file name on every system: letters, digits, '.', '-'
// and '_', starting with a letter or digit, at most 64 characters.
bool isPublishableVersion(std::string_view version);

// The version a launcher executable carries, read from its version mark
// (Launcher/Update/VersionInfo.h); nothing when the file has none.
std::optional<std::string> launcherFileVersion(const std::filesystem::path& executable);

}  // namespace publish
