// What another program on a player's machine does to the launcher's files,
// for the Wine end-to-end checks (tests/wine/wine_machine.py):
//
//   file_holder hold PATH        opens PATH without sharing (share mode 0),
//                                prints "held" and keeps it open until its
//                                standard input ends
//   file_holder readonly PATH    gives PATH the read-only attribute
//   file_holder attributes PATH  prints "readonly" or "writable"
//
// Exit code 0 when the step worked, 1 with the system's error otherwise.
#include <windows.h>

#include <cstdio>
#include <cwchar>

namespace {

int fail(const char* step) {
  std::fprintf(stderr, "%s failed: error %lu\n", step, static_cast<unsigned long>(::GetLastError()));
  return 1;
}

int hold(const wchar_t* path) {
  const HANDLE file = ::CreateFileW(path, GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("CreateFileW");
  std::puts("held");
  std::fflush(stdout);
  while (std::getchar() != EOF) {
  }
  ::CloseHandle(file);
  return 0;
}

int readOnly(const wchar_t* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail("GetFileAttributesW");
  return ::SetFileAttributesW(path, attributes | FILE_ATTRIBUTE_READONLY) ? 0 : fail("SetFileAttributesW");
}

int attributes(const wchar_t* path) {
  const DWORD attributes = ::GetFileAttributesW(path);
  if (attributes == INVALID_FILE_ATTRIBUTES) return fail("GetFileAttributesW");
  std::puts((attributes & FILE_ATTRIBUTE_READONLY) != 0 ? "readonly" : "writable");
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc == 3 && std::wcscmp(argv[1], L"hold") == 0) return hold(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"readonly") == 0) return readOnly(argv[2]);
  if (argc == 3 && std::wcscmp(argv[1], L"attributes") == 0) return attributes(argv[2]);
  std::fputs("usage: file_holder hold|readonly|attributes PATH\n", stderr);
  return 2;
}
