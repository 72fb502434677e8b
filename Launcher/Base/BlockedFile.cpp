/*
 * Runs paths through a platform or length check, stops at the first one that is blocked, and
 * reports it. Reporting gathers the details, writes them to the log, posts an error event and
 * stores the block in a record guarded by a mutex. A later report overwrites the record, and it
 * stays until forgetBlockedFile is called, so a caller has to clear it before a new attempt if an
 * old block must not show up again.
 */
#include "Launcher/Base/BlockedFile.h"

#include <mutex>

#include "Launcher/Base/Event.h"
#include "Launcher/Base/FileSystem.h"
#include "Launcher/Log/Log.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

std::mutex g_blockMutex;
std::optional<BlockedFile> g_lastBlock;

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

}  // namespace

bool isBlockedResult(RESULT_CODE result) {
  return result == FILE_IN_USE || result == FILE_ACCESS_DENIED || result == PATH_TOO_LONG;
}

RESULT_CODE checkReplaceable(const std::vector<NativeString>& paths) {
  for (const NativeString& path : paths) {
    std::error_code error;
    const RESULT_CODE result = probeChange(path, error);
    // The error code goes along so that the log and the event carry the system's own reason, not
    // just the result.
    if (result != SUCCESS) return reportBlockedFile(result, path, error);
  }
  return SUCCESS;
}

RESULT_CODE checkAcceptable(const std::vector<NativeString>& paths) {
  for (const NativeString& path : paths)
    if (!pathAcceptable(path)) return reportBlockedFile(PATH_TOO_LONG, path);
  return SUCCESS;
}

RESULT_CODE reportBlockedFile(RESULT_CODE result, const NativeString& path, const std::error_code& error) {
  BlockedFile block{result, path, {}};
  // Another result, such as PATH_TOO_LONG, leaves the list empty, and the event then has no
  // "programs" field.
  if (result == FILE_IN_USE) block.programs = programsHolding(path);
  const std::string text = _Util::toUtf8(path);
  const std::string programs = joined(block.programs);
  Log("%s : %s%s%s%s", resultCodeName(result), text.c_str(), error ? " : " : "", error ? error.message().c_str() : "",
      programs.empty() ? "" : (" : held by " + programs).c_str());
  Event event;
  beginEvent(event, "error", resultCodeName(result));
  addString(event, "path", text.c_str());
  if (!programs.empty()) addString(event, "programs", programs.c_str());
  if (error) addCode(event, static_cast<int32_t>(error.value()));
  postEvent(event);
  // Locked only for the store: the lookup, the logging and the event sink run without the mutex,
  // so a sink that calls lastBlockedFile does not deadlock.
  std::lock_guard<std::mutex> lock(g_blockMutex);
  g_lastBlock = std::move(block);
  return result;
}

std::optional<BlockedFile> lastBlockedFile() {
  std::lock_guard<std::mutex> lock(g_blockMutex);
  return g_lastBlock;
}

void forgetBlockedFile() {
  std::lock_guard<std::mutex> lock(g_blockMutex);
  g_lastBlock.reset();
}

}  // namespace Launcher
