#include <gtest/gtest.h>
#include <rapidjson/document.h>
#ifndef _WIN32
#include <sys/utsname.h>
#endif

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>

#include "Launcher/Brand/BuildInfo.h"
#include "Launcher/Diagnostics/DeviceInfo.h"
#include "Launcher/Diagnostics/SysInventory.h"
#include "Launcher/Diagnostics/WmiQuery.h"
#include "Launcher/Lifecycle/DeviceEvent.h"
#include "Launcher/Transport/Http/UserAgent.h"
#include "tests/support/QueuedEvents.h"
#include "tests/support/TestDriver.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::TempDir;

namespace {

const WmiPropertyFilter kInventoryFilter = [](const char* name) {
  return name == nullptr || std::string(name) == "CreationClassName" || std::string(name) == "SystemCreationClassName";
};

// The POSIX stand-ins read /proc, /sys and os-release; Windows asks the
// system and WMI instead.
#ifndef _WIN32
void writeFile(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// The first "key : value" of /proc/cpuinfo or "key: value" of /proc/meminfo.
std::string procField(const char* file, const std::string& key) {
  std::ifstream in(file);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind(key, 0) != 0) continue;
    const size_t colon = line.find(':');
    const size_t start = line.find_first_not_of(" \t", colon + 1);
    return start == std::string::npos ? std::string() : line.substr(start);
  }
  return {};
}

std::string osReleasePrettyName() {
  const auto release = readOsRelease({"/etc/os-release", "/usr/lib/os-release"});
  return release ? osReleaseName(*release) : "Linux";
}
#endif

TEST(WindowsProductName, Table) {
  const struct {
    WindowsVersion version;
    const char* name;
  } cases[] = {
      {{5, 0, 2195, 0, 1, false}, "Windows 2000"},
      {{5, 0, 2195, 0, 3, false}, "Windows 2000"},
      {{5, 1, 2600, 0, 1, false}, "Windows XP"},
      {{5, 2, 3790, 0, 1, false}, "Windows XP Professional x64 Edition"},
      {{5, 2, 3790, 0x8000, 3, false}, "Windows Home Server"},
      {{5, 2, 3790, 0, 3, true}, "Windows Server 2003 R2"},
      {{5, 2, 3790, 0, 3, false}, "Windows Server 2003"},
      {{6, 0, 6002, 0, 1, false}, "Windows Vista"},
      {{6, 0, 6002, 0, 3, false}, "Windows Server 2008"},
      {{6, 1, 7601, 0, 1, false}, "Windows 7"},
      {{6, 1, 7601, 0, 2, false}, "Windows Server 2008 R2"},
      {{6, 2, 9200, 0, 1, false}, "Windows 8"},
      {{6, 2, 9200, 0, 3, false}, "Windows Server 2012"},
      {{6, 3, 9600, 0, 1, false}, "Windows 8.1"},
      {{6, 3, 9600, 0, 3, false}, "Windows Server 2012 R2"},
      {{10, 0, 19045, 0, 1, false}, "Windows 10"},
      {{10, 0, 22000, 0, 1, false}, "Windows 11"},
      {{10, 0, 22631, 0, 1, false}, "Windows 11"},
      // Server names at 10.0 follow the same build threshold only.
      {{10, 0, 20348, 0, 3, false}, "Windows Server 2016"},
      {{10, 0, 26100, 0, 3, false}, "Windows Server 2019"},
      {{0, 0, 0, 0, 0, false}, "Windows Unknown"},
      {{6, 4, 9841, 0, 1, false}, "Windows Unknown"},
      {{4, 0, 1381, 0, 1, false}, "Windows Unknown"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(windowsProductName(c.version), c.name)
        << c.version.major << "." << c.version.minor << "." << c.version.build;
}

// A processor answering from a table; leaves it lacks answer zero.
CpuInfo cpuWith(uint32_t highestExtended, std::vector<uint32_t>* asked = nullptr) {
  auto word = [](const char* four) {
    uint32_t value;
    std::memcpy(&value, four, 4);
    return value;
  };
  const char* brand = "       Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz\0\0";  // 48 bytes with the zeros
  std::map<uint32_t, CpuidRegisters> leaves{
      {0, {0x16, word("Genu"), word("ntel"), word("ineI")}},
      {0x80000000, {highestExtended, 0, 0, 0}},
  };
  for (uint32_t leaf = 0; leaf < 3; ++leaf) {
    const char* part = brand + 16 * leaf;
    leaves[0x80000002 + leaf] = {word(part), word(part + 4), word(part + 8), word(part + 12)};
  }
  return readCpuInfo([&](uint32_t leaf) {
    if (asked) asked->push_back(leaf);
    return leaves.count(leaf) ? leaves[leaf] : CpuidRegisters{};
  });
}

TEST(CpuInfo, VendorAndBrandLeaves) {
  std::vector<uint32_t> asked;
  const CpuInfo full = cpuWith(0x80000008, &asked);
  EXPECT_EQ(full.vendor, "GenuineIntel");
  EXPECT_EQ(full.brand, "       Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz") << "leading spaces kept, zeros cut";
  EXPECT_EQ(asked.back(), 0x80000004u) << "leaves above 0x80000004 are never asked";

  EXPECT_EQ(cpuWith(0x80000003).brand, std::string("       Intel(R) Core(TM) i7-9700K CPU @ 3.60GHz").substr(0, 32));
  EXPECT_EQ(cpuWith(0x80000001).brand, "");
}

#ifndef _WIN32
TEST(CpuInfo, ThisProcessorAsTheKernelSeesIt) {
#if defined(__x86_64__) || defined(__i386__)
  const std::string vendor = procField("/proc/cpuinfo", "vendor_id");
  const std::string model = procField("/proc/cpuinfo", "model name");
  EXPECT_EQ(cpuInfo().vendor, vendor);
  // The kernel reads the brand once at boot and trims it at both ends. A
  // virtual machine moved to another host since then answers CPUID with the
  // new host's brand, so a differing name must at least be a brand text.
  const std::string& brand = cpuInfo().brand;
  const size_t first = brand.find_first_not_of(' ');
  ASSERT_NE(first, std::string::npos);
  const std::string trimmed = brand.substr(first, brand.find_last_not_of(' ') - first + 1);
  if (trimmed != model) {
    EXPECT_TRUE(std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= 0x20 && c < 0x7f; }))
        << trimmed << " (the kernel says " << model << ")";
  }
#else
  GTEST_SKIP() << "CPUID is an x86 instruction";
#endif
}

TEST(SystemFacts, MemoryNameAndVersionOfThisMachine) {
  EXPECT_EQ(totalPhysicalMemory() >> 10, std::stoull(procField("/proc/meminfo", "MemTotal")));
  EXPECT_EQ(osFullName(), osReleasePrettyName());
  utsname name{};
  ASSERT_EQ(::uname(&name), 0);
  const std::string version = osVersionText();
  EXPECT_TRUE(std::regex_match(version, std::regex(R"(\d+\.\d+\.\d+)"))) << version;
  EXPECT_EQ(std::string(name.release).rfind(version, 0), 0u) << name.release;
}

TEST(SystemFacts, KernelVersionText) {
  const std::pair<const char*, const char*> cases[] = {
      {"6.1.0-18-amd64", "6.1.0"},
      {"6.18.44-fc-v1782", "6.18.44"},
      {"5.15", "5.15.0"},
      {"4.19.0+", "4.19.0"},
      {"", "0.0.0"},
      {"abc", "0.0.0"},
      {"3.10.0.957.el7", "3.10.0"},
  };
  for (const auto& [release, text] : cases) EXPECT_EQ(kernelVersionText(release), text) << release;
}

TEST(SystemFacts, OsReleaseSyntax) {
  const OsRelease release = parseOsRelease(
      "# comment=ignored\n"
      "NAME=\"Debian GNU/Linux\"\n"
      "PRETTY_NAME=\"Debian \\\"GNU\\\"/Linux 12 \\$HOME (bookworm)\"\n"
      "ID=debian\n"
      "VERSION_CODENAME='book\\worm'\n"
      "\n"
      "  ID_LIKE = \"x\"  \n");
  EXPECT_EQ(release.at("NAME"), "Debian GNU/Linux");
  EXPECT_EQ(release.at("PRETTY_NAME"), "Debian \"GNU\"/Linux 12 $HOME (bookworm)");
  EXPECT_EQ(release.at("ID"), "debian");
  EXPECT_EQ(release.at("VERSION_CODENAME"), "book\\worm") << "single quotes take everything literally";
  EXPECT_EQ(release.at("ID_LIKE"), "x");
  EXPECT_EQ(release.count("# comment"), 0u);
  EXPECT_EQ(osReleaseName(release), "Debian \"GNU\"/Linux 12 $HOME (bookworm)");
  EXPECT_EQ(osReleaseName(parseOsRelease("NAME=Foo\n")), "Linux");
}

// A desktop's /sys and os-release, as found on a machine with an Intel
// board and graphics and a second, virtual adapter.
class InventoryTest : public testing::Test {
 protected:
  void SetUp() override {
    const fs::path dmi = root_.path() / "dmi";
    writeFile(dmi / "board_vendor", "ASUSTeK COMPUTER INC.\n");
    writeFile(dmi / "board_name", "PRIME Z390-A  \t\n");
    writeFile(dmi / "board_version", "Rev 1.xx\n");
    writeFile(dmi / "bios_vendor", "American Megatrends Inc.\n");
    writeFile(dmi / "bios_version", "2417\n");
    writeFile(dmi / "bios_date", "10/15/2019\n");
    writeFile(dmi / "bios_release", "5.13\n");
    const fs::path drm = root_.path() / "drm";
    writeFile(drm / "card0" / "device" / "uevent",
              "DRIVER=i915\nPCI_CLASS=30000\nPCI_ID=8086:3E92\nPCI_SUBSYS_ID=1043:8694\nPCI_SLOT_NAME=0000:00:02.0\n");
    writeFile(drm / "card0" / "device" / "revision", "0x02\n");
    writeFile(drm / "card0-DP-1" / "status", "disconnected\n");
    writeFile(drm / "card0-HDMI-A-1" / "status", "connected\n");
    writeFile(drm / "card0-HDMI-A-1" / "modes", "2560x1440\n1920x1080\n");
    writeFile(drm / "card1" / "device" / "uevent", "DRIVER=virtio-pci\n");
    writeFile(drm / "renderD128" / "device" / "uevent", "DRIVER=i915\n");
    writeFile(drm / "version", "drm 1.1.0 20060810\n");
    writeFile(root_.path() / "os-release", "PRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n");
    sources_ = {
        dmi.string(),     drm.string(), {(root_.path() / "missing").string(), (root_.path() / "os-release").string()},
        "6.1.0-18-amd64", "halvex-pc",  "de_DE.UTF-8"};
  }

  rapidjson::Document query(const char* text, const WmiPropertyFilter& filter = kInventoryFilter) {
    rapidjson::Document result;
    EXPECT_EQ(querySysInventory(sources_, filter, text, result), 0) << text;
    EXPECT_TRUE(result.IsArray()) << text;
    return result;
  }

  static std::vector<std::string> names(const rapidjson::Value& object) {
    std::vector<std::string> out;
    for (const auto& member : object.GetObject()) out.emplace_back(member.name.GetString());
    return out;
  }

  TempDir root_;
  InventorySources sources_;
};

TEST_F(InventoryTest, BaseBoard) {
  const auto boards = query("select * from win32_baseboard");
  ASSERT_EQ(boards.Size(), 1u);
  const auto& board = boards[0];
  EXPECT_STREQ(board["Manufacturer"].GetString(), "ASUSTeK COMPUTER INC.");
  EXPECT_STREQ(board["Product"].GetString(), "PRIME Z390-A") << "blanks trimmed";
  EXPECT_STREQ(board["Version"].GetString(), "Rev 1.xx");
  EXPECT_STREQ(board["Tag"].GetString(), "Base Board");
  EXPECT_TRUE(board["HostingBoard"].GetBool());
  EXPECT_FALSE(board.HasMember("SerialNumber")) << "an unreadable source file leaves the property out";
  EXPECT_FALSE(board.HasMember("CreationClassName"));

  const auto unfiltered = query("select * from win32_baseboard", nullptr);
  EXPECT_STREQ(unfiltered[0]["CreationClassName"].GetString(), "Win32_BaseBoard");
}

TEST_F(InventoryTest, Bios) {
  const auto bioses = query("SELECT * FROM Win32_BIOS");
  ASSERT_EQ(bioses.Size(), 1u);
  const auto& bios = bioses[0];
  EXPECT_STREQ(bios["Manufacturer"].GetString(), "American Megatrends Inc.");
  EXPECT_STREQ(bios["SMBIOSBIOSVersion"].GetString(), "2417");
  ASSERT_TRUE(bios["BIOSVersion"].IsArray());
  EXPECT_STREQ(bios["BIOSVersion"][0].GetString(), "2417");
  EXPECT_STREQ(bios["ReleaseDate"].GetString(), "20191015000000.000000+000");
  EXPECT_TRUE(bios["SystemBiosMajorVersion"].IsUint());
  EXPECT_EQ(bios["SystemBiosMajorVersion"].GetUint(), 5u);
  EXPECT_EQ(bios["SystemBiosMinorVersion"].GetUint(), 13u);
}

TEST_F(InventoryTest, VideoControllers) {
  const auto controllers = query("select * from Win32_VideoController");
  ASSERT_EQ(controllers.Size(), 2u) << "cards only, not outputs or render nodes";
  const auto& intel = controllers[0];
  EXPECT_STREQ(intel["DeviceID"].GetString(), "VideoController1");
  EXPECT_STREQ(intel["AdapterCompatibility"].GetString(), "Intel Corporation");
  EXPECT_STREQ(intel["InstalledDisplayDrivers"].GetString(), "i915");
  EXPECT_STREQ(intel["PNPDeviceID"].GetString(), "PCI\\VEN_8086&DEV_3E92&SUBSYS_86941043&REV_02");
  EXPECT_EQ(intel["CurrentHorizontalResolution"].GetUint(), 2560u);
  EXPECT_EQ(intel["CurrentVerticalResolution"].GetUint(), 1440u);
  EXPECT_STREQ(intel["SystemName"].GetString(), "halvex-pc");
  EXPECT_FALSE(intel.HasMember("SystemCreationClassName"));
  EXPECT_FALSE(intel.HasMember("CreationClassName"));

  const auto& virtualCard = controllers[1];
  EXPECT_STREQ(virtualCard["DeviceID"].GetString(), "VideoController2");
  EXPECT_STREQ(virtualCard["Name"].GetString(), "virtio-pci");
  EXPECT_FALSE(virtualCard.HasMember("PNPDeviceID"));
  EXPECT_FALSE(virtualCard.HasMember("CurrentHorizontalResolution"));
}

TEST_F(InventoryTest, OperatingSystemSelectsItsProperties) {
  const auto systems =
      query("select Caption, BuildNumber, Version, CodeSet, CSName, MUILanguages from Win32_OperatingSystem");
  ASSERT_EQ(systems.Size(), 1u);
  const auto& os = systems[0];
  EXPECT_EQ(names(os),
            (std::vector<std::string>{"BuildNumber", "Caption", "CodeSet", "CSName", "MUILanguages", "Version"}));
  EXPECT_STREQ(os["Caption"].GetString(), "Debian GNU/Linux 12 (bookworm)");
  EXPECT_STREQ(os["BuildNumber"].GetString(), "6.1.0-18-amd64");
  EXPECT_STREQ(os["Version"].GetString(), "6.1.0");
  EXPECT_STREQ(os["CSName"].GetString(), "halvex-pc");
  ASSERT_TRUE(os["MUILanguages"].IsArray());
  EXPECT_STREQ(os["MUILanguages"][0].GetString(), "de-DE");

  EXPECT_EQ(names(query("select Caption from Win32_OperatingSystem")[0]), std::vector<std::string>{"Caption"});
  sources_.locale = "C.UTF-8";
  EXPECT_FALSE(query("select * from Win32_OperatingSystem")[0].HasMember("MUILanguages"));
}

TEST_F(InventoryTest, FailuresGiveTheirStatus) {
  const std::string missing = (root_.path() / "nowhere").string();
  InventorySources noDmi = sources_, noDrm = sources_, noOsRelease = sources_;
  noDmi.dmiFolder = missing;
  noDrm.drmFolder = missing;
  noOsRelease.osReleaseFiles = {missing};
  const struct {
    const char* what;
    const char* query;
    const InventorySources& sources;
    int32_t status;
  } cases[] = {
      {"no DMI (board)", "select * from win32_baseboard", noDmi, kWmiFileNotFound},
      {"no DMI (BIOS)", "select * from win32_bios", noDmi, kWmiFileNotFound},
      {"no DRM", "select * from Win32_VideoController", noDrm, kWmiFileNotFound},
      {"no os-release", "select * from Win32_OperatingSystem", noOsRelease, kWmiFileNotFound},
      {"unknown class", "select * from Win32_Printer", sources_, kWmiInvalidClass},
      {"not a query", "delete everything", sources_, kWmiInvalidQuery},
      {"empty property", "select Caption, from win32_bios", sources_, kWmiInvalidQuery},
  };
  for (const auto& c : cases) {
    rapidjson::Document result;
    EXPECT_EQ(querySysInventory(c.sources, kInventoryFilter, c.query, result), c.status) << c.what;
  }
}

#endif

TEST(WmiQuery, FailureIsTheHResultObject) {
  const rapidjson::Document result = runWmiQuery(kInventoryFilter, nullptr);
  ASSERT_TRUE(result.IsObject());
  ASSERT_EQ(result.MemberCount(), 1u);
  EXPECT_EQ(result["hResult"].GetInt(), -2147467259) << "E_FAIL as a signed number";
#ifndef _WIN32
  // POSIX only: Wine 8 answers an unknown class with no instances rather
  // than WBEM_E_INVALID_CLASS (the Windows platform tests take either).
  EXPECT_EQ(runWmiQuery(kInventoryFilter, "select * from Win32_NoSuchClass")["hResult"].GetInt(), kWmiInvalidClass);
#endif
}

// Whatever this machine exposes: each inventory is an array of instance texts
// or, where its source is missing, the "hResult" object's text.
TEST(DeviceEvent, CarriesThisMachinesFacts) {
  class InventoryDriver : public TestDriver {
   public:
    void addDeviceDetails(Event& event) override { addWmiInventories(event); }
  } driver;
  QueuedEvents events;
  queueDeviceEvent([&](Event& event) { driver.addDeviceDetails(event); });
  const auto devices = events.named("DEVICE");
  ASSERT_EQ(devices.size(), 1u);
  const auto& fields = devices[0]["~"];
  EXPECT_STREQ(devices[0]["LogClass"].GetString(), "track");
  EXPECT_EQ(fields["s@OSFullName"].GetString(), osFullName());
  EXPECT_EQ(fields["s@OSVersion"].GetString(), osVersionText());
  EXPECT_EQ(fields["s@CpuVendor"].GetString(), cpuInfo().vendor);
  EXPECT_EQ(fields["s@CpuName"].GetString(), cpuInfo().brand);
  const int64_t bytes = fields["l@TotalPhysMem"].GetInt64();
  EXPECT_GT(bytes, 0);
  EXPECT_EQ(fields["l@TotalPhysMemMiB"].GetInt64(), bytes >> 20);
  EXPECT_EQ(fields["l@OSBit"].GetInt64(), sizeof(void*) == 8 ? 64 : 32);

  for (const char* name : {"j@Board", "j@Bios", "j@VideoController", "j@OS"}) {
    ASSERT_TRUE(fields.HasMember(name)) << name;
    const auto& field = fields[name];
    if (field.IsString()) {
      rapidjson::Document failure;
      failure.Parse(field.GetString());
      EXPECT_LT(failure["hResult"].GetInt(), 0) << name;
      continue;
    }
    ASSERT_TRUE(field.IsArray()) << name;
    for (const auto& text : field.GetArray()) {
      rapidjson::Document instance;
      instance.Parse(text.GetString());
      EXPECT_TRUE(instance.IsObject()) << name;
      EXPECT_FALSE(instance.HasMember("CreationClassName")) << name;
      EXPECT_FALSE(instance.HasMember("SystemCreationClassName")) << name;
    }
  }
  EXPECT_TRUE(fields["j@OS"].IsArray()) << "the system always describes itself";
}

TEST(DeviceEvent, InitializeBuildsItOnItsOwnThread) {
  keepTelemetryOff();
  QueuedEvents events;
  {
    TestDriver driver;
    ASSERT_EQ(driver.initialize(), 0);
    driver.shutdown();
  }
  EXPECT_EQ(events.named("DEVICE").size(), 1u);
  EXPECT_EQ(events.named("launcher.start").size(), 1u);
  Launcher::LogReporter::stopReporter();
}

TEST(UserAgent, NamesSystemVersionAndBuild) {
  const std::string agent = buildUserAgent();
  std::smatch match;
  ASSERT_TRUE(
      std::regex_match(agent, match, std::regex(R"(Mozilla/5\.0 \((.+); (\d+\.\d+\.\d+); x86\) VKS\.Launcher/(.+))")))
      << agent;
#ifdef _WIN32
  EXPECT_EQ(match[1].str(), osFullName());
#else
  EXPECT_EQ(match[1].str(), osReleasePrettyName());
#endif
  EXPECT_EQ(match[2].str(), osVersionText());
  EXPECT_EQ(match[3].str(), "0.1.310");
  EXPECT_EQ(match[3].str(), kBuildVersion);
}

}  // namespace
