#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>

#include "Launcher/Transport/Http/FetchText.h"
#include "tests/support/Servers.h"

using testing_support::CdnFolder;
using testing_support::fault;
using testing_support::loggedLines;
using testing_support::uniqueId;

namespace {

// A document reaches the handler only when it arrived whole and non-empty;
// every other outcome is FAIL_TO_DOWNLOAD_CONFIG with one log line naming the
// libcurl code, the status and the URL.
TEST(FetchText, OnlyAWholeDocumentReachesTheHandler) {
  CdnFolder folder;
  const std::string document = R"({"scheme_version":"v1.4"})";
  const struct {
    const char* name;
    std::string url;
    long seconds;
    Launcher::RESULT_CODE expected;
    // The log line's "(code, status)" part when the fetch fails.
    std::optional<std::string> logged;
  } cases[] = {
      // The handler's own verdict is what the caller gets.
      {"document", folder.publish("url_config.json", document), 30, Launcher::INVALID_FORMAT, {}},
      {"empty 200", fault()["FAULT_URL"] + "empty", 30, Launcher::FAIL_TO_DOWNLOAD_CONFIG, "(0, 200)"},
      {"404", folder.url("missing.json"), 30, Launcher::FAIL_TO_DOWNLOAD_CONFIG, "(23, 404)"},
      {"total time-out", fault()["FAULT_URL"] + "stall/10/" + uniqueId(), 1, Launcher::FAIL_TO_DOWNLOAD_CONFIG,
       "(28, 200)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<std::pair<std::string, std::string>> handled;
    const size_t logBefore = loggedLines().size();
    const Launcher::RESULT_CODE result =
        Launcher::fetchText(c.url, c.seconds, [&handled](const char* body, const char* url) {
          handled.emplace(body, url);
          return Launcher::INVALID_FORMAT;
        });
    EXPECT_EQ(result, c.expected);
    const auto lines = loggedLines();
    const std::vector<std::string> newLines(lines.begin() + static_cast<long>(logBefore), lines.end());
    if (c.logged) {
      EXPECT_FALSE(handled);
      EXPECT_EQ(newLines, std::vector<std::string>{"fail to download config" + *c.logged + " " + c.url + " "});
    } else {
      ASSERT_TRUE(handled);
      EXPECT_EQ(handled->first, document);
      EXPECT_EQ(handled->second, c.url);
      EXPECT_TRUE(newLines.empty());
    }
  }
}

}  // namespace
