// One-way cancel tokens and the pool that can cancel all of them at once.
//
// A CCancelObj registers with its pool for its whole life; Pool::cancelAll
// marks every registered object cancelled and calls cancel() on those that
// are armed. The pool's mutex is held while cancel() runs, so cancel() must
// not block. The base constructor registers before the derived parts exist,
// so a subclass calls armCancel() once it is complete (last in the most-derived
// constructor, or before the work that cancel() ends), and calls unregister()
// first thing in its destructor so that cancelAll never reaches a
// half-destroyed object.
#pragma once

#include <atomic>
#include <mutex>
#include <unordered_set>

namespace _Util {

// A set of live objects of type T guarded by one mutex.
template <typename T>
class TInstancePool {
 public:
  void add(T* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    instances_.insert(object);
  }
  void remove(T* object) {
    std::lock_guard<std::mutex> lock(mutex_);
    instances_.erase(object);
  }

 protected:
  TInstancePool() = default;
  ~TInstancePool() = default;

  std::mutex mutex_;
  std::unordered_set<T*> instances_;
};

class CCancelObj {
 public:
  class Pool;

  // A null pool makes an object that nobody can cancel from outside.
  explicit CCancelObj(Pool* pool);
  virtual ~CCancelObj();
  virtual void cancel() = 0;

  CCancelObj(const CCancelObj&) = delete;
  CCancelObj& operator=(const CCancelObj&) = delete;

  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void markCancelled() { cancelled_.store(true, std::memory_order_release); }

 protected:
  // Lets cancelAll call cancel() from now on.
  void armCancel() { armed_.store(true, std::memory_order_release); }
  // Leaves the pool; safe to call more than once.
  void unregister();

 private:
  Pool* pool_;
  std::atomic<bool> cancelled_{false};
  std::atomic<bool> armed_{false};
};

class CCancelObj::Pool : public TInstancePool<CCancelObj> {
 public:
  // Marks every registered object cancelled and cancels the armed ones.
  virtual void cancelAll();

 protected:
  ~Pool() = default;
};

}  // namespace _Util
