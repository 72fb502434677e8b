// One HTTPS transfer through a libcurl easy handle, cancellable through the
// driver's pool.
//
// Every handle verifies the peer and its host name against the CA bundle named
// by "CURL_CA_BUNDLE", else "SSL_CERT_FILE", else the system's trust store
// (libcurl's default bundle on POSIX, the certificate store on Windows), and speaks
// https only, for the first request and for every redirect it follows. The
// body reaches the sink only when the status is 2xx and acceptFirstChunk
// agrees; otherwise the transfer aborts at the first body chunk.
//
// No transfer waits for ever: one that receives less than the low-speed
// limit of TransferSettings for its time ends with CURLE_OPERATION_TIMEDOUT,
// which the callers count as a failed attempt of that host. A transfer goes
// through the proxy the system names for its URL (SystemProxy.h).
//
// A transfer also aborts itself (an error status, a refused answer, a sink
// that wants no more); cancelAsked() tells a cancel from outside apart from
// those, so that a caller reports only the former as cancelled.
//
// Thread-safety: an object is created, performed and destroyed on one thread.
// cancel() (and the pool's cancelAll) may be called from any thread: it only
// raises the cancelled flags, which the transfer's own thread checks in its
// write and transfer-info callbacks, so a stalled transfer ends within about
// one second.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>

#include "Util/CancelObj.h"

// The longest text answer a string sink takes in. Server lists, manifests,
// routes and telemetry answers are a few KiB; an answer past this is refused
// rather than held in memory.
inline constexpr size_t kMaxTextAnswerBytes = size_t{4} << 20;

// Redirects followed per transfer; a loop ends as a failed transfer.
inline constexpr long kMaxRedirects = 10;

// A transfer counts as waiting (the splash shows its busy dots) while it
// receives less than its low-speed limit over windows of this length: it is
// on its way to giving the host up.
inline constexpr int kWaitingWindowSeconds = 2;

class CURLWrapper : public _Util::CCancelObj {
 public:
  // Takes one chunk of the body; false aborts the transfer.
  using Sink = std::function<bool(const char* data, int size)>;

  // A null pool makes a request that cancelAll does not reach.
  explicit CURLWrapper(Pool* pool);

  // Virtual operations, in slot order.
  ~CURLWrapper() override;
  void cancel() override;
  virtual void beforePerform();
  // Asked once, at the first body chunk of a 2xx answer.
  virtual bool acceptFirstChunk();
  virtual void afterPerform(CURLcode code);
  // A completed transfer with a 2xx status.
  virtual bool isSuccess(CURLcode code);

  // Installs the sink and asks for the body.
  void setSink(Sink sink);
  // Clears `out` and appends every chunk of the body to it; a body longer
  // than kMaxTextAnswerBytes aborts the transfer.
  void setStringSink(std::string& out);
  // Appends a request header such as "If-Modified-Since: ...".
  void addHeader(const std::string& line);

  // The URL to fetch; also what the proxy is chosen for.
  void setUrl(const std::string& url);

  // Runs the transfer to its end on the calling thread.
  CURLcode perform();
  // The two halves of perform() around curl_easy_perform, for a transfer
  // that a TransferGroup runs beside others: begin() readies the handle
  // (a code other than CURLE_OK: it must not run), end() takes its result.
  CURLcode begin();
  void end(CURLcode code);

  // The HTTP status of the last transfer, 0 when no answer came.
  long status();
  // The announced body length of the last answer, -1 when unknown.
  curl_off_t contentLength();
  // The value of the last answer's header `name` (any case), empty when it
  // has none.
  std::string header(const char* name);
  // The answer's Last-Modified time in seconds since 1970, -1 when unknown.
  curl_off_t fileTime();
  // Whether the last transfer was refused by a proxy that wants a login: a
  // 407 to the CONNECT.
  bool proxyWantsLogin();
  // Whether cancel() was called (by the pool's cancelAll or the owner), as
  // opposed to an abort the transfer chose itself.
  bool cancelAsked() const { return cancelAsked_.load(std::memory_order_acquire); }

  // For options and queries of the caller's own (URL, time-out, resume offset).
  // Null when libcurl could not make a handle; perform then fails.
  CURL* handle() const { return handle_; }

 protected:
  // For subclasses, which enroll at the end of their own constructor: an
  // object joins the pool only once its vtable is final, or cancelAll would
  // read it while the derived constructor still writes it.
  struct DeferEnroll {};
  CURLWrapper(Pool* pool, DeferEnroll);

  // Told on the transfer's thread when the transfer starts waiting (see
  // kWaitingWindowSeconds), and again once bytes flow or the transfer ends.
  virtual void onWaiting(bool waiting);

 private:
  static size_t onWrite(char* data, size_t size, size_t count, void* self);
  static int onTransferInfo(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  CURLcode applyDefaults();
  size_t write(const char* data, size_t size);
  // Ends the transfer at its next callback without counting as a cancel.
  size_t abortTransfer();
  void noteProgress(curl_off_t bytes);

  Sink sink_;
  curl_slist* headers_ = nullptr;
  CURL* handle_ = nullptr;
  std::string url_;
  long status_ = -1;
  bool statusChecked_ = false;
  // The low-speed limit and the bytes moved when the current window began.
  long lowSpeedBytes_ = 0;
  curl_off_t windowBytes_ = 0;
  std::chrono::steady_clock::time_point windowStart_;
  bool waiting_ = false;
  // A defaults failure makes the handle unsafe to use; perform reports it.
  CURLcode setupResult_ = CURLE_OK;
  std::atomic<bool> cancelAsked_{false};
};
