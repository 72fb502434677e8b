#include "Launcher/Transport/Http/ConnectionShare.h"

namespace Launcher {

ConnectionShare::ConnectionShare() : share_(curl_share_init()) {
  if (share_ == nullptr) return;
  const bool ready = curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, &ConnectionShare::lock) == CURLSHE_OK &&
                     curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, &ConnectionShare::unlock) == CURLSHE_OK &&
                     curl_share_setopt(share_, CURLSHOPT_USERDATA, this) == CURLSHE_OK &&
                     curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT) == CURLSHE_OK &&
                     curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION) == CURLSHE_OK &&
                     curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS) == CURLSHE_OK;
  if (ready) return;
  curl_share_cleanup(share_);
  share_ = nullptr;
}

ConnectionShare::~ConnectionShare() {
  if (share_ != nullptr) curl_share_cleanup(share_);
}

void ConnectionShare::join(CURL* handle) const {
  if (share_ != nullptr && handle != nullptr) curl_easy_setopt(handle, CURLOPT_SHARE, share_);
}

void ConnectionShare::lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
  static_cast<ConnectionShare*>(self)->locks_[data].lock();
}

void ConnectionShare::unlock(CURL*, curl_lock_data data, void* self) {
  static_cast<ConnectionShare*>(self)->locks_[data].unlock();
}

}  // namespace Launcher
