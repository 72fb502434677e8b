/*
 * Chooses between a patch and fetching only the changed files by comparing download sizes.
 * patchMayLose is a cheap test on the manifest's numbers alone; weighPatch then loads the indexes
 * and, if they do not settle it, checks the installed files. SUCCESS with byChange false means the
 * patch, so callers must read both.
 */
#include "Launcher/Update/PatchOrChange.h"

#include "Launcher/Log/Log.h"
#include "Launcher/Update/Repair.h"

namespace Launcher {

namespace {

unsigned long long ull(uint64_t value) { return static_cast<unsigned long long>(value); }

// Whether a failed step leaves the patch to try, logged.
bool patchFollows(const char* name, const char* step, RESULT_CODE result) {
  if (!fullPackageMayFix(result)) return false;
  Log("Update(%s) %s %s : the patch follows", name, step, resultCodeName(result));
  return true;
}

}  // namespace

bool patchMayLose(UPDATE component, const CUpdateINFO& manifest, const std::string& installed,
                  const CUpdateINFO::Item& patch) {
  const auto index = manifest.indexes.find(manifest.version);
  if (!isRepairable(component) || index == manifest.indexes.end() || manifest.full.size == 0) return false;
  const auto old = manifest.indexes.find(installed);
  const uint64_t indexes = index->second.size + (old != manifest.indexes.end() ? old->second.size : 0);
  // The patch must be a notable part of the full package, and the indexes small beside the patch.
  // If the divisor were 10, a patch of 200 MB against a package of 1000 MB would pass the first
  // test, and the second if the indexes stayed below 20 MB. An installed version without an index
  // adds 0.
  return patch.size > manifest.full.size / kWeighedPatchDivisor && patch.size / kWeighedPatchDivisor > indexes;
}

RESULT_CODE weighPatch(UPDATE component, const CUpdateINFO& manifest, const std::string& installed,
                       const CUpdateINFO::Item& patch, const NativeString& folder, ChangePlan& plan,
                       ChangeCounts& counts, bool& byChange) {
  byChange = false;
  const char* name = updateName(component);
  Log("Update(%s) the patch from %s is %llu bytes of the full package's %llu : weighed against what changed", name,
      installed.c_str(), ull(patch.size), ull(manifest.full.size));
  RESULT_CODE result = loadChangeIndex(component, manifest, manifest.version, plan.check, counts);
  if (result != SUCCESS) return patchFollows(name, "index", result) ? SUCCESS : result;

  if (manifest.indexes.count(installed) != 0) {
    FolderCheck before;
    result = loadChangeIndex(component, manifest, installed, before, counts);
    if (result != SUCCESS) {
      // Losing the old index costs only the shortcut, since the check of the installed files below
      // does not need it.
      if (!fullPackageMayFix(result)) return result;
      Log("Update(%s) index of %s %s : the installed files are checked", name, installed.c_str(),
          resultCodeName(result));
    } else {
      const uint64_t between = requestBytes(changedBetween(before.index, plan.check.index));
      // The patch wins even when slightly larger: with a divisor of 10, one of 200 MB wins once
      // the changes reach 180 MB. That spares reading the installed files for a small gain.
      const bool patchWins = between >= patch.size - patch.size / kWeighedPatchDivisor;
      Log("Update(%s) the patch %llu bytes, what changed between the indexes of %s and %s %llu bytes : %s", name,
          ull(patch.size), installed.c_str(), manifest.version.c_str(), ull(between),
          patchWins ? "the patch" : "the installed files are checked");
      if (patchWins) return SUCCESS;
    }
  }

  result = planChanges(folder, plan, counts);
  if (result != SUCCESS) return patchFollows(name, "check of the installed files", result) ? SUCCESS : result;
  // A tie goes to the patch.
  byChange = plan.requestBytes < patch.size;
  Log("Update(%s) the patch %llu bytes, the changed entries %llu bytes (%llu of %llu files, %llu bytes of entries) : "
      "%s",
      name, ull(patch.size), ull(plan.requestBytes), ull(plan.check.damaged.size()), ull(counts.checked),
      ull(counts.changedBytes), byChange ? "by what changed" : "the patch");
  return SUCCESS;
}

}  // namespace Launcher
