#include "Launcher/Transport/Http/CURLWrapper.h"

#include <mutex>
#include <optional>
#include <thread>

#include "Launcher/Transport/Http/StalledHosts.h"
#include "Launcher/Transport/Http/SystemProxy.h"
#include "Launcher/Transport/Http/TransferSettings.h"
#include "Launcher/Transport/Http/TrustStore.h"
#include "Util/Environment.h"
#include "Util/Text.h"

namespace {

constexpr long kConnectTimeoutSeconds = 30;

// curl_easy_init would initialise the library itself, but that is only safe
// when no other thread does the same at that moment.
void initialiseLibraryOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The CA bundle chosen from outside, so that tests, the demo and a publisher
// with a private CA can use their own.
std::optional<std::string> caBundleFromEnvironment() {
  for (const auto* name : {NSTR("CURL_CA_BUNDLE"), NSTR("SSL_CERT_FILE")}) {
    if (auto value = _Util::getEnv(name); value && !value->empty()) return _Util::toUtf8(*value);
  }
  return std::nullopt;
}

bool isSuccessStatus(long status) { return status >= 200 && status <= 299; }

// Leaves the processor to the window and the other loaders now and then. A
// yield after every chunk (16 KiB) would offer a busy processor to other
// programs some 65000 times per GiB of a fast download.
constexpr size_t kYieldEveryBytes = size_t{1} << 20;

void yieldNowAndThen(size_t delivered) {
  thread_local size_t sinceYield = 0;
  sinceYield += delivered;
  if (sinceYield < kYieldEveryBytes) return;
  sinceYield = 0;
  std::this_thread::yield();
}

}  // namespace

CURLWrapper::CURLWrapper(Pool* pool) : CURLWrapper(pool, DeferEnroll{}) { enroll(); }

CURLWrapper::CURLWrapper(Pool* pool, DeferEnroll) : CCancelObj(pool) {
  initialiseLibraryOnce();
  handle_ = curl_easy_init();
  setupResult_ = handle_ == nullptr ? CURLE_FAILED_INIT : applyDefaults();
}

CURLWrapper::~CURLWrapper() {
  unregister();
  if (handle_ != nullptr) curl_easy_cleanup(handle_);
  curl_slist_free_all(headers_);
}

CURLcode CURLWrapper::applyDefaults() {
  const std::optional<std::string> caBundle = caBundleFromEnvironment();
  const Launcher::TransferSettings settings = Launcher::transferSettings();
  lowSpeedBytes_ = settings.lowSpeedBytes;
  const CURLcode results[] = {
      curl_easy_setopt(handle_, CURLOPT_FOLLOWLOCATION, 1L),
      curl_easy_setopt(handle_, CURLOPT_MAXREDIRS, kMaxRedirects),
      curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYPEER, 1L),
      curl_easy_setopt(handle_, CURLOPT_SSL_VERIFYHOST, 2L),
      // Everything the launcher fetches travels over TLS; a redirect may not
      // step down to plain http either.
      curl_easy_setopt(handle_, CURLOPT_PROTOCOLS_STR, "https"),
      curl_easy_setopt(handle_, CURLOPT_REDIR_PROTOCOLS_STR, "https"),
      caBundle ? curl_easy_setopt(handle_, CURLOPT_CAINFO, caBundle->c_str()) : Launcher::useSystemTrustStore(handle_),
      curl_easy_setopt(handle_, CURLOPT_FILETIME, 1L),
      curl_easy_setopt(handle_, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutSeconds),
      // A host that keeps the connection open but sends (almost) nothing is
      // given up, so that the next host gets its turn.
      curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_LIMIT, settings.lowSpeedBytes),
      curl_easy_setopt(handle_, CURLOPT_LOW_SPEED_TIME, settings.lowSpeedSeconds),
      // Transfers run on worker threads; signals are the process's business.
      curl_easy_setopt(handle_, CURLOPT_NOSIGNAL, 1L),
      // Without a sink a body is refused rather than written to stdout.
      curl_easy_setopt(handle_, CURLOPT_WRITEFUNCTION, &CURLWrapper::onWrite),
      curl_easy_setopt(handle_, CURLOPT_WRITEDATA, this),
      // The transfer-info callback runs at least about once a second even when
      // no data flows; it is where a cancel reaches the transfer's thread.
      curl_easy_setopt(handle_, CURLOPT_XFERINFOFUNCTION, &CURLWrapper::onTransferInfo),
      curl_easy_setopt(handle_, CURLOPT_XFERINFODATA, this),
      curl_easy_setopt(handle_, CURLOPT_NOPROGRESS, 0L),
  };
  for (CURLcode result : results)
    if (result != CURLE_OK) return result;
  return CURLE_OK;
}

void CURLWrapper::cancel() {
  cancelAsked_.store(true, std::memory_order_release);
  markCancelled();
}

void CURLWrapper::beforePerform() {}

bool CURLWrapper::acceptFirstChunk() { return true; }

void CURLWrapper::afterPerform(CURLcode) {}

void CURLWrapper::onWaiting(bool) {}

bool CURLWrapper::isSuccess(CURLcode code) { return code == CURLE_OK && isSuccessStatus(status()); }

void CURLWrapper::setSink(Sink sink) {
  sink_ = std::move(sink);
  curl_easy_setopt(handle_, CURLOPT_NOBODY, 0L);
}

void CURLWrapper::setStringSink(std::string& out) {
  out.clear();
  setSink([&out](const char* data, int size) {
    if (static_cast<size_t>(size) > kMaxTextAnswerBytes - out.size()) return false;
    out.append(data, static_cast<size_t>(size));
    return true;
  });
}

void CURLWrapper::addHeader(const std::string& line) {
  headers_ = curl_slist_append(headers_, line.c_str());
  curl_easy_setopt(handle_, CURLOPT_HTTPHEADER, headers_);
}

void CURLWrapper::setUrl(const std::string& url) {
  url_ = url;
  curl_easy_setopt(handle_, CURLOPT_URL, url_.c_str());
}

CURLcode CURLWrapper::perform() {
  CURLcode code = begin();
  if (code == CURLE_OK) code = curl_easy_perform(handle_);
  end(code);
  return code;
}

CURLcode CURLWrapper::begin() {
  status_ = -1;
  statusChecked_ = false;
  windowBytes_ = 0;
  windowStart_ = std::chrono::steady_clock::now();
  beforePerform();
  if (setupResult_ == CURLE_OK && !url_.empty()) Launcher::useSystemProxy(handle_, url_);
  return setupResult_;
}

void CURLWrapper::end(CURLcode code) {
  if (code == CURLE_OPERATION_TIMEDOUT && !url_.empty()) Launcher::noteStalledHost(url_);
  if (waiting_) {
    waiting_ = false;
    onWaiting(false);
  }
  afterPerform(code);
}

long CURLWrapper::status() {
  if (status_ == -1) {
    long value = 0;
    curl_easy_getinfo(handle_, CURLINFO_RESPONSE_CODE, &value);
    status_ = value;
  }
  return status_;
}

curl_off_t CURLWrapper::contentLength() {
  curl_off_t length = -1;
  curl_easy_getinfo(handle_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  return length;
}

std::string CURLWrapper::header(const char* name) {
  curl_header* found = nullptr;
  if (handle_ == nullptr || curl_easy_header(handle_, name, 0, CURLH_HEADER, -1, &found) != CURLHE_OK ||
      found == nullptr || found->value == nullptr)
    return {};
  return found->value;
}

bool CURLWrapper::proxyWantsLogin() {
  long code = 0;
  curl_easy_getinfo(handle_, CURLINFO_HTTP_CONNECTCODE, &code);
  return code == 407;
}

curl_off_t CURLWrapper::fileTime() {
  curl_off_t time = -1;
  curl_easy_getinfo(handle_, CURLINFO_FILETIME_T, &time);
  return time;
}

size_t CURLWrapper::onWrite(char* data, size_t size, size_t count, void* self) {
  if (self == nullptr) return 0;
  return static_cast<CURLWrapper*>(self)->write(data, size * count);
}

int CURLWrapper::onTransferInfo(void* self, curl_off_t, curl_off_t received, curl_off_t, curl_off_t sent) {
  auto* request = static_cast<CURLWrapper*>(self);
  request->noteProgress(received + sent);
  return request->cancelled() ? 1 : 0;
}

void CURLWrapper::noteProgress(curl_off_t bytes) {
  const curl_off_t enough = static_cast<curl_off_t>(lowSpeedBytes_) * kWaitingWindowSeconds;
  const auto now = std::chrono::steady_clock::now();
  bool waiting = waiting_;
  if (now - windowStart_ >= std::chrono::seconds(kWaitingWindowSeconds)) {
    waiting = bytes - windowBytes_ < enough;
    windowStart_ = now;
    windowBytes_ = bytes;
  } else if (waiting_ && bytes - windowBytes_ >= enough) {
    // Bytes flow again: no need to wait for the window's end to say so.
    waiting = false;
  }
  if (waiting == waiting_) return;
  waiting_ = waiting;
  onWaiting(waiting);
}

size_t CURLWrapper::write(const char* data, size_t size) {
  if (cancelled()) return 0;
  if (!statusChecked_) {
    // An error page or an answer the caller refuses never reaches the sink.
    if (!isSuccessStatus(status()) || !acceptFirstChunk()) return abortTransfer();
    statusChecked_ = true;
  }
  if (sink_) {
    if (data == nullptr || size == 0) return size;
    if (sink_(data, static_cast<int>(size))) {
      yieldNowAndThen(size);
      return size;
    }
  }
  return abortTransfer();
}

size_t CURLWrapper::abortTransfer() {
  markCancelled();
  return 0;
}
