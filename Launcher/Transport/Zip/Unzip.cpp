#include "Launcher/Transport/Zip/Unzip.h"

#include <ctime>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Base/Event.h"
#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download/OutputFile.h"
#include "Launcher/Transport/Zip/UnzipArchive.h"
#include "Launcher/Transport/Zip/UnzipEntryData.h"
#include "Util/Text.h"

namespace fs = std::filesystem;

namespace Launcher {

namespace {

// Head room the disk must keep beyond the entries' total size.
constexpr uint64_t kFreeSpaceMargin = 100ull * 1024 * 1024;

// How an entry's 32-bit external attributes read. The base class takes the
// Unix mode from the upper half.
class ZipHost {
 public:
  virtual ~ZipHost() = default;
  virtual uint32_t mode(uint32_t attributes) const { return attributes >> 16; }
  virtual bool isDirectory(uint32_t attributes) const { return (mode(attributes) & 0xF000) == 0x4000; }
  virtual bool isLink(uint32_t attributes) const { return (mode(attributes) & 0xF000) == 0xA000; }
};

class CZipHost_Unix : public ZipHost {};

// MS-DOS attributes: read-only 0x01, directory 0x10.
class CZipHost_Win : public ZipHost {
 public:
  uint32_t mode(uint32_t attributes) const override {
    const bool directory = (attributes & 0x10) != 0;
    const uint32_t access = ((attributes & 0x01) == 0 ? 2 : 0) + (directory ? 1 : 0);
    return access * 0111 | 0444 | (directory ? 040000 : 0);
  }
};

constexpr unsigned long kMadeOnDos = 0;
constexpr unsigned long kMadeOnUnix = 3;

unsigned long madeOn(const unz_file_info64& info) { return (info.version >> 8) & 0xFF; }

const ZipHost& hostOf(const unz_file_info64& info) {
  static const ZipHost other;
  static const CZipHost_Unix unixHost;
  static const CZipHost_Win windowsHost;
  switch (madeOn(info)) {
    case kMadeOnDos:
      return windowsHost;
    case kMadeOnUnix:
      return unixHost;
    default:
      return other;
  }
}

void reportProgress(uint64_t written, uint64_t size) {
  if (CTransferHost* host = currentHost())
    host->reportProgress(static_cast<float>(written) / static_cast<float>(size));
}

// Entry names in events use the Windows separator.
std::string eventName(std::string name) {
  for (char& c : name)
    if (c == '/') c = '\\';
  return name;
}

void queueOpenFailure(const NativeString& archive) {
  std::error_code error;
  const uintmax_t size = fs::file_size(archive, error);
  const std::string path = _Util::toUtf8(archive);
  Log("fail to open zip file : %s", path.c_str());
  Event event;
  beginEvent(event, "error", "unzip.openfail");
  addString(event, "fn", path.c_str());
  addUnsigned(event, "fnSize", error ? 0 : size);
  postEvent(event);
}

// `method` names a compression method that is the cause, if one is.
void queueUnzipError(int code, const std::string& fn, RESULT_CODE result, const char* api,
                     const char* method = nullptr) {
  const std::string rz = unzErrorName(code);
  Log("%s failed %s : %s %s", api, resultCodeName(result), rz.c_str(), fn.c_str());
  Event event;
  beginEvent(event, "error", "unzipError");
  if (code != UNZ_OK) addString(event, "rz", rz.c_str());
  addString(event, "fn", fn.c_str());
  addString(event, "result", resultCodeName(result));
  addString(event, "api", api);
  if (method != nullptr) addString(event, "method", method);
  postEvent(event);
}

// The methods are in the archive's directory, so an entry that could not be
// read is refused before anything is written.
RESULT_CODE refuseUnreadable(const std::optional<UnreadableEntry>& entry) {
  if (!entry) return SUCCESS;
  const std::string method = compressionMethodName(entry->method);
  Log("unsupported compression method %s (%lu) : %s", method.c_str(), entry->method, entry->name.c_str());
  queueUnzipError(UNZ_OK, eventName(entry->name), FAIL_TO_OPEN_ZIP_ITEM, "_unZipCurrentFile", method.c_str());
  return FAIL_TO_OPEN_ZIP_ITEM;
}

// A failure of the system goes to the log and to the update host like any
// file-system error.
void reportFileFailure(const char* what, const std::error_code& error) {
  const std::string text = error.message();
  Log("%s : %s", what, text.c_str());
  if (CTransferHost* host = currentHost()) host->reportFileError(what, error.value(), text.c_str());
}

// Entry times are local times without a zone; the system decides on
// daylight saving. Asking it costs a look at the zone's file each time, so
// the start of every hour is asked once: zones change their offset on the
// hour.
class LocalTimes {
 public:
  std::time_t of(const tm_unz& date) {
    const int year = static_cast<int>(date.tm_year);
    const uint64_t hour = ((static_cast<uint64_t>(year) * 12 + date.tm_mon) * 32 + date.tm_mday) * 24 + date.tm_hour;
    auto found = hourStarts_.find(hour);
    if (found == hourStarts_.end()) {
      std::tm local{};
      local.tm_hour = static_cast<int>(date.tm_hour);
      local.tm_mday = static_cast<int>(date.tm_mday);
      local.tm_mon = static_cast<int>(date.tm_mon);
      local.tm_year = year > 1900 ? year - 1900 : year;
      local.tm_isdst = -1;
      found = hourStarts_.emplace(hour, std::mktime(&local)).first;
    }
    if (found->second == static_cast<std::time_t>(-1)) return found->second;
    return found->second + static_cast<std::time_t>(date.tm_min) * 60 + static_cast<std::time_t>(date.tm_sec);
  }

 private:
  std::unordered_map<uint64_t, std::time_t> hourStarts_;
};

// What one extraction keeps from entry to entry.
struct Extraction {
  Extraction(PackageArchive& archive, const NativeString& target, bool reportsProgress)
      : archive(archive.get()), data(archive), reportsProgress(reportsProgress), folder(target),
        name(kEntryNameBufferSize) {}

  unzFile archive;
  UnzipEntryData data;
  bool reportsProgress;
  ExtractionFolder folder;
  std::vector<char> name;
  LocalTimes times;
};

using ChunkWriter = std::function<RESULT_CODE(const char* data, size_t size)>;

// Streams the current entry to `write`, reporting progress after every piece
// and looking at Cancel before it; `code` receives the failing minizip or
// zlib code, if any.
RESULT_CODE extractCurrent(Extraction& x, const unz_file_info64& info, int& code, const ChunkWriter& write) {
  uint64_t written = 0;
  return x.data.read(info, code, [&](const char* data, size_t size) {
    if (cancelRequested()) return USERCANCELED;
    const RESULT_CODE result = write(data, size);
    if (result != SUCCESS) return result;
    written += size;
    if (x.reportsProgress) reportProgress(written, info.uncompressed_size);
    return SUCCESS;
  });
}

// Writes the current entry into `out`, an open empty file, gives it the
// entry's time and permissions and closes it. What the system does not take
// whole fails the entry.
RESULT_CODE writeEntry(Extraction& x, const unz_file_info64& info, OutputFile& out, int& code) {
  RESULT_CODE result =
      extractCurrent(x, info, code, [&](const char* data, size_t size) {
        if (out.write(data, size)) return SUCCESS;
        Log("[_unZipCurrentFile] write failed : %s", out.error().message().c_str());
        return FAIL_TO_WRITE_FILE;
      });
  if (result == SUCCESS) {
    const std::time_t time = x.times.of(info.tmu_date);
    if (time != static_cast<std::time_t>(-1)) out.setTimes(time);
    const uint32_t mode = hostOf(info).mode(static_cast<uint32_t>(info.external_fa));
    // A Unix mode of 0 says nothing; the file keeps the default permissions.
    if (madeOn(info) == kMadeOnUnix && mode != 0) out.setPermissions(mode);
  }
  if (!out.close() && result == SUCCESS) {
    Log("[_unZipCurrentFile] close failed");
    result = FAIL_TO_WRITE_FILE;
  }
  return result;
}

// A folder at the destination of a file or link goes first.
RESULT_CODE clearFolderAt(Extraction& x, const NativeString& destination) {
  if (!isDirectory(destination)) return SUCCESS;
  x.folder.forgetFolders();
  if (removePath(destination)) return SUCCESS;
  Log("\n\t- exists directory to write file : %s", _Util::toUtf8(destination).c_str());
  return FAIL_TO_REMOVE_DIRECTORY;
}

// Something has the destination's name: the new file is written beside it
// and replaces it when complete. The old one may be read-only, in use, or in
// a folder the player made read-only.
RESULT_CODE replaceEntry(Extraction& x, const unz_file_info64& info, const NativeString& destination, int& code) {
  const RESULT_CODE cleared = clearFolderAt(x, destination);
  if (cleared != SUCCESS) return cleared;
  makeReplaceable(destination);
  const NativeString temp = reserveName(destination);
  if (temp.empty()) return FAIL_TO_PREPARE_TMP_FILE;
  OutputFile out;
  if (!out.open(temp, OutputFile::Mode::kTruncate)) {
    reportFileFailure("open", out.error());
    return FAIL_TO_OPEN_FILE;
  }
  RESULT_CODE result = writeEntry(x, info, out, code);
  if (result == SUCCESS) result = replaceFile(temp, destination);
  if (result != SUCCESS) removeFile(temp);
  return result;
}

// Most entries land on a free name: the file is created there at once, and
// the calls per entry are open, write, times and close; no check before and
// no rename after. A failed entry's file is removed by the caller, so a name
// that was free stays free.
RESULT_CODE extractFile(Extraction& x, const unz_file_info64& info, const NativeString& destination, int& code) {
  OutputFile out;
  if (!out.open(destination, OutputFile::Mode::kCreateNew) && out.failure() == OutputFile::Failure::kNoFolder) {
    ensureDirectories(parentPath(destination));
    out.open(destination, OutputFile::Mode::kCreateNew);
  }
  if (out.isOpen()) return writeEntry(x, info, out, code);
  if (out.failure() == OutputFile::Failure::kTaken) return replaceEntry(x, info, destination, code);
  reportFileFailure("open", out.error());
  return FAIL_TO_OPEN_FILE;
}

RESULT_CODE extractLink(Extraction& x, const unz_file_info64& info, const NativeString& destination, int& code) {
  // The link may stand where a folder on the way of a later entry was.
  x.folder.forgetFolders();
  const RESULT_CODE cleared = clearFolderAt(x, destination);
  if (cleared != SUCCESS) return cleared;
  ensureDirectories(parentPath(destination));
  std::string content;
  RESULT_CODE result =
      extractCurrent(x, info, code, [&](const char* data, size_t size) {
        content.append(data, size);
        return SUCCESS;
      });
  if (result == SUCCESS) {
    // The system stores a link's text only up to a NUL; check that text.
    const std::optional<NativeString> target = x.folder.linkTarget(destination, _Util::fromUtf8(content.c_str()));
    if (!target) {
      Log("refused link leaving the target folder : %s -> %s", _Util::toUtf8(destination).c_str(), content.c_str());
      result = FAIL_TO_UNZIP;
    } else {
      // The previous version's file or link would make the creation fail.
      removeFile(destination);
      std::error_code error;
      if (!createSymbolicLink(*target, destination, error)) reportFileSystemError("create_symlink", error);
    }
  }
  const std::time_t time = x.times.of(info.tmu_date);
  if (time != static_cast<std::time_t>(-1)) setEntryTimes(destination, time);
  return result;
}

RESULT_CODE extractEntry(Extraction& x) {
  unz_file_info64 info;
  x.name[0] = '\0';
  int code = unzGetCurrentFileInfo64(x.archive, &info, x.name.data(), static_cast<uLong>(x.name.size()), nullptr, 0,
                                     nullptr, 0);
  // Up to the first NUL: the system would cut the path there too.
  const std::string name(x.name.data());
  if (code != UNZ_OK) {
    queueUnzipError(code, eventName(name), FAIL_TO_UNZIP, "unzGetCurrentFileInfo");
    return FAIL_TO_UNZIP;
  }
  const ZipHost& host = hostOf(info);
  const uint32_t attributes = static_cast<uint32_t>(info.external_fa);
  const NativeString nativeName = _Util::fromUtf8(name);
  // Hosts such as FAT, and tools such as jar, leave the directory bit out of
  // a folder entry; its name still says what it is.
  const bool namedFolder = isFolderName(nativeName);
  const bool link = !namedFolder && host.isLink(attributes);
  const bool isFolder = namedFolder || (!link && host.isDirectory(attributes));
  const NativeString path = x.folder.destination(nativeName, isFolder);
  if (path.empty()) {
    Log("refused zip entry outside the target folder : %s", name.c_str());
    return FAIL_TO_UNZIP;
  }
  if (isFolder) {
    ensureDirectories(path);
    return SUCCESS;
  }
  code = UNZ_OK;
  const RESULT_CODE result = link ? extractLink(x, info, path, code) : extractFile(x, info, path, code);
  if (result == FAIL_TO_REMOVE_DIRECTORY) return result;
  if (result != SUCCESS) {
    removeFile(path);
    if (result != USERCANCELED) queueUnzipError(code, eventName(name), result, "_unZipCurrentFile");
  }
  return result;
}

RESULT_CODE extractEntries(PackageArchive& archive, uint64_t entries, const NativeString& archivePath,
                           const NativeString& target, bool reportsProgress) {
  Extraction x(archive, target, reportsProgress);
  // Without entries minizip would read the end record as the first entry
  // and call the archive damaged; the list is simply empty.
  int code = entries == 0 ? UNZ_END_OF_LIST_OF_FILE : unzGoToFirstFile(x.archive);
  if (code != UNZ_OK) {
    queueUnzipError(code, _Util::toUtf8(archivePath), FAIL_TO_UNZIP, "unzGoToFirstFile");
    return FAIL_TO_UNZIP;
  }
  for (;;) {
    const RESULT_CODE result = extractEntry(x);
    if (result != SUCCESS) return result;
    if (cancelRequested()) return USERCANCELED;
    code = unzGoToNextFile(x.archive);
    if (code == UNZ_END_OF_LIST_OF_FILE) return SUCCESS;
    if (code != UNZ_OK) {
      queueUnzipError(code, _Util::toUtf8(archivePath), FAIL_TO_UNZIP, "unzGoToNextFile");
      return FAIL_TO_UNZIP;
    }
  }
}

}  // namespace

RESULT_CODE surveyPackage(const NativeString& archive, const NativeString& target,
                          std::vector<NativeString>& destinations) {
  destinations.clear();
  const _Unzip zip = openArchive(archive);
  if (!zip) return SUCCESS;
  std::vector<std::string> names;
  const RESULT_CODE readable = refuseUnreadable(surveyDirectory(zip.get(), &names).unreadable);
  if (readable != SUCCESS) return readable;
  for (const std::string& name : names) {
    const NativeString nativeName = _Util::fromUtf8(name);
    const NativeString path = namedDestination(target, nativeName, isFolderName(nativeName));
    if (path.empty()) {
      Log("refused zip entry outside the target folder : %s", name.c_str());
      return FAIL_TO_UNZIP;
    }
    destinations.push_back(path);
  }
  return SUCCESS;
}

namespace {

RESULT_CODE extractArchive(PackageArchive& zip, const NativeString& archive, const NativeString& target,
                           bool reportsProgress) {
  unz_global_info64 global;
  if (!zip || unzGetGlobalInfo64(zip.get(), &global) != UNZ_OK) {
    queueOpenFailure(archive);
    return FAIL_TO_OPEN_ZIP_FILE;
  }
  const DirectorySurvey survey = surveyDirectory(zip.get());
  const RESULT_CODE readable = refuseUnreadable(survey.unreadable);
  if (readable != SUCCESS) return readable;
  const uint64_t required = addSaturating(survey.uncompressedSize, kFreeSpaceMargin);
  const RESULT_CODE space = checkFreeSpace(target, required);
  if (space != SUCCESS) return space;
  return extractEntries(zip, global.number_entry, archive, target, reportsProgress);
}

}  // namespace

RESULT_CODE unzip(const NativeString& archive, const NativeString& target) {
  PackageArchive zip(archive);
  return extractArchive(zip, archive, target, true);
}

RESULT_CODE unzipArriving(std::unique_ptr<ArchiveBytes> bytes, const NativeString& name, const NativeString& target) {
  PackageArchive zip(std::move(bytes));
  return extractArchive(zip, name, target, false);
}

}  // namespace Launcher
