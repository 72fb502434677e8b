#include <errno.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


#include "expapply/FileIO.h"
#include "expapply/expapply.h"

namespace expapply {

namespace {

Code openFailure(int error) {
  return error == ENOENT || error == ENOTDIR ? EXAPATCH_FILE_NOT_FOUND : EXAPATCH_OPEN_FAILED;
}

Code writeFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? EXAPATCH_DISK_FULL : EXAPATCH_WRITE_FAILED;
}

int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Opens a regular file for reading; its descriptor and size.
Code openRegular(const std::filesystem::path& path, int* fd, uint64_t* size) {
  *fd = openRetrying(path.c_str(), O_RDONLY);
  if (*fd < 0) return openFailure(errno);
  struct stat info;
  if (::fstat(*fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(*fd);
    *fd = -1;
    return EXAPATCH_OPEN_FAILED;
  }
  *size = static_cast<uint64_t>(info.st_size);
  return EXAPATCH_SUCCESS;
}

}  // namespace

InputFile::~InputFile() { close(); }

void InputFile::close() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
  handle_ = -1;
}

Code InputFile::open(const std::filesystem::path& path) {
  close();
  int fd;
  const Code code = openRegular(path, &fd, &size_);
  if (code == EXAPATCH_SUCCESS) handle_ = fd;
  return code;
}

Code InputFile::readAt(uint64_t offset, void* buffer, size_t size, size_t* got) {
  *got = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  while (*got < size) {
    const ssize_t n = ::pread(static_cast<int>(handle_), out + *got, size - *got, static_cast<off_t>(offset + *got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return EXAPATCH_READ_FAILED;
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return EXAPATCH_SUCCESS;
}

MappedFile::~MappedFile() {
  if (data_ != nullptr) ::munmap(const_cast<uint8_t*>(data_), size_);
}

Code MappedFile::open(const std::filesystem::path& path) {
  int fd;
  Code code = openRegular(path, &fd, &size_);
  if (code != EXAPATCH_SUCCESS) return code;
  if (size_ > 0) {
    void* view = ::mmap(nullptr, size_, PROT_READ, MAP_SHARED | MAP_POPULATE, fd, 0);
    if (view == MAP_FAILED) {
      code = EXAPATCH_OUT_OF_MEMORY;
      size_ = 0;
    } else {
      data_ = static_cast<const uint8_t*>(view);
      ::madvise(view, size_, MADV_WILLNEED);
    }
  }
  ::close(fd);
  return code;
}

OutputFile::~OutputFile() { close(); }

Code OutputFile::create(const std::filesystem::path& path) {
  close();
  const int fd = openRetrying(path.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0666);
  if (fd < 0) return errno == ENOSPC || errno == EDQUOT ? Code{EXAPATCH_DISK_FULL} : openFailure(errno);
  handle_ = fd;
  return EXAPATCH_SUCCESS;
}

Code OutputFile::write(const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), in, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return writeFailure(n < 0 ? errno : ENOSPC);
    in += n;
    size -= static_cast<size_t>(n);
  }
  return EXAPATCH_SUCCESS;
}

Code OutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    const ssize_t n = ::pwrite(static_cast<int>(handle_), in, size, static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return writeFailure(n < 0 ? errno : ENOSPC);
    in += n;
    offset += static_cast<uint64_t>(n);
    size -= static_cast<size_t>(n);
  }
  return EXAPATCH_SUCCESS;
}

Code OutputFile::reserve(uint64_t size) {
  if (size == 0) return EXAPATCH_SUCCESS;
  const int error = ::posix_fallocate(static_cast<int>(handle_), 0, static_cast<off_t>(size));
  if (error == 0) return EXAPATCH_SUCCESS;
  if (error == ENOSPC || error == EDQUOT || error == EFBIG) return EXAPATCH_DISK_FULL;
  // File systems without allocation support still take the size.
  return ::ftruncate(static_cast<int>(handle_), static_cast<off_t>(size)) == 0 ? Code{EXAPATCH_SUCCESS}
                                                                              : writeFailure(errno);
}

Code OutputFile::map(uint64_t size, uint8_t** data) {
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, static_cast<int>(handle_), 0);
  if (view == MAP_FAILED) return EXAPATCH_OUT_OF_MEMORY;
  view_ = static_cast<uint8_t*>(view);
  viewSize_ = size;
  *data = view_;
  return EXAPATCH_SUCCESS;
}

Code OutputFile::close() {
  Code code = EXAPATCH_SUCCESS;
  if (view_ != nullptr && ::munmap(view_, viewSize_) != 0) code = EXAPATCH_WRITE_FAILED;
  view_ = nullptr;
  if (handle_ >= 0 && ::close(static_cast<int>(handle_)) != 0 && code == EXAPATCH_SUCCESS) code = writeFailure(errno);
  handle_ = -1;
  return code;
}

}  // namespace expapply
