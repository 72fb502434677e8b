// One-way cancel tokens and the pool that can cancel all of them at once.
//
// A CCancelObj is registered with its pool while it lives; Pool::cancelAll
// marks every registered object cancelled and calls its cancel(). The pool's
// mutex is held while cancel() runs, so cancel() must not block. The class
// that implements cancel() calls enroll() at the end of its constructor and
// unregister() first thing in its destructor, so cancelAll never reaches an
// object that is half built or half destroyed.
//
// Thread-safety: a pool is used across threads: add, remove and cancelAll
// may run at once from any thread, under the pool's mutex. An object's
// cancelled flag is atomic; the rest of an object belongs to the thread that
// made it.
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
  explicit CCancelObj(Pool* pool) : pool_(pool) {}
  virtual ~CCancelObj();
  virtual void cancel() = 0;

  CCancelObj(const CCancelObj&) = delete;
  CCancelObj& operator=(const CCancelObj&) = delete;

  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  void markCancelled() { cancelled_.store(true, std::memory_order_release); }

 protected:
  // Joins the pool given at construction.
  void enroll();
  // Leaves the pool; safe to call more than once.
  void unregister();

 private:
  Pool* pool_;
  std::atomic<bool> cancelled_{false};
};

class CCancelObj::Pool : public TInstancePool<CCancelObj> {
 public:
  // Marks every registered object cancelled and cancels it.
  virtual void cancelAll();

 protected:
  ~Pool() = default;
};

}  // namespace _Util
