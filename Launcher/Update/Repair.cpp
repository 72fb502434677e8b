#include "Launcher/Update/Repair.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <vector>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/Checksum.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Base/UpdateHost.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download.h"
#include "Launcher/Transport/EntryFetch.h"
#include "Launcher/Transport/Unzip.h"
#include "Launcher/Transport/UnzipPaths.h"
#include "Launcher/Update/ComponentUpdate.h"
#include "Launcher/Update/FileIndex.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Util/Text.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

struct Damaged {
  const FileIndex::Entry* entry;
  NativeString path;
  const char* reason;
};

bool cancelled() {
  const CUpdateHost* host = currentHost();
  return host != nullptr && host->isCancelRequested();
}

void reportProgress(uint64_t done, uint64_t total) {
  if (CUpdateHost* host = currentHost())
    host->reportProgress(total == 0 ? 1.0f : static_cast<float>(static_cast<double>(done) / total));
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

// Why the installed file is not the indexed one, or null; nullopt when the
// check was cancelled.
std::optional<const char*> damage(const NativeString& path, const FileIndex::Entry& entry, uint64_t& hashed,
                                  uint64_t total) {
  if (!isExistingFile(path)) return "missing";
  if (fileSize(path) != entry.size) return "size";
  bool stopped = false;
  const std::string digest = sha256File(path, [&](size_t size) {
    hashed += size;
    reportProgress(hashed, total);
    stopped = cancelled();
    return !stopped;
  });
  if (stopped) return std::nullopt;
  return digest == entry.sha256 ? nullptr : "checksum";
}

// Fetches one file beside its place and puts it there.
RESULT_CODE restore(const std::string& packagePath, uint64_t packageSize, const Damaged& file, RepairCounts& counts) {
  const NativeString parent = parentPath(file.path);
  RESULT_CODE result = checkFreeSpace(parent, file.entry->size);
  if (result != SUCCESS) return result;
  ensureDirectories(parent);
  // A folder standing where the file belongs goes, as when extracting.
  if (isDirectory(file.path) && !removePath(file.path)) return FAIL_TO_REMOVE_DIRECTORY;
  // The fetched file is written beside the damaged one.
  makeReplaceable(file.path);
  const NativeString temp = reserveName(file.path);
  if (temp.empty()) return FAIL_TO_PREPARE_TMP_FILE;
  result = fetchPackageEntry(packagePath, packageSize, *file.entry, temp, counts.bytesFetched);
  if (result == SUCCESS) {
    if (file.entry->mode != 0) setEntryPermissions(temp, file.entry->mode);
    result = replaceFile(temp, file.path);
  }
  removeFile(temp);
  if (result == SUCCESS) ++counts.repaired;
  return result;
}

}  // namespace

RESULT_CODE repairFolder(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                         const NativeString& folder, RepairCounts& counts) {
  const auto item = manifest.indexes.find(version);
  if (item == manifest.indexes.end()) return INVALID_ITEM;
  FileIndex index;
  RESULT_CODE result = fetchIndex(component, item->second, index, counts);
  if (result != SUCCESS) return result;

  // Every path is placed before anything is looked at: one that leaves the
  // folder makes the whole index untrustworthy.
  ensureDirectories(folder);
  std::vector<NativeString> paths;
  paths.reserve(index.files.size());
  uint64_t total = 0;
  for (const FileIndex::Entry& entry : index.files) {
    paths.push_back(containedPath(folder, _Util::fromUtf8(entry.path)));
    if (paths.back().empty()) {
      Log("file index %s refused : %s leaves the folder", item->second.url.c_str(), entry.path.c_str());
      return INVALID_FORMAT;
    }
    total += entry.size;
  }

  std::vector<Damaged> damaged;
  uint64_t hashed = 0;
  for (size_t i = 0; i < index.files.size(); ++i) {
    const std::optional<const char*> reason = damage(paths[i], index.files[i], hashed, total);
    if (!reason || cancelled()) return USERCANCELED;
    ++counts.checked;
    if (*reason != nullptr) damaged.push_back({&index.files[i], paths[i], *reason});
  }
  if (damaged.empty()) return SUCCESS;
  CUpdateHost* host = currentHost();
  if (host != nullptr && host->needElevation(component)) return NEED_RERUN;
  // A file another program holds (which may be why it read as damaged)
  // stops the repair before any file is replaced.
  std::vector<NativeString> places;
  for (const Damaged& file : damaged) places.push_back(file.path);
  result = checkAcceptable(places);
  if (result == SUCCESS) result = checkReplaceable(places);
  if (result != SUCCESS) return result;

  const std::string& indexUrl = item->second.url;
  const std::string packagePath = indexUrl.substr(0, indexUrl.find_last_of('/') + 1) + index.package;
  for (size_t i = 0; i < damaged.size(); ++i) {
    Log("repair %s (%s)", damaged[i].entry->path.c_str(), damaged[i].reason);
    result = restore(packagePath, index.packageSize, damaged[i], counts);
    if (result != SUCCESS) return cancelled() ? USERCANCELED : result;
    reportProgress(i + 1, damaged.size());
  }
  return SUCCESS;
}

RESULT_CODE repairComponents() {
  for (UPDATE component : {app_loader, app_components, app_modules, app_game}) {
    const char* name = updateName(component);
    _UpdateLoader::Async* loader = manifestLoader(component);
    RESULT_CODE result = loader->wait();
    if (result != SUCCESS) return result;
    const std::string& version = versionRecord(component)->version;
    if (loader->info.indexes.count(version) == 0) {
      Log("Repair(%s) skipped : no file index for version %s", name, version.c_str());
      continue;
    }
    RepairCounts counts;
    result = repairFolder(component, loader->info, version, componentDir(component), counts);
    Log("Repair(%s) %s : version %s, checked %llu, repaired %llu, fetched %llu bytes", name, resultCodeName(result),
        version.c_str(), static_cast<unsigned long long>(counts.checked),
        static_cast<unsigned long long>(counts.repaired), static_cast<unsigned long long>(counts.bytesFetched));
    Event event;
    beginEvent(event, "track", "launcher.repair");
    addString(event, "update_type", name);
    addString(event, "version", version.c_str());
    addString(event, "result", resultCodeName(result));
    addUnsigned(event, "checked", counts.checked);
    addUnsigned(event, "repaired", counts.repaired);
    addUnsigned(event, "bytes", counts.bytesFetched);
    LogReporter::enQueue(event, false);
    if (result != SUCCESS) return result;
  }
  return SUCCESS;
}

}  // namespace Launcher
