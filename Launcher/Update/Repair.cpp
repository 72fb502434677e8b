#include "Launcher/Update/Repair.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/InstalledFileCheck.h"
#include "Launcher/Base/ProgressGate.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Zip/EntryFetch.h"
#include "Launcher/Transport/Zip/Unzip.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/FileIndex.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/UpdateHost.h"
#include "Util/Text.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

// What a player keeps where a repaired file or its folder belongs goes
// beside it under this name and two digits.
const NativeString kAsideSuffix = NSTR(".aside");

// The event names this many of the files left damaged; the log names all.
constexpr size_t kNamedInEvent = 20;

using Damaged = DamagedFile;

float fractionOf(uint64_t done, uint64_t total) {
  return total == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / total);
}

void reportProgress(float fraction) {
  if (CTransferHost* host = currentHost()) host->reportProgress(fraction);
}

// The index as published, checked against the manifest's size and digest.
RESULT_CODE fetchIndex(UPDATE component, const CUpdateINFO::Item& item, FileIndex& index, RepairCounts& counts) {
  if (item.size > kMaxFileIndexBytes) {
    Log("file index %s refused : %llu bytes", item.url.c_str(), static_cast<unsigned long long>(item.size));
    return INVALID_FORMAT;
  }
  const NativeString local = downloadPath(component, item);
  if (local.empty()) return INVALID_ITEM;
  RESULT_CODE result = downloadItem(DownloadItem{item.url, item.size}, local, false);
  std::error_code error;
  const uintmax_t length = fs::file_size(local, error);
  if (!error) counts.bytesFetched += length;
  if (result == SUCCESS) result = verifyChecksum(item, local);
  if (result != SUCCESS) {
    removeFile(local);
    return result;
  }
  std::string text;
  if (!error && length <= kMaxFileIndexBytes) {
    std::ifstream in(fs::path(local), std::ios::binary);
    text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    if (!in.good() && !in.eof()) error = std::make_error_code(std::errc::io_error);
  }
  removeFile(local);
  if (error || length > kMaxFileIndexBytes || text.size() != length) {
    Log("file index %s refused : unreadable or larger than %llu bytes", item.url.c_str(),
        static_cast<unsigned long long>(kMaxFileIndexBytes));
    return INVALID_FORMAT;
  }
  std::string problem;
  if (!parseFileIndex(text.c_str(), index, problem)) {
    Log("file index %s refused : %s", item.url.c_str(), problem.c_str());
    return INVALID_FORMAT;
  }
  return SUCCESS;
}

// Checks the installed files on up to kCheckThreads threads: with a warm
// cache the check is SHA-256 work, which a second core halves; more threads
// would mostly make a spinning disk seek. Each thread takes the next file of
// the index. Only the calling thread passes on the progress, and only when
// the shown permille changes: a verify of many small files would otherwise
// post once a file.
class Verifier {
 public:
  Verifier(const std::vector<NativeString>& paths, const std::vector<FileIndex::Entry>& files, uint64_t total)
      : paths_(paths), files_(files), total_(total) {}

  // Why each file is not the indexed one, null where it is; false when the
  // check was cancelled.
  bool run(std::vector<const char*>& reasons) {
    reasons.assign(files_.size(), nullptr);
    std::vector<std::thread> helpers;
    const unsigned threads = std::max(1u, std::min(kCheckThreads, std::thread::hardware_concurrency()));
    for (unsigned i = 1; i < threads; ++i) {
      try {
        helpers.emplace_back([this, &reasons] { work(reasons, false); });
      } catch (const std::system_error& error) {
        Log("%s : %s", "std::thread", error.what());
        break;
      }
    }
    work(reasons, true);
    for (std::thread& helper : helpers) helper.join();
    return !stopped_.load();
  }

 private:
  static constexpr unsigned kCheckThreads = 2;

  void work(std::vector<const char*>& reasons, bool reports) {
    InstalledFileCheck check;
    for (size_t i = next_++; i < files_.size() && !stopped_.load(); i = next_++) {
      const FileIndex::Entry& entry = files_[i];
      const InstalledFileCheck::Verdict verdict = check.compare(paths_[i], entry.size, entry.sha256, [&](size_t size) {
        const uint64_t hashed = hashed_ += size;
        if (reports) report(hashed);
        if (cancelRequested()) stopped_.store(true);
        return !stopped_.load();
      });
      if (verdict == InstalledFileCheck::Verdict::kStopped || cancelRequested()) {
        stopped_.store(true);
        return;
      }
      reasons[i] = reasonOf(verdict);
    }
  }

  static const char* reasonOf(InstalledFileCheck::Verdict verdict) {
    switch (verdict) {
      case InstalledFileCheck::Verdict::kMissing:
        return "missing";
      case InstalledFileCheck::Verdict::kOtherSize:
        return "size";
      case InstalledFileCheck::Verdict::kOtherContent:
        return "checksum";
      case InstalledFileCheck::Verdict::kSame:
      case InstalledFileCheck::Verdict::kStopped:
        break;
    }
    return nullptr;
  }

  void report(uint64_t hashed) {
    const float fraction = fractionOf(hashed, total_);
    // The window keeps its own pace; only a change it could show is passed.
    if (shown_.accept(fraction, 0)) reportProgress(fraction);
  }

  const std::vector<NativeString>& paths_;
  const std::vector<FileIndex::Entry>& files_;
  const uint64_t total_;
  ProgressGate shown_{0};
  std::atomic<size_t> next_{0};
  std::atomic<uint64_t> hashed_{0};
  std::atomic<bool> stopped_{false};
};

// Finds where the repair of `file` writes: a file standing where one of its
// folders belongs, or a missing folder, moves the first write up to the
// deepest folder that exists, still on the target's volume.
void locate(const NativeString& folder, Damaged& file) {
  file.next = file.path;
  file.staging = parentPath(file.path);
  while (file.staging.size() >= folder.size() && !isDirectory(file.staging)) {
    file.next = file.staging;
    file.staging = parentPath(file.staging);
  }
}

// Puts the checked file `temp` in place of `file`, moving aside a folder
// standing where the file belongs or a file standing where one of its
// folders belongs. What was moved goes back when the file cannot be placed
// and its place is free again.
RESULT_CODE place(const NativeString& temp, const Damaged& file) {
  const bool blocked = file.next != file.path ? entryExists(file.next)
                                              : entryKind(file.path) == FolderEntry::Kind::kFolder;
  NativeString aside;
  if (blocked) {
    aside = unusedName(file.next, kAsideSuffix);
    if (aside.empty()) return FAIL_TO_DEL_RESERVE;
    if (!renamePath(file.next, aside)) return FAIL_TO_RENAME_FILE;
    LogAt(_Util::LOG_INFO, "kept %s as %s : %s belongs there", _Util::toUtf8(file.next).c_str(),
          _Util::toUtf8(aside).c_str(), file.entry->path.c_str());
  }
  const RESULT_CODE result =
      ensureDirectories(parentPath(file.path)) ? replaceFile(temp, file.path) : FAIL_TO_CREATE_DIRECTORY;
  if (result != SUCCESS && !aside.empty() && !entryExists(file.next)) renamePath(aside, file.next);
  return result;
}

// Fetches one file beside its place, checked on the way, and puts it there.
RESULT_CODE restore(const std::string& packagePath, uint64_t packageSize, const Damaged& file, RepairCounts& counts) {
  RESULT_CODE result = checkFreeSpace(file.staging, file.entry->size);
  if (result != SUCCESS) return result;
  const NativeString temp = reserveName(file.next);
  if (temp.empty()) return FAIL_TO_PREPARE_TMP_FILE;
  result = fetchPackageEntry(packagePath, packageSize, *file.entry, temp, counts.bytesFetched);
  if (result == SUCCESS) {
    if (file.entry->mode != 0) setEntryPermissions(temp, file.entry->mode);
    result = place(temp, file);
  }
  removeFile(temp);
  if (result == SUCCESS) ++counts.repaired;
  return result;
}

void leaveDamaged(const Damaged& file, RESULT_CODE result, RESULT_CODE& first, RepairCounts& counts) {
  LogAt(_Util::LOG_ERROR, "still damaged %s (%s) : %s", file.entry->path.c_str(), file.reason,
        resultCodeName(result));
  counts.unrepaired.push_back(file.entry->path);
  if (first == SUCCESS) first = result;
}

// Whether the repair must stop rather than go on with the next file or
// component: the player cancelled, an elevated process takes over, or the
// player is asked to free a file.
bool endsRepair(RESULT_CODE result) {
  return result == USERCANCELED || result == NEED_RERUN || isBlockedResult(result);
}

std::string firstPaths(const std::vector<std::string>& paths, size_t count) {
  std::string text;
  for (size_t i = 0; i < paths.size() && i < count; ++i) text += (i == 0 ? "" : ", ") + paths[i];
  if (paths.size() > count) text += ", ...";
  return text;
}

}  // namespace

bool isRepairable(UPDATE component) { return component != launcher; }

RESULT_CODE loadIndex(UPDATE component, const CUpdateINFO& manifest, const std::string& version, FolderCheck& check,
                      RepairCounts& counts) {
  const auto item = manifest.indexes.find(version);
  if (!isRepairable(component) || item == manifest.indexes.end()) return INVALID_ITEM;
  const RESULT_CODE result = fetchIndex(component, item->second, check.index, counts);
  if (result != SUCCESS) return result;
  check.indexUrl = item->second.url;
  check.packagePath = check.indexUrl.substr(0, check.indexUrl.find_last_of('/') + 1) + check.index.package;
  return SUCCESS;
}

RESULT_CODE checkFiles(const NativeString& folder, FolderCheck& check, RepairCounts& counts) {
  // Every path is placed before anything is looked at: one that leaves the
  // folder by its name makes the whole index untrustworthy. A link on disk
  // is the player's, and refuses only the files behind it (below).
  const FileIndex& index = check.index;
  ensureDirectories(folder);
  std::vector<NativeString> paths;
  paths.reserve(index.files.size());
  uint64_t total = 0;
  for (const FileIndex::Entry& entry : index.files) {
    paths.push_back(namedDestination(folder, _Util::fromUtf8(entry.path), false));
    if (paths.back().empty()) {
      Log("file index %s refused : %s leaves the folder", check.indexUrl.c_str(), entry.path.c_str());
      return INVALID_FORMAT;
    }
    total += entry.size;
  }

  std::vector<const char*> reasons;
  if (!Verifier(paths, index.files, total).run(reasons) || cancelRequested()) return USERCANCELED;
  counts.checked += index.files.size();
  for (size_t i = 0; i < index.files.size(); ++i)
    if (reasons[i] != nullptr) check.damaged.push_back({&index.files[i], paths[i], reasons[i], {}, {}});
  return SUCCESS;
}

RESULT_CODE checkFolder(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                        const NativeString& folder, FolderCheck& check, RepairCounts& counts) {
  const RESULT_CODE result = loadIndex(component, manifest, version, check, counts);
  return result == SUCCESS ? checkFiles(folder, check, counts) : result;
}

RESULT_CODE prepareWrites(UPDATE component, const NativeString& folder, const std::vector<DamagedFile>& damaged,
                          const std::vector<NativeString>& removed, std::vector<DamagedFile>& repairable,
                          RESULT_CODE& first, RepairCounts& counts) {
  // A file behind a link that leads out of the folder is not written there.
  ExtractionFolder extraction(folder);
  for (const Damaged& listed : damaged) {
    Damaged file = listed;
    if (!extraction.destination(_Util::fromUtf8(file.entry->path), false).empty()) {
      locate(folder, file);
      repairable.push_back(file);
      continue;
    }
    LogAt(_Util::LOG_ERROR, "cannot repair %s : %s is a link that leads out of %s", file.entry->path.c_str(),
          _Util::toUtf8(firstLinkOnTheWay(folder, file.path)).c_str(), _Util::toUtf8(folder).c_str());
    leaveDamaged(file, INVALID_PARAM_DEST, first, counts);
  }

  CUpdateHost* host = currentUpdateHost();
  if (host != nullptr && host->needElevation(component)) return NEED_RERUN;
  std::set<NativeString> folders;
  std::vector<NativeString> places, changed = removed;
  for (const Damaged& file : repairable) {
    // The player's own read-only folders are opened again, as by an update.
    makeReplaceable(file.next);
    folders.insert(file.staging);
    places.push_back(file.path);
    changed.push_back(file.next);
  }
  for (const NativeString& written : folders) {
    if (host != nullptr && host->needElevationToWrite(asFolder(written))) {
      Log("repair needs an elevated process to write %s", _Util::toUtf8(written).c_str());
      return NEED_RERUN;
    }
  }
  // A file another program holds (which may be why it read as damaged)
  // stops the repair before any file is replaced.
  const RESULT_CODE result = checkAcceptable(places);
  return result == SUCCESS ? checkReplaceable(changed) : result;
}

RESULT_CODE placeFile(const NativeString& temp, const NativeString& folder, DamagedFile& file) {
  // A file placed before may have made the folders of this one.
  locate(folder, file);
  return place(temp, file);
}

RESULT_CODE repairFolder(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                         const NativeString& folder, RepairCounts& counts) {
  FolderCheck check;
  RESULT_CODE result = checkFolder(component, manifest, version, folder, check, counts);
  if (result != SUCCESS || check.damaged.empty()) return result;
  RESULT_CODE first = SUCCESS;
  std::vector<Damaged> repairable;
  result = prepareWrites(component, folder, check.damaged, {}, repairable, first, counts);
  if (result != SUCCESS) return result;

  const std::string& packagePath = check.packagePath;
  const FileIndex& index = check.index;
  for (size_t i = 0; i < repairable.size(); ++i) {
    Log("repair %s (%s)", repairable[i].entry->path.c_str(), repairable[i].reason);
    // A file placed before may have made the folders of this one.
    locate(folder, repairable[i]);
    result = restore(packagePath, index.packageSize, repairable[i], counts);
    if (cancelRequested()) return USERCANCELED;
    if (result != SUCCESS) leaveDamaged(repairable[i], result, first, counts);
    reportProgress(fractionOf(i + 1, repairable.size()));
  }
  return first;
}

RESULT_CODE repairComponents() {
  RESULT_CODE first = SUCCESS;
  for (UPDATE component : {app_loader, app_components, app_modules, app_game}) {
    const char* name = updateName(component);
    _UpdateLoader::Async* loader = manifestLoader(component);
    const RESULT_CODE loaded = loader->wait();
    if (loaded != SUCCESS) return loaded;
    const std::string& version = versionRecord(component)->version;
    if (loader->info.indexes.count(version) == 0) {
      Log("Repair(%s) skipped : no file index for version %s", name, version.c_str());
      continue;
    }
    RepairCounts counts;
    const RESULT_CODE repaired = repairFolder(component, loader->info, version, componentDir(component), counts);
    const std::string left =
        counts.unrepaired.empty() ? "" : ", left damaged " + std::to_string(counts.unrepaired.size());
    LogAt(repaired == SUCCESS ? _Util::LOG_INFO : _Util::LOG_ERROR,
          "Repair(%s) %s : version %s, checked %llu, repaired %llu, fetched %llu bytes%s", name,
          resultCodeName(repaired), version.c_str(), static_cast<unsigned long long>(counts.checked),
          static_cast<unsigned long long>(counts.repaired), static_cast<unsigned long long>(counts.bytesFetched),
          left.c_str());
    Event event;
    beginEvent(event, "track", "launcher.repair");
    addString(event, "update_type", name);
    addString(event, "version", version.c_str());
    addString(event, "result", resultCodeName(repaired));
    addUnsigned(event, "checked", counts.checked);
    addUnsigned(event, "repaired", counts.repaired);
    addUnsigned(event, "bytes", counts.bytesFetched);
    addUnsigned(event, "unrepaired", counts.unrepaired.size());
    if (!counts.unrepaired.empty())
      addString(event, "unrepaired_paths", firstPaths(counts.unrepaired, kNamedInEvent).c_str());
    LogReporter::enQueue(event, false);
    if (endsRepair(repaired)) return repaired;
    if (first == SUCCESS) first = repaired;
  }
  return first;
}

}  // namespace Launcher
