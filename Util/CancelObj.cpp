/*
 * Enrols cancel tokens in their pool and cancels them under its mutex, which makes unregister wait
 * for a running cancelAll.
 */
#include "Util/CancelObj.h"

namespace _Util {

CCancelObj::CCancelObj(Pool* pool) : pool_(pool) {
  if (pool_ != nullptr) pool_->add(this);
}

CCancelObj::~CCancelObj() { unregister(); }

void CCancelObj::unregister() {
  if (pool_ != nullptr) {
    pool_->remove(this);
    pool_ = nullptr;
  }
}

void CCancelObj::Pool::cancelAll() {
  std::lock_guard<std::mutex> lock(mutex_);
  for (CCancelObj* object : instances_) {
    object->markCancelled();
    // An object not yet armed keeps the mark but gets no cancel() call.
    if (object->armed_.load(std::memory_order_acquire)) object->cancel();
  }
}

}  // namespace _Util
