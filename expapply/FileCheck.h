// What stands at a path of the target folder, compared with the states a
// patch entry expects there (size first, SHA-256 only when a size fits).
// Symbolic links are never followed. Not thread-safe (reports progress).
#pragma once

#include <filesystem>

#include "expapply/Format.h"
#include "expapply/Progress.h"

namespace expapply {

enum class Found { kAbsent, kDirectory, kOther, kFirst, kSecond, kDiffers };

// `first` and `second` may be null. Hashed bytes count as progress, so a
// cancel can end the check with EXAPATCH_USER_CANCEL.
Code checkFile(const std::filesystem::path& path, const FileState* first, const FileState* second, Progress& progress,
               Found* found);

// EXAPATCH_INVALID_FILE_LIST when a folder on the way from `root` to the
// stored path is a symbolic link (it could lead out of the target).
Code checkNoLinkOnTheWay(const std::filesystem::path& root, std::string_view stored);

}  // namespace expapply
