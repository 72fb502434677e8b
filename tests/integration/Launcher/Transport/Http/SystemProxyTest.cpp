// Requests through the web proxy of an office network (tests/support/connect_proxy.py,
// served beside the fault server), named the way libcurl reads it from the
// environment (https_proxy, no_proxy): a CONNECT tunnel per host, the host's
// certificate still checked at the tunnel's far end, the same user agent,
// the same host loop. A proxy that wants a login ends the request in its own
// result and log line, and the password in the proxy's URL never reaches
// the log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Http/FetchText.h"
#include "Launcher/Transport/Http/UserAgent.h"
#include "Launcher/Update/ManifestTrust.h"
#include "tests/support/Capture.h"
#include "tests/support/DownloadSupport.h"
#include "tests/support/Servers.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using namespace testing_support;
namespace fs = std::filesystem;

namespace {

const std::string kPackage = pattern(200000);
const char* kAgent = "ProxyTest/1.0";

std::vector<std::string> proxyLogLines() { return splitLines(readFile(fault()["PROXY_LOG"]), "\n"); }

std::string withPassword(const std::string& proxyUrl) {
  return "http://player:s3cret@" + proxyUrl.substr(std::string("http://").size());
}

TEST(Proxy, RequestsGoWhereTheEnvironmentSays) {
  CdnFolder folder;
  folder.publish("pkg.bin", kPackage);
  folder.publish("doc.json", "{}");
  const std::string nginx = folderBase(folder, cdn()["CDN_URL"]);
  const std::string byName = "https://localhost:" + cdn()["CDN_PORT"] + "/" + folderName(folder);
  const std::string untrusted = folderBase(folder, cdn()["CDN_UNTRUSTED_URL"]);
  const std::string untrustedOrigin = untrusted.substr(0, untrusted.find('/', std::string("https://").size()));
  const std::string untrustedPort = untrustedOrigin.substr(untrustedOrigin.rfind(':') + 1);
  const std::string tunnelToCdn = "CONNECT 127.0.0.1:" + cdn()["CDN_PORT"];
  TempDir dir;
  setUserAgent(kAgent);

  const auto package = [&] { return downloadItem({"/pkg.bin", kPackage.size()}, (dir.path() / "pkg").native(), false); };
  const auto text = [] {
    return URLConfig::fetchWithFallbacks(URLConfig::cdnURLs(), "/doc.json", [](const char* url) {
      return fetchText(url, 30, [](const char*, const char*) { return SUCCESS; });
    });
  };
  // A signature the proxy kept from the host is no refusal of the release.
  const auto signature = [&] {
    const auto refusals = [] {
      const auto events = LogReporter::instance().queuedEvents();
      return std::count_if(events.begin(), events.end(), [](const std::string& event) {
        return event.find("loadRemote.signatureRefused") != std::string::npos;
      });
    };
    const auto before = refusals();
    uint64_t signedAt = 0;
    const RESULT_CODE result =
        verifyManifestSignature(app_game, "{}", (nginx + "/doc.json").c_str(), "/doc.json", signedAt);
    EXPECT_EQ(refusals(), before);
    return result;
  };
  const struct {
    const char* what;
    std::string proxy;
    std::optional<std::string> noProxy;
    std::vector<std::string> hosts;
    std::function<RESULT_CODE()> act;
    RESULT_CODE result;
    std::vector<std::string> proxyLog;  // what the proxy logged for it
  } cases[] = {
      {"a package through the tunnel", fault()["PROXY_URL"], {}, {nginx}, package, SUCCESS, {tunnelToCdn}},
      {"a text answer through the tunnel", fault()["PROXY_URL"], {}, {nginx}, text, SUCCESS, {tunnelToCdn}},
      {"a host on no_proxy goes direct", fault()["PROXY_URL"], "localhost", {byName}, package, SUCCESS, {}},
      {"the certificate is checked at the far end; the next host answers", fault()["PROXY_URL"], {},
       {untrusted, nginx}, package, SUCCESS, {"CONNECT 127.0.0.1:" + untrustedPort, tunnelToCdn}},
      {"a proxy that wants a login, for a package", withPassword(fault()["LOGIN_PROXY_URL"]), {}, {nginx}, package,
       PROXY_AUTH_REQUIRED, {"407 " + tunnelToCdn}},
      {"a proxy that wants a login, for a text answer", withPassword(fault()["LOGIN_PROXY_URL"]), {}, {nginx}, text,
       PROXY_AUTH_REQUIRED, {"407 " + tunnelToCdn}},
      {"a proxy that wants a login, for a manifest's signature", withPassword(fault()["LOGIN_PROXY_URL"]), {},
       {nginx}, signature, PROXY_AUTH_REQUIRED, {"407 " + tunnelToCdn}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const ScopedEnv upperProxy("HTTPS_PROXY", std::nullopt);
    const ScopedEnv upperNoProxy("NO_PROXY", std::nullopt);
    // After the upper-case names: on Windows a name is one variable whatever
    // its case.
    const ScopedEnv proxy("https_proxy", c.proxy);
    const ScopedEnv noProxy("no_proxy", c.noProxy);
    useCdnHosts(c.hosts);
    const size_t proxyLines = proxyLogLines().size();
    const size_t nginxLines = cdnRequests(folderName(folder), 0).size();
    TestHost host;
    Capture capture;

    EXPECT_STREQ(resultCodeName(c.act()), resultCodeName(c.result));

    const auto logged = proxyLogLines();
    EXPECT_EQ(std::vector<std::string>(logged.begin() + static_cast<long>(proxyLines), logged.end()), c.proxyLog);
    const auto lines = capture.logLines();
    for (const auto& line : lines) EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
    const bool loginLogged = std::any_of(lines.begin(), lines.end(), [](const std::string& line) {
      return line.rfind("the proxy asks for a login (407 to the tunnel)", 0) == 0;
    });
    EXPECT_EQ(loginLogged, c.result == PROXY_AUTH_REQUIRED);
    if (c.result == SUCCESS) {
      const auto requests = cdnRequests(folderName(folder), nginxLines + 1);
      ASSERT_GT(requests.size(), nginxLines);
      EXPECT_EQ(requests.back().userAgent, kAgent);
    }
  }
  setUserAgent("");
}

}  // namespace
