/*
 * Opens a file through Win32 and takes its size from the open handle; when opening fails, the
 * attributes by path tell what stands there. The handle travels as an integer and is cast back in
 * read and close.
 */
#include <windows.h>

#include "Launcher/Base/InstalledFileCheck.h"
#include "Util/LongPath.h"

namespace Launcher {

namespace {

uint64_t sizeOf(DWORD high, DWORD low) { return (static_cast<uint64_t>(high) << 32) | low; }

}  // namespace

InstalledFileCheck::Opened InstalledFileCheck::open(const _Util::NativeString& path) {
  Opened opened;
  const _Util::NativeString safe = _Util::longPathSafe(path);
  // Shared as a reader that gets out of the way: the game may hold its files.
  HANDLE file = ::CreateFileW(safe.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    // A folder, or a file another program holds or this user may not read.
    WIN32_FILE_ATTRIBUTE_DATA data;
    // `found` is still kNothing here, which compare reports as missing.
    if (!::GetFileAttributesExW(safe.c_str(), GetFileExInfoStandard, &data)) return opened;
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    opened.found = folder ? Found::kFolder : Found::kUnreadable;
    opened.size = sizeOf(data.nFileSizeHigh, data.nFileSizeLow);
    // With the size known, compare can still tell a file of another size from one it merely cannot
    // read.
    opened.sizeKnown = !folder;
    return opened;
  }
  BY_HANDLE_FILE_INFORMATION info;
  // Devices and pipes open too, but are not disk files.
  if (::GetFileType(file) != FILE_TYPE_DISK || !::GetFileInformationByHandle(file, &info)) {
    opened.found = Found::kOther;
    ::CloseHandle(file);
    return opened;
  }
  opened.found = Found::kFile;
  opened.size = sizeOf(info.nFileSizeHigh, info.nFileSizeLow);
  opened.sizeKnown = true;
  opened.handle = reinterpret_cast<intptr_t>(file);
  return opened;
}

int64_t InstalledFileCheck::read(intptr_t handle, unsigned char* into, size_t size) {
  DWORD got = 0;
  // At the end of a file ReadFile succeeds with 0 bytes, which is the end mark hash expects.
  if (!::ReadFile(reinterpret_cast<HANDLE>(handle), into, static_cast<DWORD>(size), &got, nullptr)) return -1;
  return got;
}

void InstalledFileCheck::close(intptr_t handle) { ::CloseHandle(reinterpret_cast<HANDLE>(handle)); }

}  // namespace Launcher
