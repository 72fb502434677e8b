#include <dlfcn.h>
#include <sys/statvfs.h>

#include "Launcher/Transport/PatchApply.h"

namespace Launcher {

// The executable's RUNPATH ($ORIGIN) puts its own folder first.
void* loadPatchModule() { return ::dlopen("libexpapply.so", RTLD_NOW | RTLD_LOCAL); }

void* findPatchCall(void* module, const char* name) { return ::dlsym(module, name); }

uint64_t availableSpace(const _Util::NativeString& folder) {
  struct statvfs info;
  if (::statvfs(folder.c_str(), &info) != 0) return 0;
  return static_cast<uint64_t>(info.f_bavail) * info.f_frsize;
}

}  // namespace Launcher
