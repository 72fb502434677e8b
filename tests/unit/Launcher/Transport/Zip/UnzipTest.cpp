// Package extraction on real archives and real folders: entry kinds by the
// system that made the archive, a tree made by the zip tool, names and links
// that try to leave the folder, Cancel, unreadable archives, free space and
// write failures.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/Transport/Zip/Unzip.h"
#include "tests/support/Capture.h"
#include "tests/support/TestHost.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipFixture.h"

namespace fs = std::filesystem;
using namespace Launcher;
using namespace testing_support;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

void writeText(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

struct stat linkStatus(const fs::path& path) {
  struct stat status {};
  EXPECT_EQ(::lstat(path.c_str(), &status), 0) << path;
  return status;
}

mode_t permissions(const fs::path& path) { return linkStatus(path).st_mode & 07777; }

mode_t defaultFilePermissions() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return 0666 & ~mask;
}

std::string randomBytes(size_t size) {
  std::mt19937 generator(7);
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator());
  return bytes;
}

// The fields under "~" of an event, in order, every value as text.
Fields fieldsOf(const rapidjson::Document& event) {
  Fields fields;
  for (const auto& member : event["~"].GetObject()) {
    const std::string value =
        member.value.IsString() ? member.value.GetString() : std::to_string(member.value.GetInt64());
    fields.emplace_back(member.name.GetString(), value);
  }
  return fields;
}

// Entry names in events use the Windows separator.
std::string windowsSeparators(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

// Replaces the first `from` in the file by `to` (same length).
void patchBytes(const fs::path& path, const std::string& from, const std::string& to, int occurrence = 1) {
  std::string bytes = readFile(path);
  size_t at = std::string::npos;
  for (int n = 0; n < occurrence; ++n) at = bytes.find(from, at == std::string::npos ? 0 : at + 1);
  ASSERT_NE(at, std::string::npos) << from;
  bytes.replace(at, to.size(), to);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// `text` as a raw deflate stream, as a zip entry holds it.
std::string rawDeflate(const std::string& text) {
  z_stream stream{};
  EXPECT_EQ(deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY), Z_OK);
  std::string out(deflateBound(&stream, text.size()), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
  stream.avail_in = static_cast<uInt>(text.size());
  stream.next_out = reinterpret_cast<Bytef*>(out.data());
  stream.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&stream, Z_FINISH), Z_STREAM_END);
  out.resize(stream.total_out);
  deflateEnd(&stream);
  return out;
}

std::string littleEndian32(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
  return bytes;
}

// Sets the compressed size of the archive's first entry in its local header
// and in its directory record alike, so that the two agree on the lie.
void setCompressedSize(const fs::path& path, uint32_t size) {
  std::string bytes = readFile(path);
  const size_t record = bytes.find("PK\x01\x02");
  ASSERT_EQ(bytes.compare(0, 4, "PK\x03\x04"), 0);
  ASSERT_NE(record, std::string::npos);
  bytes.replace(18, 4, littleEndian32(size));
  bytes.replace(record + 20, 4, littleEndian32(size));
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// A folder with the package and the folder it is extracted into.
class Workspace {
 public:
  Workspace() : archive(tmp.path() / "package.zip"), target(tmp.path() / "target") {
    fs::create_directory(target);
  }
  explicit Workspace(const fs::path& targetParent) : Workspace() {
    target = targetParent / "target";
    fs::create_directories(target);
  }

  RESULT_CODE unzip() const { return Launcher::unzip(archive.string(), target.string() + "/"); }

  // Everything in the workspace that is not inside the target folder.
  Tree outsideTarget() const {
    Tree all = tree(tmp.path());
    std::erase_if(all, [](const auto& entry) { return entry.first.rfind("target/", 0) == 0; });
    return all;
  }

  TempDir tmp;
  fs::path archive;
  fs::path target;
};

// Asks for Cancel when the host has seen `cancelAt` progress reports.
class CancellingHost : public TestHost {
 public:
  explicit CancellingHost(size_t cancelAt) : cancelAt_(cancelAt) {}
  void reportProgress(float fraction) override {
    TestHost::reportProgress(fraction);
    if (progress.size() == cancelAt_) requestCancel();
  }

 private:
  size_t cancelAt_;
};

TEST(Unzip, ReadsEntriesByTheSystemThatMadeThem) {
  const struct {
    ZipEntry entry;
    char kind;               // 'f' file, 'd' folder, 'l' link
    mode_t filePermissions;  // for files; 0: what a new file gets here
  } cases[] = {
      {dosEntry("dos-readonly.txt", "read-only", 0x21), 'f', 0},
      {dosEntry("dos-writable.txt", "writable", 0x20), 'f', 0},
      {dosEntry("dos-folder/", "", 0x10), 'd', 0},
      // MS-DOS attributes live in the low byte; the upper half means nothing.
      {dosEntry("dos-upper-half.txt", "not a link", (0120777u << 16) | 0x20), 'f', 0},
      {unixFolder("unix-folder/"), 'd', 0},
      {unixFile("unix-folder/run", "#!/bin/sh\n", 0100755), 'f', 0755},
      {unixLink("unix-link", "unix-folder/run"), 'l', 0},
      {unixFile("unix-private", "x", 0100600), 'f', 0600},
      {unixFile("unix-setuid", "x", 0106755), 'f', 0755},
      {unixFile("unix-no-mode", "x", 0), 'f', 0},
      {entry("mac-folder/", "", kMadeOnMac, 040755u << 16), 'd', 0},
      {entry("mac-link", "unix-folder/run", kMadeOnMac, 0120777u << 16), 'l', 0},
      // A trailing separator makes a folder whatever the attributes say: jar
      // writes folders from a FAT host with attributes 0.
      {dosEntry("jar-folder/", "", 0), 'd', 0},
      {dosEntry("dos-backslash-folder\\", "", 0x20), 'd', 0},
      {unixFile("unix-no-mode-folder/", "", 0), 'd', 0},
      {unixLink("link-named-folder/", "unix-folder"), 'd', 0},
  };
  std::vector<ZipEntry> entries;
  for (const auto& c : cases) entries.push_back(c.entry);
  Workspace space;
  writeZip(space.archive, entries);
  TestHost host;

  ASSERT_EQ(space.unzip(), SUCCESS);

  for (const auto& c : cases) {
    std::string name = c.entry.name;
    std::replace(name.begin(), name.end(), '\\', '/');
    const fs::path path = space.target / name;
    const fs::file_status status = fs::symlink_status(path);
    switch (c.kind) {
      case 'f':
        EXPECT_TRUE(fs::is_regular_file(status)) << c.entry.name;
        if (fs::is_regular_file(status)) {
          EXPECT_EQ(readFile(path), c.entry.content) << c.entry.name;
          EXPECT_EQ(permissions(path), c.filePermissions ? c.filePermissions : defaultFilePermissions())
              << c.entry.name;
        }
        break;
      case 'd':
        EXPECT_TRUE(fs::is_directory(status)) << c.entry.name;
        break;
      case 'l':
        EXPECT_TRUE(fs::is_symlink(status)) << c.entry.name;
        if (fs::is_symlink(status)) {
          EXPECT_EQ(fs::read_symlink(path), c.entry.content) << c.entry.name;
        }
        break;
    }
    if (c.kind != 'd') {
      EXPECT_EQ(linkStatus(path).st_mtime, entryTime()) << c.entry.name;
    }
  }
}

TEST(Unzip, RestoresATreeMadeByTheZipTool) {
  TempDir source;
  writeText(source.path() / "a/b/c/deep.txt", "deep");
  writeText(source.path() / "a/b/shallow.txt", randomBytes(3000));
  writeText(source.path() / "bin/run.sh", "#!/bin/sh\necho run\n");
  fs::permissions(source.path() / "bin/run.sh", fs::perms(0755));
  writeText(source.path() / "empty.txt", "");
  fs::create_directory(source.path() / "emptyFolder");
  fs::create_symlink("a/b", source.path() / "current");
  fs::create_symlink("../shallow.txt", source.path() / "a/b/c/up.txt");
  for (const char* file : {"a/b/c/deep.txt", "a/b/shallow.txt", "bin/run.sh", "empty.txt"}) {
    const struct timespec times[2] = {{entryTime(), 0}, {entryTime(), 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, (source.path() / file).c_str(), times, 0), 0);
  }
  Workspace space;
  const auto zipped = runProgram({"/bin/sh", "-c", "cd \"$0\" && zip -q -r -y \"$1\" .", source.str(), space.archive.string()});
  ASSERT_EQ(zipped.exitCode, 0) << zipped.err;
  // Left by an older version: a file to replace, and a folder where a file goes.
  writeText(space.target / "a/b/c/deep.txt", "old");
  writeText(space.target / "bin/run.sh/inside", "old");
  TestHost host;

  ASSERT_EQ(space.unzip(), SUCCESS);

  EXPECT_EQ(tree(space.target), tree(source.path()));
  EXPECT_EQ(permissions(space.target / "bin/run.sh"), 0755);
  EXPECT_EQ(linkStatus(space.target / "a/b/c/deep.txt").st_mtime, entryTime());
  // Progress is per entry: every file and link with content ends at 1.
  ASSERT_FALSE(host.progress.empty());
  for (float fraction : host.progress) {
    EXPECT_GT(fraction, 0.0f);
    EXPECT_LE(fraction, 1.0f);
  }
  EXPECT_EQ(std::count(host.progress.begin(), host.progress.end(), 1.0f), 5);
}

// The entry's data are read from where minizip says they start, with the
// sizes of the directory: archives whose local headers say less, or that
// sit behind other bytes, or whose directory claims more than the data.
TEST(Unzip, FindsEntryDataWhereverTheToolPutIt) {
  TempDir source;
  writeText(source.path() / "empty.txt", "");
  writeText(source.path() / "small.txt", "small");
  // Past a 256 KiB block of the archive, in stored and in deflated blocks.
  writeText(source.path() / "mixed/random.bin", randomBytes(700000));
  std::string text;
  while (text.size() < 3000000) text += "line " + std::to_string(text.size()) + " of the text\n";
  writeText(source.path() / "mixed/text.txt", text);
  const auto zipWith = [&source](const std::string& command) {
    return [&source, command](const fs::path& path) {
      const auto made = runProgram({"/bin/sh", "-c", "cd \"$0\" && " + command, source.str(), path.string()});
      ASSERT_EQ(made.exitCode, 0) << command << ": " << made.err;
    };
  };
  const Tree whole = tree(source.path());
  const std::string small = "all the small things, all the small things";
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    Tree extracted;
  } cases[] = {
      {"zip -r", zipWith("zip -q -r \"$1\" ."), whole},
      {"stored by zip -0", zipWith("zip -q -0 -r \"$1\" ."), whole},
      {"streamed by zip: sizes only after the data and in the directory", zipWith("zip -q -r - . > \"$1\""),
       whole},
      {"7z", zipWith("7z a -tzip -mx=9 \"$1\" . >/dev/null"), whole},
      {"behind a stub that shifts every offset",
       [&](const fs::path& path) {
         zipWith("zip -q -r \"$1\" .")(path);
         const std::string zip = readFile(path);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << "#!/bin/sh\nexit 0\n" << zip;
       },
       whole},
      {"a directory claiming more compressed bytes than the stream takes",
       [&](const fs::path& path) {
         writeZip(path, {unixFile("small.txt", small), unixFile("next.txt", "next")});
         setCompressedSize(path, static_cast<uint32_t>(rawDeflate(small).size() + 20));
       },
       {{"small.txt", small}, {"next.txt", "next"}}},
  };
  for (const auto& c : cases) {
    Workspace space;
    c.make(space.archive);
    TestHost host;

    EXPECT_EQ(space.unzip(), SUCCESS) << c.what;

    EXPECT_EQ(tree(space.target), c.extracted) << c.what;
  }
}

TEST(Unzip, RefusesEntriesThatLeaveTheTargetFolder) {
  const struct {
    const char* what;
    ZipEntry entry;
    bool isLink;
    std::function<void(const Workspace&)> setup;
  } cases[] = {
      {"parent folder", unixFile("../evil.txt", "x"), false, nullptr},
      {"climbs back out", unixFile("a/../../evil.txt", "x"), false, nullptr},
      {"Windows separators", unixFile("..\\evil.txt", "x"), false, nullptr},
      {"absolute", unixFile("/tmp/launcher-unzip-evil.txt", "x"), false, nullptr},
      {"absolute with the Windows separator", unixFile("\\evil.txt", "x"), false, nullptr},
      {"drive letter", unixFile("C:/evil.txt", "x"), false, nullptr},
      {"a file in place of the folder itself", unixFile("sub/..", "x"), false, nullptr},
      {"through a link already there", unixFile("escape/evil.txt", "x"), false,
       [](const Workspace& space) {
         fs::create_directory(space.tmp.path() / "outside");
         fs::create_symlink("../outside", space.target / "escape");
       }},
      {"link to the parent folder", unixLink("up", "../outside"), true, nullptr},
      {"link to an absolute path", unixLink("abs", "/etc"), true, nullptr},
      // "loop/up" is stored in "loop", which is the target folder itself, so
      // ".." from there leaves it, though the name alone says otherwise.
      {"link behind a link", unixLink("loop/up", ".."), true,
       [](const Workspace& space) { fs::create_symlink(".", space.target / "loop"); }},
  };
  for (const auto& c : cases) {
    Workspace space;
    if (c.setup) c.setup(space);
    writeZip(space.archive, {unixFile("before.txt", "before"), c.entry, unixFile("after.txt", "after")});
    const Tree outside = space.outsideTarget();
    TestHost host;
    Capture capture;

    EXPECT_EQ(space.unzip(), FAIL_TO_UNZIP) << c.what;

    EXPECT_EQ(space.outsideTarget(), outside) << c.what;
    EXPECT_FALSE(fs::exists("/tmp/launcher-unzip-evil.txt")) << c.what;
    EXPECT_EQ(readFile(space.target / "before.txt"), "before") << c.what;
    EXPECT_FALSE(fs::exists(space.target / "after.txt")) << c.what;
    const auto events = capture.events("unzipError");
    if (c.isLink) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(space.target / c.entry.name))) << c.what;
      EXPECT_EQ(events.size(), 1u) << c.what;
      for (const auto& event : events) {
        EXPECT_EQ(fieldsOf(event), (Fields{{"s@fn", windowsSeparators(c.entry.name)},
                                           {"s@result", "FAIL_TO_UNZIP"},
                                           {"s@api", "_unZipCurrentFile"}}))
            << c.what;
      }
    } else {
      EXPECT_TRUE(events.empty()) << c.what;
    }
  }
}

TEST(Unzip, CancelDuringAnEntryRemovesItAndSendsNoEvent) {
  Workspace space;
  writeZip(space.archive, {unixFile("first.txt", "first"), unixFile("big.bin", randomBytes(4 << 20)),
                           unixFile("last.txt", "last")});
  writeText(space.target / "big.bin", "old");
  // The first report is first.txt's only chunk; the second is big.bin's first.
  CancellingHost host(2);
  Capture capture;

  EXPECT_EQ(space.unzip(), USERCANCELED);

  ASSERT_EQ(host.progress.size(), 2u);
  EXPECT_LT(host.progress[1], 1.0f);
  EXPECT_EQ(tree(space.target), (Tree{{"first.txt", "first"}}));
  EXPECT_TRUE(capture.events("unzipError").empty());
}

TEST(Unzip, ReportsArchivesThatCannotBeRead) {
  const auto archivePath = [](const Workspace& space) { return space.archive.string(); };
  const struct {
    const char* what;
    std::function<void(const fs::path&)> make;
    RESULT_CODE result;
    const char* event;
    std::function<Fields(const Workspace&)> fields;
    Tree extracted;
  } cases[] = {
      {"missing", [](const fs::path&) {}, FAIL_TO_OPEN_ZIP_FILE, "unzip.openfail",
       [&](const Workspace& space) { return Fields{{"s@fn", archivePath(space)}, {"l@fnSize", "0"}}; },
       {}},
      {"not a zip archive", [](const fs::path& path) { writeText(path, std::string(1000, 'x')); },
       FAIL_TO_OPEN_ZIP_FILE, "unzip.openfail",
       [&](const Workspace& space) { return Fields{{"s@fn", archivePath(space)}, {"l@fnSize", "1000"}}; },
       {}},
      {"no entries", [](const fs::path& path) { writeZip(path, {}); }, FAIL_TO_UNZIP, "unzipError",
       [&](const Workspace& space) {
         return Fields{{"s@rz", "UNZ_END_OF_LIST_OF_FILE"},
                       {"s@fn", archivePath(space)},
                       {"s@result", "FAIL_TO_UNZIP"},
                       {"s@api", "unzGoToFirstFile"}};
       },
       {}},
      {"no entries behind a stub",
       [](const fs::path& path) {
         writeZip(path, {});
         const std::string end = readFile(path);
         std::ofstream(path, std::ios::binary | std::ios::trunc) << "stub" << end;
       },
       FAIL_TO_UNZIP, "unzipError",
       [&](const Workspace& space) {
         return Fields{{"s@rz", "UNZ_END_OF_LIST_OF_FILE"},
                       {"s@fn", archivePath(space)},
                       {"s@result", "FAIL_TO_UNZIP"},
                       {"s@api", "unzGoToFirstFile"}};
       },
       {}},
      {"first directory record damaged",
       [](const fs::path& path) {
         writeZip(path, {unixFile("a.txt", "a")});
         patchBytes(path, "PK\x01\x02", "PK\x01\x07");
       },
       FAIL_TO_UNZIP, "unzipError",
       [&](const Workspace& space) {
         return Fields{{"s@rz", "UNZ_BADZIPFILE"},
                       {"s@fn", archivePath(space)},
                       {"s@result", "FAIL_TO_UNZIP"},
                       {"s@api", "unzGoToFirstFile"}};
       },
       {}},
      {"second directory record damaged",
       [](const fs::path& path) {
         writeZip(path, {unixFile("a.txt", "a"), unixFile("b.txt", "b")});
         patchBytes(path, "PK\x01\x02", "PK\x01\x07", 2);
       },
       FAIL_TO_UNZIP, "unzipError",
       [&](const Workspace& space) {
         return Fields{{"s@rz", "UNZ_BADZIPFILE"},
                       {"s@fn", archivePath(space)},
                       {"s@result", "FAIL_TO_UNZIP"},
                       {"s@api", "unzGoToNextFile"}};
       },
       {{"a.txt", "a"}}},
      {"checksum mismatch",
       [](const fs::path& path) {
         ZipEntry entry = unixFile("dir/data.bin", "0123456789");
         entry.stored = true;
         writeZip(path, {entry});
         patchBytes(path, "0123456789", "0123456780");
       },
       FAIL_TO_READ_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@rz", "UNZ_CRCERROR"},
                       {"s@fn", "dir\\data.bin"},
                       {"s@result", "FAIL_TO_READ_ZIP_ITEM"},
                       {"s@api", "_unZipCurrentFile"}};
       },
       {{"dir/", ""}}},
      {"damaged compressed data",
       [](const fs::path& path) {
         // A deflate block of the reserved type 3.
         ZipEntry entry = claimedEntry("data.bin", std::string("\x07\x00\x00\x00", 4), 100);
         entry.stored = false;
         writeZip(path, {entry});
       },
       FAIL_TO_READ_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@rz", "[-3]"},
                       {"s@fn", "data.bin"},
                       {"s@result", "FAIL_TO_READ_ZIP_ITEM"},
                       {"s@api", "_unZipCurrentFile"}};
       },
       {}},
      {"checksum mismatch in a deflated entry",
       [](const fs::path& path) {
         const std::string text(5000, 'a');
         writeZip(path, {unixFile("dir/data.txt", text)});
         const std::string crc = littleEndian32(crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
         const std::string other = littleEndian32(~crc32(0, reinterpret_cast<const Bytef*>(text.data()), text.size()));
         patchBytes(path, crc, other);  // the local header
         patchBytes(path, crc, other);  // the directory record
       },
       FAIL_TO_READ_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@rz", "UNZ_CRCERROR"},
                       {"s@fn", "dir\\data.txt"},
                       {"s@result", "FAIL_TO_READ_ZIP_ITEM"},
                       {"s@api", "_unZipCurrentFile"}};
       },
       {{"dir/", ""}}},
      {"deflate stream cut short",
       [](const fs::path& path) {
         const std::string text = randomBytes(100000);
         const std::string deflated = rawDeflate(text);
         ZipEntry entry = claimedEntry("cut.bin", deflated.substr(0, deflated.size() / 2), text.size());
         entry.stored = false;
         writeZip(path, {entry});
       },
       FAIL_TO_READ_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@rz", "[-5]"},
                       {"s@fn", "cut.bin"},
                       {"s@result", "FAIL_TO_READ_ZIP_ITEM"},
                       {"s@api", "_unZipCurrentFile"}};
       },
       {}},
      {"compressed size shorter than the deflate stream",
       [](const fs::path& path) {
         const std::string text = randomBytes(300000) + std::string(300000, 'z');
         writeZip(path, {unixFile("long.bin", text), unixFile("next.txt", "next")});
         setCompressedSize(path, static_cast<uint32_t>(rawDeflate(text).size() / 2));
       },
       FAIL_TO_READ_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@rz", "[-5]"},
                       {"s@fn", "long.bin"},
                       {"s@result", "FAIL_TO_READ_ZIP_ITEM"},
                       {"s@api", "_unZipCurrentFile"}};
       },
       {}},
      {"compressed size past the end of the archive",
       [](const fs::path& path) {
         writeZip(path, {unixFile("small.txt", "small")});
         setCompressedSize(path, 1u << 30);
       },
       FAIL_TO_READ_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@rz", "UNZ_ERRNO"},
                       {"s@fn", "small.txt"},
                       {"s@result", "FAIL_TO_READ_ZIP_ITEM"},
                       {"s@api", "_unZipCurrentFile"}};
       },
       {}},
      {"stored entry longer than it says",
       [](const fs::path& path) {
         ZipEntry entry = claimedEntry("long.bin", "0123456789", 5);
         writeZip(path, {entry});
       },
       FAIL_TO_READ_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@rz", "UNZ_CRCERROR"},
                       {"s@fn", "long.bin"},
                       {"s@result", "FAIL_TO_READ_ZIP_ITEM"},
                       {"s@api", "_unZipCurrentFile"}};
       },
       {}},
      // Refused from the archive's directory: the entry ahead of it is not
      // written either.
      {"compression method minizip cannot read",
       [](const fs::path& path) {
         const fs::path source = path.parent_path() / "source";
         writeText(source / "a.txt", "stored");
         writeText(source / "dir/big.txt", std::string(4000, 'x'));
         const auto made = runProgram({"/bin/sh", "-c", "cd \"$0\" && 7z a -tzip -mm=Deflate64 \"$1\" . >/dev/null",
                                       source.string(), path.string()});
         ASSERT_EQ(made.exitCode, 0) << made.err;
       },
       FAIL_TO_OPEN_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@fn", "dir\\big.txt"},
                       {"s@result", "FAIL_TO_OPEN_ZIP_ITEM"},
                       {"s@api", "_unZipCurrentFile"},
                       {"s@method", "Deflate64"}};
       },
       {}},
      {"entry shorter than it says", [](const fs::path& path) { writeZip(path, {claimedEntry("short.bin", "12345", 100)}); },
       FAIL_TO_READ_ZIP_ITEM, "unzipError",
       [](const Workspace&) {
         return Fields{{"s@fn", "short.bin"}, {"s@result", "FAIL_TO_READ_ZIP_ITEM"}, {"s@api", "_unZipCurrentFile"}};
       },
       {}},
  };
  for (const auto& c : cases) {
    Workspace space;
    c.make(space.archive);
    TestHost host;
    Capture capture;

    EXPECT_EQ(space.unzip(), c.result) << c.what;

    EXPECT_EQ(tree(space.target), c.extracted) << c.what;
    const auto events = capture.events(c.event);
    EXPECT_EQ(events.size(), 1u) << c.what;
    for (const auto& event : events) {
      EXPECT_STREQ(event["LogClass"].GetString(), "error");
      EXPECT_EQ(fieldsOf(event), c.fields(space)) << c.what;
    }
  }
}

// A tmpfs of the given size at `where`, unmounted again. Needs the right to
// mount (root in the test container).
class Tmpfs {
 public:
  Tmpfs(const fs::path& where, const std::string& size) : where_(where) {
    fs::create_directories(where);
    mounted_ = ::mount("tmpfs", where.c_str(), "tmpfs", 0, ("size=" + size).c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(where_.c_str(), MNT_DETACH);
  }
  bool mounted() const { return mounted_; }

 private:
  fs::path where_;
  bool mounted_ = false;
};

#define SKIP_WITHOUT_TMPFS(disk)                                                                      \
  if (!(disk).mounted())                                                                              \
  GTEST_SKIP() << "cannot mount a tmpfs here (needs root or CAP_SYS_ADMIN); a small volume is what " \
                  "makes the free-space check observable"

TEST(Unzip, NeedsRoomForEveryEntryPlusAHundredMebibytes) {
  constexpr uint64_t MiB = 1 << 20;
  const struct {
    const char* what;
    std::vector<ZipEntry> entries;
    RESULT_CODE result;
  } cases[] = {
      {"1 MiB and the margin fit in 128 MiB", {unixFile("one.bin", randomBytes(MiB))}, SUCCESS},
      {"30 MiB and the margin do not", {claimedEntry("big.bin", "x", 30 * MiB)}, NOT_ENOUGH_DISK_FREE_SPACE},
      {"two entries of 2 GiB add up past 32 bits",
       {claimedEntry("a.bin", "x", 2048 * MiB), claimedEntry("b.bin", "x", 2048 * MiB)},
       NOT_ENOUGH_DISK_FREE_SPACE},
  };
  TempDir disks;
  for (const auto& c : cases) {
    Tmpfs disk(disks.path() / "disk", "128m");
    SKIP_WITHOUT_TMPFS(disk);
    Workspace space(disks.path() / "disk");
    writeZip(space.archive, c.entries);
    TestHost host;

    EXPECT_EQ(space.unzip(), c.result) << c.what;

    if (c.result == SUCCESS) {
      EXPECT_EQ(fs::file_size(space.target / "one.bin"), MiB);
    } else {
      EXPECT_TRUE(fs::is_empty(space.target)) << c.what;
    }
  }
}

TEST(Unzip, ExtractsArchivesAndEntriesOverFourGibibytes) {
  // Sizes and the second entry's offset only fit in the zip64 records.
  constexpr uint64_t kSize = (4ull << 30) + (1 << 20);
  Workspace space;
  if (fs::space(space.target).available < kSize + (512ull << 20))
    GTEST_SKIP() << "needs 4.6 GiB free in " << space.target << " for the extracted entry";
  writeSparseZip64(space.archive, "data/huge.pak", kSize, "data/after.txt", "past the 4 GiB mark");
  TestHost host;

  ASSERT_EQ(space.unzip(), SUCCESS);

  // The extraction checks the entry's CRC, so the size is what is left to see.
  EXPECT_EQ(fs::file_size(space.target / "data" / "huge.pak"), kSize);
  EXPECT_EQ(readFile(space.target / "data" / "after.txt"), "past the 4 GiB mark");
  ASSERT_FALSE(host.progress.empty());
  EXPECT_FLOAT_EQ(host.progress.back(), 1.0f);
}

TEST(Unzip, StopsAtAFolderThatCannotBeRemoved) {
  Workspace space;
  // A mount point cannot be removed, not even by root.
  Tmpfs busy(space.target / "busy.txt", "1m");
  SKIP_WITHOUT_TMPFS(busy);
  writeZip(space.archive, {unixFile("busy.txt", "file")});
  TestHost host;
  Capture capture;

  EXPECT_EQ(space.unzip(), FAIL_TO_REMOVE_DIRECTORY);

  EXPECT_TRUE(fs::is_directory(space.target / "busy.txt"));
  EXPECT_TRUE(capture.logged("\n\t- exists directory to write file : " + (space.target / "busy.txt").string()));
}

// Files may grow to `bytes` while it lives; writing past the limit fails
// with EFBIG instead of ending the process.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    const struct rlimit limit = {bytes, saved_.rlim_max};
    ::setrlimit(RLIMIT_FSIZE, &limit);
  }
  ~FileSizeLimit() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    ::signal(SIGXFSZ, previousHandler_);
  }

 private:
  struct rlimit saved_ {};
  sighandler_t previousHandler_;
};

TEST(Unzip, AnEntryThatCannotBeWrittenWholeIsNotPutInPlace) {
  constexpr size_t kLimit = 256 * 1024;
  const std::string longName(300, 'n');
  const struct {
    const char* what;
    ZipEntry entry;
    RESULT_CODE result;
    const char* fileErrorWhere;
  } cases[] = {
      {"fails while streaming", unixFile("data.bin", randomBytes(4 * kLimit)), FAIL_TO_WRITE_FILE, nullptr},
      // Only the bytes still buffered at the end exceed the limit.
      {"fails on the last bytes", unixFile("data.bin", randomBytes(kLimit + 100)), FAIL_TO_WRITE_FILE, nullptr},
      {"cannot be opened", unixFile(longName, "x"), FAIL_TO_OPEN_FILE, "open"},
  };
  for (const auto& c : cases) {
    Workspace space;
    writeZip(space.archive, {c.entry});
    writeText(space.target / "data.bin", "old");
    TestHost host;
    Capture capture;
    RESULT_CODE result;
    {
      FileSizeLimit limit(kLimit);
      result = space.unzip();
    }

    EXPECT_EQ(result, c.result) << c.what;
    EXPECT_EQ(tree(space.target), c.entry.name == "data.bin" ? Tree{} : (Tree{{"data.bin", "old"}})) << c.what;
    const auto events = capture.events("unzipError");
    EXPECT_EQ(events.size(), 1u) << c.what;
    for (const auto& event : events) {
      EXPECT_EQ(fieldsOf(event), (Fields{{"s@fn", c.entry.name},
                                         {"s@result", resultCodeName(c.result)},
                                         {"s@api", "_unZipCurrentFile"}}))
          << c.what;
    }
    if (c.fileErrorWhere != nullptr) {
      EXPECT_TRUE(std::any_of(host.fileErrors.begin(), host.fileErrors.end(), [&](const std::string& error) {
        return error.rfind(std::string(c.fileErrorWhere) + "|", 0) == 0;
      })) << c.what;
    }
  }
}

}  // namespace
