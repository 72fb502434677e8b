#include "Launcher/Transport/Patch/PatchApply.h"

#include <filesystem>
#include <mutex>
#include <string>

#include "Launcher/Base/BlockedFile.h"
#include "Launcher/Base/ContainedPath.h"
#include "Launcher/Base/Event.h"
#include "Launcher/Base/TransferHost.h"
#include "Launcher/Log/Log.h"
#include "Util/SmartPtr.h"
#include "Util/Text.h"
#include "expapply/CodeNames.h"

namespace Launcher {

namespace {

constexpr const char* kApiName = "ExaPatchApplyDoEntireFile";
constexpr uint32_t kBuffering = 0x4000;
constexpr uint32_t kApplyFlags = 512;

// The calls of the one loaded copy; written once under the mutex, before
// any handle exists, and never changed afterwards.
std::mutex g_libraryMutex;
PatchLibrary g_library;
bool g_libraryBound = false;

struct _RTPStreamCloser {
  void operator()(_ExaPatchStream* stream) const { g_library.closeStream(stream); }
};
struct _RTPChannelCloser {
  void operator()(unsigned int channel) const { g_library.close(channel); }
};

class _RTPStream : public _Util::_TSmartPtrEX<_ExaPatchStream*, _RTPStreamCloser> {
 public:
  using _TSmartPtrEX::_TSmartPtrEX;
};

class _RTPChannel : public _Util::_TSmartPtrEX<unsigned int, _RTPChannelCloser> {
 public:
  using _TSmartPtrEX::_TSmartPtrEX;
};

// The apply running on this thread: its folder, and what the library
// reported in the way of its commit. The callback's user value stays 0, as
// the library's callers pass it.
struct RunningApply {
  const _Util::NativeString* folder = nullptr;
  RESULT_CODE blocked = SUCCESS;
};
thread_local RunningApply t_apply;

RESULT_CODE blockedResult(uint32_t reason) {
  switch (reason) {
    case EXAPATCH_BLOCKED_IN_USE:
      return FILE_IN_USE;
    case EXAPATCH_BLOCKED_TOO_LONG:
      return PATH_TOO_LONG;
    default:
      return FILE_ACCESS_DENIED;
  }
}

void noteBlocked(const ExaPatchBlockedData& data) {
  if (t_apply.folder == nullptr || data.path == nullptr) return;
  const _Util::NativeString path = namedDestination(*t_apply.folder, _Util::fromUtf8(data.path), false);
  t_apply.blocked = reportBlockedFile(blockedResult(data.reason), path.empty() ? *t_apply.folder : path,
                                      systemErrorCode(data.systemError));
}

template <typename Fn>
bool bind(void* module, const char* name, Fn* call) {
  *call = reinterpret_cast<Fn>(findPatchCall(module, name));
  return *call != nullptr;
}

int64_t fileSize(const _Util::NativeString& path) {
  std::error_code error;
  const uintmax_t size = std::filesystem::file_size(path, error);
  return error ? 0 : static_cast<int64_t>(size);
}

bool enterFolder(const _Util::NativeString& folder) {
  std::error_code error;
  std::filesystem::current_path(folder, error);
  if (!error) return true;
  const std::string text = error.message();
  Log("%s : %s", "current_path", text.c_str());
  raiseFileError("current_path", error.value(), text.c_str());
  return false;
}

void reportFailure(const std::string& patch, int64_t patchSize, int32_t code) {
  Event event;
  beginEvent(event, "error", "RTPatch.Error");
  addString(event, "error", "RTPatch.Error");
  addString(event, "api", kApiName);
  addString(event, "fn", patch.c_str());
  addInteger(event, "fnSize", patchSize);
  addString(event, "result", exaPatchCodeName(code));
  postEvent(event);
  Log("RTPatch.Error (%s) %d : %s", kApiName, code, patch.c_str());
}

}  // namespace

const char* exaPatchCodeName(int32_t code) {
  if (code >= 0 && static_cast<uint32_t>(code) < expapply::kCodeCount) return expapply::kCodeNames[code];
  static std::mutex mutex;
  static std::string text;
  std::lock_guard<std::mutex> lock(mutex);
  text = "[" + std::to_string(code) + "]";
  return text.c_str();
}

uint32_t rtpProgress(uint32_t type, void* data, void*) {
  if (type == EXAPATCH_CALLBACK_BLOCKED) {
    noteBlocked(*static_cast<const ExaPatchBlockedData*>(data));
    return 0;
  }
  CTransferHost* host = currentHost();
  if (host != nullptr && host->isCancelRequested()) return EXAPATCH_ANSWER_CANCEL;
  if (type == 16 || type == 17) return 2;
  if (type != EXAPATCH_CALLBACK_PROGRESS) return 0;
  const uint32_t scaled = static_cast<const uint32_t*>(data)[1];
  const uint32_t percent = (scaled * 100) >> 15;
  if (host != nullptr) host->reportProgress(static_cast<float>(percent) / 100);
  return 0;
}

const PatchLibrary* loadPatchLibrary() {
  void* module = loadPatchModule();
  if (module == nullptr) return nullptr;
  std::lock_guard<std::mutex> lock(g_libraryMutex);
  if (!g_libraryBound) {
    PatchLibrary calls;
    if (!bind(module, "ExaPatchApplyOpenFileArrayAsStreamW", &calls.openStream) ||
        !bind(module, "ExaPatchApplyOpen", &calls.open) ||
        !bind(module, "ExaPatchApplySetBuffering", &calls.setBuffering) ||
        !bind(module, "ExaPatchApplyDoEntireFile", &calls.doEntireFile) ||
        !bind(module, "ExaPatchApplyClose", &calls.close) ||
        !bind(module, "ExaPatchApplyCloseStream", &calls.closeStream))
      return nullptr;
    g_library = calls;
    g_libraryBound = true;
  }
  return &g_library;
}

bool patchLibraryAvailable() { return loadPatchLibrary() != nullptr; }

RESULT_CODE applyRTP(const _Util::NativeString& patch, const _Util::NativeString& targetDir) {
  const PatchLibrary* library = loadPatchLibrary();
  if (library == nullptr) return CANT_USE_PATCHLIB;
  const std::string patchText = _Util::toUtf8(patch);
  const int64_t patchSize = fileSize(patch);
  Log("applyRTP %s size : %lld", patchText.c_str(), static_cast<long long>(patchSize));
  // The library patches the current folder; any other folder is the wrong one.
  if (!enterFolder(targetDir)) return INVALID_PARAM_DEST;

  _ExaPatchStream* opened = nullptr;
  const ExaPatchPathChar* paths[] = {patch.c_str()};
  const uint32_t streamCode = library->openStream(&opened, paths, 1, 1, 0);
  if (streamCode != EXAPATCH_SUCCESS) {
    reportFailure(patchText, patchSize, static_cast<int32_t>(streamCode));
    return FAIL_TO_OPEN_RTP_STREAM;
  }
  _RTPStream stream(opened);
  _RTPChannel channel(library->open());
  if (!channel) {
    reportFailure(patchText, patchSize, EXAPATCH_SUCCESS);
    return FAIL_TO_OPEN_RTP_CHANNEL;
  }
  library->setBuffering(channel.get(), kBuffering, 0, 0);
  t_apply = RunningApply{&targetDir, SUCCESS};
  const int32_t code = static_cast<int32_t>(library->doEntireFile(channel.get(), stream.get(), ".", nullptr, nullptr,
                                                                  nullptr, 0, kApplyFlags, rtpProgress, nullptr));
  const RESULT_CODE blocked = t_apply.blocked;
  t_apply = RunningApply{};
  channel.reset();

  // Something on the machine stands in the way, and the folder is as it
  // was: not a patch that fails, so no reason to take the full package.
  if (code == EXAPATCH_FILE_MANIPULATION_FAILED && blocked != SUCCESS) return blocked;
  switch (code) {
    case EXAPATCH_SUCCESS:
      return SUCCESS;
    case EXAPATCH_DISK_FULL:
    case EXAPATCH_INSUFFICIENT_DISK_SPACE:
      Log("[EXAPATCH_DISK_FULL] freespace : %llu : %s", static_cast<unsigned long long>(availableSpace(targetDir)),
          _Util::toUtf8(targetDir).c_str());
      return NOT_ENOUGH_DISK_FREE_SPACE;
    case EXAPATCH_USER_CANCEL:
      return USERCANCELED;
    default:
      reportFailure(patchText, patchSize, code);
      return FAIL_TO_APPLY_RTP;
  }
}

}  // namespace Launcher
