/*
 * Produces one output file and checks it at the end. Bytes arrive through write, which hashes and
 * buffers them for flush, or directly in the mapping from map, which is hashed only in finish.
 * create must come first and finish last.
 */
#include "expapply/StagedFile.h"

#include <algorithm>

namespace expapply {

namespace {

constexpr size_t kBufferSize = 256 * 1024;

}  // namespace

Code StagedFile::create(const std::filesystem::path& path) {
  buffer_.reserve(kBufferSize);
  const Code code = file_.create(path);
  return code == EXAPATCH_FILE_NOT_FOUND || code == EXAPATCH_OPEN_FAILED ? Code{EXAPATCH_CANT_BUILD_TEMPFILE} : code;
}

Code StagedFile::flush() {
  if (buffer_.empty()) return EXAPATCH_SUCCESS;
  const Code code = file_.write(buffer_.data(), buffer_.size());
  buffer_.clear();
  return code;
}

Code StagedFile::write(const uint8_t* data, size_t size) {
  sha_.update(data, size);
  written_ += size;
  // The loop counts size down, but progress needs the full amount.
  const size_t amount = size;
  while (size > 0) {
    const size_t part = std::min(size, kBufferSize - buffer_.size());
    buffer_.insert(buffer_.end(), data, data + part);
    data += part;
    size -= part;
    // The buffer is never left full, so each round has room for at least one byte.
    if (buffer_.size() == kBufferSize) {
      const Code code = flush();
      if (code != EXAPATCH_SUCCESS) return code;
    }
  }
  return progress_.advance(amount);
}

Code StagedFile::map(uint64_t size, uint8_t** data) {
  Code code = file_.reserve(size);
  if (code != EXAPATCH_SUCCESS || size == 0) {
    *data = nullptr;
    return code;
  }
  code = file_.map(size, data);
  mapped_ = *data;
  mappedSize_ = size;
  return code;
}

Code StagedFile::finish(const FileState& expected) {
  // Mapped bytes bypass write, so they are hashed and counted here, before the file is closed.
  if (mapped_ != nullptr) {
    sha_.update(mapped_, mappedSize_);
    written_ = mappedSize_;
  }
  Code code = flush();
  const Code closed = file_.close();
  // The file is closed even after a failed flush, and the earlier error wins.
  if (code == EXAPATCH_SUCCESS) code = closed;
  if (code != EXAPATCH_SUCCESS) return code;
  return written_ == expected.size && sha_.final() == expected.sha ? EXAPATCH_SUCCESS : EXAPATCH_CORRUPT_PATCH_FILE;
}

}  // namespace expapply
