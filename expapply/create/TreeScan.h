// Lists a folder for patch creation: every file with its stored path, size,
// SHA-256 and executable bit, and every folder. Symbolic links, special files
// and paths a patch cannot carry are refused with a message naming them.
// Not thread-safe.
#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>

#include "expapply/Format.h"

namespace expapply {

struct ScannedFile {
  std::filesystem::path native;
  FileState state;
  bool executable = false;
};

struct Tree {
  std::map<std::string, ScannedFile> files;  // by stored path
  std::set<std::string> folders;
};

// An empty message on success.
std::string scanTree(const std::filesystem::path& root, Tree* tree);

}  // namespace expapply
