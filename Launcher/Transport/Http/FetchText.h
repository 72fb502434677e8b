// Fetches a small text document (server list, routes, manifest) in one
// request and hands it to a completion handler.
//
// Thread-safety: any thread; the request registers in the current driver's
// cancel pool, so the driver's cancelAll ends it.
#pragma once

#include <functional>
#include <string>

#include "Launcher/Base/ResultCode.h"

namespace Launcher {

// Takes the body and the URL, both NUL-terminated.
using TextHandler = std::function<RESULT_CODE(const char* body, const char* url)>;

// The handler's result for a non-empty 2xx body of at most
// kMaxTextAnswerBytes (CURLWrapper.h) fetched within `seconds` (and faster
// than the low-speed limit of TransferSettings); USERCANCELED, logged, when
// the request was cancelled (the pool's cancelAll); PROXY_AUTH_REQUIRED when
// a proxy wants a login; FAIL_TO_DOWNLOAD_CONFIG, logged, for anything else.
RESULT_CODE fetchText(const std::string& url, long seconds, const TextHandler& handler);

}  // namespace Launcher
