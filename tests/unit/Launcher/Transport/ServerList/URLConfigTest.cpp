#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/JsonMapper.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/BuildInfo.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Transport/ServerList/Placeholders.h"
#include "Launcher/Transport/ServerList/Scramble.h"
#include "Launcher/Transport/ServerList/URLConfig.h"
#include "Launcher/Update/VersionInfo.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using namespace Launcher::URLConfig;

namespace {

void useBrand(const char* clientId, const char* siteId) {
  Config& config = Config::instance();
  ASSERT_EQ(config.loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  config.clientId = clientId;
  config.siteId = siteId;
}

TEST(Placeholders, ExpansionTable) {
  useBrand("VANTORI", "");
  setLauncherVersionSource([] { return versionRecord(launcher)->version; });
  const std::string arch = Config::instance().appLoaderArch;
  const struct {
    const char* in;
    std::string out;
  } cases[] = {
      {"/plain/path?x=1", "/plain/path?x=1"},
      {"/{{clientId}}/{{brandId}}/{{brandName}}/{{pathId}}", "/VANTORI/VANTORI/Vantori/VANTORI"},
      {"s={{siteId}}&l={{language}}&e={{environment}}", "s=&l=en&e=live"},
      {"{{architecture}}/{{appLoaderArch}}/{{os}}/{{schemeVersion}}", "unified/" + arch + "/" + kPlatformUrlName + "/v1.4"},
      {"{{launcherVersion}}|{{ciBuildVersion}}", "0.1.310.160|0.1.310"},
      {"{{unknown}}{{clientId", "{{unknown}}{{clientId"},
      {"{{{clientId}}}", "{VANTORI}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(expandPlaceholders(c.in), c.out) << c.in;
  EXPECT_EQ(expandPlaceholders(nullptr), "");
}

TEST(Placeholders, TimestampReadOncePerCall) {
  const std::string text = expandPlaceholders("{{timestamp}}-{{timestamp}}");
  std::smatch match;
  ASSERT_TRUE(std::regex_match(text, match, std::regex(R"((\d+)-(\d+))")));
  EXPECT_EQ(match[1], match[2]);
  EXPECT_LE(std::llabs(std::stoll(match[1]) - static_cast<long long>(std::time(nullptr))), 2);
}

TEST(Placeholders, InsertedValuesAreNeverExpandedAgain) {
  useBrand("{{clientId}}{{timestamp}}", "{{os}}");
  EXPECT_EQ(expandPlaceholders("{{clientId}}/{{siteId}}"), "{{clientId}}{{timestamp}}/{{os}}");
}

TEST(Placeholders, ReplaceAll) {
  std::string text = "aXbXc";
  replaceAll(text, "X", "XX");
  EXPECT_EQ(text, "aXXbXXc");
  replaceAll(text, "", "y");
  EXPECT_EQ(text, "aXXbXXc");
  replaceAll(text, "XX", nullptr);
  EXPECT_EQ(text, "abc");
}

TEST(Fallbacks, AddSelectNextReset) {
  TFallbacks<std::string> hosts;
  hosts.add("A", false);
  hosts.add("B", false);
  hosts.add("A", false);
  hosts.add("", false);
  hosts.add("C", false);
  EXPECT_EQ(hosts.known, (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(hosts.current, "");

  ASSERT_TRUE(hosts.next());
  EXPECT_EQ(hosts.current, "A");
  hosts.reset();  // only the current one consumed: unchanged
  EXPECT_EQ(hosts.current, "A");
  ASSERT_TRUE(hosts.next());
  EXPECT_EQ(hosts.current, "B");
  hosts.reset();
  EXPECT_EQ(hosts.current, "");
  EXPECT_EQ(std::vector<std::string>(hosts.pending.begin(), hosts.pending.end()),
            (std::vector<std::string>{"A", "B", "C"}));

  hosts.select("C", false);
  EXPECT_EQ(hosts.current, "C");
  hosts.select("B", false);
  EXPECT_EQ(hosts.current, "B");
  EXPECT_EQ(hosts.pending.front(), "C");
  hosts.select("Z", true);  // unknown: ignored
  EXPECT_EQ(hosts.current, "B");
  hosts.add("D", true);
  EXPECT_EQ(hosts.current, "D");
  // Only the current host was consumed since the selections, so the reset
  // keeps the order and the previous host goes back to the front.
  hosts.select("A", true);
  EXPECT_EQ(hosts.current, "A");
  EXPECT_EQ(std::vector<std::string>(hosts.pending.begin(), hosts.pending.end()),
            (std::vector<std::string>{"D", "B", "C"}));
}

// Runs the host loop with a scripted answer per host and records the tries.
struct Scripted {
  std::map<std::string, RESULT_CODE> answers;
  std::vector<std::string> tries;
  RESULT_CODE run(TFallbacks<std::string>& hosts, const char* path = "/p") {
    return fetchWithFallbacks(hosts, path, [this](const char* url) {
      tries.push_back(url);
      const std::string host(url, std::string(url).find('/'));
      return answers.count(host) ? answers[host] : FAIL_TO_DOWNLOAD_CONFIG;
    });
  }
};

TEST(Fallbacks, HostLoop) {
  TFallbacks<std::string> hosts;
  for (const char* host : {"A", "B", "C"}) hosts.add(host, false);
  Scripted script;
  script.answers = {{"A", SUCCESS}};
  EXPECT_EQ(script.run(hosts), SUCCESS);
  EXPECT_EQ(script.run(hosts), SUCCESS);
  EXPECT_EQ(script.tries, (std::vector<std::string>{"A/p", "A/p"}));

  // A fails, B succeeds: the list starts over at A for the next request.
  script.tries.clear();
  script.answers = {{"A", FAIL_TO_DOWNLOAD}, {"B", NOT_MODIFIED}};
  EXPECT_EQ(script.run(hosts), NOT_MODIFIED);
  EXPECT_EQ(script.run(hosts), NOT_MODIFIED);
  EXPECT_EQ(script.tries, (std::vector<std::string>{"A/p", "B/p", "A/p", "B/p"}));

  // Every host fails: the last attempt's code.
  script.tries.clear();
  script.answers = {{"A", FAIL_TO_DOWNLOAD}, {"B", INVALID_FILE}, {"C", MISMATCH_FILE_SIZE}};
  EXPECT_EQ(script.run(hosts), MISMATCH_FILE_SIZE);
  EXPECT_EQ(script.tries.size(), 3u);

  EXPECT_EQ(script.run(hosts, ""), INVALID_PARAM_TARGET);
  EXPECT_EQ(script.run(hosts, nullptr), INVALID_PARAM_TARGET);

  TFallbacks<std::string> empty;
  script.tries.clear();
  EXPECT_EQ(script.run(empty), FAIL_TO_DOWNLOAD);
  EXPECT_TRUE(script.tries.empty());
}

TEST(Fallbacks, CancelStopsTheLoop) {
  TestDriver driver;
  driver.requestCancel();
  TFallbacks<std::string> hosts;
  for (const char* host : {"A", "B"}) hosts.add(host, false);
  Scripted script;
  EXPECT_EQ(script.run(hosts), USERCANCELED);
  EXPECT_EQ(script.tries, std::vector<std::string>{"A/p"});
}

TEST(URLConfigDocument, TimeStamps) {
  const std::pair<const char*, int64_t> cases[] = {
      {R"({"time_stamp":"380787695931839"})", 380787695931839},
      {R"({"time_stamp":"  -5"})", -5},
      {R"({"time_stamp":"12ab3"})", 12},
      {R"({"time_stamp":42})", 42},
      {R"({"time_stamp":18446744073709551615})", -1},
      {R"({"time_stamp":"0"})", 0},
      {R"({"time_stamp":1.5})", 0},
      {R"({"time_stamp":null})", 0},
      {R"({})", 0},
  };
  for (const auto& [text, stamp] : cases) {
    rapidjson::Document document;
    document.Parse(text);
    EXPECT_EQ(documentTimeStamp(document), stamp) << text;
  }
}

TEST(URLConfigDocument, HostListsTakeHttpsOnly) {
  const struct {
    const char* urls;
    std::vector<std::string> known;
  } cases[] = {
      {R"({"lorvo":"https://one.example"})", {"https://one.example"}},
      {R"({"lorvo":["https://a.example","http://b.example","HTTPS://c.example","https://a.example",7]})",
       {"https://a.example", "HTTPS://c.example"}},
      {R"({"lorvo":[]})", {"https://old.example"}},
      {R"({"lorvo":5})", {"https://old.example"}},
      {R"({"other":"https://x.example"})", {"https://old.example"}},
      {R"({"lorvo":"ftp://x.example"})", {}},
  };
  for (const auto& c : cases) {
    URLs list;
    list.add("https://old.example", false);
    rapidjson::Document urls;
    urls.Parse(c.urls);
    loadHostList(urls, "lorvo", list);
    EXPECT_EQ(list.known, c.known) << c.urls;
  }
}

// The cached copy against the built-in one.
class CachedCopy : public testing::Test {
 protected:
  void SetUp() override {
    useBrand("VANTORI", "");
    builtIn_ = readResourceText(RESOURCE_URL_CONFIG);
  }
  void TearDown() override { std::filesystem::remove_all(configDir()); }

  // Writes the cache and reports which portal list won.
  std::string winner(const std::string& cache, bool scrambled) {
    const std::string bytes = scrambled ? scramble(cache) : cache;
    const NativeString path = joinPath(configDir(), NSTR("url_config.json"));
    if (!cache.empty()) {
      EXPECT_TRUE(CJsonMapper::writeFile(bytes.data(), bytes.size(), path));
    }
    portalURLs().clear();
    EXPECT_TRUE(loadURLConfig(builtIn_));
    std::filesystem::remove(path);
    return portalURLs().known.front();
  }

  static std::string cacheWith(const char* scheme, const char* stamp) {
    return std::string(R"({"scheme_version":")") + scheme + R"(","urls":{"lorvo":["https://cached.example"]})" +
           (stamp ? std::string(R"(,"time_stamp":)") + stamp : "") + "}";
  }

  testing_support::LauncherDirLock lock_;
  std::string builtIn_;
};

TEST_F(CachedCopy, WhichCopyWins) {
  const std::string builtInHost = "https://portal1.vantori.example";
  const struct {
    std::string cache;
    bool scrambled;
    std::string host;
  } cases[] = {
      {cacheWith("v1.4", "\"380787695931839\""), true, "https://cached.example"},
      {cacheWith("v1.4", "380787695931840"), false, "https://cached.example"},
      {cacheWith("1.4", "\"999999999999999\""), true, builtInHost},
      {cacheWith("V1.4", "\"999999999999999\""), true, builtInHost},
      {cacheWith("v1.4", "\"380787695931838\""), true, builtInHost},
      {cacheWith("v1.4", "\"0\""), true, builtInHost},
      {cacheWith("v1.4", nullptr), true, builtInHost},
      {"{not json", true, builtInHost},
      // Deeper than any reader takes: not JSON, however valid the rest.
      {std::string(200000, '['), true, builtInHost},
      {cacheWith("v1.4", "\"999999999999999\"").insert(1, R"("deep":)" + std::string(100000, '[') +
                                                         std::string(100000, ']') + ","),
       true, builtInHost},
      {"", false, builtInHost},
  };
  for (const auto& c : cases) EXPECT_EQ(winner(c.cache, c.scrambled), c.host) << c.cache;
}

TEST(URLConfigDocument, ApplyFillsEverything) {
  useBrand("VANTORI", "");
  TestDriver driver;
  rapidjson::Document document;
  document.Parse(readResourceText(RESOURCE_URL_CONFIG).c_str());
  portalURLs().clear();
  cdnURLs().clear();
  ASSERT_TRUE(applyURLConfig(document));
  EXPECT_EQ(portalURLs().known.size(), 5u);
  EXPECT_EQ(cdnURLs().known, std::vector<std::string>{"https://cdn.vantori.example/static"});
  EXPECT_EQ(imageMap().size(), 8u);
  EXPECT_EQ(imageMap()["logo_middle.culture.png"].substr(0, 38), "/resources/prod/quill/VANTORI/logo_mid");
  EXPECT_TRUE(std::regex_match(UpdateJSONs::instance().path(app_loader),
                               std::regex(std::string("/prod/global/updates/quill/app/loader/") + kPlatformUrlName +
                                          R"(/x(64|86)/VANTORI/app_loader\.json\?_=\d+)")));
  EXPECT_EQ(UpdateJSONs::instance().path(app_modules), "");

  RumConfig& rum = RumConfig::instance();
  const uint32_t revision = rum.revision;
  EXPECT_TRUE(rum.isEnabled);
  EXPECT_EQ(rum.url, "https://rum.vantori.example/prod/log");
  const auto env = driver.applicationEnvironment();
  ASSERT_EQ(env.count(NSTR("QZ_RUM_CONFIG_JSON")), 1u);
  const std::string rumJson = _Util::toUtf8(env.at(NSTR("QZ_RUM_CONFIG_JSON")));
  EXPECT_EQ(rumJson.front(), '{');
  EXPECT_NE(rumJson.find("\"save_to_persist\":true"), std::string::npos);

  // Same url and key again: nothing changes, not even is_enable.
  rapidjson::Document same;
  same.Parse(R"({"rum":{"url":"https://rum.vantori.example/prod/log","key":"PublisherApiKeyPlaceholder00000000000000","is_enable":false}})");
  driver.setAppEnv(NSTR("QZ_RUM_CONFIG_JSON"), NativeString());
  EXPECT_FALSE(applyURLConfig(same));
  EXPECT_EQ(rum.revision, revision);
  EXPECT_TRUE(rum.isEnabled);
  EXPECT_EQ(driver.applicationEnvironment().count(NSTR("QZ_RUM_CONFIG_JSON")), 0u);

  rapidjson::Document changed;
  changed.Parse(R"({"rum":{"url":"https://rum2.example/log","is_enable":"true"}})");
  applyURLConfig(changed);
  EXPECT_EQ(rum.revision, revision + 1);
  EXPECT_EQ(rum.key, "");
  EXPECT_FALSE(rum.isEnabled);
}

TEST(Scramble, RoundTripAndPlainText) {
  const std::string text = R"({"a":1})";
  const std::string bytes = scramble(text);
  ASSERT_EQ(bytes.size(), text.size() + 2);
  EXPECT_EQ(static_cast<unsigned char>(bytes[0]), kScrambleConstant);
  EXPECT_EQ(bytes[1], '\x01');
  EXPECT_EQ(bytes.find(text), std::string::npos);
  EXPECT_EQ(unscramble(bytes), text);
  EXPECT_EQ(unscramble(text), text);
  EXPECT_EQ(unscramble(scramble("")), "");
}

}  // namespace
