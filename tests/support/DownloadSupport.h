// What the download tests share: CDN host lists installed the way a server
// list installs them, host bases for a test's CDN folder, the URLs the
// launcher tried (from its log) and the requests nginx saw (its access log).
#pragma once

#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/Transport/Http/StalledHosts.h"
#include "Launcher/Transport/Http/TransferSettings.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "tests/support/Servers.h"
#include "tests/support/TestSupport.h"

namespace testing_support {

// Bytes that differ from offset to offset, so a resume from the wrong
// place shows.
inline std::string pattern(size_t size) {
  std::string out(size, '\0');
  for (size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) % 256);
  return out;
}

// Transfer settings for a scope, with no host remembered as stalled; the
// defaults and a clean memory come back with the scope's end.
class ScopedTransferSettings {
 public:
  explicit ScopedTransferSettings(const Launcher::TransferSettings& settings) {
    Launcher::setTransferSettings(settings);
    Launcher::forgetStalledHosts();
  }
  ~ScopedTransferSettings() {
    Launcher::setTransferSettings({});
    Launcher::forgetStalledHosts();
  }
  ScopedTransferSettings(const ScopedTransferSettings&) = delete;
  ScopedTransferSettings& operator=(const ScopedTransferSettings&) = delete;
};

// A host that stalls is given up after 4 s below 1 KiB/s here, well short of
// the default 30 s: a test that waits for the default fails its bound.
inline Launcher::TransferSettings quickGiveUp() {
  Launcher::TransferSettings settings;
  settings.lowSpeedSeconds = 4;
  return settings;
}

// Replaces a host list ("cdn" or "lorvo") through the server-list loader,
// which drops every entry that is not https.
inline void useHosts(const char* key, const std::vector<std::string>& hosts) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  writer.StartObject();
  writer.Key("urls");
  writer.StartObject();
  writer.Key(key);
  writer.StartArray();
  for (const auto& host : hosts) writer.String(host.c_str());
  writer.EndArray();
  writer.EndObject();
  writer.EndObject();
  rapidjson::Document document;
  document.Parse(text.GetString());
  Launcher::URLConfig::applyURLConfig(document);
}

inline void useCdnHosts(const std::vector<std::string>& hosts) { useHosts("cdn", hosts); }

// The folder's name on the CDN.
inline std::string folderName(const CdnFolder& folder) {
  const std::string url = folder.url("");
  return url.substr(cdn()["CDN_URL"].size(), url.size() - cdn()["CDN_URL"].size() - 1);
}

// `root` (one of the CDN's *_URL values) followed by the folder, no trailing slash.
inline std::string folderBase(const CdnFolder& folder, const std::string& root) {
  return root + folderName(folder);
}

// A base URL on the fault server that serves `folder` of the CDN's files: the
// first `fast` bytes of each answer at once, then a byte every `milliseconds`.
inline std::string dripBase(const CdnFolder& folder, size_t fast, int milliseconds = 500) {
  return fault()["FAULT_URL"] + "drip/" + std::to_string(fast) + "/" + std::to_string(milliseconds) + "/" +
         folderName(folder);
}

// A host that serves `folder` as the CDN does, but with the package byte at
// `offset` inverted in every ranged answer that covers it.
inline std::string flipBase(const CdnFolder& folder, uint64_t offset) {
  return fault()["FAULT_URL"] + "flip/" + std::to_string(offset) + "/" + folderName(folder);
}

// The URLs the host loop tried, in order, from "try to download url : " lines.
inline std::vector<std::string> triedUrls(const std::vector<std::string>& logLines) {
  const std::string prefix = "try to download url : ";
  std::vector<std::string> tried;
  for (const auto& line : logLines)
    if (line.rfind(prefix, 0) == 0) tried.push_back(line.substr(prefix.size()));
  return tried;
}

struct CdnRequest {
  std::string target;
  int status;
  long long bytes;              // body bytes sent
  std::string range;            // "-" when none was sent
  std::string ifModifiedSince;  // "-" when none was sent
  std::string userAgent;        // "-" when none was sent
};

// nginx's requests whose target contains `fragment`. nginx logs a request when
// it is done with it, a little after the client gave up on it; so this waits
// (at most five seconds) until `expected` of them are there.
inline std::vector<CdnRequest> cdnRequests(const std::string& fragment, size_t expected) {
  static const std::regex line(R"re(^\S+ "\S+ (\S+) [^"]*" (\d+) (\d+) "([^"]*)" "([^"]*)" "([^"]*)"$)re");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  for (;;) {
    std::vector<CdnRequest> found;
    for (const auto& text : splitLines(readFile(cdn()["CDN_ACCESS_LOG"]), "\n")) {
      std::smatch match;
      if (std::regex_match(text, match, line) && match[1].str().find(fragment) != std::string::npos)
        found.push_back({match[1], std::stoi(match[2]), std::stoll(match[3]), match[5], match[6], match[4]});
    }
    if (found.size() >= expected || std::chrono::steady_clock::now() > deadline) return found;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace testing_support
