#include <dlfcn.h>
#include <sys/statvfs.h>

#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Transport/Patch/PatchApply.h"

namespace Launcher {

// The executable's folder is named outright as well as through its RUNPATH
// ($ORIGIN): sanitizer runtimes intercept dlopen, and the RUNPATH of the
// interceptor is the one that counts then.
void* loadPatchModule() {
  constexpr int kFlags = RTLD_NOW | RTLD_LOCAL;
  const NativeString beside = joinPath(launcherDir(), "libexpapply.so");
  void* module = beside.empty() ? nullptr : ::dlopen(beside.c_str(), kFlags);
  return module != nullptr ? module : ::dlopen("libexpapply.so", kFlags);
}

void* findPatchCall(void* module, const char* name) { return ::dlsym(module, name); }

uint64_t availableSpace(const _Util::NativeString& folder) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

std::error_code systemErrorCode(uint32_t code) {
  return code == 0 ? std::error_code() : std::error_code(static_cast<int>(code), std::generic_category());
}

}  // namespace Launcher
