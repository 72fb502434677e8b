// The proxy a transfer goes through, as the system's settings name it for
// the transfer's URL. On Windows these are the current user's Internet
// Settings as WinHTTP reads them: a fixed proxy with its bypass list, an
// auto-config script, auto-detection. On POSIX libcurl reads https_proxy,
// HTTPS_PROXY, all_proxy and no_proxy itself, which is what those systems
// have; the launcher only says in its log which proxy that is.
//
// Whatever the proxy, the request stays the same: https to the host with the
// host's certificate verified (a CONNECT tunnel), the same user agent, the
// same host loop. A proxy URL reaches the log without its user name and
// password.
//
// Thread-safety: every function may be called from any thread; what the
// system says is read once per process and per host and kept.
#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

namespace Launcher {

// Sets the proxy options of `handle` for a transfer of `url`.
void useSystemProxy(CURL* handle, const std::string& url);

// Logs that a proxy refused the tunnel to `url` with a 407: it wants a login
// the launcher does not have.
void logProxyLogin(const char* url);

// The parts below read the system's texts; they are the same everywhere.

// The proxy URL a WinHTTP proxy list ("host:port", "https=host:port;http=...",
// entries apart by ';' or blanks) names for URLs of `scheme`: the entry for
// that scheme, else the first entry for every scheme; "http://" is put in
// front of an entry without a scheme of its own. Empty when it names none.
std::string proxyForScheme(std::string_view list, std::string_view scheme);

// Whether `host` is in a WinHTTP bypass list: entries apart by ';', ',' or
// blanks, '*' standing for any text, "<local>" for every name without a dot;
// a scheme or port written in an entry is not compared. Case is ignored.
bool bypassesProxy(std::string_view host, std::string_view bypassList);

// The host of a URL, without user, port or brackets; empty when none.
std::string urlHost(std::string_view url);

// The proxy URL without any user name and password, for the log.
std::string withoutCredentials(std::string_view proxyUrl);

}  // namespace Launcher
