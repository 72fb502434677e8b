#include "expapply/Apply.h"

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "expapply/FileCheck.h"
#include "expapply/Format.h"
#include "expapply/Paths.h"
#include "expapply/Progress.h"
#include "expapply/StagedFile.h"

namespace expapply {

namespace fs = std::filesystem;

namespace {

enum class Action { kNothing, kCreateDir, kRemoveDir, kRemoveFile, kPlaceFile };

struct Step {
  Action action = Action::kNothing;
  fs::path target;
  fs::path staged;
};

// Paths must be safe, and a path has at most one file entry and one folder
// entry (both only when a file becomes a folder or the other way round).
Code checkEntries(const std::vector<Entry>& entries) {
  std::set<std::string_view> files, folders;
  for (const Entry& entry : entries) {
    if (!isSafeRelativePath(entry.path)) return EXAPATCH_INVALID_FILE_LIST;
    if (usesBase(entry.method) && !isSafeRelativePath(entry.base)) return EXAPATCH_INVALID_FILE_LIST;
    auto& seen = isFileOp(entry.op) ? files : folders;
    if (!seen.insert(entry.path).second) return EXAPATCH_INVALID_FILE_LIST;
  }
  return EXAPATCH_SUCCESS;
}

uint64_t workOf(const Entry& entry) {
  uint64_t work = 0;
  if (hasBefore(entry.op)) work += entry.before.size;
  if (hasAfter(entry.op)) work += entry.after.size;
  if (usesBase(entry.method) && entry.base != entry.path) work += entry.baseState.size;
  return work;
}

Code moveIntoPlace(const fs::path& staged, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target.parent_path(), error);
  fs::rename(staged, target, error);
  if (error == std::errc::cross_device_link) {
    error.clear();
    fs::copy_file(staged, target, fs::copy_options::overwrite_existing, error);
  }
  return error ? EXAPATCH_RENAME_FAILED : EXAPATCH_SUCCESS;
}

class Applier {
 public:
  Applier(PatchSource& source, const fs::path& root, const std::vector<Entry>& entries, const ApplyOptions& options)
      : source_(source),
        root_(root),
        entries_(entries),
        options_(options),
        progress_(options.callback, options.userData),
        steps_(entries.size()) {
    for (const Entry& entry : entries) {
      if (entry.op == Op::kRemoveFile) removedFiles_.insert(entry.path);
      if (entry.op == Op::kRemoveDir) removedFolders_.insert(entry.path);
    }
  }

  ~Applier() { discardStaging(); }

  Code run() {
    std::error_code error;
    if (!fs::is_directory(root_, error)) return EXAPATCH_FILE_NOT_FOUND;
    std::vector<uint64_t> boundaries;
    uint64_t total = 0;
    for (const Entry& entry : entries_) boundaries.push_back(total += workOf(entry));
    progress_.setTotal(total);
    Code code = progress_.report();
    for (size_t i = 0; i < entries_.size() && code == EXAPATCH_SUCCESS; ++i) {
      progress_.setEntry(static_cast<uint32_t>(i));
      code = plan(i);
      if (code == EXAPATCH_SUCCESS) code = progress_.moveTo(boundaries[i]);
    }
    // The last moment a cancel leaves the folder untouched.
    if (code == EXAPATCH_SUCCESS) code = progress_.report();
    if (code == EXAPATCH_SUCCESS) code = commit();
    discardStaging();
    if (code == EXAPATCH_SUCCESS) progress_.finish();
    return code;
  }

 private:
  fs::path target(std::string_view stored) const { return root_ / toNativePath(stored); }

  Code plan(size_t index) {
    const Entry& entry = entries_[index];
    Step& step = steps_[index];
    step.target = target(entry.path);
    Code code = checkNoLinkOnTheWay(root_, entry.path);
    if (code != EXAPATCH_SUCCESS) return code;
    Found found;
    switch (entry.op) {
      case Op::kAddDir:
        if ((code = checkFile(step.target, nullptr, nullptr, progress_, &found)) != EXAPATCH_SUCCESS) return code;
        if (found == Found::kDirectory) return EXAPATCH_SUCCESS;
        if (found != Found::kAbsent && !(found == Found::kDiffers && removedFiles_.count(entry.path)))
          return EXAPATCH_INVALID_FILE_FOUND;
        step.action = Action::kCreateDir;
        return EXAPATCH_SUCCESS;
      case Op::kRemoveDir:
        if ((code = checkFile(step.target, nullptr, nullptr, progress_, &found)) != EXAPATCH_SUCCESS) return code;
        if (found == Found::kDirectory) step.action = Action::kRemoveDir;
        return EXAPATCH_SUCCESS;
      case Op::kRemoveFile:
        if ((code = checkFile(step.target, &entry.before, nullptr, progress_, &found)) != EXAPATCH_SUCCESS)
          return code;
        if (found == Found::kAbsent || found == Found::kDirectory) return EXAPATCH_SUCCESS;
        if (found != Found::kFirst) return EXAPATCH_INVALID_FILE_FOUND;
        step.action = Action::kRemoveFile;
        return EXAPATCH_SUCCESS;
      case Op::kAddFile:
      case Op::kChangeFile: {
        const bool change = entry.op == Op::kChangeFile;
        code = checkFile(step.target, &entry.after, change ? &entry.before : nullptr, progress_, &found);
        if (code != EXAPATCH_SUCCESS) return code;
        if (found == Found::kFirst) return EXAPATCH_SUCCESS;
        if (found == Found::kSecond || (found == Found::kAbsent && !change) ||
            (found == Found::kDirectory && !change && removedFolders_.count(entry.path)))
          return stage(index, found == Found::kSecond);
        return found == Found::kAbsent ? EXAPATCH_FILE_NOT_FOUND : EXAPATCH_INVALID_FILE_FOUND;
      }
    }
    return EXAPATCH_INTERNAL_ERROR;
  }

  Code checkBase(const Entry& entry, bool targetIsBefore) {
    if (targetIsBefore && entry.base == entry.path && entry.baseState == entry.before) return EXAPATCH_SUCCESS;
    Code code = checkNoLinkOnTheWay(root_, entry.base);
    if (code != EXAPATCH_SUCCESS) return code;
    Found found;
    if ((code = checkFile(target(entry.base), &entry.baseState, nullptr, progress_, &found)) != EXAPATCH_SUCCESS)
      return code;
    if (found == Found::kAbsent) return EXAPATCH_FILE_NOT_FOUND;
    return found == Found::kFirst ? EXAPATCH_SUCCESS : EXAPATCH_INVALID_FILE_FOUND;
  }

  Code stage(size_t index, bool targetIsBefore) {
    const Entry& entry = entries_[index];
    Step& step = steps_[index];
    MappedFile baseFile;
    Code code;
    if (usesBase(entry.method)) {
      if ((code = checkBase(entry, targetIsBefore)) != EXAPATCH_SUCCESS) return code;
      if ((code = baseFile.open(target(entry.base))) != EXAPATCH_SUCCESS) return code;
      if (baseFile.size() != entry.baseState.size) return EXAPATCH_INVALID_FILE_FOUND;
    }
    if ((code = openStaging()) != EXAPATCH_SUCCESS) return code;
    step.staged = staging_ / std::to_string(index);
    StagedFile file(progress_);
    if ((code = file.create(step.staged)) != EXAPATCH_SUCCESS) return code;
    const Base base{baseFile.data(), baseFile.size()};
    if (entry.method == Method::kZstdRef) {
      uint8_t* out = nullptr;
      uint64_t reported = 0;
      code = file.map(entry.after.size, &out);
      if (code == EXAPATCH_SUCCESS) {
        code = decodeWithPrefix(source_, entry, base, options_.bufferSize, out, [&](uint64_t done) {
          const uint64_t step = done - reported;
          reported = done;
          return progress_.advance(step);
        });
      }
    } else {
      code = decodeToSink(source_, entry, base, options_.bufferSize, file);
    }
    const Code finished = file.finish(entry.after);
    if (code == EXAPATCH_SUCCESS) code = finished;
    if (code != EXAPATCH_SUCCESS) return code;
    setPermissions(step, entry);
    step.action = Action::kPlaceFile;
    return EXAPATCH_SUCCESS;
  }

  // A changed file keeps its permissions; the executable attribute adds the
  // execute bits (a patch made where they are unknown never takes them away).
  void setPermissions(const Step& step, const Entry& entry) {
    std::error_code error;
    if (entry.op == Op::kChangeFile) {
      const fs::perms old = fs::status(step.target, error).permissions();
      if (!error) fs::permissions(step.staged, old, error);
    }
    if (entry.attributes & kAttributeExecutable) {
      fs::permissions(step.staged, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                      fs::perm_options::add, error);
    }
  }

  Code openStaging() {
    if (!staging_.empty()) return EXAPATCH_SUCCESS;
    const fs::path folder = target(kStagingFolder);
    std::error_code error;
    // Left over by an apply that was stopped; nothing in it is kept.
    fs::remove_all(folder, error);
    if (!fs::create_directory(folder, error) || error)
      return error == std::errc::no_space_on_device ? EXAPATCH_DISK_FULL : EXAPATCH_CANT_BUILD_TEMPFILE;
    staging_ = folder;
    return EXAPATCH_SUCCESS;
  }

  void discardStaging() {
    if (staging_.empty()) return;
    std::error_code error;
    fs::remove_all(staging_, error);
    staging_.clear();
  }

  Code runSteps(Action action) {
    std::vector<const Step*> steps;
    for (const Step& step : steps_)
      if (step.action == action) steps.push_back(&step);
    // Deeper folders go first.
    if (action == Action::kRemoveDir) {
      std::stable_sort(steps.begin(), steps.end(), [](const Step* a, const Step* b) {
        return a->target.native().size() > b->target.native().size();
      });
    }
    for (const Step* step : steps) {
      std::error_code error;
      switch (action) {
        case Action::kCreateDir:
          fs::create_directories(step->target, error);
          if (error) return EXAPATCH_UNABLE_TO_CREATE_DIRECTORY;
          break;
        case Action::kPlaceFile:
          if (const Code code = moveIntoPlace(step->staged, step->target); code != EXAPATCH_SUCCESS) return code;
          break;
        case Action::kRemoveFile:
          fs::remove(step->target, error);
          if (error) return EXAPATCH_DELETE_FAILED;
          break;
        case Action::kRemoveDir:
          // Files the patch does not know about keep their folder.
          fs::remove(step->target, error);
          if (error && error != std::errc::directory_not_empty) return EXAPATCH_UNABLE_TO_REMOVE_DIRECTORY;
          break;
        case Action::kNothing:
          break;
      }
    }
    return EXAPATCH_SUCCESS;
  }

  // New content goes in before anything is removed, so a commit cut short is
  // finished by applying the patch again (renamed files still find their
  // base). Where a file and a folder swap places, removal must come first.
  Code commit() {
    bool swap = false;
    for (const Entry& entry : entries_) {
      if ((entry.op == Op::kAddDir && removedFiles_.count(entry.path)) ||
          (entry.op == Op::kAddFile && removedFolders_.count(entry.path)))
        swap = true;
    }
    const Action placeFirst[] = {Action::kCreateDir, Action::kPlaceFile, Action::kRemoveFile, Action::kRemoveDir};
    const Action removeFirst[] = {Action::kRemoveFile, Action::kRemoveDir, Action::kCreateDir, Action::kPlaceFile};
    for (const Action action : swap ? removeFirst : placeFirst) {
      if (const Code code = runSteps(action); code != EXAPATCH_SUCCESS) return code;
    }
    return EXAPATCH_SUCCESS;
  }

  PatchSource& source_;
  const fs::path root_;
  const std::vector<Entry>& entries_;
  const ApplyOptions options_;
  Progress progress_;
  std::vector<Step> steps_;
  std::set<std::string> removedFiles_;
  std::set<std::string> removedFolders_;
  fs::path staging_;
};

}  // namespace

Code applyPatch(PatchSource& source, const fs::path& directory, const ApplyOptions& options) {
  PatchIndex index;
  Code code = readIndex(source, &index);
  if (code != EXAPATCH_SUCCESS) return code;
  if ((code = checkEntries(index.entries)) != EXAPATCH_SUCCESS) return code;
  return Applier(source, directory, index.entries, options).run();
}

}  // namespace expapply
