// The texts the system's proxy settings come in, read the way WinHTTP reads
// them: proxy lists, bypass lists, and proxy URLs as the log shows them.
#include <gtest/gtest.h>

#include <string>

#include "Launcher/Transport/Http/SystemProxy.h"

using namespace Launcher;

namespace {

TEST(SystemProxy, ProxyListForHttps) {
  const struct {
    const char* list;
    const char* proxy;
  } cases[] = {
      {"proxy.corp:3128", "http://proxy.corp:3128"},
      {"127.0.0.1:8080", "http://127.0.0.1:8080"},
      {"http=web:80;https=secure:443", "http://secure:443"},
      {"HTTPS=secure:443", "http://secure:443"},
      {"http=web:80;ftp=files:21", ""},
      {"http=web:80 all:8080", "http://all:8080"},
      {"first:1;second:2", "http://first:1"},
      {"https=secure:443;all:8080", "http://secure:443"},
      {"http://proxy.corp:3128", "http://proxy.corp:3128"},
      {"https=https://tls-proxy:443", "https://tls-proxy:443"},
      {" ;  proxy:1 ; ", "http://proxy:1"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(proxyForScheme(c.list, "https"), c.proxy) << c.list;
}

TEST(SystemProxy, BypassList) {
  const struct {
    const char* host;
    const char* list;
    bool bypassed;
  } cases[] = {
      {"cdn.example.com", "", false},
      {"cdn.example.com", "*.example.com", true},
      {"example.com", "*.example.com", false},
      {"CDN.Example.COM", "*.example.com", true},
      {"cdn.example.com.evil", "*.example.com", false},
      {"fileserver", "<local>", true},
      {"cdn.example.com", "<local>", false},
      {"127.0.0.1", "<local>", false},
      {"10.1.2.3", "10.*", true},
      {"110.1.2.3", "10.*", false},
      {"192.168.7.9", "192.168.*.*", true},
      {"localhost", "intranet;localhost", true},
      {"localhost", "intranet, localhost", true},
      {"cdn.example.com", "https://cdn.example.com", true},
      {"cdn.example.com", "cdn.example.com:443", true},
      {"cdn.example.com", "*", true},
      {"cdn.example.com", "*example*", true},
      {"::1", "<local>", false},
      {"", "*", false},
  };
  for (const auto& c : cases) EXPECT_EQ(bypassesProxy(c.host, c.list), c.bypassed) << c.host << " / " << c.list;
}

// A pattern of many stars against a long host must not take the matcher
// down a path of exponential work.
TEST(SystemProxy, BypassPatternsCostLittle) {
  const std::string host(4000, 'a');
  EXPECT_FALSE(bypassesProxy(host, std::string(2000, '*') + "b"));
  EXPECT_TRUE(bypassesProxy(host, "*a*a*a*a*a*a*a*a*a*a*a"));
}

TEST(SystemProxy, HostsOfUrls) {
  const struct {
    const char* url;
    const char* host;
  } cases[] = {
      {"https://cdn.example.com/static/x.zip", "cdn.example.com"},
      {"https://cdn.example.com:8443/x", "cdn.example.com"},
      {"https://user:pw@cdn.example.com:8443/x?y=@z", "cdn.example.com"},
      {"https://127.0.0.1:1234/", "127.0.0.1"},
      {"https://[::1]:1234/x", "::1"},
      {"https://cdn.example.com?x", "cdn.example.com"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(urlHost(c.url), c.host) << c.url;
}

TEST(SystemProxy, CredentialsNeverReachTheLog) {
  const struct {
    const char* url;
    const char* shown;
  } cases[] = {
      {"http://user:secret@proxy.corp:3128", "http://proxy.corp:3128"},
      {"http://user:p%40ss@proxy.corp:3128/", "http://proxy.corp:3128/"},
      {"user:secret@proxy.corp:3128", "proxy.corp:3128"},
      {"http://proxy.corp:3128", "http://proxy.corp:3128"},
      {"socks5h://a:b@127.0.0.1:1080", "socks5h://127.0.0.1:1080"},
      {"http://proxy.corp:3128/path@x", "http://proxy.corp:3128/path@x"},
  };
  for (const auto& c : cases) EXPECT_EQ(withoutCredentials(c.url), c.shown) << c.url;
}

}  // namespace
