/*
 * Carries out the file operations with POSIX calls and turns errno into ExaPatch codes. Reading
 * and mapping both start in openRegular, which accepts regular files only. An OutputFile is
 * created first, then either written piece by piece or reserved and mapped, and close() ends both
 * ways. The calls that rename or remove an entry first make its parent folder writable where the
 * running user owns it, and probeChange predicts their outcome by the same rule.
 */
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>


#include "expapply/FileIO.h"
#include "expapply/expapply.h"

namespace expapply {

namespace {

// ENOTDIR means that a name on the way is not a folder, so the file cannot exist either.
Code openFailure(int error) {
  return error == ENOENT || error == ENOTDIR ? EXAPATCH_FILE_NOT_FOUND : EXAPATCH_OPEN_FAILED;
}

Code writeFailure(int error) {
  return error == ENOSPC || error == EDQUOT ? EXAPATCH_DISK_FULL : EXAPATCH_WRITE_FAILED;
}

// A signal can interrupt the open, which is then simply repeated. O_CLOEXEC keeps the descriptor
// out of programs this process may start.
int openRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = ::open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Adds the owner's write bit to a folder of the running user that lacks it:
// renaming or removing an entry writes the folder that holds it.
void makeFolderWritable(const std::filesystem::path& folder) {
  struct stat info;
  if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) return;
  // Only the owner may normally change the mode, so other folders are left alone. The mask drops
  // the file type bits: a folder with mode 0555 becomes 0755.
  if (info.st_uid != ::geteuid() || (info.st_mode & S_IWUSR) != 0) return;
  ::chmod(folder.c_str(), (info.st_mode & 07777) | S_IWUSR);
}

// Opens a regular file for reading; its descriptor and size.
Code openRegular(const std::filesystem::path& path, int* fd, uint64_t* size) {
  *fd = openRetrying(path.c_str(), O_RDONLY);
  if (*fd < 0) return openFailure(errno);
  struct stat info;
  // Asks the open descriptor, not the path, so the answer belongs to the very file that will be
  // read. A folder can be opened read-only too and is turned away here.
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
  // On failure the handle keeps the -1 that close() gave it.
  if (code == EXAPATCH_SUCCESS) handle_ = fd;
  return code;
}

Code InputFile::readAt(uint64_t offset, void* buffer, size_t size, size_t* got) {
  *got = 0;
  auto* out = static_cast<uint8_t*>(buffer);
  // One pread may return less than asked, so the loop goes on until the buffer is full or the file
  // ends. Success with `got` below `size` therefore means the end was reached.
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

// The view stays valid after its descriptor is closed, so no handle is kept. An empty file skips
// mmap, which refuses a length of 0, and leaves data() null.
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
  // Read access is needed as well, because a shared writable mapping demands it of the descriptor.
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
    // A write that takes no bytes is treated as a full disk; repeating it could loop for ever.
    if (n <= 0) return writeFailure(n < 0 ? errno : ENOSPC);
    in += n;
    size -= static_cast<size_t>(n);
  }
  return EXAPATCH_SUCCESS;
}

Code OutputFile::writeAt(uint64_t offset, const void* data, size_t size) {
  const auto* in = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // pwrite does not move the file position, so a later write() still continues where the last
    // one stopped.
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
  // The error comes back as the return value, not in errno. A size of 0 would be refused as
  // invalid, hence the early return above.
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

// Keeps the first failure but always resets the view and the handle, so nothing is released twice.
// A repeated call does nothing and succeeds, which create() and the destructor rely on.
Code OutputFile::close() {
  Code code = EXAPATCH_SUCCESS;
  if (view_ != nullptr && ::munmap(view_, viewSize_) != 0) code = EXAPATCH_WRITE_FAILED;
  view_ = nullptr;
  if (handle_ >= 0 && ::close(static_cast<int>(handle_)) != 0 && code == EXAPATCH_SUCCESS) code = writeFailure(errno);
  handle_ = -1;
  return code;
}

// lstat describes a link itself and not its target. For an absent path `size` stays untouched.
Code entryKind(const std::filesystem::path& path, EntryKind* kind, uint64_t* size) {
  struct stat info;
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return EXAPATCH_GET_ATTRIB_FAILED;
    *kind = EntryKind::kAbsent;
    return EXAPATCH_SUCCESS;
  }
  *kind = S_ISREG(info.st_mode) ? EntryKind::kFile : S_ISDIR(info.st_mode) ? EntryKind::kDirectory : EntryKind::kOther;
  if (size != nullptr) *size = static_cast<uint64_t>(info.st_size);
  return EXAPATCH_SUCCESS;
}

bool createFolders(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::create_directories(path, error);
  return !error;
}

Code createFolder(const std::filesystem::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return EXAPATCH_SUCCESS;
  return errno == ENOSPC || errno == EDQUOT ? Code{EXAPATCH_DISK_FULL} : Code{EXAPATCH_CANT_BUILD_TEMPFILE};
}

bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
  makeFolderWritable(to.parent_path());
  if (::rename(from.c_str(), to.c_str()) == 0) return true;
  // Only a rename across file systems falls back to copying; any other error is final.
  if (errno != EXDEV) return false;
  std::error_code error;
  std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing, error);
  return !error;
}

bool removeFile(const std::filesystem::path& path) {
  makeFolderWritable(path.parent_path());
  // A file that is already gone counts as removed.
  return ::unlink(path.c_str()) == 0 || errno == ENOENT;
}

bool removeFolder(const std::filesystem::path& path, bool* notEmpty) {
  makeFolderWritable(path.parent_path());
  if (::rmdir(path.c_str()) == 0) return true;
  *notEmpty = errno == ENOTEMPTY || errno == EEXIST;
  return false;
}

void removeTree(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::remove_all(path, error);
}

void copyPermissions(const std::filesystem::path& from, const std::filesystem::path& to) {
  std::error_code error;
  const std::filesystem::perms old = std::filesystem::status(from, error).permissions();
  if (!error) std::filesystem::permissions(to, old, error);
}

void addExecutePermission(const std::filesystem::path& path) {
  using std::filesystem::perms;
  std::error_code error;
  std::filesystem::permissions(path, perms::owner_exec | perms::group_exec | perms::others_exec,
                               std::filesystem::perm_options::add, error);
}

// An open file holds nothing against renaming or removal here. What the
// system keeps in use is a folder another file system is mounted on (it
// answers EBUSY); what can refuse is the folder that holds the entry, unless
// it is the running user's own (the commit gives it the write bit).
uint32_t probeChange(const std::filesystem::path& path, uint32_t* systemError) {
  *systemError = 0;
  struct stat info;
  // Nothing that can be looked at stands here, so nothing is reported as blocking.
  if (::lstat(path.c_str(), &info) != 0) return 0;
  const std::filesystem::path folder = path.parent_path();
  struct stat holder;
  // A folder on another device than its parent is a mount point.
  if (S_ISDIR(info.st_mode) && ::stat(folder.c_str(), &holder) == 0 && holder.st_dev != info.st_dev) {
    *systemError = EBUSY;
    return EXAPATCH_BLOCKED_IN_USE;
  }
  // AT_EACCESS tests the effective user, whose rights a rename would use; plain access checks go
  // by the real user. Changing an entry takes both write and search permission on the folder.
  if (::faccessat(AT_FDCWD, folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0) return 0;
  // Saved now because the stat below may overwrite errno.
  const int cause = errno;
  struct stat owner;
  if (::stat(folder.c_str(), &owner) == 0 && owner.st_uid == ::geteuid()) return 0;
  *systemError = static_cast<uint32_t>(cause);
  return EXAPATCH_BLOCKED_DENIED;
}

bool pathAcceptable(const std::filesystem::path& path) {
  // PATH_MAX counts the closing null character and NAME_MAX does not, hence the different
  // comparisons. Both count bytes, so a name in UTF-8 reaches the limit with fewer characters.
  if (path.native().size() >= PATH_MAX) return false;
  for (const std::filesystem::path& component : path)
    if (component.native().size() > NAME_MAX) return false;
  return true;
}

}  // namespace expapply
