/*
 * Moves an InputFile by taking over its handle and size and leaving -1 and 0, so just one object
 * closes the handle.
 */
#include "expapply/FileIO.h"

#include <utility>

namespace expapply {

InputFile::InputFile(InputFile&& other) noexcept
    : handle_(std::exchange(other.handle_, -1)), size_(std::exchange(other.size_, 0)) {}

InputFile& InputFile::operator=(InputFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, -1);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace expapply
