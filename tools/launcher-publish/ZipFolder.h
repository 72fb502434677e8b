// Writes a folder as a deflate zip that the launcher's extractor reads: Unix
// modes and modification times kept, zip64 fields only for entries of 4 GiB
// or more. Each file is read once, in pieces that are deflated at once on a
// task pool (DeflatePiece.h) and written in order, so the zip is the same
// bytes whatever the number of threads. The CRC-32 and SHA-256 of every file
// are computed on the way; the digests serve the file index and the patches.
// Memory: the pieces in flight, kPiecesPerThread of 1 MiB per thread.
//
// Thread-safety: an object belongs to one thread; the deflating runs on the
// pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "expapply/create/TaskPool.h"
#include "expapply/create/TreeScan.h"

namespace publish {

class FolderZip {
 public:
  // Lists `folder`, entries in path order; returns an error text, empty on
  // success.
  std::string list(const std::filesystem::path& folder);
  // The bytes of the listed files, what write() reads.
  uint64_t fileBytes() const;
  // Writes the zip; `onBytes` is told of the bytes read. Returns an error
  // text, empty on success.
  std::string write(const std::filesystem::path& zipPath, expapply::TaskPool& pool,
                    const std::function<void(uint64_t)>& onBytes);
  // Size and SHA-256 of every regular file, by entry name, once written.
  const expapply::KnownStates& states() const { return states_; }

 private:
  struct Listed {
    std::filesystem::path path;
    std::string name;  // as stored: '/'-separated, folders with a '/' at the end
    uint32_t mode = 0;  // type and permissions, as lstat gives them
    uint64_t size = 0;
    int64_t mtime = 0;
  };

  std::vector<Listed> entries_;
  expapply::KnownStates states_;
};

}  // namespace publish
