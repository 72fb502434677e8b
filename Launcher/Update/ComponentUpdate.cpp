#include "Launcher/Update/ComponentUpdate.h"

#include <filesystem>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/Checksum.h"
#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Patch/PatchApply.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Transport/Zip/Unzip.h"
#include "Launcher/Update/LauncherRelease.h"
#include "Launcher/Update/ManifestLoader.h"
#include "Launcher/Update/PatchOrChange.h"
#include "Launcher/Update/Repair.h"
#include "Launcher/Update/StreamedInstall.h"
#include "Launcher/Update/UpdateByChange.h"
#include "Launcher/Update/UpdateHost.h"
#include "Util/Text.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

// The text after the last separator of a URL path.
std::string lastElement(const std::string& url) {
  const size_t slash = url.find_last_of("/\\");
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// What else lies in the component's download folder belongs to items no
// longer offered; only names that begin with the current item's stay.
void dropOtherDownloads(const NativeString& local) {
  const fs::path current = fs::path(local).filename();
  std::error_code error;
  for (fs::directory_iterator it(fs::path(local).parent_path(), error), end; !error && it != end; it.increment(error))
    if (it->path().filename().native().rfind(current.native(), 0) != 0) removePath(it->path().native());
}

// Before a full package changes `folder`: the system takes every path it
// writes, and every entry it writes over can be replaced now.
RESULT_CODE checkPackagePlaces(const NativeString& local, const NativeString& folder) {
  std::vector<NativeString> destinations;
  RESULT_CODE result = surveyPackage(local, folder, destinations);
  if (result != SUCCESS) return result;
  result = checkAcceptable(destinations);
  if (result != SUCCESS) return result;
  std::vector<NativeString> replaced;
  for (const NativeString& path : destinations)
    if (entryKind(path).value_or(FolderEntry::Kind::kFolder) != FolderEntry::Kind::kFolder) replaced.push_back(path);
  return checkReplaceable(replaced);
}

// verifyChecksum for a digest already computed.
RESULT_CODE verifyDigest(const CUpdateINFO::Item& item, const NativeString& local, const std::string& actual) {
  if (!isSha256Text(item.checksum) || _Util::equalsIgnoreCase(actual, item.checksum)) return SUCCESS;
  Log("checksum mismatch %s : expected %s, got %s", item.url.c_str(), item.checksum.c_str(), actual.c_str());
  Event event;
  beginEvent(event, "error", "CHECKSUM_MISMATCH");
  addString(event, "item", item.url.c_str());
  addString(event, "expected", item.checksum.c_str());
  addString(event, "actual", actual.c_str());
  LogReporter::enQueue(event, false);
  removeFile(local);
  return item.type == 0 ? FAIL_TO_APPLY_RTP : FAIL_TO_DOWNLOAD;
}

// A full package of a client component is extracted while it downloads
// (StreamedInstall.h); the same checks stand before it reaches the folder.
RESULT_CODE streamAndApply(const CUpdateINFO::Item& item, const BeforeApply& hook, const NativeString& folder,
                           const NativeString& local, bool resume, bool& verified, bool& fellBack) {
  StreamedSteps steps;
  steps.verify = [&](const std::string& actual) {
    const RESULT_CODE result = verifyDigest(item, local, actual);
    verified = result == SUCCESS && isSha256Text(item.checksum);
    return result;
  };
  steps.check = [&] { return checkPackagePlaces(local, folder); };
  steps.clean = [&] { return hook(folder); };
  return installWhileDownloading(item, local, folder, resume, steps, fellBack);
}

// `verified` tells whether the downloaded file matched the manifest's
// digest: downloading it again could bring nothing else.
RESULT_CODE fetchAndApply(UPDATE component, const CUpdateINFO::Item& item, const BeforeApply& hook,
                          const NativeString& folder, const NativeString& local, bool resume, bool& verified) {
  verified = false;
  if (item.type == 1 && hook && component != launcher) {
    bool fellBack = true;
    const RESULT_CODE streamed = streamAndApply(item, hook, folder, local, resume, verified, fellBack);
    if (!fellBack) return streamed;
  }
  RESULT_CODE result = downloadItem(DownloadItem{item.url, item.size}, local, resume);
  if (result != SUCCESS) return result;
  result = verifyChecksum(item, local);
  if (result != SUCCESS) return result;
  verified = isSha256Text(item.checksum);
  // A package that cannot be extracted, or not here, must not cost the
  // folder's content.
  if (item.type == 1) {
    result = checkPackagePlaces(local, folder);
    if (result != SUCCESS) return result;
  }
  if (hook) {
    result = hook(folder);
    if (result != SUCCESS) return result;
  }
  return _applyPatch(item.type, local, folder);
}

// A clean-up that could not keep the player's entries, or a file that stands
// in the way, gains nothing from a second download; the verified package
// stays for the next try.
bool keepsDownload(RESULT_CODE result) {
  return result == USERCANCELED || result == NOT_ENOUGH_DISK_FREE_SPACE || result == FAIL_TO_KEEP_LAUNCHER_STORAGE ||
         isBlockedResult(result);
}

// A patch fails on an installation that is not exactly the version it was
// made from. Repairing the damaged files from that version's index, when
// one is published, costs a few entries instead of the full package; the
// patch, kept from the failed try, then applies again. FAIL_TO_APPLY_RTP
// when there is no index, the component is the launcher (isRepairable), or
// not everything could be repaired.
RESULT_CODE repairAndRetryPatch(UPDATE component, const CUpdateINFO& manifest, const std::string& version,
                                const CUpdateINFO::Item& patch, const NativeString& folder) {
  if (!isRepairable(component) || manifest.indexes.count(version) == 0) return FAIL_TO_APPLY_RTP;
  const char* name = updateName(component);
  RepairCounts counts;
  const RESULT_CODE repaired = repairFolder(component, manifest, version, folder, counts);
  Log("Update(%s) repair of %s before the patch %s : checked %llu, repaired %llu, fetched %llu bytes", name,
      version.c_str(), resultCodeName(repaired), static_cast<unsigned long long>(counts.checked),
      static_cast<unsigned long long>(counts.repaired), static_cast<unsigned long long>(counts.bytesFetched));
  if (repaired == USERCANCELED || repaired == NEED_RERUN || isBlockedResult(repaired)) return repaired;
  if (repaired != SUCCESS || counts.repaired == 0) return FAIL_TO_APPLY_RTP;
  Log("Update(%s) retry the patch after repair", name);
  return applyItem(component, &patch, nullptr, folder);
}

// Without a patch from the installed version, the files that changed may
// cost far less than the full package; with one, they may still cost less
// than the patch (PatchOrChange.h). INVALID_ITEM lets the patch, or without
// one the full package, follow: no index, nothing installed to start from,
// the patch weighed smaller, or a failure they would mend.
RESULT_CODE updateChangedFiles(UPDATE component, const CUpdateINFO& manifest, const std::string& installed,
                               const CUpdateINFO::Item* patch, const NativeString& folder) {
  if (!isRepairable(component) || manifest.indexes.count(manifest.version) == 0) return INVALID_ITEM;
  if (patch != nullptr && !patchMayLose(component, manifest, installed, *patch)) return INVALID_ITEM;
  const std::vector<NativeString> present = entriesBelow(folder, keptEntries(component));
  if (present.empty() || (present.size() == 1 && present.front() == versionFilePath(component)))
    return INVALID_ITEM;
  const char* name = updateName(component);
  ChangeCounts counts;
  RESULT_CODE result = SUCCESS;
  if (patch != nullptr) {
    ChangePlan plan;
    bool byChange = false;
    result = weighPatch(component, manifest, installed, *patch, folder, plan, counts, byChange);
    if (result != SUCCESS || !byChange) return result == SUCCESS ? INVALID_ITEM : result;
    result = applyChanges(component, folder, plan, counts);
  } else {
    Log("Update(%s) try to update by what changed", name);
    result = updateByChange(component, manifest, folder, counts);
  }
  LogAt(result == SUCCESS ? _Util::LOG_INFO : _Util::LOG_ERROR,
        "Update(%s) by what changed %s : checked %llu, changed %llu (%llu bytes of entries), removed %llu, "
        "%llu requests, fetched %llu bytes of the full package's %llu",
        name, resultCodeName(result), static_cast<unsigned long long>(counts.checked),
        static_cast<unsigned long long>(counts.changed), static_cast<unsigned long long>(counts.changedBytes),
        static_cast<unsigned long long>(counts.removed), static_cast<unsigned long long>(counts.requests),
        static_cast<unsigned long long>(counts.bytesFetched), static_cast<unsigned long long>(counts.packageSize));
  Event event;
  beginEvent(event, "track", "launcher.update");
  addString(event, "update_type", name);
  addString(event, "version", manifest.version.c_str());
  addString(event, "route", "changed");
  addString(event, "result", resultCodeName(result));
  addUnsigned(event, "checked", counts.checked);
  addUnsigned(event, "changed", counts.changed);
  addUnsigned(event, "removed", counts.removed);
  addUnsigned(event, "bytes", counts.bytesFetched);
  addUnsigned(event, "package_bytes", counts.packageSize);
  LogReporter::enQueue(event, false);
  if (!fullPackageMayFix(result)) return result;
  Log("Update(%s) the %s follows : %s", name, patch != nullptr ? "patch" : "full package", resultCodeName(result));
  return INVALID_ITEM;
}

}  // namespace

RESULT_CODE verifyChecksum(const CUpdateINFO::Item& item, const NativeString& local) {
  if (!isSha256Text(item.checksum)) return SUCCESS;
  return verifyDigest(item, local, sha256File(local));
}

NativeString downloadPath(UPDATE component, const CUpdateINFO::Item& item) {
  const std::string id = sha256Text(item.url + '\n' + std::to_string(item.size) + '\n' + item.checksum);
  const NativeString folder = asFolder(tempDir() + _Util::fromUtf8(updateName(component)));
  ensureDirectories(folder);
  return containedPath(folder, _Util::fromUtf8(id.substr(0, 16) + '-' + lastElement(item.url)));
}

RESULT_CODE _applyPatch(int32_t type, const NativeString& file, const NativeString& folder) {
  Log("_applyPatch %s : %s -> %s", type == 0 ? "rtp" : type == 1 ? "zip" : "", _Util::toUtf8(file).c_str(),
      _Util::toUtf8(folder).c_str());
  ensureDirectories(folder);
  if (type == 0) return applyRTP(file, folder);
  if (type == 1) return unzip(file, folder);
  return NOT_IMPLEMENT;
}

std::vector<NativeString> keptEntries(UPDATE component) {
  if (component != app_game) return {};
  return {NSTR("AA.Storage"), NSTR("windows"), NSTR("Components"), NSTR(".rum")};
}

RESULT_CODE cleanDest(UPDATE component, const NativeString& folder) {
  if (component == launcher) return SUCCESS;
  const std::vector<NativeString> kept = keptEntries(component);
  // Everything that goes must be able to go before anything does.
  RESULT_CODE result = checkReplaceable(entriesBelow(folder, kept));
  if (result != SUCCESS) return result;
  Log("clean dest %s", _Util::toUtf8(folder).c_str());
  HoldingArea holding(folder);
  if (!holding.hold(kept)) {
    Log("clean dest stopped : the kept entries of %s cannot be set aside", _Util::toUtf8(folder).c_str());
    return FAIL_TO_KEEP_LAUNCHER_STORAGE;
  }
  NativeString stuck;
  if (!clearFolder(folder, &stuck)) {
    // Taken since the check above: the update stops rather than lay the new
    // version over what remains of the old.
    std::error_code error;
    result = probeChange(stuck, error);
    result = result != SUCCESS ? reportBlockedFile(result, stuck, error) : FAIL_TO_REMOVE_DIRECTORY;
    Log("clean dest stopped : %s stays in %s", _Util::toUtf8(stuck).c_str(), _Util::toUtf8(folder).c_str());
  }
  if (holding.restore()) return result;
  Log("clean dest : kept entries stay in %s", _Util::toUtf8(holdingFolderOf(folder)).c_str());
  return FAIL_TO_KEEP_LAUNCHER_STORAGE;
}

RESULT_CODE applyItem(UPDATE component, const CUpdateINFO::Item* item, const BeforeApply& hook,
                      const NativeString& folder) {
  if (item == nullptr) return INVALID_ITEM;
  RESULT_CODE result = checkFreeSpace(tempDir(), item->size > UINT64_MAX / 2 ? UINT64_MAX : item->size * 2);
  if (result != SUCCESS) return result;
  // The file name comes from the manifest; one that would leave the
  // download folder makes the item unusable.
  const NativeString local = downloadPath(component, *item);
  if (local.empty()) return INVALID_ITEM;
  dropOtherDownloads(local);
  bool verified = false;
  result = fetchAndApply(component, *item, hook, folder, local, true, verified);
  if (keepsDownload(result)) return result;
  // A verified patch that did not apply is kept for a retry once the
  // installation is repaired (repairAndRetryPatch).
  if (result == FAIL_TO_APPLY_RTP && !hook) return result;
  // A package that matched its digest is the one published: fetching it
  // again in the same run would bring the same bytes.
  if (result != SUCCESS && hook && !verified) {
    result = fetchAndApply(component, *item, hook, folder, local, false, verified);
    if (keepsDownload(result)) return result;
  }
  removeFile(local);
  return result;
}

RESULT_CODE updateComponent(UPDATE component) {
  CVersionInfo* record = versionRecord(component);
  _UpdateLoader::Async* loader = manifestLoader(component);
  if (record == nullptr || loader == nullptr) return INVALID_PARAM;
  RESULT_CODE result = loader->wait();
  if (result != SUCCESS) return result;
  const CUpdateINFO& manifest = loader->info;
  CUpdateHost* host = currentUpdateHost();
  const std::optional<std::string> reason =
      host != nullptr ? host->validateInstalled(component, *record, manifest) : std::nullopt;
  const NativeString folder = componentDir(component);
  ensureDirectories(folder);
  if (reason) record->version = *reason;

  const char* name = updateName(component);
  if (record->version == manifest.version) {
    Log("Update(%s) Not need update : current version(%s)", name, record->version.c_str());
    return SUCCESS;
  }
  if (component == launcher && isInstalledLauncherRelease(manifest, record->version)) {
    Log("Update(%s) release %s is installed, its launcher carries version %s : not updated again", name,
        manifest.version.c_str(), record->version.c_str());
    return SUCCESS;
  }
  Log("Update(%s) try to update to %s from %s", name, manifest.version.c_str(), record->version.c_str());
  if (host != nullptr && host->needElevation(component)) return NEED_RERUN;
  URLConfig::cdnURLs().select(manifest.preferredHost, true);
  // A killed run's partly extracted package, whatever route this run takes.
  removePath(stagingFolderOf(folder));

  const auto patch = manifest.patches.find(record->version);
  const CUpdateINFO::Item* patchItem = patch != manifest.patches.end() ? &patch->second : nullptr;
  result = updateChangedFiles(component, manifest, record->version, patchItem, folder);
  if (result == INVALID_ITEM && patchItem != nullptr) {
    result = applyItem(component, patchItem, nullptr, folder);
    if (result == FAIL_TO_APPLY_RTP)
      result = repairAndRetryPatch(component, manifest, record->version, *patchItem, folder);
  }
  if (result == INVALID_ITEM || result == FAIL_TO_APPLY_RTP) {
    Log("Update(%s) try to full update", name);
    result = applyItem(
        component, &manifest.full, [component](const NativeString& target) { return cleanDest(component, target); },
        folder);
  }
  if (result != SUCCESS) return result;
  if (host != nullptr) host->markUpdated(component);
  if (component == launcher) {
    rememberLauncherRelease(manifest);
  } else {
    record->adoptManifest(manifest, folder);
    record->save(record->filePath);
  }
  return SUCCESS;
}

}  // namespace Launcher
