#include "expapply/create/PayloadChoice.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "expapply/FileIO.h"
#include "expapply/create/Compress.h"
#include "expapply/expapply.h"

namespace expapply {

namespace {

// The level of the cheap round.
constexpr int kProbeLevel = 3;
// Against a base, zstd's btopt parser (level 16) finds what the btultra
// levels above it find, in a third of their time, and in far less on
// binaries of few distinct byte values (bench/publish.sh).
constexpr int kThoroughRefLevel = 16;
// A thorough encoding runs only while its probe is within this factor of the
// best payload so far: a higher level never shrinks a file by that much.
constexpr uint64_t kFullReach = 4;
constexpr uint64_t kRefReach = 2;

// The candidates in the order that breaks ties between equal sizes, so that
// the choice never depends on which encoding ended first.
enum class Candidate { kFullProbe, kRefProbe, kDelta, kFull, kRef };

using Encodings = std::vector<std::pair<Candidate, int>>;  // with their levels

Method methodOf(Candidate candidate) {
  switch (candidate) {
    case Candidate::kFullProbe:
    case Candidate::kFull:
      return Method::kFull;
    case Candidate::kRefProbe:
    case Candidate::kRef:
      return Method::kZstdRef;
    case Candidate::kDelta:
      return Method::kDelta;
  }
  return Method::kNone;
}

std::string_view bytesOf(const MappedFile& file) {
  return {reinterpret_cast<const char*>(file.data()), static_cast<size_t>(file.size())};
}

class Choice : public std::enable_shared_from_this<Choice> {
 public:
  Choice(const PayloadInput& input, const PayloadSettings& settings, TaskPool& pool, std::function<void()> onDone)
      : input_(input),
        settings_(settings),
        pool_(pool),
        onDone_(std::move(onDone)),
        // An empty file needs nothing from a base.
        withBase_(!input.base.empty() && input.targetSize > 0) {}

  std::future<Payload> start() {
    std::future<Payload> result = promise_.get_future();
    run(firstRound());
    return result;
  }

 private:
  Encodings firstRound() {
    const Method forced = withBase_ ? settings_.method : Method::kNone;
    if (forced == Method::kFull || forced == Method::kZstdRef || forced == Method::kDelta) {
      const Candidate only = forced == Method::kFull      ? Candidate::kFull
                             : forced == Method::kZstdRef ? Candidate::kRef
                                                          : Candidate::kDelta;
      return {{only, settings_.level}};
    }
    thorough_ = settings_.level > kProbeLevel;
    const int probe = std::min(settings_.level, kProbeLevel);
    Encodings first{{Candidate::kFullProbe, probe}};
    if (withBase_) {
      first.emplace_back(Candidate::kRefProbe, probe);
      if (input_.baseSize <= settings_.suffixArrayLimit) first.emplace_back(Candidate::kDelta, settings_.level);
    }
    return first;
  }

  // The thorough encodings that can still beat the best payload.
  Encodings thoroughRound() const {
    Encodings next;
    const uint64_t best = best_->size();
    const bool compressible = fullProbe_ < input_.targetSize;
    if (compressible && fullProbe_ / kFullReach < best) next.emplace_back(Candidate::kFull, settings_.level);
    const int refLevel = std::min(settings_.level, kThoroughRefLevel);
    if (withBase_ && refLevel > kProbeLevel && refProbe_ / kRefReach < best)
      next.emplace_back(Candidate::kRef, refLevel);
    return next;
  }

  // Posts the encodings; `pending_` counts them all before the first can end.
  void run(const Encodings& encodings) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pending_ = encodings.size();
    }
    const uint64_t work = input_.targetSize + (withBase_ ? input_.baseSize : 0);
    for (const auto& [candidate, level] : encodings) {
      pool_.post([self = shared_from_this(), candidate = candidate, level = level] { self->encode(candidate, level); },
                 work);
    }
  }

  // Maps the files for the first encoding that starts; false when they
  // cannot be read as listed.
  bool mapped() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!mapTried_) {
      mapTried_ = true;
      if (target_.open(input_.target) != EXAPATCH_SUCCESS) {
        readError_ = "cannot read " + input_.target.string();
      } else if (withBase_ && base_.open(input_.base) != EXAPATCH_SUCCESS) {
        readError_ = "cannot read " + input_.base.string();
      } else if (target_.size() != input_.targetSize) {
        readError_ = input_.target.string() + " changed while the patch was made";
      } else if (withBase_ && base_.size() != input_.baseSize) {
        readError_ = input_.base.string() + " changed while the patch was made";
      }
    }
    return readError_.empty();
  }

  void encode(Candidate candidate, int level) {
    std::optional<std::string> bytes;
    bool outOfMemory = false;
    const bool cancelled = settings_.cancel != nullptr && settings_.cancel->load();
    if (!cancelled && mapped()) {
      try {
        switch (methodOf(candidate)) {
          case Method::kFull:
            bytes = compressStream(bytesOf(target_), level);
            break;
          case Method::kZstdRef:
            bytes = compressWithPrefix(bytesOf(base_), bytesOf(target_), level);
            break;
          default:
            bytes = encodeDelta(bytesOf(base_), bytesOf(target_), level);
            break;
        }
      } catch (const std::bad_alloc&) {
        outOfMemory = true;
      }
    }
    finished(candidate, std::move(bytes), outOfMemory);
  }

  void finished(Candidate candidate, std::optional<std::string> bytes, bool outOfMemory) {
    Encodings next;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      outOfMemory_ = outOfMemory_ || outOfMemory;
      if (bytes) {
        if (candidate == Candidate::kFullProbe) fullProbe_ = bytes->size();
        if (candidate == Candidate::kRefProbe) refProbe_ = bytes->size();
        const bool smaller = !best_ || bytes->size() < best_->size() ||
                             (bytes->size() == best_->size() && candidate < bestCandidate_);
        if (smaller) {
          best_ = std::move(bytes);
          bestCandidate_ = candidate;
        }
      }
      if (--pending_ > 0) return;
      if (thorough_ && best_ && !outOfMemory_) next = thoroughRound();
      thorough_ = false;
    }
    if (next.empty()) {
      deliver();
    } else {
      run(next);
    }
  }

  void deliver() {
    Payload payload;
    if (outOfMemory_) {
      payload.error = "out of memory";
    } else if (!readError_.empty()) {
      payload.error = readError_;
    } else if (!best_) {
      payload.error = "cannot compress " + input_.target.string();
    } else {
      payload.method = methodOf(bestCandidate_);
      payload.bytes = std::move(*best_);
    }
    // Before the value: whoever waits for it may be gone right after.
    if (onDone_) onDone_();
    promise_.set_value(std::move(payload));
  }

  const PayloadInput input_;
  const PayloadSettings settings_;
  TaskPool& pool_;
  const std::function<void()> onDone_;
  const bool withBase_;
  std::promise<Payload> promise_;

  std::mutex mutex_;  // guards what follows; the mappings, once made, are only read
  bool mapTried_ = false;
  std::string readError_;
  MappedFile target_, base_;
  size_t pending_ = 0;
  bool thorough_ = false;  // a thorough round is still to be decided
  bool outOfMemory_ = false;
  uint64_t fullProbe_ = std::numeric_limits<uint64_t>::max();
  uint64_t refProbe_ = std::numeric_limits<uint64_t>::max();
  std::optional<std::string> best_;
  Candidate bestCandidate_ = Candidate::kFullProbe;
};

}  // namespace

std::future<Payload> choosePayload(const PayloadInput& input, const PayloadSettings& settings, TaskPool& pool,
                                   std::function<void()> onDone) {
  return std::make_shared<Choice>(input, settings, pool, std::move(onDone))->start();
}

}  // namespace expapply
