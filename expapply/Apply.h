// Applies a whole patch to a folder in two phases (FORMAT.md, "Applying"):
// every new file is produced and checked in a staging folder inside the
// target, then everything is moved into place. A failure or a cancel in the
// first phase leaves the folder as it was; entries already at their new state
// count as done. Not thread-safe; one apply per folder at a time.
#pragma once

#include <cstddef>
#include <filesystem>

#include "expapply/PatchSource.h"
#include "expapply/expapply.h"

namespace expapply {

struct ApplyOptions {
  size_t bufferSize = 16 * 1024;  // read buffer of each patch stream
  ExaPatchCallback callback = nullptr;
  void* userData = nullptr;
};

Code applyPatch(PatchSource& source, const std::filesystem::path& directory, const ApplyOptions& options);

}  // namespace expapply
