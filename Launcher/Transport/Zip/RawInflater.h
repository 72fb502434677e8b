// Inflates one raw deflate stream, the data of a zip entry, as its
// compressed bytes arrive, into a buffer of its own that it hands over each
// time it is full and once more when the stream ends. Large pieces keep the
// calls into zlib, and the writes that follow, few.
//
// Thread-safety: none; one thread owns the object.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <functional>
#include <vector>

namespace Launcher {

class RawInflater {
 public:
  enum class Result {
    kMore,      // all input taken; the stream goes on
    kEnded,     // the stream ended with the input
    kTrailing,  // the stream ended before the input did
    kDamaged,   // the data are no deflate stream; code() says how
    kStopped,   // the receiver asked to stop
  };
  // Receives each piece of output; false stops the inflating.
  using Receiver = std::function<bool(const unsigned char* data, size_t size)>;

  // Output goes out in pieces of at most `bufferSize` bytes.
  explicit RawInflater(size_t bufferSize);
  ~RawInflater();
  RawInflater(const RawInflater&) = delete;
  RawInflater& operator=(const RawInflater&) = delete;

  // Starts a new stream, dropping what is left of the last one.
  void reset();
  // Inflates all of `data`, or up to the stream's end.
  Result feed(const unsigned char* data, size_t size, const Receiver& receive);

  bool ended() const { return ended_; }
  // zlib's code for kDamaged.
  int code() const { return code_; }

 private:
  bool handOver(const Receiver& receive);

  z_stream stream_{};
  bool ready_ = false;
  bool ended_ = false;
  int code_ = Z_OK;
  std::vector<unsigned char> buffer_;
};

}  // namespace Launcher
