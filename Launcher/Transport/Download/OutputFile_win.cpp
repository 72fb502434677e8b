#include <windows.h>
#include <winioctl.h>

#include "Launcher/Transport/Download/OutputFile.h"
#include "Util/LongPath.h"

namespace Launcher {

namespace {

HANDLE asHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

// 100-nanosecond intervals between 1601-01-01 and 1970-01-01, both UTC.
constexpr ULONGLONG kUnixEpochAsFileTime = 116444736000000000ull;

DWORD dispositionOf(OutputFile::Mode mode) {
  switch (mode) {
    case OutputFile::Mode::kTruncate:
      return CREATE_ALWAYS;
    case OutputFile::Mode::kKeep:
      return OPEN_ALWAYS;
    case OutputFile::Mode::kCreateNew:
      return CREATE_NEW;
  }
  return CREATE_NEW;
}

// A folder, or a file the player made read-only, at the name is refused as
// access denied; the caller looks closer, as it does at a name that is taken.
OutputFile::Failure failureOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_ACCESS_DENIED:
      return OutputFile::Failure::kTaken;
    case ERROR_PATH_NOT_FOUND:
      return OutputFile::Failure::kNoFolder;
    default:
      return OutputFile::Failure::kOther;
  }
}

}  // namespace

OutputFile::~OutputFile() { close(); }

bool OutputFile::open(const _Util::NativeString& path, Mode mode) {
  close();
  const HANDLE file = ::CreateFileW(_Util::longPathSafe(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    dispositionOf(mode), FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    error_.assign(static_cast<int>(error), std::system_category());
    failure_ = failureOf(error);
    return false;
  }
  failure_ = Failure::kNone;
  error_.clear();
  handle_ = reinterpret_cast<intptr_t>(file);
  return true;
}

int64_t OutputFile::seekToEnd() {
  if (!isOpen()) return -1;
  LARGE_INTEGER end;
  if (!::SetFilePointerEx(asHandle(handle_), LARGE_INTEGER{}, &end, FILE_END)) return -1;
  return end.QuadPart;
}

bool OutputFile::truncate() {
  if (!isOpen()) return false;
  return ::SetFilePointerEx(asHandle(handle_), LARGE_INTEGER{}, nullptr, FILE_BEGIN) &&
         ::SetEndOfFile(asHandle(handle_));
}

bool OutputFile::write(const char* data, size_t size) {
  if (!isOpen()) return false;
  while (size > 0) {
    const DWORD part = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_), data, part, &written, nullptr) || written == 0) {
      error_.assign(static_cast<int>(::GetLastError()), std::system_category());
      return false;
    }
    data += written;
    size -= written;
  }
  return true;
}

bool OutputFile::resize(uint64_t size) {
  if (!isOpen()) return false;
  // Best effort: a file system without sparse files fills the gap itself.
  DWORD returned = 0;
  ::DeviceIoControl(asHandle(handle_), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
  LARGE_INTEGER end;
  end.QuadPart = static_cast<LONGLONG>(size);
  LARGE_INTEGER position;
  if (!::SetFilePointerEx(asHandle(handle_), LARGE_INTEGER{}, &position, FILE_CURRENT)) return false;
  const bool sized = ::SetFilePointerEx(asHandle(handle_), end, nullptr, FILE_BEGIN) && ::SetEndOfFile(asHandle(handle_));
  return ::SetFilePointerEx(asHandle(handle_), position, nullptr, FILE_BEGIN) && sized;
}

bool OutputFile::writeAt(uint64_t offset, const char* data, size_t size) {
  if (!isOpen()) return false;
  while (size > 0) {
    const DWORD part = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    // With an offset in the OVERLAPPED block, a write on a handle opened for
    // synchronous use goes there and returns when it is done.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset & 0xFFFFFFFF);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    if (!::WriteFile(asHandle(handle_), data, part, &written, &at) || written == 0) return false;
    data += written;
    size -= written;
    offset += written;
  }
  return true;
}

bool OutputFile::setTimes(std::time_t time) {
  if (!isOpen()) return false;
  const ULONGLONG ticks = static_cast<ULONGLONG>(time) * 10000000ull + kUnixEpochAsFileTime;
  FILETIME fileTime;
  fileTime.dwLowDateTime = static_cast<DWORD>(ticks);
  fileTime.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
  return ::SetFileTime(asHandle(handle_), &fileTime, &fileTime, &fileTime) != 0;
}

bool OutputFile::setPermissions(uint32_t) { return true; }

bool OutputFile::close() {
  if (!isOpen()) return true;
  const HANDLE file = asHandle(handle_);
  handle_ = kClosed;
  return ::CloseHandle(file) != 0;
}

}  // namespace Launcher
