#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <set>
#include <string>

#include "Launcher/Transport/Http/RequestURL.h"
#include "Launcher/Transport/Http/UserAgent.h"
#include "tests/support/Servers.h"

using Launcher::CRequestURL;
using testing_support::cdn;
using testing_support::CdnFolder;
using testing_support::fault;
using testing_support::ScopedEnv;

namespace {

const std::string kManifest = R"({"version":"1.2.3"})";

CURLcode performUrl(CURLWrapper& request, const std::string& url) {
  curl_easy_setopt(request.handle(), CURLOPT_URL, url.c_str());
  // A server or client that hangs must fail the test, not stall the run.
  curl_easy_setopt(request.handle(), CURLOPT_TIMEOUT, 20L);
  return request.perform();
}

bool isHtml(CRequestURL& request) {
  const char* type = nullptr;
  curl_easy_getinfo(request.handle(), CURLINFO_CONTENT_TYPE, &type);
  return type != nullptr && std::string(type).rfind("text/html", 0) == 0;
}

// Answers of the CDN and the fault server: which reach the sink, and how each
// transfer ends. The validator refuses HTML, as a document fetch would.
TEST(Request, AnswersReachTheSinkOnlyWhenWanted) {
  CdnFolder folder;
  const std::string manifestUrl = folder.publish("manifest.json", kManifest);
  const std::string faultUrl = fault()["FAULT_URL"];
  const std::string ifModifiedSince = std::string("If-Modified-Since: ") + testing_support::kPublishedDate;
  const struct {
    const char* name;
    std::string url;
    std::optional<std::string> header;
    bool sinkAccepts;
    std::set<CURLcode> codes;
    long status;
    // What the sink was offered; unchecked when empty.
    std::optional<std::string> offered;
  } cases[] = {
      {"200 from the CDN", manifestUrl, {}, true, {CURLE_OK}, 200, kManifest},
      {"404 page of nginx", folder.url("missing.json"), {}, true, {CURLE_WRITE_ERROR}, 404, ""},
      {"404 with an HTML body", faultUrl + "not-found", {}, true, {CURLE_WRITE_ERROR}, 404, ""},
      {"200 with an HTML error page", faultUrl + "html-error", {}, true, {CURLE_WRITE_ERROR}, 200, ""},
      {"200 with an empty body", faultUrl + "empty", {}, true, {CURLE_OK}, 200, ""},
      {"304 to an exact If-Modified-Since", manifestUrl, ifModifiedSince, true, {CURLE_OK}, 304, ""},
      {"If-Modified-Since not matching the file", manifestUrl, "If-Modified-Since: Mon, 01 Jan 2024 00:00:00 GMT",
       true, {CURLE_OK}, 200, kManifest},
      {"sink that cannot store", manifestUrl, {}, false, {CURLE_WRITE_ERROR}, 200, kManifest},
      {"redirect to https", faultUrl + "redirect?to=" + manifestUrl, {}, true, {CURLE_OK}, 200, kManifest},
      {"redirect to http", faultUrl + "redirect?to=" + fault()["FAULT_HTTP_URL"] + "echo", {}, true,
       {CURLE_UNSUPPORTED_PROTOCOL}, 302, ""},
      {"plain http", fault()["FAULT_HTTP_URL"] + "echo", {}, true, {CURLE_UNSUPPORTED_PROTOCOL}, 0, ""},
      // A reset reaches libcurl as a receive error, or as a short body when
      // the reset overtakes the data.
      {"connection dropped mid-body", faultUrl + "drop/1000", {}, true, {CURLE_RECV_ERROR, CURLE_PARTIAL_FILE}, 200,
       {}},
      {"Content-Length longer than the body", faultUrl + "short/1000", {}, true, {CURLE_PARTIAL_FILE}, 200,
       std::string(1000, 'c')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CRequestURL request(nullptr);
    request.setValidator([](CRequestURL& r) { return !isHtml(r); });
    if (c.header) request.addHeader(*c.header);
    std::string offered;
    request.setSink([&offered, &c](const char* data, int size) {
      offered.append(data, static_cast<size_t>(size));
      return c.sinkAccepts;
    });
    const CURLcode code = performUrl(request, c.url);
    EXPECT_TRUE(c.codes.count(code)) << code << " " << curl_easy_strerror(code);
    EXPECT_EQ(request.status(), c.status);
    EXPECT_EQ(request.isSuccess(code), code == CURLE_OK && c.status / 100 == 2);
    // Refusing an answer is the transfer's own choice, no cancel.
    EXPECT_FALSE(request.cancelAsked());
    if (c.offered) {
      EXPECT_EQ(offered, *c.offered);
    }
  }
}

// The download layer sizes its progress and its cache records from these.
TEST(Request, ReportsLengthAndModificationTime) {
  CdnFolder folder;
  CRequestURL request(nullptr);
  std::string body;
  request.setStringSink(body);
  ASSERT_EQ(performUrl(request, folder.publish("manifest.json", kManifest)), CURLE_OK);
  EXPECT_EQ(request.contentLength(), static_cast<curl_off_t>(kManifest.size()));
  EXPECT_EQ(request.fileTime(), testing_support::kPublishedTime);
}

// Peer and host are verified against the CA bundle named by the environment:
// CURL_CA_BUNDLE first, then SSL_CERT_FILE, then libcurl's own store.
TEST(Request, TrustComesFromTheNamedBundleOnly) {
  CdnFolder folder;
  folder.publish("manifest.json", kManifest);
  const std::string path = folder.url("manifest.json").substr(cdn()["CDN_URL"].size());
  const std::string ca = cdn()["CDN_CA"];
  const std::string stranger = cdn()["CDN_UNTRUSTED_CERT"];
  const std::set<CURLcode> refused = {CURLE_PEER_FAILED_VERIFICATION};
  const struct {
    const char* name;
    std::string url;
    std::optional<std::string> curlCaBundle;
    std::optional<std::string> sslCertFile;
    std::set<CURLcode> codes;
  } cases[] = {
      {"CA from CURL_CA_BUNDLE", cdn()["CDN_URL"] + path, ca, {}, {CURLE_OK}},
      {"CA from SSL_CERT_FILE", cdn()["CDN_URL"] + path, {}, ca, {CURLE_OK}},
      {"empty CURL_CA_BUNDLE counts as unset", cdn()["CDN_URL"] + path, "", ca, {CURLE_OK}},
      {"CURL_CA_BUNDLE before SSL_CERT_FILE", cdn()["CDN_URL"] + path, stranger, ca, refused},
      // Without either the system store decides, which has never seen our CA;
      // a machine without any store fails to load it instead.
      {"libcurl's default store", cdn()["CDN_URL"] + path, {}, {}, {CURLE_PEER_FAILED_VERIFICATION, CURLE_SSL_CACERT_BADFILE}},
      {"self-signed server certificate", cdn()["CDN_UNTRUSTED_URL"] + path, ca, {}, refused},
      {"certificate for another host name", cdn()["CDN_WRONG_NAME_URL"] + path, ca, {}, refused},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScopedEnv curlCaBundle("CURL_CA_BUNDLE", c.curlCaBundle);
    ScopedEnv sslCertFile("SSL_CERT_FILE", c.sslCertFile);
    CRequestURL request(nullptr);
    std::string body;
    request.setStringSink(body);
    const CURLcode code = performUrl(request, c.url);
    EXPECT_TRUE(c.codes.count(code)) << code << " " << curl_easy_strerror(code);
    EXPECT_EQ(body, code == CURLE_OK ? kManifest : "");
  }
}

// The launcher's requests carry the process-wide user agent once it is built;
// plain transfers (telemetry) never do.
TEST(Request, UserAgentIsSentWhenSet) {
  const std::string launcherAgent = "Mozilla/5.0 (Linux test; 6.1; x86) VKS.Launcher/0.1.310";
  const struct {
    const char* name;
    std::string agent;
    bool launcherRequest;
    std::optional<std::string> sent;
  } cases[] = {
      {"not built yet", "", true, {}},
      {"built", launcherAgent, true, launcherAgent},
      {"plain transfer", launcherAgent, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Launcher::setUserAgent(c.agent);
    std::unique_ptr<CURLWrapper> request;
    if (c.launcherRequest) {
      request = std::make_unique<CRequestURL>(nullptr);
    } else {
      request = std::make_unique<CURLWrapper>(nullptr);
    }
    std::string echoed;
    request->setStringSink(echoed);
    EXPECT_EQ(performUrl(*request, fault()["FAULT_URL"] + "echo"), CURLE_OK);
    EXPECT_EQ(echoed.find("User-Agent: " + c.sent.value_or("") + "\n") != std::string::npos, c.sent.has_value())
        << echoed;
    EXPECT_EQ(echoed.find("User-Agent:") != std::string::npos, c.sent.has_value()) << echoed;
  }
  Launcher::setUserAgent("");
}

}  // namespace
