// The Windows back end against the real system (Wine here): command lines
// and environment blocks as a started program reads them, executable
// architectures, the registry, the identifiers, the WMI inventories, the
// running-loader scan, the instance mutex and the known folders.
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <thread>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Brand/Resources.h"
#include "Launcher/Diagnostics/DeviceInfo.h"
#include "Launcher/Diagnostics/Identity.h"
#include "Launcher/Diagnostics/RegEditor.h"
#include "Launcher/Diagnostics/WmiQuery.h"
#include "Launcher/Driver/MainProcessWin.h"
#include "Launcher/Process/AppLaunch.h"
#include "Launcher/Process/Elevation.h"
#include "Launcher/Process/LauncherPlacement.h"
#include "Launcher/Process/Process.h"
#include "Launcher/Update/AppDescriptor.h"
#include "Util/Environment.h"
#include "Util/Environment_win.h"
#include "Util/JsonText.h"
#include "Util/NamedMutex.h"
#include "Util/Text.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::readFile;
using testing_support::TempDir;

namespace {

// A path of the build machine as the Windows program sees it.
std::wstring hostPath(const char* path) {
  std::wstring out = L"Z:" + _Util::fromUtf8(path);
  for (wchar_t& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

std::wstring folderOf(const fs::path& path) { return path.wstring() + L"\\"; }

// A program of the system folder, run to its end; what it printed.
std::string runSystemProgram(const std::string& name, const std::vector<std::string>& arguments) {
  wchar_t system[MAX_PATH];
  if (::GetSystemDirectoryW(system, MAX_PATH) == 0) return {};
  std::vector<std::string> argv{_Util::toUtf8(system) + "\\" + name};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return testing_support::runProgram(argv).out;
}

// The stand-in loader's record, once it appeared.
std::string awaitRecord(const fs::path& folder) {
  const fs::path record = folder / "launch-record.txt";
  for (int i = 0; i < 500 && !fs::exists(record); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  return readFile(record);
}

std::vector<std::wstring> commandLineToArgv(const std::wstring& commandLine) {
  int count = 0;
  wchar_t** argv = ::CommandLineToArgvW(commandLine.c_str(), &count);
  std::vector<std::wstring> out;
  for (int i = 1; argv != nullptr && i < count; ++i) out.push_back(argv[i]);
  ::LocalFree(argv);
  return out;
}

// Argument lists whose quoted form must come back unchanged.
const std::vector<std::vector<std::wstring>> kArgumentLists = {
    {L"plain", L"two words", L"tab\there"},
    {L""},
    {L"a", L"", L"b"},
    {L"say \"hi\"", L"\"", L"\"\""},
    {L"C:\\Program Files\\", L"trailing\\", L"\\\\server\\share\\"},
    {L"a\\\"b", L"a\\\\\"b", L"back\\slash"},
    {L"brand=VANTORI", L"brandName=Halvex Demo", L"üñî çødé"},
};

NativeString quotedLine(const std::vector<std::wstring>& arguments) {
  ArgList quoted;
  for (const std::wstring& argument : arguments) quoted.push_back(quoteWindowsArgument(argument));
  return joinArguments(quoted);
}

TEST(WindowsCommandLine, QuotedArgumentsComeBackThroughTheSystemAndOurSplitter) {
  for (const auto& arguments : kArgumentLists) {
    const NativeString line = quotedLine(arguments);
    EXPECT_EQ(commandLineToArgv(L"\"C:\\x\\Halvex.exe\" " + line), arguments) << _Util::toUtf8(line);
    EXPECT_EQ(splitWindowsArguments(line), arguments) << _Util::toUtf8(line);
  }
  // The loader's settings keep their quotes: a plain value reads name="value".
  EXPECT_EQ(NSTR("brand=") + quoteWindowsArgument(L"VANTORI", true), L"brand=\"VANTORI\"");
  EXPECT_EQ(commandLineToArgv(L"x brand=" + quoteWindowsArgument(L"a\"b\\", true)),
            std::vector<std::wstring>{L"brand=a\"b\\"});
}

// Starting the stand-in loader by the driver's path: CreateProcessW with the
// command line and this process's environment changes.
class WindowsChild : public testing::Test {
 protected:
  void SetUp() override {
    loader = tmp.path() / "Loader with space";
    fs::create_directories(loader);
    fs::copy_file(hostPath(HALVEX_EXE), loader / "Halvex.exe");
  }
  TempDir tmp;
  fs::path loader;
};

TEST_F(WindowsChild, GetsTheArgumentsWorkingFolderAndEnvironment) {
  // Inherited, then removed or replaced through the launcher's environment.
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QZ_TEST_stale", L"old"));
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QZ_TEST_Case", L"old"));
  _Util::unsetEnv(L"QZ_TEST_stale");
  ASSERT_TRUE(_Util::setEnv(L"QZ_TEST_CASE", L"new"));
  ASSERT_TRUE(_Util::setEnv(L"QZ_TEST_value", L"x y=z ü"));
  // The launcher's own environment stays as it was.
  EXPECT_EQ(::GetEnvironmentVariableW(L"QZ_TEST_value", nullptr, 0), 0u);
  EXPECT_EQ(_Util::getEnv(L"QZ_TEST_value"), std::optional<NativeString>(L"x y=z ü"));
  EXPECT_EQ(_Util::getEnv(L"qz_test_stale"), std::nullopt);

  std::vector<std::wstring> arguments;
  for (const auto& list : kArgumentLists) arguments.insert(arguments.end(), list.begin(), list.end());
  ASSERT_EQ(runProcess(folderOf(loader), kAppLoaderFile, quotedLine(arguments), NativeString()), SUCCESS);

  std::string expected = "cwd " + _Util::toUtf8(loader.wstring()) + "\n";
  for (const std::wstring& argument : arguments) expected += "arg " + _Util::toUtf8(argument) + "\n";
  expected += "env QZ_TEST_CASE=new\nenv QZ_TEST_value=x y=z ü\n";
  const std::string record = awaitRecord(loader);
  EXPECT_NE(record.find(expected), std::string::npos) << record;
  EXPECT_EQ(record.find("QZ_TEST_stale"), std::string::npos);
  EXPECT_EQ(record.find("QZ_TEST_Case=old"), std::string::npos);
  _Util::unsetEnv(L"QZ_TEST_CASE");
  _Util::unsetEnv(L"QZ_TEST_value");
}

TEST_F(WindowsChild, ElevatedStartGoesThroughTheShell) {
  // Wine has no elevation prompt: "runas" starts the program as it is.
  ASSERT_EQ(runProcess(folderOf(loader), kAppLoaderFile, L"rerun", L"runas"), SUCCESS);
  const std::string record = awaitRecord(loader);
  EXPECT_NE(record.find("arg rerun\n"), std::string::npos) << record;
}

TEST_F(WindowsChild, MissingAndUnstartableFiles) {
  EXPECT_EQ(runProcess(folderOf(tmp.path()), kAppLoaderFile, NativeString(), NativeString()), NOT_EXISTS_RUN_FILE);
  std::ofstream(tmp.path() / "plain.exe") << "not a program";
  // Only a declined prompt is the player's cancel; any other refusal fails.
  for (const wchar_t* verb : {L"", L"runas"})
    EXPECT_EQ(runProcess(folderOf(tmp.path()), L"plain.exe", NativeString(), verb), FAIL_TO_RUN_PROCESS) << verb;
}

TEST(WindowsEnvironment, BlockIsSortedWithoutRegardToCaseAndEndsTwice) {
  ASSERT_TRUE(::SetEnvironmentVariableW(L"QZ_TEST_mixed", L"inherited"));
  ASSERT_TRUE(_Util::setEnv(L"QZ_TEST_MIXED", L"changed"));
  ASSERT_TRUE(_Util::setEnv(L"qz_test_first", L"1"));
  const std::wstring block = _Util::environmentBlockForChild();
  ASSERT_GE(block.size(), 2u);
  EXPECT_EQ(block.substr(block.size() - 2), std::wstring(2, L'\0'));
  std::vector<std::wstring> entries;
  for (size_t at = 0; block[at] != L'\0'; at += entries.back().size() + 1) entries.emplace_back(block.c_str() + at);
  std::vector<std::wstring> names;
  for (const std::wstring& entry : entries) names.push_back(entry.substr(0, entry.find(L'=', 1)));
  for (size_t i = 1; i < names.size(); ++i)
    EXPECT_EQ(::CompareStringOrdinal(names[i - 1].c_str(), -1, names[i].c_str(), -1, TRUE), CSTR_LESS_THAN)
        << _Util::toUtf8(names[i - 1]) << " before " << _Util::toUtf8(names[i]);
  const std::set<std::wstring> present(entries.begin(), entries.end());
  EXPECT_TRUE(present.count(L"QZ_TEST_MIXED=changed"));
  EXPECT_FALSE(present.count(L"QZ_TEST_mixed=inherited"));
  EXPECT_TRUE(present.count(L"qz_test_first=1"));
  EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const std::wstring& name) {
    return ::CompareStringOrdinal(name.c_str(), -1, L"PATH", -1, TRUE) == CSTR_EQUAL;
  }));
  _Util::unsetEnv(L"QZ_TEST_MIXED");
  _Util::unsetEnv(L"qz_test_first");
}

TEST(WindowsExecutables, ArchitectureAgreesWithTheSystem) {
  struct Case {
    std::wstring path;
    int32_t architecture;
  };
  std::vector<Case> cases = {{hostPath(LAUNCHER_EXE), 2}, {hostPath(HALVEX_EXE), 2}};
  // The shipped 32-bit build, when it was built beside this one.
  const std::wstring i686 = hostPath(I686_LAUNCHER_EXE);
  if (fs::exists(i686)) cases.push_back({i686, 1});
  else std::cout << "no i686 build at " << I686_LAUNCHER_EXE << "\n";
  for (const Case& c : cases) {
    EXPECT_EQ(executableArchitecture(c.path), c.architecture) << _Util::toUtf8(c.path);
    DWORD type = 0;
    ASSERT_TRUE(::GetBinaryTypeW(c.path.c_str(), &type));
    EXPECT_EQ(type, c.architecture == 2 ? static_cast<DWORD>(SCS_64BIT_BINARY) : static_cast<DWORD>(SCS_32BIT_BINARY));
  }
  EXPECT_EQ(appLoaderArchitecture(hostPath(HALVEX_EXE).substr(0, hostPath(HALVEX_EXE).rfind(L'\\') + 1)), 2);
  EXPECT_TRUE(isOperatingSystem64Bit());
}

// Keeps the ticket as it was and removes the test's own key.
class WindowsRegistry : public testing::Test {
 protected:
  static constexpr const char* kTestKey = "Software\\Ostrel\\winplatform-test";
  void SetUp() override {
    saved = readTicket();
    ::RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
  }
  void TearDown() override {
    ::RegDeleteTreeA(HKEY_CURRENT_USER, kTestKey);
    if (saved) {
      RegKeyWrite(RegRoot::CURRENT_USER, saved->data(), static_cast<uint32_t>(saved->size()));
    } else {
      ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kTicketKeyPath, kTicketValueName);
    }
  }
  static std::optional<std::string> readTicket() {
    char data[512];
    DWORD size = sizeof(data);
    if (::RegGetValueA(HKEY_CURRENT_USER, kTicketKeyPath, kTicketValueName, RRF_RT_REG_SZ | RRF_NOEXPAND, nullptr,
                       data, &size) != ERROR_SUCCESS)
      return std::nullopt;
    return std::string(data, size > 0 && data[size - 1] == '\0' ? size - 1 : size);
  }
  void setTestValue(const char* name, uint32_t type, std::string_view data) {
    CRegEditor editor;
    ASSERT_EQ(editor.CreateKey(RegRoot::CURRENT_USER, kTestKey), 0);
    ASSERT_EQ(editor.SetValue(name, type, data), 0);
  }
  std::optional<std::string> saved;
};

TEST_F(WindowsRegistry, TicketIsWrittenReadAndSeenByReg) {
  const std::string ticket = "winplatform-test-ticket";
  ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, ticket.data(), static_cast<uint32_t>(ticket.size())), 0);
  // The ANSI set call adds the terminating zero a REG_SZ is given without;
  // the ticket reader drops it again.
  EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), ticket + '\0');
  EXPECT_EQ(RegKeyRead("hkcu", kTicketKeyPath, kTicketValueName), ticket + '\0');
  const std::string listing = runSystemProgram("reg.exe", {"query", "HKCU\\Software\\Ostrel", "/v", "ticket"});
  EXPECT_TRUE(std::regex_search(listing, std::regex("ticket\\s+REG_SZ\\s+" + ticket))) << listing;
}

TEST_F(WindowsRegistry, ValuesThatReadAsEmpty) {
  setTestValue("binary", kRegBinary, "abc");
  setTestValue("empty", kRegSz, "");
  setTestValue("zero", kRegSz, std::string("ok\0", 3));
  EXPECT_EQ(RegKeyRead("HKCU", kTestKey, "binary"), "");
  EXPECT_EQ(RegKeyRead("HKCU", kTestKey, "empty"), "");
  EXPECT_EQ(RegKeyRead("HKCU", kTestKey, "missing"), "");
  // A terminating zero stored with the value is part of it.
  EXPECT_EQ(RegKeyRead("HKCU", kTestKey, "zero"), std::string("ok\0", 3));
  CRegEditor editor;
  EXPECT_EQ(editor.OpenKey("HKU", kTestKey), kRegInvalidParameter);
  EXPECT_EQ(editor.OpenKey("HKCU", "Software\\Ostrel\\no such key"), kRegNotFound);
}

TEST_F(WindowsRegistry, DeviceIdentifierSurvivesAndIsKeptEnciphered) {
  ::RegDeleteKeyValueA(HKEY_CURRENT_USER, kTicketKeyPath, kTicketValueName);
  const std::string uuid = obtainDeviceUUID();
  ASSERT_FALSE(uuid.empty());
  const std::optional<std::string> stored = readTicket();
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->size(), 64u);
  EXPECT_EQ(stored->find(uuid), std::string::npos);
  EXPECT_EQ(obtainDeviceUUID(), uuid);
  EXPECT_EQ(readTicket(), stored);
}

TEST(WindowsIdentity, SystemUuidsAndTheVolumeSerial) {
  const std::regex uuidText("[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}");
  const std::string first = newUUIDText(), second = newUUIDText();
  EXPECT_TRUE(std::regex_match(first, uuidText)) << first;
  EXPECT_NE(first, second);
  const std::string puid = newPUID();
  EXPECT_EQ(puid.size(), 24u);
  EXPECT_EQ(puid.substr(22), "==");

  // cmd's "vol" prints the same serial as "XXXX-XXXX".
  wchar_t windows[MAX_PATH];
  ASSERT_GT(::GetWindowsDirectoryW(windows, MAX_PATH), 0u);
  const std::string listing = runSystemProgram("cmd.exe", {"/c", "vol", std::string(1, char(windows[0])) + ":"});
  std::smatch serial;
  ASSERT_TRUE(std::regex_search(listing, serial, std::regex("([0-9A-Fa-f]{4})-([0-9A-Fa-f]{4})"))) << listing;
  const uint32_t value = std::stoul(serial[1].str(), nullptr, 16) << 16 | std::stoul(serial[2].str(), nullptr, 16);
  EXPECT_EQ(volumeSerialText(), formatVolumeSerial(value));
}

// What Wine's WMI answers for the DEVICE event: each query's outcome and the
// properties a Windows machine has that it leaves out, printed for the record.
TEST(WindowsDeviceInfo, InventoriesAndVersionFacts) {
  Event event;
  beginEvent(event, "device", "DEVICE");
  addWmiInventories(event);
  const rapidjson::Value& fields = event["~"];
  const struct {
    const char* field;
    std::vector<const char*> properties;
  } inventories[] = {
      {"Board", {"Manufacturer", "Product", "SerialNumber", "Version", "Tag"}},
      {"Bios", {"Manufacturer", "Name", "SerialNumber", "SMBIOSBIOSVersion", "ReleaseDate", "Version"}},
      {"VideoController",
       {"Name", "AdapterRAM", "DriverVersion", "VideoProcessor", "CurrentHorizontalResolution", "PNPDeviceID"}},
      {"OS", {"Caption", "BuildNumber", "Version", "CodeSet", "CSName", "MUILanguages"}},
  };
  rapidjson::Document os;
  for (const auto& inventory : inventories) {
    const std::string name = std::string("j@") + inventory.field;
    ASSERT_TRUE(fields.HasMember(name.c_str())) << name;
    // An array of one text per instance, or the failure's one text.
    const rapidjson::Value& value = fields[name.c_str()];
    std::vector<const rapidjson::Value*> texts;
    if (value.IsArray()) {
      for (const auto& text : value.GetArray()) texts.push_back(&text);
    } else {
      texts.push_back(&value);
    }
    for (const rapidjson::Value* text : texts) {
      ASSERT_TRUE(text->IsString()) << name;
      rapidjson::Document instance;
      ASSERT_FALSE(instance.Parse(text->GetString()).HasParseError()) << text->GetString();
      ASSERT_TRUE(instance.IsObject());
      if (instance.HasMember("hResult")) {
        std::cout << inventory.field << ": failed, hResult " << instance["hResult"].GetInt() << "\n";
        continue;
      }
      EXPECT_FALSE(instance.HasMember("CreationClassName"));
      EXPECT_FALSE(instance.HasMember("SystemCreationClassName"));
      std::string missing;
      for (const char* property : inventory.properties)
        if (!instance.HasMember(property)) missing += std::string(" ") + property;
      std::cout << inventory.field << ": " << instance.MemberCount() << " properties"
                << (missing.empty() ? "" : ", without" + missing) << "\n";
      if (std::string(inventory.field) == "OS") os.CopyFrom(instance, os.GetAllocator());
    }
  }
  // The version the system reports directly and through WMI agree.
  ASSERT_TRUE(os.IsObject() && os.HasMember("Version") && os.HasMember("Caption"));
  EXPECT_EQ(osVersionText(), os["Version"].GetString());
  EXPECT_EQ(osFullName().rfind("Windows ", 0), 0u);
  EXPECT_NE(std::string(os["Caption"].GetString()).find(osFullName().substr(8)), std::string::npos)
      << os["Caption"].GetString() << " / " << osFullName();
  // Wine leaves MUILanguages out; where it is, it is a list of names.
  if (os.HasMember("MUILanguages")) {
    ASSERT_TRUE(os["MUILanguages"].IsArray());
    for (const auto& language : os["MUILanguages"].GetArray()) EXPECT_TRUE(language.IsString());
  }
  // A class the system does not know: a refused query is carried as
  // "hResult"; an enumeration that fails or finds nothing gives no instances
  // (Wine's answer).
  const rapidjson::Document unknown = runWmiQuery([](const char*) { return false; }, "select * from Win32_NoSuchClass");
  std::cout << "unknown class: " << _Util::compactJsonText(unknown) << "\n";
  if (unknown.IsObject()) {
    ASSERT_TRUE(unknown.HasMember("hResult"));
    EXPECT_EQ(unknown["hResult"].GetInt(), kWmiInvalidClass);
  } else {
    EXPECT_TRUE(unknown.IsArray() && unknown.Empty());
  }
  EXPECT_GT(totalPhysicalMemory(), 0u);
  EXPECT_FALSE(cpuInfo().vendor.empty());
}

TEST(WindowsProcesses, OnlyALoaderOfThisInstallationCounts) {
  TempDir tmp;
  const fs::path mine = tmp.path() / "Loader", other = tmp.path() / "Other";
  fs::create_directories(mine);
  fs::create_directories(other);
  // A program that runs until it is stopped, under the loader's name: find
  // reading from a pipe nobody writes to.
  wchar_t system[MAX_PATH];
  ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
  fs::copy_file(fs::path(system) / "find.exe", mine / "Halvex.exe");
  EXPECT_FALSE(findRunningAppLoader(folderOf(mine)));

  SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
  HANDLE input = nullptr, feed = nullptr;
  ASSERT_TRUE(::CreatePipe(&input, &feed, &inherit, 0));
  ::SetHandleInformation(feed, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + (mine / "Halvex.exe").wstring() + L"\" x";
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = input;
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr,
                               &startup, &process));
  ::CloseHandle(input);
  bool seen = false;
  for (int i = 0; i < 100 && !(seen = findRunningAppLoader(folderOf(mine))); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(seen);
  EXPECT_FALSE(findRunningAppLoader(folderOf(other)));
  // The folder's letter case does not matter.
  EXPECT_TRUE(findRunningAppLoader(_Util::fromUtf8(_Util::toLowerAscii(_Util::toUtf8(folderOf(mine))))));
  ::TerminateProcess(process.hProcess, 0);
  ::WaitForSingleObject(process.hProcess, 10000);
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  ::CloseHandle(feed);
  EXPECT_FALSE(findRunningAppLoader(folderOf(mine)));
}

TEST(WindowsInstance, MutexExistsWhileAnyHolderLives) {
  const NativeString name = L"winplatform test mutex " + std::to_wstring(::GetCurrentProcessId());
  bool existed = true;
  std::string failure;
  auto first = _Util::NamedMutex::create(name, existed, failure);
  ASSERT_TRUE(first);
  EXPECT_FALSE(existed);
  auto second = _Util::NamedMutex::create(name, existed, failure);
  ASSERT_TRUE(second);
  EXPECT_TRUE(existed);
  first.reset();
  second.reset();
  auto third = _Util::NamedMutex::create(name, existed, failure);
  ASSERT_TRUE(third);
  EXPECT_FALSE(existed);
}

TEST(WindowsInstance, RelaunchedLauncherWaitsForTheOneThatStartedIt) {
  wchar_t none[] = L"", rerun[] = L"RERUN";
  auto old = std::make_unique<CMainProcess_Win>(none);
  ASSERT_TRUE(old->acquireSingleInstance());
  CMainProcess_Win second(none);
  EXPECT_FALSE(second.acquireSingleInstance());
  std::thread closing([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    old->releaseSingleInstance();
  });
  CMainProcess_Win relaunched(rerun);
  EXPECT_TRUE(relaunched.acquireSingleInstance());
  closing.join();
  // Nobody lets go: the wait ends.
  CMainProcess_Win late(rerun);
  EXPECT_FALSE(late.acquireSingleInstance());
  relaunched.releaseSingleInstance();
}

TEST(WindowsElevation, AdministratorAndProgramFiles) {
  // Wine's user belongs to the Administrators group; the answer is printed
  // because a Windows machine's depends on the account.
  std::cout << "isAdministrator: " << isAdministrator() << "\n";
  wchar_t programFiles[MAX_PATH];
  ASSERT_EQ(::SHGetFolderPathW(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, programFiles), S_OK);
  EXPECT_EQ(programFilesRoot(), programFiles);
}

TEST(WindowsStoragePaths, KnownFoldersWithOneBackslash) {
  const struct {
    const NativeString& path;
    int csidl;
  } cases[] = {{appDataDir(), CSIDL_APPDATA}, {desktopDir(), CSIDL_DESKTOPDIRECTORY}};
  for (const auto& c : cases) {
    wchar_t folder[MAX_PATH];
    ASSERT_EQ(::SHGetFolderPathW(nullptr, c.csidl, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
    EXPECT_EQ(c.path, std::wstring(folder) + L"\\");
  }
  EXPECT_EQ(exePath(), hostPath(UNIT_TESTS_EXE));
  EXPECT_EQ(launcherDir() + L"unit_tests.exe", exePath());
}

// The descriptor beside the test program, rewritten for the version the
// application keeps in the user's roaming folder.
TEST(WindowsStoragePaths, DescriptorFollowsTheApplicationsStorage) {
  testing_support::LauncherDirLock lock;
  ASSERT_EQ(Config::instance().loadText(readResourceText(RESOURCE_LAUNCHER_CONFIG).c_str()), SUCCESS);
  EXPECT_EQ(appStorageDir(), appDataDir() + _Util::fromUtf8(Config::instance().pathId) + L"\\AA.Storage\\");
  fs::create_directories(loaderDir() + L"META-INF\\AIR");
  fs::create_directories(appStorageDir());
  std::ofstream(fs::path(appStorageDir() + L".storage")) << R"({"swf":"37"})";
  std::ofstream(fs::path(loaderDir() + L"META-INF\\AIR\\application.template.xml"), std::ios::binary)
      << "<application>\r\n  <content>main.swf</content>\r\n</application>\r\n";
  std::string text;
  ASSERT_TRUE(loadDescriptorTemplate(text));
  EXPECT_TRUE(updateAppDescriptor(readSwfVersion(), text));
  EXPECT_EQ(readFile(loaderDir() + L"META-INF\\AIR\\application.xml"),
            "<application>\r\n  <content>37/QuillDesktopLauncher.swf</content>\r\n</application>\r\n");
  fs::remove_all(loaderDir());
  fs::remove(appStorageDir() + L".storage");
}

}  // namespace
