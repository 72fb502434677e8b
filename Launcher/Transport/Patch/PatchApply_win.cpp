#include <windows.h>

#include "Launcher/Transport/Patch/PatchApply.h"

namespace Launcher {

// The default search starts with the executable's folder.
void* loadPatchModule() { return ::LoadLibraryW(L"expapply.dll"); }

void* findPatchCall(void* module, const char* name) {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(module), name));
}

uint64_t availableSpace(const _Util::NativeString& folder) {
  ULARGE_INTEGER available;
  if (!::GetDiskFreeSpaceExW(folder.c_str(), &available, nullptr, nullptr)) return 0;
  return available.QuadPart;
}

std::error_code systemErrorCode(uint32_t code) {
  return code == 0 ? std::error_code() : std::error_code(static_cast<int>(code), std::system_category());
}

}  // namespace Launcher
