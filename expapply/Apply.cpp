/*
 * Applies a patch by planning first and changing the folder afterwards. applyPatch reads and
 * checks the index, then an Applier compares each target with the states its entry records and
 * decodes new content into the staging folder. The outcome is one Step per entry, at the same
 * index. Once all steps are planned and their targets probed, commit() carries them out grouped by
 * action. The first failing code ends the run, and the staging folder is discarded on success and
 * failure alike.
 */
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

// kNothing remains for entries already in their new state, so applying a patch a second time
// checks files but moves none.
enum class Action { kNothing, kCreateDir, kRemoveDir, kRemoveFile, kPlaceFile };

// What the commit has to do for one entry. Only stage() fills in `staged`; it stays empty for
// folders and removals.
struct Step {
  Action action = Action::kNothing;
  fs::path target;
  fs::path staged;
};

// Paths must be safe, and a path has at most one file entry and one folder
// entry (both only when a file becomes a folder or the other way round).
Code checkEntries(const std::vector<Entry>& entries) {
  // The sets hold views of the entries' own paths, which outlive them.
  std::set<std::string_view> files, folders;
  for (const Entry& entry : entries) {
    if (!isSafeRelativePath(entry.path)) return EXAPATCH_INVALID_FILE_LIST;
    if (usesBase(entry.method) && !isSafeRelativePath(entry.base)) return EXAPATCH_INVALID_FILE_LIST;
    auto& seen = isFileOp(entry.op) ? files : folders;
    if (!seen.insert(entry.path).second) return EXAPATCH_INVALID_FILE_LIST;
  }
  return EXAPATCH_SUCCESS;
}

// The bytes an entry counts for in the progress: the old file, the new file, and the base if it is
// another file. A change from 100 to 120 bytes counts 220, and a separate base of 50 makes it 270.
uint64_t workOf(const Entry& entry) {
  uint64_t work = 0;
  if (hasBefore(entry.op)) work += entry.before.size;
  if (hasAfter(entry.op)) work += entry.after.size;
  if (usesBase(entry.method) && entry.base != entry.path) work += entry.baseState.size;
  return work;
}

Code moveIntoPlace(const fs::path& staged, const fs::path& target) {
  createFolders(target.parent_path());
  return moveOver(staged, target) ? EXAPATCH_SUCCESS : EXAPATCH_RENAME_FAILED;
}

// The root as an absolute path: the system takes a long path only whole.
fs::path absoluteRoot(const fs::path& directory) {
  std::error_code error;
  const fs::path absolute = fs::absolute(directory, error);
  return error ? directory : absolute;
}

// Serves one apply. It keeps references to the source and the entries, so both must outlive it,
// and steps_[i] always belongs to entries_[i].
class Applier {
 public:
  Applier(PatchSource& source, const fs::path& root, const std::vector<Entry>& entries, const ApplyOptions& options)
      : source_(source),
        root_(absoluteRoot(root)),
        entries_(entries),
        options_(options),
        progress_(options.callback, options.userData),
        steps_(entries.size()) {
    // Gathered before planning because an add may be listed before the removal at the same path.
    // planEntry() and commit() look here to learn whether an obstacle is one the patch itself
    // takes away.
    for (const Entry& entry : entries) {
      if (entry.op == Op::kRemoveFile) removedFiles_.insert(entry.path);
      if (entry.op == Op::kRemoveDir) removedFolders_.insert(entry.path);
    }
  }

  // Covers an exit by exception; after a normal run staging_ is already empty and this does
  // nothing.
  ~Applier() { discardStaging(); }

  Code run() {
    EntryKind rootKind;
    if (entryKind(root_, &rootKind, nullptr) != EXAPATCH_SUCCESS || rootKind != EntryKind::kDirectory)
      return EXAPATCH_FILE_NOT_FOUND;
    std::vector<uint64_t> boundaries;
    uint64_t total = 0;
    // A running sum: work of 220, 0 and 50 gives the boundaries 220, 220 and 270.
    for (const Entry& entry : entries_) boundaries.push_back(total += workOf(entry));
    progress_.setTotal(total);
    Code code = progress_.report();
    for (size_t i = 0; i < entries_.size() && code == EXAPATCH_SUCCESS; ++i) {
      progress_.setEntry(static_cast<uint32_t>(i));
      code = plan(i);
      // An entry may read less than workOf() counted, for example when its target is absent, so
      // the progress is brought to the entry's boundary here.
      if (code == EXAPATCH_SUCCESS) code = progress_.moveTo(boundaries[i]);
    }
    // The last moment a cancel leaves the folder untouched.
    if (code == EXAPATCH_SUCCESS) code = progress_.report();
    // Probing all targets beforehand keeps a file that is already held from stopping the commit
    // halfway. A file taken after the probe can still make the commit fail.
    if (code == EXAPATCH_SUCCESS) code = checkCommit();
    if (code == EXAPATCH_SUCCESS) code = commit();
    discardStaging();
    if (code == EXAPATCH_SUCCESS) progress_.finish();
    return code;
  }

 private:
  fs::path target(std::string_view stored) const { return root_ / toNativePath(stored); }

  // A file that cannot be opened may be one another program holds: then
  // that is what the caller hears, with nothing changed.
  Code blockedOr(Code code, const std::string& stored) {
    if (code != EXAPATCH_OPEN_FAILED) return code;
    uint32_t systemError = 0;
    const uint32_t reason = probeChange(target(stored), &systemError);
    return reason == 0 ? code : progress_.blocked(reason, systemError, stored);
  }

  // Every entry the commit replaces, removes or creates can be changed now,
  // or the callback hears of the first that cannot and nothing changes.
  Code checkCommit() {
    for (size_t i = 0; i < steps_.size(); ++i) {
      const Step& step = steps_[i];
      if (step.action == Action::kNothing) continue;
      if (!pathAcceptable(step.target)) return progress_.blocked(EXAPATCH_BLOCKED_TOO_LONG, 0, entries_[i].path);
      // A folder to be created has nothing to probe. If a file stands in its place, that file's
      // own removal step is probed.
      if (step.action == Action::kCreateDir) continue;
      uint32_t systemError = 0;
      const uint32_t reason = probeChange(step.target, &systemError);
      if (reason != 0) return progress_.blocked(reason, systemError, entries_[i].path);
    }
    return EXAPATCH_SUCCESS;
  }

  // Fills in the step of one entry and leaves its target unchanged. The link check comes before
  // planEntry() because that opens the target.
  Code plan(size_t index) {
    const Entry& entry = entries_[index];
    Step& step = steps_[index];
    step.target = target(entry.path);
    Code code = checkNoLinkOnTheWay(root_, entry.path);
    if (code != EXAPATCH_SUCCESS) return code;
    code = planEntry(index);
    // The probe must look at the file that failed to open: if "b" is built from "a" and "a" is
    // held, the caller has to hear of "a".
    return blockedOr(code, code == EXAPATCH_OPEN_FAILED && baseFailed_ ? entry.base : entry.path);
  }

  // Decides by what lies at the target. kFirst and kSecond stand for a match with the first or
  // second state handed to checkFile, and kDiffers for a file that matches neither.
  Code planEntry(size_t index) {
    const Entry& entry = entries_[index];
    Step& step = steps_[index];
    Code code;
    Found found;
    baseFailed_ = false;
    switch (entry.op) {
      case Op::kAddDir:
        if ((code = checkFile(step.target, nullptr, nullptr, progress_, &found)) != EXAPATCH_SUCCESS) return code;
        if (found == Found::kDirectory) return EXAPATCH_SUCCESS;
        // With no states given, a file found here is kDiffers. It may be in the way only if this
        // patch removes it, since the commit then removes before it creates.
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
        // A folder at this path means the file is already gone, perhaps replaced by an earlier
        // apply, so the entry counts as done.
        if (found == Found::kAbsent || found == Found::kDirectory) return EXAPATCH_SUCCESS;
        // A file with unknown content is not deleted; the patch fails while the folder is still
        // unchanged.
        if (found != Found::kFirst) return EXAPATCH_INVALID_FILE_FOUND;
        step.action = Action::kRemoveFile;
        return EXAPATCH_SUCCESS;
      case Op::kAddFile:
      case Op::kChangeFile: {
        const bool change = entry.op == Op::kChangeFile;
        // The new state is passed first, so kFirst means the entry is done and kSecond that the
        // old file is there to be changed. An added file has no old state to accept.
        code = checkFile(step.target, &entry.after, change ? &entry.before : nullptr, progress_, &found);
        if (code != EXAPATCH_SUCCESS) return code;
        if (found == Found::kFirst) return EXAPATCH_SUCCESS;
        // New content is produced in three cases: the old file matches, an added file is absent,
        // or an added file finds a folder that this patch removes.
        if (found == Found::kSecond || (found == Found::kAbsent && !change) ||
            (found == Found::kDirectory && !change && removedFolders_.count(entry.path)))
          return stage(index, found == Found::kSecond);
        return found == Found::kAbsent ? EXAPATCH_FILE_NOT_FOUND : EXAPATCH_INVALID_FILE_FOUND;
      }
    }
    return EXAPATCH_INTERNAL_ERROR;
  }

  // A file changed from its own old content was verified a moment ago as the target and is not
  // read twice. A base at another path, or with another recorded state, is checked in full.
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
      // Stays set on each early return up to the opened base, which is how plan() knows which path
      // to blame.
      baseFailed_ = true;
      if ((code = checkBase(entry, targetIsBefore)) != EXAPATCH_SUCCESS) return code;
      if ((code = baseFile.open(target(entry.base))) != EXAPATCH_SUCCESS) return code;
      baseFailed_ = false;
      // The file may have changed between the check and the mapping, and the decoders take their
      // bounds from the mapped size.
      if (baseFile.size() != entry.baseState.size) return EXAPATCH_INVALID_FILE_FOUND;
    }
    // Opened on first need, so a patch that writes no file creates no staging folder.
    if ((code = openStaging()) != EXAPATCH_SUCCESS) return code;
    // The index serves as the name, so files from different folders cannot collide: entry 12 is
    // staged as "12".
    step.staged = staging_ / std::to_string(index);
    StagedFile file(progress_);
    if ((code = file.create(step.staged)) != EXAPATCH_SUCCESS) return code;
    const Base base{baseFile.data(), baseFile.size()};
    // This method decodes into a mapping of the whole new file; the others write their output in
    // order through the sink.
    if (entry.method == Method::kZstdRef) {
      uint8_t* out = nullptr;
      uint64_t reported = 0;
      code = file.map(entry.after.size, &out);
      if (code == EXAPATCH_SUCCESS) {
        code = decodeWithPrefix(source_, entry, base, options_.bufferSize, out, [&](uint64_t done) {
          // The decoder reports totals while advance() takes increments: reports of 100 and 250
          // become 100 and 150.
          const uint64_t step = done - reported;
          reported = done;
          return progress_.advance(step);
        });
      }
    } else {
      code = decodeToSink(source_, entry, base, options_.bufferSize, file);
    }
    // Called after a failed decode too, but the decoder's code then takes precedence.
    const Code finished = file.finish(entry.after);
    if (code == EXAPATCH_SUCCESS) code = finished;
    if (code != EXAPATCH_SUCCESS) return code;
    // Done while the file is still staged, so it arrives with its permissions set, and while the
    // old file still exists to copy them from. The action is set last, so a failed entry keeps
    // kNothing.
    setPermissions(step, entry);
    step.action = Action::kPlaceFile;
    return EXAPATCH_SUCCESS;
  }

  // A changed file keeps its permissions; the executable attribute adds the
  // execute bits (a patch made where they are unknown never takes them away).
  void setPermissions(const Step& step, const Entry& entry) {
    if (entry.op == Op::kChangeFile) copyPermissions(step.target, step.staged);
    if (entry.attributes & kAttributeExecutable) addExecutePermission(step.staged);
  }

  Code openStaging() {
    // staging_ doubles as the flag that the folder exists; it is set only after the folder was
    // created.
    if (!staging_.empty()) return EXAPATCH_SUCCESS;
    const fs::path folder = target(kStagingFolder);
    // Left over by an apply that was stopped; nothing in it is kept.
    removeTree(folder);
    const Code code = createFolder(folder);
    if (code != EXAPATCH_SUCCESS) return code;
    staging_ = folder;
    return EXAPATCH_SUCCESS;
  }

  void discardStaging() {
    if (staging_.empty()) return;
    removeTree(staging_);
    staging_.clear();
  }

  // Runs the steps of one kind in entry order, folder removals excepted. A failure returns at once
  // and the steps already run stay done.
  Code runSteps(Action action) {
    std::vector<const Step*> steps;
    for (const Step& step : steps_)
      if (step.action == action) steps.push_back(&step);
    // Deeper folders go first.
    if (action == Action::kRemoveDir) {
      // A path is longer than that of any folder holding it, so sorting by length puts "a/b"
      // before "a", which can then be empty when its turn comes.
      std::stable_sort(steps.begin(), steps.end(), [](const Step* a, const Step* b) {
        return a->target.native().size() > b->target.native().size();
      });
    }
    for (const Step* step : steps) {
      bool notEmpty = false;
      switch (action) {
        case Action::kCreateDir:
          if (!createFolders(step->target)) return EXAPATCH_UNABLE_TO_CREATE_DIRECTORY;
          break;
        case Action::kPlaceFile:
          if (const Code code = moveIntoPlace(step->staged, step->target); code != EXAPATCH_SUCCESS) return code;
          break;
        case Action::kRemoveFile:
          if (!removeFile(step->target)) return EXAPATCH_DELETE_FAILED;
          break;
        case Action::kRemoveDir:
          // Files the patch does not know about keep their folder.
          if (!removeFolder(step->target, &notEmpty) && !notEmpty) return EXAPATCH_UNABLE_TO_REMOVE_DIRECTORY;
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
    // If file "data" gives way to folder "data", creating first would run into the file. One such
    // path switches the order for the whole patch.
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
  // The entry being planned failed at its base, not at its own path.
  bool baseFailed_ = false;
};

}  // namespace

// The entries must pass checkEntries() before the Applier joins their paths to the root. The index
// lives in this frame, which outlasts the Applier's references to it.
Code applyPatch(PatchSource& source, const fs::path& directory, const ApplyOptions& options) {
  PatchIndex index;
  Code code = readIndex(source, &index);
  if (code != EXAPATCH_SUCCESS) return code;
  if ((code = checkEntries(index.entries)) != EXAPATCH_SUCCESS) return code;
  return Applier(source, directory, index.entries, options).run();
}

}  // namespace expapply
