// Connections, TLS sessions and host names kept for the transfers of one
// task that asks the same host many times (the ranges of an update by what
// changed): each request then goes out on an open connection instead of
// paying a connect and a TLS handshake of its own. A transfer joins with
// CURLOPT_SHARE; the connections close when the share goes.
//
// Thread-safety: the transfers that use one share run one after the other
// (the host names and TLS sessions are locked, but libcurl does not guard a
// shared connection against transfers on several threads at once); the
// share must outlive every handle that joined it.
#pragma once

#include <curl/curl.h>

#include <mutex>

namespace Launcher {

class ConnectionShare {
 public:
  ConnectionShare();
  ~ConnectionShare();
  ConnectionShare(const ConnectionShare&) = delete;
  ConnectionShare& operator=(const ConnectionShare&) = delete;

  // Makes the transfer of `handle` use the share; without one (libcurl
  // could not make it) the transfer keeps its own connection.
  void join(CURL* handle) const;

 private:
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self);
  static void unlock(CURL*, curl_lock_data data, void* self);

  CURLSH* share_;
  std::mutex locks_[CURL_LOCK_DATA_LAST];
};

}  // namespace Launcher
