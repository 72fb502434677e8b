#include <windows.h>
#include <winhttp.h>

#include <map>
#include <mutex>
#include <optional>

#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Http/SystemProxy.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

constexpr const wchar_t* kInternetSettingsKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// The current user's proxy settings.
struct Settings {
  bool autoDetect = false;
  std::wstring autoConfigUrl;
  std::wstring proxy;  // only when the fixed proxy is switched on
  std::wstring bypass;
};

enum class Route {
  kUnset,   // the system names no proxy: libcurl's own choice (HTTPS_PROXY)
  kDirect,  // the system's settings send this host past the proxy
  kProxy,
};

struct Decision {
  Route route = Route::kUnset;
  std::string proxy;
};

std::wstring takeGlobal(LPWSTR text) {
  if (text == nullptr) return {};
  std::wstring out = text;
  ::GlobalFree(text);
  return out;
}

std::wstring stringValue(HKEY key, const wchar_t* name) {
  DWORD type = 0;
  DWORD size = 0;
  if (::RegQueryValueExW(key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ || size == 0)
    return {};
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  if (::RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS)
    return {};
  value.resize(size / sizeof(wchar_t));
  while (!value.empty() && value.back() == L'\0') value.pop_back();
  return value;
}

// The Internet Settings values as the Settings app and policies write them.
// WinHTTP reads the connection's settings record, which Windows keeps in step
// with these values; a fixed proxy or script written only as values (by a
// policy script, or under Wine, whose WinHTTP reads the record alone) is
// found here.
Settings internetSettingsValues() {
  Settings settings;
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, kInternetSettingsKey, 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS)
    return settings;
  DWORD enabled = 0;
  DWORD size = sizeof(enabled);
  DWORD type = 0;
  const bool proxyOn = ::RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&enabled),
                                          &size) == ERROR_SUCCESS &&
                       type == REG_DWORD && enabled != 0;
  if (proxyOn) {
    settings.proxy = stringValue(key, L"ProxyServer");
    settings.bypass = stringValue(key, L"ProxyOverride");
  }
  settings.autoConfigUrl = stringValue(key, L"AutoConfigURL");
  ::RegCloseKey(key);
  return settings;
}

Settings readSettings() {
  Settings settings;
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG config{};
  if (::WinHttpGetIEProxyConfigForCurrentUser(&config)) {
    settings.autoDetect = config.fAutoDetect != FALSE;
    settings.autoConfigUrl = takeGlobal(config.lpszAutoConfigUrl);
    settings.proxy = takeGlobal(config.lpszProxy);
    settings.bypass = takeGlobal(config.lpszProxyBypass);
  } else {
    Log("fail to call ::WinHttpGetIEProxyConfigForCurrentUser 0x%x", static_cast<unsigned>(::GetLastError()));
  }
  const Settings values = internetSettingsValues();
  if (settings.proxy.empty()) {
    settings.proxy = values.proxy;
    settings.bypass = values.bypass;
  }
  if (settings.autoConfigUrl.empty()) settings.autoConfigUrl = values.autoConfigUrl;
  return settings;
}

class ProxyResolver {
 public:
  Decision decisionFor(const std::string& url) {
    const std::string origin = url.substr(0, url.find_first_of("/?#", url.find("://") + 3));
    std::lock_guard<std::mutex> lock(mutex_);
    const auto known = decisions_.find(origin);
    if (known != decisions_.end()) return known->second;
    if (!read_) {
      settings_ = readSettings();
      read_ = true;
    }
    const char* source = "";
    const Decision decision = decide(url, source);
    if (decision.route == Route::kProxy) {
      Log("proxy for %s : %s (%s)", origin.c_str(), withoutCredentials(decision.proxy).c_str(), source);
    } else if (decision.route == Route::kDirect) {
      Log("no proxy for %s (%s)", origin.c_str(), source);
    }
    decisions_[origin] = decision;
    return decision;
  }

 private:
  Decision decide(const std::string& url, const char*& source) {
    const std::string host = urlHost(url);
    const bool detect = settings_.autoDetect && !detectionFailed_;
    if (detect || !settings_.autoConfigUrl.empty()) {
      source = detect ? "auto-detected" : "auto-config script";
      if (auto found = fromScript(url, detect, host)) return *found;
    }
    if (!settings_.proxy.empty()) {
      source = "Internet Settings";
      const std::string proxy = proxyForScheme(_Util::toUtf8(settings_.proxy), "https");
      if (proxy.empty() || bypassesProxy(host, _Util::toUtf8(settings_.bypass))) return {Route::kDirect, {}};
      return {Route::kProxy, proxy};
    }
    return {};
  }

  // What WinHTTP's auto-proxy answers for the URL; nothing when it cannot say.
  std::optional<Decision> fromScript(const std::string& url, bool detect, const std::string& host) {
    if (session_ == nullptr)
      session_ = ::WinHttpOpen(L"Launcher", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                               WINHTTP_NO_PROXY_BYPASS, 0);
    if (session_ == nullptr) {
      Log("fail to call ::WinHttpOpen 0x%x", static_cast<unsigned>(::GetLastError()));
      return std::nullopt;
    }
    WINHTTP_AUTOPROXY_OPTIONS options{};
    if (detect) {
      options.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
      options.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    if (!settings_.autoConfigUrl.empty()) {
      options.dwFlags |= WINHTTP_AUTOPROXY_CONFIG_URL;
      options.lpszAutoConfigUrl = settings_.autoConfigUrl.c_str();
    }
    options.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    if (!::WinHttpGetProxyForUrl(session_, _Util::fromUtf8(url).c_str(), &options, &info)) {
      const DWORD error = ::GetLastError();
      // Detection that found nothing once finds nothing for the next host.
      // That is the answer of most networks, which have no proxy to detect.
      if (error == ERROR_WINHTTP_AUTODETECTION_FAILED) {
        detectionFailed_ = true;
      } else {
        Log("fail to call ::WinHttpGetProxyForUrl %s 0x%x", url.c_str(), static_cast<unsigned>(error));
      }
      return std::nullopt;
    }
    const std::string list = _Util::toUtf8(takeGlobal(info.lpszProxy));
    const std::string bypass = _Util::toUtf8(takeGlobal(info.lpszProxyBypass));
    const std::string proxy = proxyForScheme(list, "https");
    if (info.dwAccessType != WINHTTP_ACCESS_TYPE_NAMED_PROXY || proxy.empty() || bypassesProxy(host, bypass))
      return Decision{Route::kDirect, {}};
    return Decision{Route::kProxy, proxy};
  }

  std::mutex mutex_;
  bool read_ = false;
  bool detectionFailed_ = false;
  Settings settings_;
  HINTERNET session_ = nullptr;
  std::map<std::string, Decision> decisions_;
};

}  // namespace

void useSystemProxy(CURL* handle, const std::string& url) {
  // Lives until the process ends: transfers run up to the last moment.
  static ProxyResolver* resolver = new ProxyResolver();
  const Decision decision = resolver->decisionFor(url);
  if (decision.route == Route::kProxy) {
    curl_easy_setopt(handle, CURLOPT_PROXY, decision.proxy.c_str());
  } else if (decision.route == Route::kDirect) {
    // An empty proxy also keeps libcurl from taking one from the environment.
    curl_easy_setopt(handle, CURLOPT_PROXY, "");
  }
}

}  // namespace Launcher
