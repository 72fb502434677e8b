#include "expapply/create/TreeScan.h"

#include "expapply/FileIO.h"
#include "expapply/Paths.h"
#include "expapply/expapply.h"

namespace expapply {

namespace fs = std::filesystem;

namespace {

std::string hashFile(const fs::path& path, FileState* state) {
  MappedFile file;
  if (file.open(path) != EXAPATCH_SUCCESS) return "cannot read " + path.string();
  Sha256 sha;
  sha.update(file.data(), file.size());
  state->size = file.size();
  state->sha = sha.final();
  return {};
}

}  // namespace

std::string scanTree(const fs::path& root, Tree* tree) {
  std::error_code error;
  if (!fs::is_directory(root, error)) return "not a folder: " + root.string();
  fs::recursive_directory_iterator it(root, error), end;
  for (; !error && it != end; it.increment(error)) {
    const fs::path& path = it->path();
    const std::string stored = toStoredPath(path.lexically_relative(root));
    if (!isSafeRelativePath(stored)) return "path cannot be carried by a patch: " + path.string();
    const fs::file_status status = it->symlink_status(error);
    if (error) break;
    if (fs::is_symlink(status)) return "symbolic links are not supported: " + path.string();
    if (fs::is_directory(status)) {
      tree->folders.insert(stored);
    } else if (fs::is_regular_file(status)) {
      ScannedFile& file = tree->files[stored];
      file.native = path;
      file.executable = (status.permissions() & fs::perms::owner_exec) != fs::perms::none;
      if (std::string message = hashFile(path, &file.state); !message.empty()) return message;
    } else {
      return "not a regular file or folder: " + path.string();
    }
  }
  return error ? "cannot list " + root.string() + ": " + error.message() : std::string();
}

}  // namespace expapply
