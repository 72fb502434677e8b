#include "Launcher/Transport/Zip/ArrivingPackage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Util/File.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// How often a waiting read looks at the host's cancel flag.
constexpr auto kCancelPoll = std::chrono::milliseconds(50);
constexpr size_t kDigestChunk = 1 << 20;

}  // namespace

class ArrivingPackage::Reader : public ArchiveBytes {
 public:
  explicit Reader(ArrivingPackage& package) : package_(package) {}
  uint64_t size() const override { return package_.size_; }
  size_t readAt(uint64_t offset, char* buffer, size_t size) override { return package_.readAt(offset, buffer, size); }

 private:
  ArrivingPackage& package_;
};

ArrivingPackage::ArrivingPackage(_Util::NativeString part, _Util::NativeString complete, uint64_t size,
                                 std::string tail)
    : part_(std::move(part)), complete_(std::move(complete)), size_(size), tailStart_(size - std::min<uint64_t>(tail.size(), size)),
      tail_(std::move(tail)) {}

ArrivingPackage::~ArrivingPackage() {
  if (file_ != nullptr) std::fclose(file_);
}

void ArrivingPackage::arrived(uint64_t prefix) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (prefix < prefix_) broken_ = true;
  prefix_ = prefix;
  grew_.notify_all();
}

void ArrivingPackage::ended() {
  std::lock_guard<std::mutex> lock(mutex_);
  ended_ = true;
  grew_.notify_all();
}

std::unique_ptr<ArchiveBytes> ArrivingPackage::bytes() { return std::make_unique<Reader>(*this); }

bool ArrivingPackage::broken() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return broken_;
}

void ArrivingPackage::breakStream() {
  std::lock_guard<std::mutex> lock(mutex_);
  broken_ = true;
}

bool ArrivingPackage::waitFor(uint64_t offset) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!broken_ && prefix_ <= offset && !ended_) {
    if (cancelRequested()) return false;
    grew_.wait_for(lock, kCancelPoll);
  }
  return !broken_ && prefix_ > offset;
}

bool ArrivingPackage::readFile(uint64_t offset, char* buffer, size_t size) {
  if (file_ == nullptr) {
    // The download renames the file once it is whole.
    file_ = _Util::openSharedForReading(part_);
    if (file_ == nullptr) file_ = _Util::openSharedForReading(complete_);
    if (file_ == nullptr) {
      Log("cannot read %s while it downloads", _Util::toUtf8(part_).c_str());
      return false;
    }
    std::setvbuf(file_, nullptr, _IONBF, 0);
  }
  return fseeko64(file_, static_cast<off64_t>(offset), SEEK_SET) == 0 && std::fread(buffer, 1, size, file_) == size;
}

bool ArrivingPackage::digestUpTo(uint64_t end) {
  std::vector<char> buffer(static_cast<size_t>(std::min<uint64_t>(kDigestChunk, end - std::min(end, digested_))));
  while (digested_ < end) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(buffer.size(), end - digested_));
    if (!readFile(digested_, buffer.data(), size) || !digest_.update(buffer.data(), size)) return false;
    digested_ += size;
  }
  return true;
}

size_t ArrivingPackage::readAt(uint64_t offset, char* buffer, size_t size) {
  if (offset >= size_ || size == 0) return 0;
  if (offset >= tailStart_) {
    const size_t take = static_cast<size_t>(std::min<uint64_t>(size, size_ - offset));
    std::memcpy(buffer, tail_.data() + (offset - tailStart_), take);
    return take;
  }
  if (!waitFor(offset)) return 0;
  uint64_t available = 0;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    available = std::min(prefix_, tailStart_);
  }
  const size_t take = static_cast<size_t>(std::min<uint64_t>(size, available - offset));
  // The digest takes the bytes in file order: a gap the archive skipped is
  // read for it first.
  if ((offset > digested_ && !digestUpTo(offset)) || !readFile(offset, buffer, take)) {
    breakStream();
    return 0;
  }
  if (offset <= digested_ && offset + take > digested_) {
    const size_t skip = static_cast<size_t>(digested_ - offset);
    if (!digest_.update(buffer + skip, take - skip)) {
      breakStream();
      return 0;
    }
    digested_ = offset + take;
  }
  return take;
}

std::string ArrivingPackage::finishDigest() {
  if (broken() || !digestUpTo(tailStart_)) return {};
  std::string own(tail_.size(), '\0');
  if (!readFile(tailStart_, own.data(), own.size()) || own != tail_) {
    Log("the package's tail is not the one fetched ahead");
    breakStream();
    return {};
  }
  if (!digest_.update(own.data(), own.size())) return {};
  return digest_.hexDigest();
}

}  // namespace Launcher
