/*
 * Replaces, deletes and moves files that may be in use while the launcher runs. A file that cannot
 * be deleted is renamed to a free ".delete" name with two digits, which clears its path at once,
 * and sweepDeleteLeftovers removes it later. HoldingArea uses the same move helpers to set entries
 * of a folder aside and bring them back, at the latest in its destructor. Paths shorter than four
 * characters, such as a drive root, are refused by the functions that retire, replace or empty.
 */
#include "Launcher/Update/FilePlacement.h"

#include <cctype>
#include <cstdio>
#include <filesystem>

#include "Launcher/Diagnostics/Log.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Update/FileSystem.h"
#include "Launcher/Update/StoragePaths.h"
#include "Util/Text.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

const NativeString kTempSuffix = NSTR(".tmp");
const NativeString kRetiredSuffix = NSTR(".delete");

_Util::NativeChar foldAscii(_Util::NativeChar c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool startsWithIgnoringAsciiCase(const NativeString& text, const NativeString& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (foldAscii(text[i]) != foldAscii(prefix[i])) return false;
  return true;
}

NativeString withoutTrailingSeparators(NativeString path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// ".delete", or ".delete" and the two digits reserveName adds.
bool isRetiredName(const fs::path& name) {
  // For "game.exe.delete07" the extension is ".delete07", nine characters: the seven of ".delete"
  // and two digits. Lowering the case first accepts ".DELETE07" too. A file named just ".delete"
  // has no extension in std::filesystem and is not matched.
  const std::string extension = _Util::toLowerAscii(_Util::toUtf8(name.extension().native()));
  const std::string retired = _Util::toUtf8(kRetiredSuffix);
  if (extension == retired) return true;
  return extension.size() == retired.size() + 2 && extension.compare(0, retired.size(), retired) == 0 &&
         std::isdigit(static_cast<unsigned char>(extension[retired.size()])) &&
         std::isdigit(static_cast<unsigned char>(extension[retired.size() + 1]));
}

void queueRenameFailure(const NativeString& source, const NativeString& destination) {
  Event event;
  beginEvent(event, "error", "FAIL_TO_RENAME_DST");
  addString(event, "src", _Util::toUtf8(source).c_str());
  addString(event, "dst", _Util::toUtf8(destination).c_str());
  LogReporter::enQueue(event, false);
}

}  // namespace

// Finds a free name by counting from 00 to 99: "bin/game.exe" with ".delete" gives
// "bin/game.exe.delete00", or "...01" when the first is still taken. Nothing is created under the
// name, so the caller should use it at once. Empty when the path is too short or all hundred names
// are taken.
NativeString reserveName(const NativeString& path, const NativeString& suffix) {
  if (path.size() <= 3) return {};
  const NativeString base = path + (suffix.empty() ? kTempSuffix : suffix);
  for (int n = 0; n < 100; ++n) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02d", n);
    const NativeString candidate = base + _Util::fromUtf8(digits);
    if (isDirectory(candidate)) continue;
    // An older leftover under this name is deleted so that numbers are used again. The result is
    // not needed, since the next line tests whether the name is free.
    removeFile(candidate);
    if (!pathExists(candidate)) return candidate;
  }
  return {};
}

RESULT_CODE deleteOrRetire(const NativeString& path) {
  if (path.size() < 4) return FAIL_TO_DELTE_INVALID_PATH;
  // A path that is already gone counts as deleted. Otherwise success below means only that the
  // path is free: the contents may live on under the retired name, because Windows lets a running
  // executable be renamed but not deleted.
  if (!pathExists(path) || removeFile(path)) return SUCCESS;
  const NativeString retired = reserveName(path, kRetiredSuffix);
  if (retired.empty()) return FAIL_TO_DEL_RESERVE;
  return renamePath(path, retired) ? SUCCESS : FAIL_TO_DEL_RENAME;
}

RESULT_CODE replaceFile(const NativeString& source, const NativeString& destination) {
  if (!pathExists(source)) return FAIL_TO_RENAME_NOT_EXIST_SRC_FILE;
  if (destination.size() < 4) return FAIL_TO_RENAME_INVALID_DST_PATH;
  // The old destination is moved aside rather than deleted up front, so a
  // failed final rename can put it back instead of leaving neither file.
  NativeString retired;
  if (pathExists(destination)) {
    retired = reserveName(destination, kRetiredSuffix);
    if (retired.empty()) return FAIL_TO_DEL_RESERVE;
    if (!renamePath(destination, retired)) return FAIL_TO_DEL_RENAME;
  }
  if (renamePath(source, destination)) {
    // A file still in use stays retired until the next start-up sweep.
    if (!retired.empty()) removeFile(retired);
    return SUCCESS;
  }
  // The source has not moved at this point, so putting the old file back restores the state before
  // the call.
  if (!retired.empty()) renamePath(retired, destination);
  queueRenameFailure(source, destination);
  return FAIL_TO_RENAME_DST;
}

RESULT_CODE checkFreeSpace(const NativeString& folder, uint64_t required) {
  if (folder.empty()) return INVALID_PARAM_DEST;
  ensureDirectories(folder);
  if (!pathExists(folder)) {
    // The code tells a folder within the launcher's own directory from one elsewhere. Trailing
    // separators are cut so that the directory itself, given without one, matches as well.
    return startsWithIgnoringAsciiCase(folder, withoutTrailingSeparators(launcherDir())) ? FAIL_TO_CREATE_DIRECTORY
                                                                                         : FAIL_TO_INIT_STORAGE;
  }
  const uint64_t available = freeDiskSpace(folder);
  // Exactly the required amount is not enough: with 1000 bytes required, 1000 free bytes fail and
  // 1001 pass.
  if (available > required) return SUCCESS;
  Log("Not Enough space %llu < %llu : %s", static_cast<unsigned long long>(available),
      static_cast<unsigned long long>(required), _Util::toUtf8(folder).c_str());
  return NOT_ENOUGH_DISK_FREE_SPACE;
}

bool renamePath(const NativeString& source, const NativeString& target) {
  std::error_code error;
  return moveReplacing(source, target, error) || reportFileSystemError("rename", error);
}

bool copyFile(const NativeString& source, const NativeString& target) {
  std::error_code error;
  // Without overwrite_existing, copy_file reports an error when the target exists.
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  return !error || reportFileSystemError("copyFile", error);
}

bool removePath(const NativeString& path) {
  if (!pathExists(path)) return true;
  std::error_code error;
  if (!isDirectory(path)) {
    fs::remove(path, error);
    return !error || reportFileSystemError("remove", error);
  }
  fs::remove_all(path, error);
  return !error || reportFileSystemError("remove_all", error);
}

bool movePath(const NativeString& source, const NativeString& target) {
  // The source is checked first, so that a missing one does not cost the target. The target is
  // then removed because a rename cannot replace a folder that has entries, and the parent is
  // created because a rename does not make it.
  if (!pathExists(source)) return false;
  if (pathExists(target) && !removePath(target)) return false;
  ensureDirectories(parentPath(target));
  return renamePath(source, target);
}

bool clearFolder(const NativeString& folder) {
  if (folder.size() < 4 || !isDirectory(folder)) return false;
  // Listed first, so removals do not disturb the walk.
  std::vector<fs::path> entries;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error))
    entries.push_back(it->path());
  // The first entry that cannot be removed ends the loop, and those after it stay. The folder
  // itself is kept.
  for (size_t i = 0; !error && i < entries.size(); ++i) fs::remove_all(entries[i], error);
  return !error || reportFileSystemError("directory_iterator", error);
}

void sweepDeleteLeftovers(const NativeString& folder) {
  std::vector<NativeString> leftovers;
  std::error_code error;
  for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
    // The type query has its own error code, so one unreadable entry is passed over without ending
    // the walk. Only the folder's direct files are looked at, not its subfolders.
    std::error_code typeError;
    if (it->is_regular_file(typeError) && isRetiredName(it->path().filename())) leftovers.push_back(it->path());
  }
  if (error) Log("%s : %s", "directory_iterator", error.message().c_str());
  for (const NativeString& path : leftovers) {
    Log("deleting %s", _Util::toUtf8(path).c_str());
    std::error_code removeError;
    if (!removeFile(path, &removeError)) Log("failed to delete %s", removeError.message().c_str());
  }
}

void sweepDeleteLeftovers() {
  if (!launcherDir().empty()) sweepDeleteLeftovers(launcherDir());
}

HoldingArea::HoldingArea(NativeString folder) : HoldingArea(std::move(folder), backupDir()) {}

HoldingArea::HoldingArea(NativeString folder, NativeString holdingFolder)
    : folder(std::move(folder)), holdingFolder(std::move(holdingFolder)) {}

HoldingArea::~HoldingArea() { restore(); }

void HoldingArea::hold(const std::vector<NativeString>& names) {
  if (holdingFolder.empty()) return;
  ensureDirectories(holdingFolder);
  // Only names that really moved enter held. One that is missing from the folder or cannot be
  // moved is left out, and restore does not touch it.
  for (const NativeString& name : names)
    if (movePath(joinPath(folder, name), joinPath(holdingFolder, name))) held.insert(name);
}

void HoldingArea::restore() {
  if (restored) return;
  restored = true;
  // movePath removes whatever now stands at the original place, so the held entry wins over one
  // put there meanwhile. Names that cannot go back stay in held. As restored is set already, the
  // destructor does not try them again after an explicit call.
  for (auto it = held.begin(); it != held.end();)
    it = movePath(joinPath(holdingFolder, *it), joinPath(folder, *it)) ? held.erase(it) : std::next(it);
}

}  // namespace Launcher
