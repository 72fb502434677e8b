#include "Launcher/Update/UpdateByChange.h"

#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Zip/EntryFetch.h"
#include "Launcher/Transport/Zip/Unzip.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/Repair.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// `key` and every folder above it, as entryKey spells them.
void addWithParents(const std::string& key, std::unordered_set<std::string>& keys) {
  // For "a/b/c" the loop inserts "a" and "a/b", and the line after it the whole key.
  for (size_t slash = key.find('/'); slash != std::string::npos; slash = key.find('/', slash + 1))
    keys.insert(key.substr(0, slash));
  keys.insert(key);
}

// What lies below `folder` that the new version does not have, in an order
// that removes what a folder holds before the folder: the entries a full
// package's clean-up would remove, less those the version brings again.
std::vector<NativeString> unwanted(UPDATE component, const NativeString& folder, const FileIndex& index) {
  // Files and folders are kept apart because a name alone does not make an entry wanted: a folder
  // standing where the version has a file is unwanted, and so is a file where it has a folder.
  std::unordered_set<std::string> files, folders;
  for (const FileIndex::Entry& entry : index.files) {
    const std::string key = entryKey(entry.path);
    files.insert(key);
    const size_t slash = key.rfind('/');
    if (slash != std::string::npos) addWithParents(key.substr(0, slash), folders);
  }
  // The index's own folder list counts too; without it a folder that holds no indexed file would
  // be removed.
  for (const std::string& name : index.folders) addWithParents(entryKey(name), folders);
  const size_t prefix = asFolder(folder).size();
  std::vector<NativeString> out;
  for (const NativeString& path : entriesBelow(folder, keptEntries(component))) {
    const std::string key = entryKey(_Util::toUtf8(path.substr(prefix)));
    const bool wanted = entryKind(path) == FolderEntry::Kind::kFolder ? folders.count(key) != 0
                                                                      : files.count(key) != 0;
    if (!wanted) out.push_back(path);
  }
  return out;
}

// Fetches the files in `changed` into a staging folder inside `folder` (on
// its volume, so placing one is a rename), one joined range at a time on
// the connections of the first, and places each range's files before the
// next range is asked for.
RESULT_CODE fetchChanged(const FolderCheck& check, const NativeString& folder, std::vector<DamagedFile>& changed,
                         ChangeCounts& counts) {
  if (changed.empty()) return SUCCESS;
  std::sort(changed.begin(), changed.end(),
            [](const DamagedFile& a, const DamagedFile& b) { return a.entry->offset < b.entry->offset; });
  std::vector<const PackageEntry*> entries;
  for (const DamagedFile& file : changed) entries.push_back(file.entry);
  const NativeString staging = unusedName(asFolder(folder) + NSTR("update"), NSTR(".staging"));
  if (staging.empty() || !ensureDirectories(staging)) return FAIL_TO_CREATE_DIRECTORY;

  RESULT_CODE result = SUCCESS;
  uint64_t done = 0;
  const ConnectionShare connections;
  for (const auto& [first, last] : joinRanges(entries)) {
    std::vector<EntryDestination> range;
    for (size_t i = first; i < last; ++i)
      range.push_back({changed[i].entry, joinPath(staging, _Util::fromUtf8(std::to_string(i)))});
    ++counts.requests;
    result = fetchPackageEntries(check.packagePath, check.index.packageSize, range, connections, counts.bytesFetched);
    for (size_t i = first; i < last && result == SUCCESS; ++i) {
      if (changed[i].entry->mode != 0) setEntryPermissions(range[i - first].path, changed[i].entry->mode);
      result = placeFile(range[i - first].path, folder, changed[i]);
      if (result != SUCCESS) {
        LogAt(_Util::LOG_ERROR, "cannot place %s : %s", changed[i].entry->path.c_str(), resultCodeName(result));
        break;
      }
      ++counts.changed;
      done += changed[i].entry->length;
    }
    if (cancelRequested()) result = USERCANCELED;
    if (result != SUCCESS) break;
    if (CTransferHost* host = currentHost())
      host->reportProgress(static_cast<float>(static_cast<double>(done) / counts.changedBytes));
  }
  removePath(staging);
  return result;
}

}  // namespace

std::vector<std::pair<size_t, size_t>> joinRanges(const std::vector<const PackageEntry*>& entries) {
  std::vector<std::pair<size_t, size_t>> ranges;
  uint64_t useful = 0, wasted = 0, end = 0;
  for (size_t i = 0; i < entries.size(); ++i) {
    const PackageEntry& entry = *entries[i];
    // An entry that starts before the current end opens a range of its own; the test also keeps
    // the unsigned subtraction below from wrapping.
    if (!ranges.empty() && entry.offset >= end) {
      const uint64_t gap = entry.offset - end;
      // Take entries at 0, 1700 and 3500 with lengths 1600, 1600 and 800. The first gap is 100,
      // and 100 * 16 = 1600 is within 3200, so they join. The next gap is 200, and (100 + 200) *
      // 16 = 4800 exceeds 4000, so the result is [0, 2) and [2, 3).
      if (gap <= kMaxJoinedGap && (wasted + gap) * kJoinedGapDivisor <= useful + entry.length) {
        ranges.back().second = i + 1;
        useful += entry.length;
        wasted += gap;
        end = entry.offset + entry.length;
        continue;
      }
    }
    ranges.emplace_back(i, i + 1);
    useful = entry.length;
    wasted = 0;
    end = entry.offset + entry.length;
  }
  return ranges;
}

// Takes the vector by value because it sorts it; the caller's order is untouched.
uint64_t requestBytes(std::vector<const PackageEntry*> entries) {
  std::sort(entries.begin(), entries.end(),
            [](const PackageEntry* a, const PackageEntry* b) { return a->offset < b->offset; });
  uint64_t bytes = 0;
  for (const auto& [first, last] : joinRanges(entries))
    bytes += entries[last - 1]->offset + entries[last - 1]->length - entries[first]->offset;
  return bytes;
}

std::vector<const PackageEntry*> changedBetween(const FileIndex& from, const FileIndex& to) {
  std::unordered_map<std::string, const PackageEntry*> before;
  // emplace keeps the first of two entries with the same key.
  for (const PackageEntry& entry : from.files) before.emplace(entryKey(entry.path), &entry);
  std::vector<const PackageEntry*> changed;
  for (const PackageEntry& entry : to.files) {
    const auto old = before.find(entryKey(entry.path));
    if (old == before.end() || old->second->size != entry.size || old->second->sha256 != entry.sha256)
      changed.push_back(&entry);
  }
  // The pointers lead into `to`, which must outlive them. Files that only `from` lists are not
  // reported.
  return changed;
}

RESULT_CODE loadChangeIndex(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                            FolderCheck& check, ChangeCounts& counts) {
  RepairCounts loaded;
  const RESULT_CODE result = loadIndex(component, manifest, version, check, loaded);
  // Added even when loading failed, since those bytes were received all the same.
  counts.bytesFetched += loaded.bytesFetched;
  return result;
}

RESULT_CODE planChanges(const NativeString& folder, ChangePlan& plan, ChangeCounts& counts) {
  RepairCounts checked;
  const RESULT_CODE result = checkFiles(folder, plan.check, checked);
  counts.checked = checked.checked;
  if (result != SUCCESS) return result;
  counts.packageSize = plan.check.index.packageSize;
  std::vector<const PackageEntry*> entries;
  for (const DamagedFile& file : plan.check.damaged) {
    counts.changedBytes += file.entry->length;
    entries.push_back(file.entry);
  }
  // Set before the share is tested, so the plan carries the cost even when it is refused.
  plan.requestBytes = requestBytes(std::move(entries));
  // Only the entries' own bytes count here, not the gaps between them. Dividing first avoids
  // overflow and rounds down: a package of 1,000,050 bytes allows 10,000 * 60 = 600,000.
  if (counts.changedBytes > counts.packageSize / 100 * kMaxChangedShare) {
    Log("changed entries %llu bytes : more than %llu%% of the package's %llu",
        static_cast<unsigned long long>(counts.changedBytes), static_cast<unsigned long long>(kMaxChangedShare),
        static_cast<unsigned long long>(counts.packageSize));
    return FAIL_TO_APPLY_RTP;
  }
  return SUCCESS;
}

RESULT_CODE applyChanges(UPDATE component, const NativeString& folder, ChangePlan& plan, ChangeCounts& counts) {
  FolderCheck& check = plan.check;
  // Every folder is placed before anything changes, as every file was.
  for (const std::string& name : check.index.folders) {
    // Only whether the name has a destination matters here; the path itself is worked out again
    // after the files are placed.
    if (namedDestination(folder, _Util::fromUtf8(name), true).empty()) {
      Log("file index refused : the folder %s leaves the folder", name.c_str());
      return INVALID_FORMAT;
    }
  }

  const std::vector<NativeString> removed = unwanted(component, folder, check.index);
  std::vector<DamagedFile> changed;
  RESULT_CODE linked = SUCCESS;
  RepairCounts left;
  RESULT_CODE result = prepareWrites(component, folder, check.damaged, removed, changed, linked, left);
  if (result != SUCCESS) return result;
  // A link that leads out: the full package's clean-up takes it away.
  if (linked != SUCCESS) return linked;
  uint64_t written = 0;
  // Uses the size of the installed file, not its length in the package, and gives no credit for
  // files that are replaced or removed.
  for (const DamagedFile& file : changed) written += file.entry->size;
  result = checkFreeSpace(folder, written);
  if (result != SUCCESS) return result;

  for (const NativeString& path : removed) {
    // An entry that is already gone is neither an error nor counted as removed.
    if (!entryExists(path)) continue;
    NativeString stuck;
    if (!removePath(path, &stuck)) {
      Log("cannot remove %s", _Util::toUtf8(stuck).c_str());
      return FAIL_TO_REMOVE_DIRECTORY;
    }
    ++counts.removed;
  }
  result = fetchChanged(check, folder, changed, counts);
  if (result != SUCCESS) return result;
  ExtractionFolder extraction(folder);
  // Creates the folders that placing files did not bring, such as empty ones.
  for (const std::string& name : check.index.folders) {
    const NativeString path = extraction.destination(_Util::fromUtf8(name), true);
    if (path.empty() || !ensureDirectories(path)) return FAIL_TO_CREATE_DIRECTORY;
  }
  return SUCCESS;
}

RESULT_CODE updateByChange(UPDATE component, const CUpdateINFO& manifest, const NativeString& folder,
                           ChangeCounts& counts) {
  ChangePlan plan;
  RESULT_CODE result = loadChangeIndex(component, manifest, manifest.version, plan.check, counts);
  if (result == SUCCESS) result = planChanges(folder, plan, counts);
  return result == SUCCESS ? applyChanges(component, folder, plan, counts) : result;
}

// Results not named here count as fixable, so a new code that the full package would meet as well
// has to be added to the list.
bool fullPackageMayFix(RESULT_CODE result) {
  return result != SUCCESS && result != USERCANCELED && result != NEED_RERUN && !isBlockedResult(result) &&
         result != NOT_ENOUGH_DISK_FREE_SPACE && result != PROXY_AUTH_REQUIRED;
}

}  // namespace Launcher
