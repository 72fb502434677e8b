// Safe placement of files during an update: free temporary names, deleting a
// file or retiring it under a ".delete" name when it is in use, replacing a
// file by a new one, the free-space check before a download, emptying a
// folder while a few of its entries are held aside, and the start-up sweep
// of retired files.
//
// Thread-safety: the functions keep no state and may be called from any
// thread; the update thread is their one caller. A HoldingArea belongs to
// one thread. Reserved names are not locked against other processes.
#pragma once

#include <cstdint>
#include <set>
#include <system_error>
#include <vector>

#include "Launcher/Base/ResultCode.h"
#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

// `path` + `suffix` (".tmp" when empty) + a two-digit counter, for the first
// counter whose name is free or could be freed. Empty when `path` has 3
// characters or fewer or all 100 names are taken.
NativeString reserveName(const NativeString& path, const NativeString& suffix = {});

// `path` + `suffix` + a two-digit counter, for the first counter whose name
// nothing stands at; unlike reserveName it never frees a name, so what it
// names can hold a player's entry kept beside its place. Empty when `path`
// has 3 characters or fewer or all 100 names are taken.
NativeString unusedName(const NativeString& path, const NativeString& suffix);

// Deletes `path`, or renames it aside to a reserved ".delete" name when it
// cannot be deleted. A missing path is a success.
RESULT_CODE deleteOrRetire(const NativeString& path);

// Puts `source` in place of `destination`. An existing destination is
// retired first and put back when the final rename fails.
RESULT_CODE replaceFile(const NativeString& source, const NativeString& destination);

// SUCCESS when the volume of `folder` (created when missing) has strictly
// more than `required` bytes free for the caller.
RESULT_CODE checkFreeSpace(const NativeString& folder, uint64_t required);

// Renames a file or folder, replacing an existing target file; across
// volumes the entry is copied and the source removed.
bool renamePath(const NativeString& source, const NativeString& target);
// Copies a file, overwriting the target.
bool copyFile(const NativeString& source, const NativeString& target);
// Removes a file, a link or a folder with everything inside (links are
// removed, never followed), taking read-only attributes off on the way.
// Walks on past an entry that cannot go; false when anything stayed, and
// `stuck`, when given, names the first entry that did. Nothing there
// succeeds.
bool removePath(const NativeString& path, NativeString* stuck = nullptr);
// renamePath after clearing the target and creating its parent folder.
bool movePath(const NativeString& source, const NativeString& target);
// Removes every entry inside `folder` as removePath does, walking on past
// failures; false when `folder` is no folder or anything stayed (`stuck`
// then names the first entry that did).
bool clearFolder(const NativeString& folder, NativeString* stuck = nullptr);
// Every entry inside `folder` at any depth, folders after what they hold,
// links as entries of their own (never followed), except the top-level
// entries named in `kept` and whatever they hold.
std::vector<NativeString> entriesBelow(const NativeString& folder, const std::vector<NativeString>& kept = {});

// Deletes the retired files (".delete" names) directly inside `folder`.
void sweepDeleteLeftovers(const NativeString& folder);
// The same for the launcher's folder.
void sweepDeleteLeftovers();
// Deletes the files that replaceFile and deleteOrRetire retired (a
// ".delete" name with its two digits) anywhere below the folders of the
// client components: an update retires files in every folder of a
// component, and a player's own file is never named like that.
void sweepComponentLeftovers();

// The folder beside `folder` that holds its kept entries while it is
// emptied: "<folder>.held", on the same volume, so holding an entry is one
// rename and nothing is ever copied.
NativeString holdingFolderOf(const NativeString& folder);

// The folder beside `folder` into which a full package is extracted while
// it downloads: "<folder>.streamed", on the same volume, so that placing
// the extracted tree is renames. It holds nothing worth keeping: a run that
// finds one left by a killed run removes it.
NativeString stagingFolderOf(const NativeString& folder);

// Moves every entry of `source` into `folder` by renames on the volume: an
// entry whose name is free in `folder` goes whole, a folder meets a folder
// entry by entry, and anything else replaces what has its name
// (replaceFile). The first failure ends it, what moved stays moved.
RESULT_CODE moveEntriesInto(const NativeString& source, const NativeString& folder);

// Puts back entries that a killed run left in the holding folder of
// `folder`, then removes the emptied holding folder. True when nothing is
// held any more; an entry whose name is taken in `folder` again stays held.
bool restoreHeldEntries(const NativeString& folder);

// Entries of a folder set aside while the folder is emptied, then moved
// back. The holding folder itself is the record of what is held, so a run
// killed at any point leaves each entry either in the folder or in the
// holding folder, whole. Restores once: by restore(), or on destruction.
class HoldingArea {
 public:
  // `holdingFolder` defaults to holdingFolderOf(folder).
  explicit HoldingArea(NativeString folder);
  HoldingArea(NativeString folder, NativeString holdingFolder);
  ~HoldingArea();
  HoldingArea(const HoldingArea&) = delete;
  HoldingArea& operator=(const HoldingArea&) = delete;

  // Renames the named entries that exist in the folder into the holding
  // folder. False, with every entry back in the folder, when one that
  // exists cannot be held or the holding folder still holds something: the
  // caller must then remove nothing.
  bool hold(const std::vector<NativeString>& names);
  // Moves the held entries back; one that cannot be moved stays held and
  // makes the result false.
  bool restore();

  const std::set<NativeString>& heldNames() const { return held; }

 private:
  NativeString folder;
  NativeString holdingFolder;
  std::set<NativeString> held;
  bool restored = false;
};

// Platform parts.
// Bytes available to the caller on the volume of `folder`; 0 on failure.
uint64_t freeDiskSpace(const NativeString& folder);
// The native rename with replacement of an existing target file and copy +
// remove across volumes.
bool moveReplacing(const NativeString& source, const NativeString& target, std::error_code& error);
// The native rename without copying: fails across volumes. Callers make
// sure the target is free.
bool renameOnVolume(const NativeString& source, const NativeString& target, std::error_code& error);

}  // namespace Launcher
