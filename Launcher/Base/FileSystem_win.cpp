/*
 * Does the same path work through Win32 calls, passing file and folder paths through longPathSafe
 * first. Most questions start with attributesOf; meansMissing then separates absence, which is an
 * ordinary answer, from a failed look, which is reported. Removal reuses the attributes of that
 * first look to choose the call and to decide on a retry. The name limits of volumes are the only
 * state kept between calls, behind a mutex.
 */
#include <windows.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "Launcher/Base/FileSystem.h"
#include "Util/LongPath.h"

namespace Launcher {

namespace {

// The longest path the system takes in its "\\?\" form, in UTF-16 units.
constexpr size_t kMaxSystemPath = 32767;

std::error_code systemError(DWORD code) { return std::error_code(static_cast<int>(code), std::system_category()); }

// Answers that mean "nothing there", not a failure to look.
bool meansMissing(DWORD code) {
  // A drive without a medium, an unknown share and a malformed name all count as absence. A
  // refusal such as ERROR_ACCESS_DENIED does not, and gets reported.
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

// INVALID_FILE_ATTRIBUTES when nothing is there or the system cannot tell;
// `error` then holds the system's answer.
DWORD attributesOf(const NativeString& path, DWORD* error = nullptr) {
  const DWORD attributes = ::GetFileAttributesW(_Util::longPathSafe(path).c_str());
  // The last-error value means something only after a failure, so success stores ERROR_SUCCESS
  // rather than a stale code.
  if (error != nullptr) *error = attributes == INVALID_FILE_ATTRIBUTES ? ::GetLastError() : ERROR_SUCCESS;
  return attributes;
}

bool clearReadOnly(const NativeString& path, DWORD attributes) {
  // INVALID_FILE_ATTRIBUTES has all bits set and would pass for read-only, so it is ruled out
  // first. False also means that nothing was changed and a retry is pointless.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_READONLY) == 0) return false;
  const DWORD cleared = attributes & ~FILE_ATTRIBUTE_READONLY;
  // When read-only was the one attribute, nothing is left, and FILE_ATTRIBUTE_NORMAL is the value
  // that says so.
  return ::SetFileAttributesW(_Util::longPathSafe(path).c_str(), cleared != 0 ? cleared : FILE_ATTRIBUTE_NORMAL) != 0;
}

bool removeEntry(const NativeString& path, DWORD attributes) {
  const NativeString safe = _Util::longPathSafe(path);
  // RemoveDirectoryW takes only an empty folder. A folder link or junction carries the directory
  // attribute too and is removed itself, with its target left in place.
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? ::RemoveDirectoryW(safe.c_str()) != 0
                                                       : ::DeleteFileW(safe.c_str()) != 0;
}

bool isLinkTag(DWORD tag) { return tag == IO_REPARSE_TAG_SYMLINK || tag == IO_REPARSE_TAG_MOUNT_POINT; }

// The root of the volume a path names ("C:\", "\\server\share\"), empty when
// it names none.
NativeString volumeRoot(const NativeString& path) {
  const std::filesystem::path parsed(path);
  if (!parsed.has_root_name()) return {};
  // root_name gives "C:" without a separator, while GetVolumeInformationW wants the trailing
  // backslash.
  return parsed.root_name().native() + L"\\";
}

// The longest name the volume at `root` takes, asked once per volume: a
// package's every path is checked against it.
DWORD componentLimit(const NativeString& root) {
  static std::mutex mutex;
  static std::map<NativeString, DWORD> limits;
  // Held during the system call as well, so that a second thread waits for the answer instead of
  // asking again.
  std::lock_guard<std::mutex> lock(mutex);
  const auto known = limits.find(root);
  if (known != limits.end()) return known->second;
  DWORD limit = 0;
  // The fallback is stored like a real answer, so a volume that failed to tell is not asked again.
  if (root.empty() || !::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &limit, nullptr, nullptr, 0))
    limit = MAX_PATH - 5;  // 255, what NTFS and FAT32 allow
  return limits[root] = limit;
}

}  // namespace

bool pathExists(const NativeString& path) {
  DWORD error = ERROR_SUCCESS;
  if (attributesOf(path, &error) != INVALID_FILE_ATTRIBUTES) return true;
  return meansMissing(error) ? false : reportFileSystemError("exists", systemError(error));
}

bool isDirectory(const NativeString& path) {
  DWORD error = ERROR_SUCCESS;
  const DWORD attributes = attributesOf(path, &error);
  // For a link these are its own attributes, so a folder link counts as a folder even when its
  // target is gone.
  if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  return meansMissing(error) ? false : reportFileSystemError("is_directory", systemError(error));
}

// A reparse point's tag needs a directory search; only links and junctions
// count as links.
std::optional<FolderEntry::Kind> entryKind(const NativeString& path) {
  const DWORD attributes = attributesOf(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return std::nullopt;
  if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    WIN32_FIND_DATAW found;
    const HANDLE search = ::FindFirstFileExW(_Util::longPathSafe(path).c_str(), FindExInfoBasic, &found,
                                             FindExSearchNameMatch, nullptr, 0);
    if (search != INVALID_HANDLE_VALUE) {
      ::FindClose(search);
      // dwReserved0 holds the tag only when the reparse attribute is set, as checked above. If the
      // search fails, the entry is classed by its attributes alone.
      if (isLinkTag(found.dwReserved0)) return FolderEntry::Kind::kLink;
    }
  }
  return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FolderEntry::Kind::kFolder : FolderEntry::Kind::kFile;
}

std::optional<uint64_t> fileSize(const NativeString& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  // One call yields both size and type; a folder has no size to give.
  if (!::GetFileAttributesExW(_Util::longPathSafe(path).c_str(), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    return std::nullopt;
  // The cast comes before the shift, which would otherwise overflow 32 bits: high 1 and low 5 make
  // 4294967301.
  return static_cast<uint64_t>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

bool createDirectory(const NativeString& path) {
  if (::CreateDirectoryW(_Util::longPathSafe(path).c_str(), nullptr)) return true;
  // Saved at once, because isDirectory below makes system calls that can overwrite it.
  const DWORD error = ::GetLastError();
  // The same code comes back when a file has that name, so only a folder counts as success.
  if (error == ERROR_ALREADY_EXISTS && isDirectory(path)) return true;
  return reportFileSystemError("create_directory", systemError(error));
}

bool removeFile(const NativeString& path, std::error_code* error) {
  // "C:\" has three characters, so a drive root never reaches the removal. `*error` stays
  // untouched here.
  if (path.size() < 4) return false;
  std::error_code removeError;
  DWORD lookError = ERROR_SUCCESS;
  const DWORD attributes = attributesOf(path, &lookError);
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    // A missing path leaves removeError clear and ends as success; after any other failed look no
    // removal is tried.
    if (!meansMissing(lookError)) removeError = systemError(lookError);
  } else if (!removeEntry(path, attributes)) {
    DWORD code = ::GetLastError();
    // The read-only attribute forbids removal; what the launcher removes
    // goes all the same.
    if (code == ERROR_ACCESS_DENIED && clearReadOnly(path, attributes)) {
      // `attributes` still shows read-only here, but removeEntry looks only at the directory bit.
      code = removeEntry(path, attributes) ? ERROR_SUCCESS : ::GetLastError();
    }
    if (code != ERROR_SUCCESS) removeError = systemError(code);
  }
  if (removeError) reportFileSystemError("remove", removeError);
  if (error != nullptr) *error = removeError;
  // Decided by looking again, so an entry that is still there gives false whatever the calls said.
  return !entryExists(path);
}

bool listFolder(const NativeString& folder, std::vector<FolderEntry>& entries, std::error_code& error) {
  entries.clear();
  error.clear();
  NativeString pattern = folder;
  // "C:\Game" becomes "C:\Game\*", and "C:\Game\" gets only the star.
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found;
  const HANDLE search = ::FindFirstFileExW(_Util::longPathSafe(pattern).c_str(), FindExInfoBasic, &found,
                                           FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) {
    error = systemError(::GetLastError());
    return false;
  }
  do {
    const NativeString name = found.cFileName;
    // In a do-while loop, continue goes to the condition, so the search still advances.
    if (name == L"." || name == L"..") continue;
    FolderEntry::Kind kind = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? FolderEntry::Kind::kFolder
                                                                                       : FolderEntry::Kind::kFile;
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 && isLinkTag(found.dwReserved0))
      kind = FolderEntry::Kind::kLink;
    entries.push_back({name, kind});
  } while (::FindNextFileW(search, &found));
  // Read before FindClose, which may overwrite it.
  const DWORD last = ::GetLastError();
  ::FindClose(search);
  // ERROR_NO_MORE_FILES is the normal end. With any other code the result is false, though
  // `entries` keeps what was found.
  if (last != ERROR_NO_MORE_FILES) error = systemError(last);
  return !error;
}

// A path with nothing there is dropped by clearReadOnly's first check.
void makeReplaceable(const NativeString& path) { clearReadOnly(path, attributesOf(path)); }

bool pathAcceptable(const NativeString& path) {
  // The converted form is measured, since that is what the system receives.
  if (_Util::longPathSafe(path).size() >= kMaxSystemPath) return false;
  const DWORD limit = componentLimit(volumeRoot(path));
  // relative_path drops the root, so "C:\" is not measured as a name.
  for (const std::filesystem::path& component : std::filesystem::path(path).relative_path())
    if (component.native().size() > limit) return false;
  return true;
}

}  // namespace Launcher
