#include "Launcher/Base/ContainedPath.h"

#include <algorithm>
#include <vector>

#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"
#include "Util/Text.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

bool isSeparator(_Util::NativeChar c) { return c == '/' || c == '\\'; }

// A leading separator, or a drive letter, which makes a name absolute on
// Windows whichever platform extracts it.
bool isAbsoluteName(const NativeString& name) {
  if (!name.empty() && isSeparator(name[0])) return true;
  return name.size() >= 2 && name[1] == ':' &&
         ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
}

// Every run of '/' or '\' becomes one native separator.
NativeString withNativeSeparators(const NativeString& text) {
  NativeString out;
  out.reserve(text.size());
  for (_Util::NativeChar c : text) {
    if (!isSeparator(c)) {
      out += c;
    } else if (out.empty() || out.back() != kPathSeparator) {
      out += kPathSeparator;
    }
  }
  return out;
}

bool climbsOut(const fs::path& normal) { return !normal.empty() && *normal.begin() == ".."; }

// firstLinkOnTheWay; with `realFolders`, the folders listed there are not
// looked at again, and those found to be folders are added.
NativeString firstLink(const NativeString& folder, const NativeString& path,
                       std::unordered_set<NativeString>* realFolders) {
  for (size_t end = path.find(kPathSeparator, folder.size()); end != NativeString::npos;
       end = path.find(kPathSeparator, end + 1)) {
    // Without the separator: a trailing one would have the link followed.
    NativeString step = path.substr(0, end);
    if (realFolders != nullptr && realFolders->count(step) != 0) continue;
    const std::optional<FolderEntry::Kind> kind = entryKind(step);
    if (!kind) return {};
    if (*kind == FolderEntry::Kind::kLink) return step;
    if (realFolders != nullptr && *kind == FolderEntry::Kind::kFolder) realFolders->insert(std::move(step));
  }
  return {};
}

}  // namespace

bool isFolderName(const NativeString& name) { return !name.empty() && isSeparator(name.back()); }

std::string entryKey(std::string_view name) {
  std::vector<std::string_view> segments;
  while (!name.empty()) {
    const size_t end = std::min(name.find_first_of("/\\"), name.size());
    const std::string_view segment = name.substr(0, end);
    name.remove_prefix(std::min(end + 1, name.size()));
    if (segment == "..") {
      // Climbing out of the folder is refused elsewhere; the key keeps it.
      if (segments.empty() || segments.back() == "..") {
        segments.push_back(segment);
      } else {
        segments.pop_back();
      }
    } else if (!segment.empty() && segment != ".") {
      segments.push_back(segment);
    }
  }
  std::string key;
  for (const std::string_view segment : segments) {
    if (!key.empty()) key += '/';
    key += segment;
  }
  return _Util::toLowerAscii(key);
}

ExtractionFolder::ExtractionFolder(NativeString folder) : folder_(std::move(folder)) {
  std::error_code error;
  resolved_ = fs::canonical(folder_, error);
  if (error) reportFileSystemError("canonical", error);
}

NativeString namedDestination(const NativeString& folder, const NativeString& name, bool isFolder) {
  if (name.empty() || isAbsoluteName(name)) return {};
  const NativeString relative = withNativeSeparators(name);
  const fs::path normal = fs::path(relative).lexically_normal();
  if (climbsOut(normal)) return {};
  if (!isFolder && (normal.empty() || normal == ".")) return {};
  return folder + relative;
}

NativeString ExtractionFolder::destination(const NativeString& name, bool isFolder) {
  NativeString path = namedDestination(folder_, name, isFolder);
  if (path.empty() || resolved_.empty()) return {};
  // Only a link on disk can lead a checked name elsewhere; without one on the
  // way, the name decides, and nothing resolves a path the system might
  // only take in its long form.
  if (!firstLink(folder_, path, &realFolders_).empty() && !holds(parentPath(path))) return {};
  return path;
}

NativeString firstLinkOnTheWay(const NativeString& folder, const NativeString& path) {
  return firstLink(folder, path, nullptr);
}

std::optional<NativeString> ExtractionFolder::linkTarget(const NativeString& destination,
                                                          const NativeString& target) const {
  if (isAbsoluteName(target)) return std::nullopt;
  const fs::path normal = fs::path(withNativeSeparators(target)).lexically_normal();
  std::error_code error;
  const fs::path linkFolder = fs::weakly_canonical(parentPath(destination), error);
  if (error || !holds(linkFolder / normal)) return std::nullopt;
  return normal.native();
}

bool ExtractionFolder::holds(const fs::path& path) const {
  if (resolved_.empty()) return false;
  std::error_code error;
  const fs::path resolved = fs::weakly_canonical(path, error);
  if (error) return false;
  const fs::path relative = resolved.lexically_relative(resolved_);
  return !relative.empty() && !climbsOut(relative);
}

NativeString containedPath(const NativeString& folder, const NativeString& name) {
  NativeString path = ExtractionFolder(folder).destination(name, false);
  if (path.empty())
    Log("refused name %s : not a plain name inside %s", _Util::toUtf8(name).c_str(), _Util::toUtf8(folder).c_str());
  return path;
}

}  // namespace Launcher
