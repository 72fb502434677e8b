// Compares installed files with the size and SHA-256 their release recorded,
// one file after the other through one read buffer: a verify of hundreds of
// thousands of small files costs one open, one status, one read and one
// close a file. Links are followed, as for any read of the installation;
// whether a file may be written through them is the caller's question.
//
// Thread-safety: an object belongs to one thread.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "Launcher/Base/Checksum.h"
#include "Util/NativeString.h"

namespace Launcher {

class InstalledFileCheck {
 public:
  enum class Verdict {
    kSame,
    kMissing,       // nothing there, or a folder
    kOtherSize,     // another size, or something that is not a regular file
    kOtherContent,  // the size matches, the digest does not, or it cannot be read
    kStopped,       // `onChunk` stopped it
  };

  InstalledFileCheck();
  ~InstalledFileCheck();
  InstalledFileCheck(const InstalledFileCheck&) = delete;
  InstalledFileCheck& operator=(const InstalledFileCheck&) = delete;

  // `sha256` is lower-case hex; `onChunk` is told each block read, as for
  // sha256File.
  Verdict compare(const _Util::NativeString& path, uint64_t size, const std::string& sha256,
                  const ChunkCallback& onChunk);

 private:
  // The platform's part (_posix, _win): what stands at `path`, opened for
  // reading when it is a regular file.
  enum class Found { kNothing, kFolder, kOther, kUnreadable, kFile };
  struct Opened {
    Found found = Found::kNothing;
    uint64_t size = 0;        // for kFile, and for kUnreadable when the system told it
    bool sizeKnown = false;
    intptr_t handle = -1;     // for kFile
  };
  static Opened open(const _Util::NativeString& path);
  // Bytes read into `into`, 0 at the end, -1 on an error.
  static int64_t read(intptr_t handle, unsigned char* into, size_t size);
  static void close(intptr_t handle);

  Verdict hash(intptr_t handle, uint64_t size, const std::string& sha256, const ChunkCallback& onChunk);

  std::unique_ptr<unsigned char[]> buffer_;
  Sha256Stream digest_;
};

}  // namespace Launcher
