#include "Launcher/Transport/Http/SystemProxy.h"

#include <vector>

#include "Launcher/Log/Log.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  while (start <= text.size()) {
    const size_t end = text.find_first_of(separators, start);
    const std::string_view part = text.substr(start, end == std::string_view::npos ? text.npos : end - start);
    if (!part.empty()) parts.push_back(part);
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

// `text` matched against `pattern` whose '*' stands for any run of bytes,
// ASCII case ignored. Iterative, so no entry can make it recurse deeply.
bool globMatches(std::string_view pattern, std::string_view text) {
  size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && lower(pattern[p]) == lower(text[t])) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

std::string_view afterScheme(std::string_view text) {
  const size_t scheme = text.find("://");
  return scheme == std::string_view::npos ? text : text.substr(scheme + 3);
}

// "host:port" or "[v6]:port" without the port.
std::string_view withoutPort(std::string_view hostPort) {
  if (!hostPort.empty() && hostPort.front() == '[') {
    const size_t close = hostPort.find(']');
    return close == std::string_view::npos ? hostPort.substr(1) : hostPort.substr(1, close - 1);
  }
  const size_t colon = hostPort.rfind(':');
  // More than one colon without brackets is a bare IPv6 address.
  if (colon == std::string_view::npos || hostPort.find(':') != colon) return hostPort;
  return hostPort.substr(0, colon);
}

}  // namespace

void logProxyLogin(const char* url) {
  Log("the proxy asks for a login (407 to the tunnel), which the launcher does not have : %s", url);
}

std::string proxyForScheme(std::string_view list, std::string_view scheme) {
  std::string_view forScheme, forAll;
  for (std::string_view entry : split(list, "; \t\r\n")) {
    const size_t equals = entry.find('=');
    if (equals == std::string_view::npos) {
      if (forAll.empty()) forAll = entry;
    } else if (forScheme.empty() && _Util::equalsIgnoreCase(entry.substr(0, equals), scheme)) {
      forScheme = entry.substr(equals + 1);
    }
  }
  const std::string_view chosen = !forScheme.empty() ? forScheme : forAll;
  if (chosen.empty()) return {};
  return chosen.find("://") == std::string_view::npos ? "http://" + std::string(chosen) : std::string(chosen);
}

bool bypassesProxy(std::string_view host, std::string_view bypassList) {
  if (host.empty()) return false;
  for (std::string_view entry : split(bypassList, ";, \t\r\n")) {
    if (_Util::equalsIgnoreCase(entry, "<local>")) {
      if (host.find('.') == std::string_view::npos && host.find(':') == std::string_view::npos) return true;
      continue;
    }
    if (globMatches(withoutPort(afterScheme(entry)), host)) return true;
  }
  return false;
}

std::string urlHost(std::string_view url) {
  std::string_view rest = afterScheme(url);
  rest = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = rest.rfind('@');
  if (at != std::string_view::npos) rest = rest.substr(at + 1);
  return std::string(withoutPort(rest));
}

std::string withoutCredentials(std::string_view proxyUrl) {
  const size_t scheme = proxyUrl.find("://");
  const size_t hostStart = scheme == std::string_view::npos ? 0 : scheme + 3;
  const size_t hostEnd = proxyUrl.find_first_of("/?#", hostStart);
  const size_t at = proxyUrl.substr(0, hostEnd).rfind('@');
  if (at == std::string_view::npos || at < hostStart) return std::string(proxyUrl);
  return std::string(proxyUrl.substr(0, hostStart)) + std::string(proxyUrl.substr(at + 1));
}

}  // namespace Launcher
