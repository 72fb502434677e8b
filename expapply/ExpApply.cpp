// The exported calls. Channels are numbered handles kept in a process-wide
// table; streams are heap objects handed out by pointer. No C++ exception
// leaves this file.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>

#include "expapply/Apply.h"
#include "expapply/PatchSource.h"
#include "expapply/expapply.h"

// The busy flag is taken for the length of an apply, and ExaPatchApplyCloseStream answers
// EXAPATCH_BUSY while it is set, so the source is not deleted under a reader.
struct _ExaPatchStream {
  expapply::FileArraySource source;
  std::atomic<bool> busy{false};
};

namespace {

// Requested sizes are clamped to this range instead of refused: 0 or 1000 becomes 4096, and 2 MiB
// becomes 1 MiB.
constexpr uint32_t kMinBuffer = 4 * 1024;
constexpr uint32_t kMaxBuffer = 1024 * 1024;

// The size is atomic because ExaPatchApplySetBuffering does not take the busy flag. An apply
// copies it once at its start, so a later change counts from the next apply on.
struct Channel {
  std::atomic<uint32_t> bufferSize{16 * 1024};
  std::atomic<bool> busy{false};
};

// Guards both the table and the next number; hold it for any use of either.
std::mutex g_channelsMutex;
std::map<uint32_t, std::shared_ptr<Channel>> g_channels;
uint32_t g_nextChannel = 1;

// Hands out a shared owner, so a channel that is closed during a call lives until that call drops
// its pointer. Null when the handle is not in the table.
std::shared_ptr<Channel> findChannel(uint32_t handle) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  const auto found = g_channels.find(handle);
  return found == g_channels.end() ? nullptr : found->second;
}

// Marks an object in use for the length of one call.
class BusyScope {
 public:
  // The exchange sets the flag and returns its old value in one step, so of two competing calls
  // one alone sees false and takes it.
  explicit BusyScope(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
  ~BusyScope() {
    // A scope that was refused must leave the flag alone, or it would release the object under the
    // call that holds it.
    if (taken_) flag_ = false;
  }
  bool taken() const { return taken_; }

 private:
  std::atomic<bool>& flag_;
  bool taken_;
};

// Runs the body and turns anything it throws into a code, since an exception must not cross the C
// boundary.
template <typename Body>
uint32_t guarded(Body body) {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return EXAPATCH_OUT_OF_MEMORY;
  } catch (...) {
    return EXAPATCH_INTERNAL_ERROR;
  }
}

}  // namespace

extern "C" {

EXAPATCH_API uint32_t ExaPatchApplyOpenFileArrayAsStreamW(ExaPatchStream** stream, const ExaPatchPathChar* const* paths,
                                                          uint32_t count, uint32_t flags, uint32_t reserved) {
  return guarded([&]() -> uint32_t {
    if (stream == nullptr) return EXAPATCH_INVALID_PARAMETER;
    *stream = nullptr;
    if (paths == nullptr || count == 0 || flags != EXAPATCH_STREAM_READ || reserved != 0)
      return EXAPATCH_INVALID_PARAMETER;
    // Until release() hands it over, the unique_ptr frees the half-built stream on every early
    // return or exception.
    auto opened = std::make_unique<_ExaPatchStream>();
    for (uint32_t i = 0; i < count; ++i) {
      if (paths[i] == nullptr) return EXAPATCH_INVALID_PARAMETER;
      const uint32_t code = opened->source.add(std::filesystem::path(paths[i]));
      if (code != EXAPATCH_SUCCESS) return code;
    }
    *stream = opened.release();
    return EXAPATCH_SUCCESS;
  });
}

// Handle 0 reports failure, so it is never given out. When the counter wraps to 0 the loop steps
// on to 1, and past numbers that are still open.
EXAPATCH_API uint32_t ExaPatchApplyOpen(void) {
  try {
    std::lock_guard<std::mutex> lock(g_channelsMutex);
    while (g_nextChannel == 0 || g_channels.count(g_nextChannel) != 0) ++g_nextChannel;
    const uint32_t handle = g_nextChannel++;
    g_channels.emplace(handle, std::make_shared<Channel>());
    return handle;
  } catch (...) {
    return 0;
  }
}

EXAPATCH_API uint32_t ExaPatchApplySetBuffering(uint32_t channel, uint32_t bufferSize, uint32_t reserved1,
                                                uint32_t reserved2) {
  return guarded([&]() -> uint32_t {
    const std::shared_ptr<Channel> found = findChannel(channel);
    if (!found) return EXAPATCH_INVALID_HANDLE;
    if (reserved1 != 0 || reserved2 != 0) return EXAPATCH_INVALID_PARAMETER;
    found->bufferSize = std::clamp(bufferSize, kMinBuffer, kMaxBuffer);
    return EXAPATCH_SUCCESS;
  });
}

EXAPATCH_API uint32_t ExaPatchApplyDoEntireFile(uint32_t channel, ExaPatchStream* stream, const char* directory,
                                                const void* reserved1, const void* reserved2, const void* reserved3,
                                                uint32_t reserved4, uint32_t flags, ExaPatchCallback callback,
                                                void* userData) {
  return guarded([&]() -> uint32_t {
    const std::shared_ptr<Channel> found = findChannel(channel);
    if (!found || stream == nullptr) return EXAPATCH_INVALID_HANDLE;
    if (directory == nullptr || reserved1 != nullptr || reserved2 != nullptr || reserved3 != nullptr ||
        reserved4 != 0 || (flags & ~EXAPATCH_FLAG_PROGRESS) != 0)
      return EXAPATCH_INVALID_PARAMETER;
    // If the stream turns out to be busy, the channel's scope still clears its own flag on return.
    BusyScope channelUse(found->busy);
    BusyScope streamUse(stream->busy);
    if (!channelUse.taken() || !streamUse.taken()) return EXAPATCH_BUSY;
    expapply::ApplyOptions options;
    options.bufferSize = found->bufferSize;
    if (flags & EXAPATCH_FLAG_PROGRESS) {
      options.callback = callback;
      options.userData = userData;
    }
    return expapply::applyPatch(stream->source, std::filesystem::path(directory), options);
  });
}

// Removes only the table's reference; an apply already running on this channel goes on to its end.
EXAPATCH_API uint32_t ExaPatchApplyClose(uint32_t channel) {
  std::lock_guard<std::mutex> lock(g_channelsMutex);
  return g_channels.erase(channel) != 0 ? EXAPATCH_SUCCESS : EXAPATCH_INVALID_HANDLE;
}

EXAPATCH_API uint32_t ExaPatchApplyCloseStream(ExaPatchStream* stream) {
  if (stream == nullptr) return EXAPATCH_INVALID_HANDLE;
  if (stream->busy) return EXAPATCH_BUSY;
  delete stream;
  return EXAPATCH_SUCCESS;
}

}  // extern "C"
