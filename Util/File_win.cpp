/*
 * Opens, reads and replaces files through Win32 calls. The two open functions give the caller a C
 * stream to close, while readFileText and writeFileAtomically work on a raw handle that they close
 * themselves. A replacement runs in a fixed order: create the temporary file, write, flush, close,
 * rename. The steps that can report an error do so through fail, which reads the thread's last
 * error and so has to run before any other system call.
 */
#include <windows.h>

#include <fcntl.h>
#include <io.h>

#include <string>

#include "Util/File.h"
#include "Util/LongPath.h"

namespace _Util {

namespace {

bool fail(std::string* error, const char* step) {
  if (error) *error = std::string(step) + ": error " + std::to_string(::GetLastError());
  return false;
}

}  // namespace

std::FILE* openFile(const NativeString& path, const char* mode) {
  // Widens the mode one character at a time, which is enough for plain ASCII modes such as "rb".
  const std::wstring wideMode(mode, mode + std::char_traits<char>::length(mode));
  return ::_wfopen(longPathSafe(path).c_str(), wideMode.c_str());
}

std::FILE* openSharedForReading(const NativeString& path) {
  // _wfopen does not share deletion, which a rename of the file needs.
  HANDLE file = ::CreateFileW(longPathSafe(path).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(file), _O_RDONLY | _O_BINARY);
  if (descriptor == -1) {
    ::CloseHandle(file);
    return nullptr;
  }
  // The descriptor now owns the handle and a stream would own the descriptor, so from here on
  // _close, not CloseHandle, is the way to let go of both.
  std::FILE* stream = ::_fdopen(descriptor, "rb");
  if (stream == nullptr) ::_close(descriptor);
  return stream;
}

bool readFileText(const NativeString& path, std::string& text, size_t limit) {
  text.clear();
  // A folder cannot be opened this way; a device or pipe is refused by type.
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER size{};
  bool ok = ::GetFileType(file) == FILE_TYPE_DISK && ::GetFileSizeEx(file, &size) && size.QuadPart >= 0 &&
            static_cast<unsigned long long>(size.QuadPart) <= limit;
  char buffer[65536];
  while (ok) {
    DWORD got = 0;
    if (!::ReadFile(file, buffer, sizeof(buffer), &got, nullptr)) {
      ok = false;
      break;
    }
    if (got == 0) break;
    // Checked again while reading, because other processes may write to the file after it was
    // measured: with a limit of 10, a file of 8 bytes that has grown to 12 is refused here.
    ok = text.size() + got <= limit;
    if (ok) text.append(buffer, got);
  }
  ::CloseHandle(file);
  if (!ok) text.clear();
  return ok;
}

bool writeFileAtomically(const NativeString& path, std::string_view bytes, std::string* error) {
  const std::wstring temporary = path + L".tmp" + std::to_wstring(::GetCurrentProcessId());
  HANDLE file = ::CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(error, "create temporary file");
  bool ok = true;
  while (ok && !bytes.empty()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes pieces of 1, 1 and 0.5 GiB.
    const DWORD chunk = bytes.size() > 0x40000000u ? 0x40000000u : static_cast<DWORD>(bytes.size());
    DWORD written = 0;
    ok = ::WriteFile(file, bytes.data(), chunk, &written, nullptr) != 0;
    bytes.remove_prefix(written);
  }
  if (ok) ok = ::FlushFileBuffers(file) != 0;
  if (!ok) {
    // Reported before the clean-up, since closing and deleting may overwrite the last error.
    fail(error, "write temporary file");
    ::CloseHandle(file);
    ::DeleteFileW(temporary.c_str());
    return false;
  }
  ::CloseHandle(file);
  if (!::MoveFileExW(temporary.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fail(error, "rename");
    ::DeleteFileW(temporary.c_str());
    return false;
  }
  return true;
}

}  // namespace _Util
