// A package read while its download still writes it, so that it can be
// extracted as it arrives. Bytes before the download's contiguous prefix
// are read back from the ".part" file (the system's cache still holds
// them); the tail, with the central directory, was fetched ahead by a range
// request and is served from memory. A read past the prefix waits for it to
// grow. Every byte read from the file goes through a SHA-256 in file order,
// and at the end the tail is compared with the file's own, so the digest
// vouches for exactly the bytes the extraction used.
//
// Thread-safety: arrived() and ended() may be called from any thread;
// bytes() and its reads belong to one follower thread; finishDigest() is for
// the owner once that thread has ended.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "Launcher/Base/Checksum.h"
#include "Launcher/Transport/Zip/UnzipArchive.h"
#include "Util/NativeString.h"

namespace Launcher {

class ArrivingPackage {
 public:
  // `tail` holds the package's last bytes; `part` is where the download
  // writes all `size` of them, and `complete` where the file goes once
  // whole.
  ArrivingPackage(_Util::NativeString part, _Util::NativeString complete, uint64_t size, std::string tail);
  ~ArrivingPackage();
  ArrivingPackage(const ArrivingPackage&) = delete;
  ArrivingPackage& operator=(const ArrivingPackage&) = delete;

  // The first `prefix` bytes of the file are with the system. A prefix that
  // shrinks (the download started the file over) breaks the stream.
  void arrived(uint64_t prefix);
  // No more bytes will come: reads that wait give up.
  void ended();

  // The package as an archive's bytes, for the follower thread; reads fail
  // once the stream broke, ended short of them, or the host asked to cancel.
  std::unique_ptr<ArchiveBytes> bytes();

  // Whether reading stopped for a reason of the stream rather than of the
  // archive: the prefix shrank, the file could not be read, or its tail is
  // not the one fetched ahead.
  bool broken() const;

  // Once the download is complete: the SHA-256 of the package, reading what
  // the follower did not; empty when the stream broke.
  std::string finishDigest();

 private:
  class Reader;

  size_t readAt(uint64_t offset, char* buffer, size_t size);
  // Waits until the byte at `offset` is in; false when it will not come.
  bool waitFor(uint64_t offset);
  bool readFile(uint64_t offset, char* buffer, size_t size);
  // Digests the file's bytes from where the digest stands up to `end`.
  bool digestUpTo(uint64_t end);
  void breakStream();

  const _Util::NativeString part_;
  const _Util::NativeString complete_;
  const uint64_t size_;
  const uint64_t tailStart_;
  const std::string tail_;

  mutable std::mutex mutex_;  // guards the three below
  std::condition_variable grew_;
  uint64_t prefix_ = 0;
  bool ended_ = false;
  bool broken_ = false;

  // The follower's, then the owner's.
  std::FILE* file_ = nullptr;
  Sha256Stream digest_;
  uint64_t digested_ = 0;  // the digest covers the file's bytes before this
};

}  // namespace Launcher
