#include "Launcher/Transport/Zip/RawInflater.h"

#include <algorithm>
#include <limits>

namespace Launcher {

RawInflater::RawInflater(size_t bufferSize) : buffer_(bufferSize) {
  ready_ = inflateInit2(&stream_, -MAX_WBITS) == Z_OK;
  reset();
}

RawInflater::~RawInflater() {
  if (ready_) inflateEnd(&stream_);
}

void RawInflater::reset() {
  if (ready_) inflateReset(&stream_);
  ended_ = false;
  code_ = ready_ ? Z_OK : Z_MEM_ERROR;
  stream_.next_out = buffer_.data();
  stream_.avail_out = static_cast<uInt>(buffer_.size());
}

bool RawInflater::handOver(const Receiver& receive) {
  const size_t size = buffer_.size() - stream_.avail_out;
  stream_.next_out = buffer_.data();
  stream_.avail_out = static_cast<uInt>(buffer_.size());
  return size == 0 || receive(buffer_.data(), size);
}

RawInflater::Result RawInflater::feed(const unsigned char* data, size_t size, const Receiver& receive) {
  if (!ready_) return Result::kDamaged;
  if (ended_) return size == 0 ? Result::kEnded : Result::kTrailing;
  do {
    const size_t take = std::min<size_t>(size, std::numeric_limits<uInt>::max());
    stream_.next_in = const_cast<Bytef*>(data);
    stream_.avail_in = static_cast<uInt>(take);
    // Inflate may hold output back until it has room, even with all the
    // input taken: it goes on while the buffer comes back full.
    for (;;) {
      if (stream_.avail_out == 0 && !handOver(receive)) return Result::kStopped;
      const int code = inflate(&stream_, Z_NO_FLUSH);
      if (code == Z_STREAM_END) {
        ended_ = true;
        if (!handOver(receive)) return Result::kStopped;
        return stream_.avail_in > 0 || take < size ? Result::kTrailing : Result::kEnded;
      }
      if (code != Z_OK && code != Z_BUF_ERROR) {
        code_ = code;
        return Result::kDamaged;
      }
      if (stream_.avail_out != 0) break;
    }
    data += take;
    size -= take;
  } while (size > 0);
  return Result::kMore;
}

}  // namespace Launcher
