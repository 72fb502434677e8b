/*
 * Places, replaces and removes files for an update, mainly by renames. An old destination is
 * renamed to a reserved ".delete" name before the new file takes its place; what cannot be removed
 * at once is left to the sweeps, which recognise it by that name alone. Recursive removal runs
 * through removeEntry, so removePath and clearFolder treat links and stuck entries alike.
 * HoldingArea and restoreHeldEntries meet in the ".held" folder: entries left there by a killed
 * run must be put back before a new hold can succeed.
 */
#include "Launcher/Base/FilePlacement.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <functional>

#include "Launcher/Base/Event.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Log/Log.h"
#include "Util/Text.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

const NativeString kTempSuffix = NSTR(".tmp");
// Must stay lower case: the sweeps fold a file's extension to lower case before comparing it with
// this text. Files retired under an earlier suffix would no longer be found after a change.
const NativeString kRetiredSuffix = NSTR(".delete");

_Util::NativeChar foldAscii(_Util::NativeChar c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool startsWithIgnoringAsciiCase(const NativeString& text, const NativeString& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (foldAscii(text[i]) != foldAscii(prefix[i])) return false;
  return true;
}

// A path made of separators alone comes back empty, which besideFolder passes on as "no folder".
NativeString withoutTrailingSeparators(NativeString path) {
  while (!path.empty() && (path.back() == '/' || path.back() == '\\')) path.pop_back();
  return path;
}

// ".delete" and the two digits reserveName adds.
bool isReservedRetiredName(const std::string& extension) {
  const std::string retired = _Util::toUtf8(kRetiredSuffix);
  // The length test comes first, so both digit positions exist when they are read: ".delete07" is
  // 7 + 2 characters and passes, ".delete7" and ".delete007" do not. The casts are needed because
  // isdigit is undefined for negative char values.
  return extension.size() == retired.size() + 2 && extension.compare(0, retired.size(), retired) == 0 &&
         std::isdigit(static_cast<unsigned char>(extension[retired.size()])) &&
         std::isdigit(static_cast<unsigned char>(extension[retired.size() + 1]));
}

// The extension starts at the last dot, so "a.dll.delete03" gives ".delete03". A name that is
// nothing but ".delete" has no extension for fs::path and is therefore never taken for a retired
// file.
std::string lowerExtension(const NativeString& name) {
  return _Util::toLowerAscii(_Util::toUtf8(fs::path(name).extension().native()));
}

// ".delete", or ".delete" and the two digits reserveName adds.
bool isRetiredName(const NativeString& name) {
  const std::string extension = lowerExtension(name);
  return extension == _Util::toUtf8(kRetiredSuffix) || isReservedRetiredName(extension);
}

// A folder that cannot be read counts as not empty, which makes HoldingArea::hold refuse it.
bool isEmptyFolder(const NativeString& path) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  return listFolder(path, entries, error) && entries.empty();
}

// Keeps the first path only. As removeEntry reports from the inside out, that is the entry that
// blocked the removal and not one of the folders around it.
void noteStuck(NativeString* stuck, const NativeString& path) {
  if (stuck != nullptr && stuck->empty()) *stuck = path;
}

// removePath for an entry of a known kind.
bool removeEntry(const NativeString& path, FolderEntry::Kind kind, NativeString* stuck) {
  makeReplaceable(path);
  bool removedAll = true;
  if (kind == FolderEntry::Kind::kFolder) {
    std::vector<FolderEntry> entries;
    std::error_code error;
    // A failed listing does not end the removal: removeFile below takes an empty folder only, so a
    // folder with unseen contents stays and is noted as stuck.
    if (!listFolder(path, entries, error)) reportFileSystemError("directory_iterator", error);
    // The recursive call stands left of the && so that it still runs after an earlier entry has
    // failed.
    for (const FolderEntry& entry : entries)
      removedAll = removeEntry(joinPath(path, entry.name), entry.kind, stuck) && removedAll;
  }
  if (removedAll && removeFile(path)) return true;
  noteStuck(stuck, path);
  return false;
}

// Adds a folder after its contents, so a caller can delete in list order. The recursion passes an
// empty `kept`, which limits the exceptions to the top level: with "cfg" kept, "cfg" is skipped
// whole but "data/cfg" is listed. A subfolder that cannot be read is still listed itself.
void collectEntries(const NativeString& folder, const std::vector<NativeString>& kept,
                    std::vector<NativeString>& out) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  if (!listFolder(folder, entries, error)) return;
  for (const FolderEntry& entry : entries) {
    if (std::find(kept.begin(), kept.end(), entry.name) != kept.end()) continue;
    const NativeString path = joinPath(folder, entry.name);
    if (entry.kind == FolderEntry::Kind::kFolder) collectEntries(path, {}, out);
    out.push_back(path);
  }
}

// Removes reserved ".delete" names below `folder`, not following links.
void sweepRetiredBelow(const NativeString& folder) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  if (!listFolder(folder, entries, error)) return;
  for (const FolderEntry& entry : entries) {
    const NativeString path = joinPath(folder, entry.name);
    // Only names with both digits are deleted here, unlike in sweepDeleteLeftovers, because these
    // folders can also hold a player's own files.
    if (entry.kind == FolderEntry::Kind::kFolder) {
      sweepRetiredBelow(path);
    } else if (entry.kind == FolderEntry::Kind::kFile && isReservedRetiredName(lowerExtension(entry.name))) {
      Log("deleting %s", _Util::toUtf8(path).c_str());
      std::error_code removeError;
      if (!removeFile(path, &removeError)) Log("failed to delete %s", removeError.message().c_str());
    }
  }
}

// `path` + `suffix` + the first two-digit counter that `usable` takes.
NativeString firstName(const NativeString& path, const NativeString& suffix,
                       const std::function<bool(const NativeString&)>& usable) {
  // Refuses paths as short as a drive root such as "C:\", where an appended suffix would not name
  // a sibling.
  if (path.size() <= 3) return {};
  // With ".delete00" and ".delete01" refused by `usable`, "game.dll" yields "game.dll.delete02".
  // Counters stay below 100, so two digits and the terminator fit the buffer.
  for (int n = 0; n < 100; ++n) {
    char digits[3];
    std::snprintf(digits, sizeof(digits), "%02d", n);
    const NativeString candidate = path + suffix + _Util::fromUtf8(digits);
    if (usable(candidate)) return candidate;
  }
  return {};
}

void queueRenameFailure(const NativeString& source, const NativeString& destination) {
  Event event;
  beginEvent(event, "error", "FAIL_TO_RENAME_DST");
  addString(event, "src", _Util::toUtf8(source).c_str());
  addString(event, "dst", _Util::toUtf8(destination).c_str());
  postEvent(event);
}

// The folder named as `folder` with `suffix` appended, beside it.
NativeString besideFolder(const NativeString& folder, const NativeString::value_type* suffix) {
  // Without the trimming, "D:/Game/" would give "D:/Game/.held", a folder inside the one being
  // emptied, instead of "D:/Game.held" beside it.
  const NativeString trimmed = withoutTrailingSeparators(folder);
  return trimmed.empty() ? NativeString() : asFolder(trimmed + suffix);
}

}  // namespace

NativeString reserveName(const NativeString& path, const NativeString& suffix) {
  return firstName(path, suffix.empty() ? kTempSuffix : suffix, [](const NativeString& candidate) {
    // Folders are passed over before removeFile is tried, since it would delete an empty one.
    if (isDirectory(candidate)) return false;
    // The result is not needed: the check that follows decides. A leftover still in use survives
    // the removal, and the search goes on to the next counter.
    removeFile(candidate);
    return !pathExists(candidate);
  });
}

// Tests with entryExists, which does not follow links, so a dangling link also counts as taken.
NativeString unusedName(const NativeString& path, const NativeString& suffix) {
  return firstName(path, suffix, [](const NativeString& candidate) { return !entryExists(candidate); });
}

RESULT_CODE deleteOrRetire(const NativeString& path) {
  if (path.size() < 4) return FAIL_TO_DELTE_INVALID_PATH;
  // Renaming is the fallback for a file that exists but cannot be deleted; its retired copy then
  // waits for a sweep.
  if (!pathExists(path) || removeFile(path)) return SUCCESS;
  const NativeString retired = reserveName(path, kRetiredSuffix);
  if (retired.empty()) return FAIL_TO_DEL_RESERVE;
  return renamePath(path, retired) ? SUCCESS : FAIL_TO_DEL_RENAME;
}

// Replacing "a.dll" renames it to "a.dll.delete00", renames the source to "a.dll" and then tries
// to delete the retired copy. If either of the first checks or the retiring fails, the source has
// not been touched.
RESULT_CODE replaceFile(const NativeString& source, const NativeString& destination) {
  if (!pathExists(source)) return FAIL_TO_RENAME_NOT_EXIST_SRC_FILE;
  if (destination.size() < 4) return FAIL_TO_RENAME_INVALID_DST_PATH;
  // A read-only file is replaced all the same; on Windows neither the rename
  // over it nor the removal of its retired copy would work otherwise.
  makeReplaceable(destination);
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
  // The caller gets FAIL_TO_RENAME_DST whether or not this succeeds; renamePath reports a failure
  // of its own.
  if (!retired.empty()) renamePath(retired, destination);
  queueRenameFailure(source, destination);
  return FAIL_TO_RENAME_DST;
}

RESULT_CODE checkFreeSpace(const NativeString& folder, uint64_t required) {
  if (folder.empty()) return INVALID_PARAM_DEST;
  // The result is ignored because the existence check below decides. The folder has to exist
  // before its volume can be asked for free space.
  ensureDirectories(folder);
  if (!pathExists(folder)) {
    // The code tells where creation failed: below the launcher's own folder or in some other
    // storage location.
    return startsWithIgnoringAsciiCase(folder, withoutTrailingSeparators(launcherDir())) ? FAIL_TO_CREATE_DIRECTORY
                                                                                         : FAIL_TO_INIT_STORAGE;
  }
  const uint64_t available = freeDiskSpace(folder);
  // Equality is not enough: 100 bytes free for 100 required fails. As freeDiskSpace answers 0 on
  // failure, an unreadable volume fails even when nothing is required.
  if (available > required) return SUCCESS;
  Log("Not Enough space %llu < %llu : %s", static_cast<unsigned long long>(available),
      static_cast<unsigned long long>(required), _Util::toUtf8(folder).c_str());
  return NOT_ENOUGH_DISK_FREE_SPACE;
}

bool renamePath(const NativeString& source, const NativeString& target) {
  std::error_code error;
  // reportFileSystemError returns false, so a failed move is reported and becomes the result in
  // one expression.
  return moveReplacing(source, target, error) || reportFileSystemError("rename", error);
}

bool copyFile(const NativeString& source, const NativeString& target) {
  std::error_code error;
  fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
  return !error || reportFileSystemError("copyFile", error);
}

bool removePath(const NativeString& path, NativeString* stuck) {
  const std::optional<FolderEntry::Kind> kind = entryKind(path);
  return !kind || removeEntry(path, *kind, stuck);
}

bool movePath(const NativeString& source, const NativeString& target) {
  if (!pathExists(source)) return false;
  // The target is cleared first because the rename replaces files, not folders with contents. It
  // is not kept aside as in replaceFile.
  if (pathExists(target) && !removePath(target)) return false;
  ensureDirectories(parentPath(target));
  return renamePath(source, target);
}

bool clearFolder(const NativeString& folder, NativeString* stuck) {
  // The length limit keeps a drive root such as "C:\" from being emptied.
  if (folder.size() < 4 || !isDirectory(folder)) return false;
  // Listed first, so removals do not disturb the walk.
  std::vector<FolderEntry> entries;
  std::error_code error;
  if (!listFolder(folder, entries, error)) {
    noteStuck(stuck, folder);
    return reportFileSystemError("directory_iterator", error);
  }
  bool clearedAll = true;
  for (const FolderEntry& entry : entries)
    clearedAll = removeEntry(joinPath(folder, entry.name), entry.kind, stuck) && clearedAll;
  return clearedAll;
}

std::vector<NativeString> entriesBelow(const NativeString& folder, const std::vector<NativeString>& kept) {
  std::vector<NativeString> entries;
  collectEntries(folder, kept, entries);
  return entries;
}

void sweepDeleteLeftovers(const NativeString& folder) {
  std::vector<NativeString> leftovers;
  std::vector<FolderEntry> entries;
  std::error_code error;
  // An unreadable folder is only logged, not raised through the file-error callback, and the sweep
  // simply finds nothing to delete.
  if (!listFolder(folder, entries, error)) Log("%s : %s", "directory_iterator", error.message().c_str());
  for (const FolderEntry& entry : entries)
    if (entry.kind == FolderEntry::Kind::kFile && isRetiredName(entry.name))
      leftovers.push_back(joinPath(folder, entry.name));
  for (const NativeString& path : leftovers) {
    Log("deleting %s", _Util::toUtf8(path).c_str());
    std::error_code removeError;
    if (!removeFile(path, &removeError)) Log("failed to delete %s", removeError.message().c_str());
  }
}

void sweepDeleteLeftovers() {
  if (!launcherDir().empty()) sweepDeleteLeftovers(launcherDir());
}

void sweepComponentLeftovers() {
  for (UPDATE component : {app_loader, app_components, app_modules, app_game}) {
    const NativeString folder = componentDir(component);
    if (!folder.empty()) sweepRetiredBelow(folder);
  }
}

NativeString holdingFolderOf(const NativeString& folder) { return besideFolder(folder, NSTR(".held")); }

NativeString stagingFolderOf(const NativeString& folder) { return besideFolder(folder, NSTR(".streamed")); }

RESULT_CODE moveEntriesInto(const NativeString& source, const NativeString& folder) {
  std::vector<FolderEntry> entries;
  std::error_code error;
  if (!listFolder(source, entries, error)) {
    reportFileSystemError("directory_iterator", error);
    return FAIL_TO_RENAME_FILE;
  }
  for (const FolderEntry& entry : entries) {
    const NativeString from = joinPath(source, entry.name);
    const NativeString to = joinPath(folder, entry.name);
    // Looks at the entry without following it, so a link in `folder` is replaced and never merged
    // into as if it were a folder.
    const std::optional<FolderEntry::Kind> there = entryKind(to);
    RESULT_CODE result = SUCCESS;
    if (!there) {
      if (!renameOnVolume(from, to, error)) {
        reportFileSystemError("rename", error);
        result = FAIL_TO_RENAME_FILE;
      }
    } else if (entry.kind == FolderEntry::Kind::kFolder && *there == FolderEntry::Kind::kFolder) {
      // Merging leaves the emptied `from` folder behind in `source`; the caller has to remove it.
      result = moveEntriesInto(from, to);
    } else if (*there == FolderEntry::Kind::kFolder) {
      // The folder is removed outright because replaceFile would retire it under a ".delete" name,
      // and the sweeps delete files only.
      result = removePath(to) ? replaceFile(from, to) : FAIL_TO_REMOVE_DIRECTORY;
    } else {
      result = replaceFile(from, to);
    }
    if (result != SUCCESS) return result;
  }
  return SUCCESS;
}

bool restoreHeldEntries(const NativeString& folder) {
  const NativeString holding = holdingFolderOf(folder);
  if (holding.empty() || !isDirectory(holding)) return true;
  std::vector<NativeString> names;
  std::error_code error;
  // Names are collected before anything is renamed, so the moves do not disturb the iteration.
  for (fs::directory_iterator it(holding, error), end; !error && it != end; it.increment(error))
    names.push_back(it->path().filename().native());
  if (error) return reportFileSystemError("directory_iterator", error);
  ensureDirectories(folder);
  bool restoredAll = true;
  for (const NativeString& name : names) {
    const NativeString target = joinPath(folder, name);
    // Neither version is overwritten: the held one stays where it is, and the false result keeps
    // the holding folder.
    if (entryExists(target)) {
      Log("held entry %s stays in %s : the name is taken again", _Util::toUtf8(name).c_str(),
          _Util::toUtf8(holding).c_str());
      restoredAll = false;
      continue;
    }
    Log("restoring held entry %s", _Util::toUtf8(target).c_str());
    if (!renameOnVolume(joinPath(holding, name), target, error)) restoredAll = reportFileSystemError("rename", error);
  }
  return restoredAll && removeFile(holding);
}

// `folder` is copied, not moved: arguments are evaluated in no fixed order, so a move could empty
// it before holdingFolderOf reads it.
HoldingArea::HoldingArea(NativeString folder) : HoldingArea(folder, holdingFolderOf(folder)) {}

HoldingArea::HoldingArea(NativeString folder, NativeString holdingFolder)
    : folder(std::move(folder)), holdingFolder(std::move(holdingFolder)) {}

// Does nothing after an explicit restore(). A failure here cannot reach the caller, so code that
// needs the result calls restore() itself.
HoldingArea::~HoldingArea() { restore(); }

bool HoldingArea::hold(const std::vector<NativeString>& names) {
  // Missing names are dropped first, so a call with nothing to hold succeeds without creating a
  // holding folder.
  std::vector<NativeString> present;
  for (const NativeString& name : names)
    if (entryExists(joinPath(folder, name))) present.push_back(name);
  if (present.empty()) return true;
  // Whatever a holding folder still holds is a kept entry that could not go
  // back; mixing a second generation into it would lose track of which is
  // the player's.
  if (holdingFolder.empty() || (isDirectory(holdingFolder) && !isEmptyFolder(holdingFolder)) ||
      !ensureDirectories(holdingFolder)) {
    Log("cannot hold entries of %s in %s", _Util::toUtf8(folder).c_str(), _Util::toUtf8(holdingFolder).c_str());
    return false;
  }
  for (const NativeString& name : present) {
    std::error_code error;
    if (!renameOnVolume(joinPath(folder, name), joinPath(holdingFolder, name), error)) {
      Log("cannot hold %s : %s", _Util::toUtf8(joinPath(folder, name)).c_str(), error.message().c_str());
      restore();
      return false;
    }
    // Recorded only after its rename succeeded, so a rollback moves back just what was moved: if
    // "a" went and "b" fails, only "a" returns.
    held.insert(name);
  }
  return true;
}

bool HoldingArea::restore() {
  if (restored) return held.empty();
  restored = true;
  for (auto it = held.begin(); it != held.end();) {
    const NativeString target = joinPath(folder, *it);
    std::error_code error;
    // The target must be free, because a POSIX rename would silently replace a file there.
    if (!entryExists(target) && renameOnVolume(joinPath(holdingFolder, *it), target, error)) {
      it = held.erase(it);
    } else {
      // `error` is set only by a failed rename; a name that is taken again leaves it clear and is
      // not reported.
      if (error) reportFileSystemError("rename", error);
      ++it;
    }
  }
  // `held` is also empty when hold() refused a folder with older entries. Those survive, since
  // removeFile takes only an empty directory.
  if (held.empty() && !holdingFolder.empty()) removeFile(holdingFolder);
  return held.empty();
}

}  // namespace Launcher
