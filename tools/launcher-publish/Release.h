// One version of a component built for the CDN: the full package, its file
// index, a patch from every version kept before and the kept sources, made in
// a staging folder beside the manifest and moved into place at the end, so
// that a run that fails or is killed leaves the published tree as it was
// (but for the staging folder, which the next run clears). Each stage is
// reported as it runs; the work runs on the task pool.
//
// Reads: every source file once for the package (its CRC-32 and SHA-256 on
// the way), and once more for each patch it takes part in; the kept files of
// an older version once to check them (KeptSources.h), unless their record
// vouches for them, and once more where they are a patch's base.
//
// Thread-safety: one run, one thread.
#pragma once

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "KeptSources.h"
#include "Manifest.h"
#include "ProgressReport.h"
#include "Publish.h"
#include "expapply/create/TaskPool.h"

namespace publish {

struct ReleaseFolders {
  std::filesystem::path folder;   // the manifest's
  std::filesystem::path version;  // folder/VERSION: the packages
  std::filesystem::path sources;  // folder/.sources
  std::filesystem::path staging;  // folder/.staging-VERSION
};

struct Release {
  Package full;
  Package index;
  std::map<std::string, Package> patches;  // by the version they start from
  std::map<std::string, Package> indexes;  // of this version and the older ones
  KeptCounts kept;
};

// Builds the release in the staging folder and moves it into place; returns
// an error text, empty on success. Warnings go through `progress`.
std::string buildRelease(const ComponentRequest& request, const ReleaseFolders& folders, expapply::TaskPool& pool,
                         tools::ProgressReport& progress, Release* release);

}  // namespace publish
