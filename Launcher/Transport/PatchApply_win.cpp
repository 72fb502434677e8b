#include <windows.h>

#include "Launcher/Transport/PatchApply.h"

namespace Launcher {

// The default search starts with the executable's folder.
void* loadPatchModule() { return ::LoadLibraryW(L"expapply.dll"); }

void* findPatchCall(void* module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

// Bytes the calling user may still take, quotas included; 0 also when the query fails.
uint64_t availableSpace(const _Util::NativeString& folder) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

}  // namespace Launcher
