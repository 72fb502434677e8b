#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "Launcher/Base/Config.h"
#include "Launcher/Brand/ProfileFile.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Transport/Http/TransferSettings.h"
#include "tests/support/TestSupport.h"

using namespace Launcher;
using testing_support::native;
using testing_support::TempDir;

namespace {

const char* kOsArch() { return isOperatingSystem64Bit() ? "x64" : "x86"; }

TEST(Config, EnvironmentAndArchCodes) {
  const std::pair<const char*, int32_t> environments[] = {{"live", 1}, {"LIVE", 1}, {"Uat", 2}, {"test", 3},
                                                          {"TEST", 3}, {"dr", 4},   {"", 0},    {"prod", 0},
                                                          {"tes", 0},  {" live", 0}};
  for (const auto& [text, code] : environments) EXPECT_EQ(environmentCode(text), code) << text;
  const std::pair<const char*, int32_t> arches[] = {{"x86", 1}, {"x64", 2}, {"X64", 0}, {"unified", 0}, {"", 0}};
  for (const auto& [text, code] : arches) EXPECT_EQ(archCode(text), code) << text;
}

TEST(Config, FillNormalisesAndDerives) {
  const struct {
    const char* document;
    RESULT_CODE result;
    const char* brandId;
    const char* environment;
    int32_t envCode;
    const char* name;
    const char* instanceName;
  } cases[] = {
      {R"({"config":{"brandId":"VANTORI","clientId":"C","pathId":"VANTORI","environment":"TEST"}})", SUCCESS,
       "VANTORI", "test", 3, "VANTORI", "VANTORI"},
      {R"({"config":{"brandId":"vantori","clientId":"C","environment":"TEST"}})", SUCCESS, "VANTORI", "test", 3,
       "VANTORI", "C_TEST"},
      {R"({"config":{"brandId":"b","clientId":"C","environment":"","name":"Nice"}})", SUCCESS, "B", "live", 1, "Nice",
       "C"},
      {R"({"config":{"brandId":"b","clientId":"C","environment":"Dr"}})", SUCCESS, "B", "dr", 4, "B", "C_DR"},
      {R"({"config":{"brandId":"b","environment":"staging"}})", INVALID_ENVIRONMENT, "b", "staging", 0, "", ""},
      {R"({"config":{"brandId":"","environment":"live"}})", INVALID_BRAND, "", "live", 0, "", ""},
      {R"({"config":{"environment":"live"}})", INVALID_BRAND, "", "live", 0, "", ""},
      {R"({"config":{"brandId":5}})", INVALID_BRAND, "", "", 0, "", ""},
      {R"({"config":"brandId"})", INVALID_BRAND, "", "", 0, "", ""},
      {R"({"config":{"brandId":)", FAIL_TO_PARSE_JSON, "", "", 0, "", ""},
  };
  for (const auto& c : cases) {
    Config config;
    EXPECT_EQ(config.loadText(c.document), c.result) << c.document;
    EXPECT_EQ(config.brandId, c.brandId) << c.document;
    EXPECT_EQ(config.environment, c.environment) << c.document;
    EXPECT_EQ(config.envCode, c.envCode) << c.document;
    EXPECT_EQ(config.name, c.name) << c.document;
    EXPECT_EQ(config.instanceName, native(c.instanceName)) << c.document;
    if (c.result == SUCCESS) {
      EXPECT_EQ(config.language, "en");
    }
  }
}

TEST(Config, ShippedBrandDocument) {
  Config config;
  ASSERT_EQ(config.loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  EXPECT_EQ(config.clientId, "VANTORI");
  EXPECT_EQ(config.brandId, "VANTORI");
  EXPECT_EQ(config.pathId, "VANTORI");
  EXPECT_EQ(config.name, "Vantori");
  EXPECT_EQ(config.environment, "live");
  EXPECT_EQ(config.arch, "unified");
  EXPECT_EQ(config.appLoaderArch, kOsArch());
  EXPECT_TRUE(config.isAutoDetectAppLoaderArch);
}

// The brand document layered with a launcher.ini.
class IniOverrides : public testing::Test {
 protected:
  std::unique_ptr<Config> load(const std::string& document, const std::string& ini) {
    const std::filesystem::path path = tmp_.path() / "launcher.ini";
    std::ofstream(path, std::ios::binary) << ini;
    auto config = std::make_unique<Config>();
    EXPECT_EQ(loadBrandConfig(*config, document, path.native()), SUCCESS);
    return config;
  }
  TempDir tmp_;
};

TEST_F(IniOverrides, ArchRules) {
  const struct {
    const char* documentArch;
    const char* ini;
    const char* arch;
    bool detected;
  } cases[] = {
      {"unified", "", "unified", true},
      {"unified", "[config]\narch=x86\n", "unified", true},
      {"unified", "[config]\narch=x86\narch_override=x86\n", "x86", false},
      {"unified", "[config]\narch_override=x64\n", "x64", false},
      {"unified", "[config]\narch_override=X64\n", "unified", true},
      {"x64", "", "x64", false},
      {"x86", "", "unified", true},
      {"x64", "[config]\narch=\n", "x64", false},
  };
  for (const auto& c : cases) {
    const std::string document = std::string(R"({"config":{"brandId":"B","arch":")") + c.documentArch +
                                 R"(","appLoaderArch":"arm"}})";
    const auto config = load(document, c.ini);
    EXPECT_EQ(config->arch, c.arch) << c.documentArch << " / " << c.ini;
    EXPECT_EQ(config->isAutoDetectAppLoaderArch, c.detected) << c.ini;
    // The document's appLoaderArch never survives.
    EXPECT_EQ(config->appLoaderArch, c.detected ? kOsArch() : c.arch) << c.ini;
  }
}

TEST_F(IniOverrides, LanguageTagsAndProfileSyntax) {
  const char* document = R"({"config":{"brandId":"B","language":"en","tag":"t0"}})";
  auto config = load(document, "; comment\n[other]\nlanguage=fr\n[ Config ]\n  LANGUAGE = \"de\" \r\nTag='beta'\natag=x\n");
  EXPECT_EQ(config->language, "de");
  EXPECT_EQ(config->tag, "beta");
  EXPECT_EQ(config->atag, "x");
  config = load(document, "[config]\nlanguage=\n");
  EXPECT_EQ(config->language, "en");
  EXPECT_EQ(config->tag, "t0");
  config = load(document, "[config]\natag=" + std::string(300, 'a') + "\n");
  EXPECT_EQ(config->atag, std::string(260, 'a'));
}

// The brand may set the transfer settings and launcher.ini may change them;
// a value that is not a whole number in range leaves the default.
TEST_F(IniOverrides, TransferSettings) {
  const TransferSettings defaults;
  const struct {
    const char* document;
    const char* ini;
    int connections;
    long lowSpeedBytes;
    long lowSpeedSeconds;
  } cases[] = {
      {"", "", defaults.connections, defaults.lowSpeedBytes, defaults.lowSpeedSeconds},
      {R"(,"connections":"8")", "", 8, defaults.lowSpeedBytes, defaults.lowSpeedSeconds},
      {R"(,"connections":"8")", "[config]\nconnections=1\n", 1, defaults.lowSpeedBytes, defaults.lowSpeedSeconds},
      {"", "[config]\nlow_speed_limit=100\nlow_speed_time=3\n", defaults.connections, 100, 3},
      {"", "[config]\nconnections=0\nlow_speed_limit=-5\nlow_speed_time=2x\n", defaults.connections,
       defaults.lowSpeedBytes, defaults.lowSpeedSeconds},
      {"", "[config]\nconnections=17\nlow_speed_time=\n", defaults.connections, defaults.lowSpeedBytes,
       defaults.lowSpeedSeconds},
      {"", "[config]\nconnections=16\nlow_speed_time=86400\n", 16, defaults.lowSpeedBytes, 86400},
  };
  for (const auto& c : cases) {
    const auto config = load(std::string(R"({"config":{"brandId":"B")") + c.document + "}}", c.ini);
    const TransferSettings settings = transferSettingsOf(*config);
    EXPECT_EQ(settings.connections, c.connections) << c.document << " / " << c.ini;
    EXPECT_EQ(settings.lowSpeedBytes, c.lowSpeedBytes) << c.ini;
    EXPECT_EQ(settings.lowSpeedSeconds, c.lowSpeedSeconds) << c.ini;
    EXPECT_EQ(settings.rangesFrom, defaults.rangesFrom);
  }
}

TEST(ProfileFile, MissingFileSectionOrKey) {
  TempDir tmp;
  const std::filesystem::path path = tmp.path() / "p.ini";
  EXPECT_EQ(readProfileString(path.native(), native("config"), native("arch")), native(""));
  std::ofstream(path) << "[config]\narch=x64\n[next]\nkey=v\n";
  EXPECT_EQ(readProfileString(path.native(), native("CONFIG"), native("ARCH")), native("x64"));
  EXPECT_EQ(readProfileString(path.native(), native("config"), native("key")), native(""));
  EXPECT_EQ(readProfileString(path.native(), native("missing"), native("arch")), native(""));
}

TEST(Config, BrokenBuiltInDocumentStopsBeforeIni) {
  TempDir tmp;
  const std::filesystem::path path = tmp.path() / "launcher.ini";
  std::ofstream(path) << "[config]\nlanguage=de\n";
  Config config;
  EXPECT_EQ(loadBrandConfig(config, "{", path.native()), FAIL_TO_PARSE_JSON);
  EXPECT_EQ(config.language, "");
}

}  // namespace
