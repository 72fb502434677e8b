// Lists a folder for patch creation: every file with its stored path, size,
// SHA-256 and executable bit, and every folder. Symbolic links, special files
// and paths a patch cannot carry are refused with a message naming them.
// Listing is done by the calling thread; the digests are computed on a task
// pool, each file read once, unless the caller already knows them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>

#include "expapply/Format.h"
#include "expapply/create/TaskPool.h"

namespace expapply {

struct ScannedFile {
  std::filesystem::path native;
  FileState state;  // the digest is empty until hashTree
  bool executable = false;
};

struct Tree {
  std::map<std::string, ScannedFile> files;  // by stored path
  std::set<std::string> folders;
};

// Digests an earlier pass computed, by stored path.
using KnownStates = std::map<std::string, FileState>;

// Lists `root` with the files' sizes. An empty message on success.
std::string listTree(const std::filesystem::path& root, Tree* tree);

// Fills in every file's digest: from `known` where it holds the file with the
// listed size, otherwise by reading the file. `onBytes` is told of the bytes
// read, from the pool's threads. An empty message on success, else the first
// failure in path order.
std::string hashTree(Tree* tree, const KnownStates& known, TaskPool& pool,
                     const std::function<void(uint64_t)>& onBytes);

// The bytes hashTree reads: the files `known` does not hold.
uint64_t bytesToHash(const Tree& tree, const KnownStates& known);

}  // namespace expapply
