// A full package installed while it downloads. The bytes still go to the
// ".part" file, kept for a resume; a follower thread extracts the package's
// entries as they arrive into the staging folder beside the component's
// folder (stagingFolderOf), having read the central directory first from a
// range request for the package's tail. Only once the last byte is in and
// the package's SHA-256 is the manifest's does anything touch the folder:
// the caller's checks and clean-up run, then the staged tree is moved in.
// A host without ranges, or any trouble of the stream, leaves the download
// to finish alone, and the caller extracts the whole package as before.
//
// Thread-safety: runs on the update thread; the follower thread is joined
// before the call returns. Cancel stops both, the ".part" file stays.
#pragma once

#include <functional>
#include <string>

#include "Launcher/Update/UpdateInfo.h"

namespace Launcher {

using _Util::NativeString;

struct StreamedSteps {
  // Checks the whole package's SHA-256 (lower-case hex) against the
  // manifest; anything but SUCCESS drops the staged tree.
  std::function<RESULT_CODE(const std::string& sha256)> verify;
  // Checks what the package would write in the folder, before the
  // extraction's own result counts: a name the system cannot hold fails
  // there as it would before an extraction of the whole file.
  std::function<RESULT_CODE()> check;
  // Clears the folder for the staged tree.
  std::function<RESULT_CODE()> clean;
  // Anything but SUCCESS from a step drops the staged tree.
};

// Downloads the full package `item` into `local` as downloadItem does
// (`resume` as there) and installs it into `folder` on the way. `fellBack`
// tells that nothing was installed and the caller goes on as without this:
// the item cannot be streamed (size unknown, already downloaded, no ranges
// for the tail) or the stream broke; the download may then be complete
// already. Otherwise the result is the download's, the digest's, the
// check's, the extraction's, the clean-up's or the placing's, in that
// order, and on failure the folder is as the steps left it.
RESULT_CODE installWhileDownloading(const CUpdateINFO::Item& item, const NativeString& local,
                                    const NativeString& folder, bool resume, const StreamedSteps& steps,
                                    bool& fellBack);

}  // namespace Launcher
