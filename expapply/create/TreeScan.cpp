/*
 * Scanning takes two passes over one Tree. listTree walks the folder and records paths and sizes;
 * hashTree then fills in the digests, copying known ones and submitting a pool task for each
 * remaining file. Both report failure as a message and may leave the tree partly filled.
 */
#include "expapply/create/TreeScan.h"

#include <future>
#include <vector>

#include "expapply/FileIO.h"
#include "expapply/Paths.h"
#include "expapply/expapply.h"

namespace expapply {

namespace fs = std::filesystem;

namespace {

// On failure the state keeps its listed size; on success size and digest both come from the same
// mapping.
std::string hashFile(const fs::path& path, FileState* state) {
  MappedFile file;
  if (file.open(path) != EXAPATCH_SUCCESS) return "cannot read " + path.string();
  Sha256 sha;
  sha.update(file.data(), file.size());
  state->size = file.size();
  state->sha = sha.final();
  return {};
}

const FileState* knownState(const KnownStates& known, const std::string& stored, const ScannedFile& file) {
  const auto found = known.find(stored);
  return found != known.end() && found->second.size == file.state.size ? &found->second : nullptr;
}

}  // namespace

std::string listTree(const fs::path& root, Tree* tree) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return "not a folder: " + root.string();
  // A failed construction or increment sets the error, which ends the loop and is reported by the
  // final return.
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const std::string stored = toStoredPath(path.lexically_relative(root));
    if (!isSafeRelativePath(stored)) return "path cannot be carried by a patch: " + path.string();
    // The link itself is examined, not its target, so a link to a folder is refused rather than
    // listed as one.
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_symlink(status)) return "symbolic links are not supported: " + path.string();
    if (fs::is_directory(status)) {
      tree->folders.insert(stored);
    } else if (fs::is_regular_file(status)) {
      ScannedFile& file = tree->files[stored];
      file.native = path;
      file.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      file.state.size = it->file_size(error);
      if (error) return "cannot read " + path.string();
    } else {
      return "not a regular file or folder: " + path.string();
    }
  }
  return error ? "cannot list " + root.string() + ": " + error.message() : std::string();
}

std::string hashTree(Tree* tree, const KnownStates& known, TaskPool& pool,
                     const std::function<void(uint64_t)>& onBytes) {
  std::vector<std::future<std::string>> hashed;
  for (auto& [stored, file] : tree->files) {
    if (const FileState* state = knownState(known, stored, file)) {
      file.state = *state;
      continue;
    }
    // Map elements stay in place, so each task can hold a pointer to its own file and write there
    // without a lock.
    ScannedFile* target = &file;
    hashed.push_back(pool.submit(
        [target, &onBytes] {
          std::string error = hashFile(target->native, &target->state);
          if (onBytes) onBytes(target->state.size);
          return error;
        },
        file.state.size));
  }
  // Every task ends before any result is taken, so none outlives the tree it
  // writes into.
  for (const std::future<std::string>& result : hashed) result.wait();
  std::string first;
  // Futures were queued in map order, so the first message kept is the first by path. An exception
  // from a task is rethrown by get().
  for (std::future<std::string>& result : hashed) {
    std::string error = result.get();
    if (first.empty()) first = std::move(error);
  }
  return first;
}

// Uses the same test as hashTree: with files of 10, 20 and 30 bytes and only the 20 known at that
// size, the sum is 40.
uint64_t bytesToHash(const Tree& tree, const KnownStates& known) {
  uint64_t bytes = 0;
  for (const auto& [stored, file] : tree.files)
    if (knownState(known, stored, file) == nullptr) bytes += file.state.size;
  return bytes;
}

}  // namespace expapply
