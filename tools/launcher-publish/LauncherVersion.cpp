/*
 * Decides which version texts may be published and finds the one embedded in an executable. The
 * search applies isPublishableVersion to each candidate, so text after a stray prefix is skipped
 * unless it has the form of a version.
 */
#include "LauncherVersion.h"

#include <fstream>
#include <iterator>

#include "Launcher/Update/VersionInfo.h"

namespace publish {

bool isPublishableVersion(std::string_view version) {
  const auto isAlphanumeric = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  // The empty check comes first because version[0] needs a character to read.
  if (version.empty() || version.size() > 64 || !isAlphanumeric(version[0])) return false;
  for (char c : version)
    if (!isAlphanumeric(c) && c != '.' && c != '-' && c != '_') return false;
  return true;
}

std::optional<std::string> launcherFileVersion(const std::filesystem::path& executable) {
  std::ifstream file(executable, std::ios::binary);
  if (!file) return std::nullopt;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const std::string_view prefix = LAUNCHER_VERSION_MARK_PREFIX;
  // A program that looks for the mark holds the bare prefix as well; the
  // mark is the occurrence followed by a version.
  for (size_t at = bytes.find(prefix); at != std::string::npos; at = bytes.find(prefix, at + 1)) {
    const size_t start = at + prefix.size();
    const size_t end = bytes.find('\0', start);
    // With no NUL after this point, no later occurrence can be terminated either, so the search
    // ends.
    if (end == std::string::npos) break;
    const std::string version = bytes.substr(start, end - start);
    if (isPublishableVersion(version)) return version;
  }
  return std::nullopt;
}

}  // namespace publish
