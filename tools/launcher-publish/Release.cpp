/*
 * Runs one publication as a chain of steps that each return an error text, where the first text
 * that is not empty stops the rest. The package step also gathers the digests of the source's
 * files; the index, the record of the kept sources and the new side of the patches draw on them,
 * so it must come first. Work goes to staging until the final move, and the packages made are
 * described from disk to fill the caller's Release.
 */
#include "Release.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "PackageIndex.h"
#include "ZipFolder.h"
#include "expapply/create/Create.h"

namespace fs = std::filesystem;

namespace publish {
namespace {

constexpr const char* kIndexName = "files.json";
// A record lies beside the folder it describes, as in .sources/1.2 and .sources/1.2.record; being
// a regular file, it is not taken for a version by olderVersions().
constexpr const char* kRecordSuffix = ".record";

class Builder {
 public:
  Builder(const ComponentRequest& request, const ReleaseFolders& folders, expapply::TaskPool& pool,
          tools::ProgressReport& progress, Release* release)
      : request_(request), folders_(folders), pool_(pool), progress_(progress), release_(*release) {}

  std::string run() {
    std::error_code error;
    fs::remove_all(folders_.staging, error);
    fs::create_directories(packages(), error);
    if (error) return "cannot create " + folders_.staging.string() + ": " + error.message();
    std::string failure = makePackage();
    if (failure.empty()) failure = makeIndex();
    if (failure.empty()) failure = keepSources();
    for (const std::string& old : olderVersions()) {
      if (!failure.empty()) break;
      // Players still on an older version repair it from its own index
      // before its patch, when that version was published with one.
      Package oldIndex;
      oldIndex.type = nullptr;
      const fs::path indexFile = folders_.folder / old / kIndexName;
      // An older index that is absent or cannot be described is left out without failing the run.
      // The entry is made before patchFrom(), so a version whose patch is skipped there still has
      // its index listed.
      if (fs::is_regular_file(indexFile, error) && describe(indexFile, oldIndex)) release_.indexes[old] = oldIndex;
      failure = patchFrom(old);
    }
    if (failure.empty()) failure = moveIntoPlace();
    // A refused or failed run leaves the published tree as it was.
    if (!failure.empty()) fs::remove_all(folders_.staging, error);
    return failure;
  }

 private:
  fs::path packages() const { return folders_.staging / "packages"; }
  fs::path stagedSource() const { return folders_.staging / "source"; }
  fs::path stagedRecord() const { return folders_.staging / (std::string("source") + kRecordSuffix); }
  // The bytes count towards the stage begun last, so progress_.begin() has to come before the work
  // that is given this callback.
  std::function<void(uint64_t)> counter() {
    return [this](uint64_t bytes) { progress_.add(bytes); };
  }

  // Every kept folder but this version's own counts, with no comparison of version numbers; a
  // missing .sources gives an empty list and so no patches. The sort is by text, 1.10 before 1.9,
  // which affects only the order of work, as the results go into maps keyed by version.
  std::vector<std::string> olderVersions() const {
    std::vector<std::string> olds;
    std::error_code error;
    if (fs::is_directory(folders_.sources, error))
      for (const auto& entry : fs::directory_iterator(folders_.sources, error))
        if (entry.is_directory() && entry.path().filename() != request_.version)
          olds.push_back(entry.path().filename().string());
    std::sort(olds.begin(), olds.end());
    return olds;
  }

  // The full package, and the digests of the source's files: taken while
  // zipping it, or read for a package another tool made.
  std::string makePackage() {
    const fs::path zipPath = packages() / "full.zip";
    // This branch leaves digests_ empty, so makeIndex() has no known digests to pass on for a zip
    // made elsewhere.
    if (request_.package) {
      std::error_code error;
      progress_.begin("copying the package", fs::file_size(*request_.package, error));
      fs::copy_file(*request_.package, zipPath, error);
      if (error) return "cannot copy " + request_.package->string() + ": " + error.message();
      progress_.add(fs::file_size(zipPath, error));
      // A folder a patch could not carry keeps no record; a later patch from
      // it stops at the same path, as it would without the record.
      if (!expapply::listTree(request_.source, &newTree_).empty()) return "";
      progress_.begin("hashing the source", expapply::bytesToHash(newTree_, {}));
      const std::string failure = expapply::hashTree(&newTree_, {}, pool_, counter());
      if (!failure.empty()) return failure;
      // keepSources() writes its record from these states, and the flag set next keeps newTree()
      // from listing and hashing the source again.
      for (const auto& [stored, file] : newTree_.files) states_[stored] = file.state;
      newTreeReady_ = true;
      return "";
    }
    FolderZip zip;
    std::string failure = zip.list(request_.source);
    if (!failure.empty()) return failure;
    progress_.begin("zipping", zip.fileBytes());
    failure = zip.write(zipPath, pool_, counter());
    if (!failure.empty()) return failure;
    states_ = zip.states();
    // The assignment copies the hex text before the temporary that toHex returns is gone.
    for (const auto& [name, state] : states_) digests_[name] = expapply::toHex(state.sha).data();
    return "";
  }

  std::string makeIndex() {
    const fs::path zipPath = packages() / "full.zip";
    std::error_code error;
    // The total is the size of the zip because the bytes counted in this stage come from
    // describing full.zip, not from writing the index.
    progress_.begin("indexing", fs::file_size(zipPath, error));
    const std::string failure = writePackageIndex(zipPath, "full.zip", packages() / kIndexName, digests_);
    if (!failure.empty()) return failure;
    if (!describe(zipPath, release_.full, counter())) return "cannot read back full.zip";
    release_.index.type = nullptr;
    if (!describe(packages() / kIndexName, release_.index)) return std::string("cannot read back ") + kIndexName;
    // The type has to be cleared before this copy. olderVersions() leaves out the current version,
    // so the loop in run() does not overwrite the entry.
    release_.indexes[request_.version] = release_.index;
    return "";
  }

  std::string keepSources() {
    progress_.begin("keeping the sources", 0);
    const std::string failure = keepTree(request_.source, stagedSource(), &release_.kept);
    // Without states there is nothing to record, and moveIntoPlace() accepts a staging folder that
    // holds no record.
    if (!failure.empty() || states_.empty()) return failure;
    return writeRecord(stagedSource(), states_, stagedRecord());
  }

  // The source as a patch's new side; the digests are those taken already.
  std::string newTree() {
    // The first patch pays for listing the source and later ones reuse the tree; with no older
    // version kept, this is not called at all.
    if (newTreeReady_) return "";
    newTree_ = {};
    std::string failure = expapply::listTree(request_.source, &newTree_);
    if (failure.empty()) failure = expapply::hashTree(&newTree_, states_, pool_, counter());
    // Set on success only, so a tree that was listed but not fully hashed is never taken as ready.
    newTreeReady_ = failure.empty();
    return failure;
  }

  std::string patchFrom(const std::string& old) {
    const fs::path kept = folders_.sources / old;
    expapply::Tree oldTree;
    std::string failure = expapply::listTree(kept, &oldTree);
    const std::optional<Record> record = readRecord(folders_.sources / (old + kRecordSuffix));
    // Without a record nothing is trusted: the whole kept tree is hashed, and the comparison with
    // the published state further down is skipped.
    const expapply::KnownStates trusted = record ? trustedStates(*record, oldTree) : expapply::KnownStates();
    if (failure.empty()) {
      progress_.begin("checking " + old, expapply::bytesToHash(oldTree, trusted));
      failure = expapply::hashTree(&oldTree, trusted, pool_, counter());
    }
    if (failure.empty()) failure = newTree();
    if (!failure.empty()) return "patch from " + old + ": " + failure;
    if (record) {
      // A patch made from altered files would not fit what players of that version have. Returning
      // an empty text drops this one patch and lets run() go on to the next version.
      const std::string changed = changedFile(*record, oldTree);
      if (!changed.empty()) {
        progress_.print("launcher-publish: warning: " + (kept / changed).string() + " is not the file published in " +
                        old + " (a hard link to a source rewritten in place?); no patch from " + old +
                        ": its players get the full package");
        return "";
      }
    }
    expapply::CreateOptions options;
    options.pool = &pool_;
    // Each stage that createPatch announces restarts the progress with its own total, under the
    // same label.
    options.onStage = [&](const char*, uint64_t total) { progress_.begin("patch from " + old, total); };
    options.onBytes = counter();
    const fs::path patch = packages() / ("from-" + old + ".rtp");
    const expapply::CreateResult made = expapply::createPatch(oldTree, newTree_, patch, options);
    if (!made.error.empty()) return "patch from " + old + ": " + made.error;
    Package package;
    package.type = "rtp";
    if (!describe(patch, package)) return "cannot read back " + patch.string();
    release_.patches[old] = package;
    return "";
  }

  std::string moveIntoPlace() {
    progress_.end();
    std::error_code error;
    const fs::path kept = folders_.sources / request_.version;
    const fs::path record = folders_.sources / (request_.version + kRecordSuffix);
    // The old folders have to go first, since a rename onto a folder that still has files fails.
    // The record is removed before the files it describes, so a run stopped in between does not
    // leave it beside other contents.
    fs::remove_all(folders_.version, error);
    fs::remove(record, error);
    fs::remove_all(kept, error);
    fs::create_directories(folders_.sources, error);
    // A rename cannot cross file systems; it works here because staging lies in the same folder as
    // its targets.
    fs::rename(packages(), folders_.version, error);
    if (!error) fs::rename(stagedSource(), kept, error);
    // The record comes last: kept files without one are only read again.
    if (!error && fs::exists(stagedRecord())) fs::rename(stagedRecord(), record, error);
    if (error) return "cannot move the packages into " + folders_.folder.string() + ": " + error.message();
    fs::remove_all(folders_.staging, error);
    return "";
  }

  const ComponentRequest& request_;
  const ReleaseFolders& folders_;
  expapply::TaskPool& pool_;
  tools::ProgressReport& progress_;
  // Filled step by step, so after a failure it may hold part of a release; use it only when run()
  // returned an empty text.
  Release& release_;
  expapply::KnownStates states_;  // of the source's files, by stored path
  KnownDigests digests_;          // the same in hex, for the index of our own zip
  expapply::Tree newTree_;
  bool newTreeReady_ = false;
};

}  // namespace

// `release` must not be null, as the constructor dereferences it. The Builder keeps references to
// its arguments and lives only for this call, which suits its state: it is filled once and not
// reset.
std::string buildRelease(const ComponentRequest& request, const ReleaseFolders& folders, expapply::TaskPool& pool,
                         tools::ProgressReport& progress, Release* release) {
  return Builder(request, folders, pool, progress, release).run();
}

}  // namespace publish
