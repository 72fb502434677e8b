/*
 * Serves positional reads from a list of files joined end to end, or from a block of memory. Both
 * sources check the whole range first, in a form that can't overflow.
 */
#include "expapply/PatchSource.h"

#include <algorithm>
#include <cstring>

#include "expapply/expapply.h"

namespace expapply {

// Call order sets the byte order of the stream. A file that fails to open leaves the source
// unchanged.
Code FileArraySource::add(const std::filesystem::path& path) {
  InputFile file;
  const Code code = file.open(path);
  if (code != EXAPATCH_SUCCESS) return code;
  size_ += file.size();
  files_.push_back(std::move(file));
  return EXAPATCH_SUCCESS;
}

Code FileArraySource::readAt(uint64_t offset, void* buffer, size_t size) {
  auto* out = static_cast<uint8_t*>(buffer);
  if (offset > size_ || size > size_ - offset) return EXAPATCH_CORRUPT_PATCH_FILE;
  for (InputFile& file : files_) {
    if (size == 0) break;
    // Skips files that end before the range, and empty ones.
    if (offset >= file.size()) {
      offset -= file.size();
      continue;
    }
    const size_t part = static_cast<size_t>(std::min<uint64_t>(size, file.size() - offset));
    size_t got = 0;
    const Code code = file.readAt(offset, out, part, &got);
    if (code != EXAPATCH_SUCCESS) return code;
    // The file shrank since it was opened.
    if (got != part) return EXAPATCH_UNEXPECTED_EOF;
    out += part;
    size -= part;
    // Later files continue from their start: with files of 100 and 50 bytes, 20 bytes at 90 come
    // as 10 from each.
    offset = 0;
  }
  return EXAPATCH_SUCCESS;
}

Code MemorySource::readAt(uint64_t offset, void* buffer, size_t size) {
  if (offset > bytes_.size() || size > bytes_.size() - offset) return EXAPATCH_CORRUPT_PATCH_FILE;
  if (size > 0) std::memcpy(buffer, bytes_.data() + offset, size);
  return EXAPATCH_SUCCESS;
}

}  // namespace expapply
