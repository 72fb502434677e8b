#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <thread>

#include "Launcher/Diagnostics/RegEditor.h"
#include "Launcher/Diagnostics/RegistryStore.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TestSupport.h"

namespace fs = std::filesystem;
using namespace Launcher;
using testing_support::ScopedEnv;
using testing_support::TempDir;

namespace {

// Each test gets a store of its own.
class RegistryTest : public testing::Test {
 protected:
  fs::path storeFile() const { return home_.path() / "launcher-registry" / "HKCU"; }

  std::optional<RegistryStore> storedStore() const {
    return RegistryStore::decode(testing_support::readFile(storeFile()));
  }

  void writeStoreFile(const std::string& bytes) const {
    fs::create_directories(storeFile().parent_path());
    std::ofstream(storeFile(), std::ios::binary) << bytes;
  }

  TempDir home_;
  ScopedEnv env_{"XDG_CONFIG_HOME", home_.str()};
};

TEST_F(RegistryTest, StoreLivesUnderXdgConfigHome) { EXPECT_EQ(registryStorePath(), storeFile().string()); }

TEST_F(RegistryTest, TicketComesBackByteForByte) {
  const std::string cases[] = {
      "aGVsbG8gd29ybGQ=",              // the usual: no terminating zero
      std::string("abc\0", 4),         // stored with its terminator
      std::string("a\0b\xff\n\r", 6),  // any bytes
  };
  EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), "");
  for (const std::string& text : cases) {
    ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, text.data(), static_cast<uint32_t>(text.size())), kRegOk);
    EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), text);
    EXPECT_EQ(RegKeyRead(RegRoot::CURRENT_USER, kTicketKeyPath, kTicketValueName), text);
    const auto store = storedStore();
    ASSERT_TRUE(store);
    const RegistryValue* value = store->findValue(kTicketKeyPath, kTicketValueName);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->type, kRegSz);
    EXPECT_EQ(value->data, text);
  }
}

TEST_F(RegistryTest, KeysAndNamesIgnoreCaseAndParentsExist) {
  ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, "x", 1), kRegOk);
  CRegEditor editor;
  for (const char* root : {"HKCU", "hkcu", "HkCu"}) EXPECT_EQ(editor.OpenKey(root, "SOFTWARE\\ostrel"), kRegOk);
  EXPECT_EQ(editor.OpenKey("HKCU", "Software"), kRegOk);
  EXPECT_EQ(editor.OpenKey("HKCU", ""), kRegOk);
  EXPECT_EQ(editor.OpenKey("HKCU", "Soft"), kRegNotFound);
  EXPECT_EQ(editor.OpenKey("HKCU", "Software\\Ostrel\\Below"), kRegNotFound);
  EXPECT_EQ(RegKeyRead("HKCU", "software\\OSTREL", "TICKET"), "x");
}

TEST_F(RegistryTest, FailuresReturnWin32StatusesAndLog) {
  LogCapture log;
  CRegEditor editor;
  std::string value = "unchanged";
  uint32_t type = 0, length = 0;

  EXPECT_EQ(editor.GetValue("ticket", value, 4), kRegInvalidParameter);
  EXPECT_EQ(editor.OpenKey("HKU", kTicketKeyPath), kRegInvalidParameter);
  EXPECT_EQ(editor.OpenKey("HKCU", kTicketKeyPath), kRegNotFound);
  EXPECT_TRUE(log.contains("fail to call ::RegOpenKeyExA regKey : Software\\Ostrel 0x2"));
  EXPECT_EQ(RegKeyRead("HKU", kTicketKeyPath, kTicketValueName), "");
  EXPECT_TRUE(log.contains("ERROR_SUCCESS != regeditor.OpenKey(root, path)"));

  // Machine-wide roots have no keys here and refuse writes, as for a user
  // without administrator rights.
  EXPECT_EQ(editor.OpenKey("HKLM", "Software"), kRegNotFound);
  EXPECT_EQ(RegKeyWrite(RegRoot::LOCAL_MACHINE, "x", 1), kRegAccessDenied);
  EXPECT_TRUE(log.contains("fail to call ::RegCreateKeyExA regKey : Software\\Ostrel 0x5"));

  ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, "12345", 5), kRegOk);
  ASSERT_EQ(editor.OpenKey("HKCU", kTicketKeyPath), kRegOk);
  EXPECT_EQ(editor.ProbeValue("missing", type, length), kRegNotFound);
  EXPECT_TRUE(log.contains("fail to call ::RegQueryValueExA name : missing 0x2"));
  EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, "missing"), "");
  EXPECT_TRUE(log.contains("ERROR_SUCCESS != regeditor.GetValue(name, value)"));

  EXPECT_EQ(editor.GetValue("ticket", value, 0), kRegInvalidParameter);
  EXPECT_TRUE(log.contains("dwLen == 0"));
  // A value that grew after the probe does not fit.
  EXPECT_EQ(editor.GetValue("ticket", value, 2), kRegMoreData);
  EXPECT_EQ(value, "unchanged");
  EXPECT_EQ(editor.SetValue("ticket", kRegSz, "x"), kRegAccessDenied);
}

TEST_F(RegistryTest, OtherValueTypesAndEmptyValuesReadAsEmpty) {
  LogCapture log;
  const std::string binary("\x01\x00\x02", 3);
  {
    CRegEditor writer;
    ASSERT_EQ(writer.CreateKey(RegRoot::CURRENT_USER, kTicketKeyPath), kRegOk);
    ASSERT_EQ(writer.SetValue(kTicketValueName, kRegBinary, binary), kRegOk);
    ASSERT_EQ(writer.SetValue("empty", kRegSz, ""), kRegOk);
  }
  EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), "");
  EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, "empty"), "");
  EXPECT_TRUE(log.contains("dwLen == 0"));

  CRegEditor editor;
  ASSERT_EQ(editor.OpenKey("HKCU", kTicketKeyPath), kRegOk);
  uint32_t type = 0, length = 0;
  ASSERT_EQ(editor.ProbeValue(kTicketValueName, type, length), kRegOk);
  EXPECT_EQ(type, kRegBinary);
  EXPECT_EQ(length, 3u);
  std::string value = "unchanged";
  EXPECT_EQ(editor.GetValue(kTicketValueName, value, length), kRegOk);
  EXPECT_EQ(value, "unchanged");
  EXPECT_TRUE(log.contains("type mismatch REG_SZ != 0x3"));
  EXPECT_EQ(storedStore()->findValue(kTicketKeyPath, kTicketValueName)->data, binary);
}

TEST_F(RegistryTest, DamagedStoreReadsEmptyAndIsKeptAsideByTheNextWrite) {
  RegistryStore valid;
  valid.setValue(kTicketKeyPath, kTicketValueName, {kRegSz, "old"});
  const std::string good = valid.encode();
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty file", ""},
      {"not a store", "garbage"},
      {"other version", "launcher-registry 2\nend\n"},
      {"cut short", good.substr(0, good.size() - 1)},
      {"junk after the end", good + "x"},
      {"length beyond the file", "launcher-registry 1\nkey 99\nSoftware\nend\n"},
      {"value before any key", "launcher-registry 1\nvalue 1 1 1\nab\nend\n"},
      {"leading zero", "launcher-registry 1\nkey 08\nSoftware\nend\n"},
  };
  for (const auto& c : cases) {
    TempDir home;
    ScopedEnv env("XDG_CONFIG_HOME", home.str());
    const fs::path file = home.path() / "launcher-registry" / "HKCU";
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << c.bytes;

    EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), "") << c.what;
    CRegEditor editor;
    EXPECT_EQ(editor.OpenKey("HKCU", kTicketKeyPath), kRegNotFound) << c.what;
    EXPECT_EQ(testing_support::readFile(file), c.bytes) << c.what << ": reading changed the file";

    ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, "new", 3), kRegOk) << c.what;
    EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), "new") << c.what;
    EXPECT_EQ(testing_support::readFile(file.string() + ".damaged-1"), c.bytes) << c.what;
  }
}

// Something at the store's path that is no store file: a FIFO would block
// the start, a huge file would be read into memory. Both read as a damaged
// store, at once, and the next write sets them aside.
TEST_F(RegistryTest, StorePathThatIsNoStoreFileReadsAsDamaged) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    fs::file_type kept;
  } cases[] = {
      {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, fs::file_type::fifo},
      {"a 64 MiB file",
       [](const fs::path& file) {
         std::ofstream(file, std::ios::binary) << "launcher-registry 1\n";
         fs::resize_file(file, uintmax_t(64) << 20);
       },
       fs::file_type::regular},
  };
  for (const auto& c : cases) {
    TempDir home;
    ScopedEnv env("XDG_CONFIG_HOME", home.str());
    const fs::path file = home.path() / "launcher-registry" / "HKCU";
    fs::create_directories(file.parent_path());
    c.make(file);

    EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), "") << c.what;
    ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, "new", 3), kRegOk) << c.what;
    EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), "new") << c.what;
    EXPECT_EQ(fs::symlink_status(file.string() + ".damaged-1").type(), c.kept) << c.what;
  }
}

TEST_F(RegistryTest, SecondDamagedStoreDoesNotReplaceTheFirst) {
  writeStoreFile("first");
  ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, "a", 1), kRegOk);
  writeStoreFile("second");
  ASSERT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, "b", 1), kRegOk);
  EXPECT_EQ(testing_support::readFile(storeFile().string() + ".damaged-1"), "first");
  EXPECT_EQ(testing_support::readFile(storeFile().string() + ".damaged-2"), "second");
}

TEST_F(RegistryTest, UnusableConfigFolderFailsWrites) {
  // A plain file where the folder should be.
  std::ofstream(home_.path() / "launcher-registry") << "file";
  EXPECT_EQ(RegKeyWrite(RegRoot::CURRENT_USER, "x", 1), kRegPathNotFound);
  EXPECT_EQ(RegKeyRead("HKCU", kTicketKeyPath, kTicketValueName), "");
}

TEST(RegistryStoreFormat, EncodesEveryByteAndKeepsCase) {
  RegistryStore store;
  store.createKey("Software\\Empty");
  store.setValue("Software\\Ostrel", "Ticket", {kRegSz, std::string("v\0\n", 3)});
  store.setValue("Software\\Ostrel", std::string("odd\nname\0", 9), {kRegBinary, "value 1 2 3\nend\n"});
  store.setValue("SOFTWARE\\OSTREL", "TICKET", {kRegSz, "replaced"});

  const std::string text = store.encode();
  EXPECT_EQ(text.rfind("launcher-registry 1\n", 0), 0u);
  EXPECT_NE(text.find("Ticket"), std::string::npos) << "the first spelling of a name stays";
  const auto decoded = RegistryStore::decode(text);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->encode(), text);
  EXPECT_TRUE(decoded->hasKey("software\\empty"));
  EXPECT_EQ(decoded->findValue("software\\ostrel", "ticket")->data, "replaced");
  const RegistryValue* odd = decoded->findValue("Software\\Ostrel", std::string("ODD\nNAME\0", 9));
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->type, kRegBinary);
  EXPECT_EQ(odd->data, "value 1 2 3\nend\n");
}

// Two processes write at the same time while this one keeps reading: every
// read sees a whole store and no write is lost.
TEST_F(RegistryTest, ConcurrentWritersFromTwoProcesses) {
  constexpr int kWrites = 60;
  std::atomic<int> running{2};
  std::vector<testing_support::ProcessResult> results(2);
  std::vector<std::thread> writers;
  for (int w = 0; w < 2; ++w) {
    writers.emplace_back([&, w] {
      results[w] = testing_support::runProgram({REGISTRY_PROBE_EXE, w == 0 ? "a" : "b", std::to_string(kWrites)});
      --running;
    });
  }
  int damagedReads = 0;
  while (running > 0) {
    const std::string text = testing_support::readFile(storeFile());
    if (!text.empty() && !RegistryStore::decode(text)) ++damagedReads;
  }
  for (auto& writer : writers) writer.join();
  EXPECT_EQ(damagedReads, 0);
  for (const auto& result : results) EXPECT_EQ(result.exitCode, 0) << result.err;

  const auto store = storedStore();
  ASSERT_TRUE(store);
  for (const char* prefix : {"a", "b"}) {
    for (int i = 0; i < kWrites; ++i) {
      const std::string name = prefix + std::to_string(i);
      const RegistryValue* value = store->findValue("Software\\Ostrel\\probe", name);
      ASSERT_NE(value, nullptr) << name << " was lost";
      EXPECT_EQ(value->data, name + '\0' + name);
    }
  }
  std::set<std::string> files;
  for (const auto& entry : fs::directory_iterator(storeFile().parent_path()))
    files.insert(entry.path().filename().string());
  EXPECT_EQ(files, (std::set<std::string>{"HKCU", "HKCU.lock"})) << "no temporary file is left behind";
}

}  // namespace
