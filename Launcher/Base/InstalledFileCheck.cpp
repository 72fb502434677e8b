#include "Launcher/Base/InstalledFileCheck.h"

namespace Launcher {

namespace {

// Large files go through in few reads; small ones take one.
constexpr size_t kBufferBytes = size_t{1} << 20;

}  // namespace

// Not zeroed: every byte hashed was read first.
InstalledFileCheck::InstalledFileCheck() : buffer_(new unsigned char[kBufferBytes]) {}

InstalledFileCheck::~InstalledFileCheck() = default;

InstalledFileCheck::Verdict InstalledFileCheck::compare(const _Util::NativeString& path, uint64_t size,
                                                        const std::string& sha256, const ChunkCallback& onChunk) {
  const Opened file = open(path);
  switch (file.found) {
    case Found::kNothing:
    case Found::kFolder:
      return Verdict::kMissing;
    case Found::kOther:
      return Verdict::kOtherSize;
    case Found::kUnreadable:
      return file.sizeKnown && file.size == size ? Verdict::kOtherContent : Verdict::kOtherSize;
    case Found::kFile:
      break;
  }
  const Verdict verdict = file.size != size ? Verdict::kOtherSize : hash(file.handle, size, sha256, onChunk);
  close(file.handle);
  return verdict;
}

InstalledFileCheck::Verdict InstalledFileCheck::hash(intptr_t handle, uint64_t size, const std::string& sha256,
                                                     const ChunkCallback& onChunk) {
  digest_.restart();
  uint64_t total = 0;
  for (;;) {
    const int64_t got = read(handle, buffer_.get(), kBufferBytes);
    if (got < 0) return Verdict::kOtherContent;
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    // A file that grew since its status was taken is not the recorded one.
    if (total > size || !digest_.update(buffer_.get(), static_cast<size_t>(got))) return Verdict::kOtherContent;
    if (onChunk && !onChunk(static_cast<size_t>(got))) return Verdict::kStopped;
    // A short read of a regular file is its end: the read that would answer
    // 0 is saved, which is a fifth of the calls for a small file.
    if (static_cast<size_t>(got) < kBufferBytes && total == size) break;
  }
  if (total != size) return Verdict::kOtherContent;
  return digest_.matches(sha256) ? Verdict::kSame : Verdict::kOtherContent;
}

}  // namespace Launcher
