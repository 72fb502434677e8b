// The file a download or an extracted entry is written into. Every chunk
// goes to the operating system in one unbuffered write, so a full disk shows
// up at the chunk that hit it and nothing is left in a buffer when the file
// is closed. Lengths are 64-bit on every platform: packages outgrow 2 GiB.
// Times and permissions are set through the open file, which spares the
// system a second look-up of the path.
//
// Thread-safety: one download owns the object; only writeAt may be called
// from several of its threads at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <system_error>

#include "Util/NativeString.h"

namespace Launcher {

class OutputFile {
 public:
  enum class Mode {
    kTruncate,  // create, or empty an existing file
    kKeep,      // create, or keep what an existing file holds
    kCreateNew,  // create; fails when anything, even a link, has the name
  };

  // Why the last open failed.
  enum class Failure {
    kNone,
    kTaken,     // something has the name (kCreateNew), or access is denied
    kNoFolder,  // the parent folder is missing
    kOther,
  };

  OutputFile() = default;
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  bool open(const _Util::NativeString& path, Mode mode);
  bool isOpen() const { return handle_ != kClosed; }
  Failure failure() const { return failure_; }
  // The system's error of the last failed open or write.
  const std::error_code& error() const { return error_; }

  // The file's length; later writes go after it. -1 on failure.
  int64_t seekToEnd();
  // Empties the file; later writes start at offset 0.
  bool truncate();
  // False unless all `size` bytes were written.
  bool write(const char* data, size_t size);
  // Makes the file `size` bytes long; bytes it gains read as zeros. On
  // Windows the file becomes sparse first, so that a write far into it does
  // not wait for the system to write the zeros before it.
  bool resize(uint64_t size);
  // Writes all `size` bytes at `offset`; where a later write() lands is then
  // the platform's choice, so a file is written one way or the other.
  bool writeAt(uint64_t offset, const char* data, size_t size);
  // Sets the access and modification times (on Windows the creation time
  // too) to `time`.
  bool setTimes(std::time_t time);
  // Gives the file the permission bits of a Unix mode, never more than 0777;
  // Windows files carry none.
  bool setPermissions(uint32_t mode);
  // False when the system reports an error on closing; closed either way.
  bool close();

 private:
  static constexpr intptr_t kClosed = -1;
  // A file descriptor or a HANDLE, whichever the platform uses.
  intptr_t handle_ = kClosed;
  Failure failure_ = Failure::kNone;
  std::error_code error_;
};

}  // namespace Launcher
