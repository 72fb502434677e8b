// A fixed set of worker threads that run posted tasks, the largest first.
// Patch creation and launcher-publish's zipping share it: the work is cut
// into tasks, and whoever posts them takes the results in an order of its
// own, so the output never depends on the number of threads or on which
// task ended first. Starting the largest tasks first keeps one large file
// from running alone at the end.
//
// Thread-safe: any thread may post, a task included. A posted task must not
// throw (submit() carries exceptions to the future). The destructor lets the
// queued tasks run, then joins the threads.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <type_traits>
#include <vector>

namespace expapply {

class TaskPool {
 public:
  // `threads` 0 means one per core of the machine.
  explicit TaskPool(unsigned threads);
  ~TaskPool();
  TaskPool(const TaskPool&) = delete;
  TaskPool& operator=(const TaskPool&) = delete;

  unsigned threads() const { return static_cast<unsigned>(workers_.size()); }

  // `size` is how much work the task is (bytes it reads, say); among the
  // waiting tasks the largest starts first, equal ones in posting order.
  void post(std::function<void()> task, uint64_t size = 0);

  // Posts `work`; its result, or its exception, arrives through the future.
  template <class Work>
  std::future<std::invoke_result_t<Work>> submit(Work work, uint64_t size = 0) {
    auto task = std::make_shared<std::packaged_task<std::invoke_result_t<Work>()>>(std::move(work));
    std::future<std::invoke_result_t<Work>> result = task->get_future();
    post([task] { (*task)(); }, size);
    return result;
  }

  // The machine's cores, at least one.
  static unsigned machineCores();

 private:
  struct Queued {
    uint64_t size;
    uint64_t order;
    std::function<void()> task;
    bool operator<(const Queued& other) const {
      return size != other.size ? size < other.size : order > other.order;
    }
  };

  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::vector<Queued> queue_;  // a heap, the next task on top
  uint64_t posted_ = 0;
  bool stopping_ = false;
  std::vector<std::thread> workers_;
};

}  // namespace expapply
