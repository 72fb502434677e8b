#include "Launcher/Update/StreamedInstall.h"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "Launcher/Base/FilePlacement.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Launcher/Transport/Download/Download.h"
#include "Launcher/Transport/Zip/ArrivingPackage.h"
#include "Launcher/Transport/Zip/EntryFetch.h"
#include "Launcher/Transport/Zip/Unzip.h"
#include "Launcher/Transport/Zip/UnzipArchive.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// The tail asked for at first: the end record with the longest comment, or
// a 256th of the package, which holds the central directory of any game
// package but one of tiny files. Only a directory that starts earlier costs
// a second request.
constexpr uint64_t kLeastTailBytes = 64 * 1024;

// The package's last bytes from its central directory on; nothing when the
// host serves no ranges or the bytes are no zip's end.
std::optional<std::string> fetchTail(const CUpdateINFO::Item& item, RESULT_CODE& result) {
  const uint64_t length = std::min(item.size, std::max(kLeastTailBytes, item.size / 256));
  std::string tail;
  result = fetchPackageRange(item.url, item.size, item.size - length, length, tail);
  if (result != SUCCESS) return std::nullopt;
  const std::optional<uint64_t> directory = centralDirectoryOffset(tail, item.size);
  if (!directory) {
    Log("no zip end record in the last %llu bytes of %s", static_cast<unsigned long long>(length), item.url.c_str());
    return std::nullopt;
  }
  const uint64_t tailStart = item.size - length;
  if (*directory >= tailStart) return tail;
  std::string front;
  result = fetchPackageRange(item.url, item.size, *directory, tailStart - *directory, front);
  if (result != SUCCESS) return std::nullopt;
  return front + tail;
}

bool alreadyDownloaded(const NativeString& local, uint64_t size) {
  const std::optional<uint64_t> length = fileSize(local);
  return length && *length == size;
}

}  // namespace

RESULT_CODE installWhileDownloading(const CUpdateINFO::Item& item, const NativeString& local,
                                    const NativeString& folder, bool resume, const StreamedSteps& steps,
                                    bool& fellBack) {
  fellBack = true;
  const NativeString staging = stagingFolderOf(folder);
  if (staging.empty()) return SUCCESS;
  // What a killed run staged is no start for this one: its entries may be
  // cut short.
  removePath(staging);
  if (item.type != 1 || item.size == 0 || (resume && alreadyDownloaded(local, item.size))) return SUCCESS;
  RESULT_CODE result = SUCCESS;
  std::optional<std::string> tail = fetchTail(item, result);
  if (cancelRequested()) {
    fellBack = false;
    return USERCANCELED;
  }
  if (!tail) {
    Log("%s is not extracted while it downloads : %s", item.url.c_str(), resultCodeName(result));
    return SUCCESS;
  }
  if (!ensureDirectories(staging)) return SUCCESS;

  const NativeString part = local + NSTR(".part");
  ArrivingPackage package(part, local, item.size, std::move(*tail));
  RESULT_CODE extracted = SUCCESS;
  std::thread follower;
  try {
    follower = std::thread([&] { extracted = unzipArriving(package.bytes(), part, staging); });
  } catch (const std::system_error& error) {
    Log("%s : %s", "std::thread", error.what());
    removePath(staging);
    return SUCCESS;
  }
  result = downloadItem(DownloadItem{item.url, item.size}, local, resume,
                        [&package](uint64_t prefix) { package.arrived(prefix); });
  // A download found whole at the start reports no bytes.
  if (result == SUCCESS) package.arrived(item.size);
  package.ended();
  follower.join();
  Log("%s downloaded %s, extracted on the way %s", item.url.c_str(), resultCodeName(result),
      resultCodeName(extracted));

  fellBack = false;
  if (result == SUCCESS) {
    const std::string digest = package.finishDigest();
    if (digest.empty()) {
      Log("%s : the stream broke, the package is extracted whole", item.url.c_str());
      fellBack = true;
    } else {
      result = steps.verify(digest);
      if (result == SUCCESS) result = steps.check();
      if (result == SUCCESS) result = extracted;
      if (result == SUCCESS) result = steps.clean();
      if (result == SUCCESS) result = moveEntriesInto(staging, folder);
    }
  }
  removePath(staging);
  return result;
}

}  // namespace Launcher
