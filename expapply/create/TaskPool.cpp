/*
 * Workers sleep on one condition variable and share a heap under one mutex. Posting adds to the
 * heap; a worker takes the top task and runs it with the mutex released, so a task can itself
 * post.
 */
#include "expapply/create/TaskPool.h"

#include <algorithm>

namespace expapply {

TaskPool::TaskPool(unsigned threads) {
  const unsigned count = threads == 0 ? machineCores() : threads;
  workers_.reserve(count);
  for (unsigned i = 0; i < count; ++i) workers_.emplace_back([this] { run(); });
}

TaskPool::~TaskPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  for (std::thread& worker : workers_) worker.join();
}

void TaskPool::post(std::function<void()> task, uint64_t size) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The running number breaks ties: sizes 5, 9, 5 posted in that order start as 9, first 5,
    // second 5.
    queue_.push_back({size, posted_++, std::move(task)});
    std::push_heap(queue_.begin(), queue_.end());
  }
  wake_.notify_one();
}

unsigned TaskPool::machineCores() {
  const unsigned cores = std::thread::hardware_concurrency();
  return cores == 0 ? 1 : cores;
}

void TaskPool::run() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // Testing the queue rather than stopping_ makes workers drain it before they leave.
      if (queue_.empty()) return;
      std::pop_heap(queue_.begin(), queue_.end());
      task = std::move(queue_.back().task);
      queue_.pop_back();
    }
    task();
  }
}

}  // namespace expapply
