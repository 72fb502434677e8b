// The floor for extraction on Windows: creates COUNT files of SIZE bytes the
// barest way a safe extractor could, each under a temporary name, written in
// one call, closed and renamed into place, in FOLDERS folders. bench/unzip.sh
// times it under Wine beside unzip_bench on a package of the same shape.
//
//   create_loop FOLDER COUNT SIZE FOLDERS
//
// Prints the wall time in seconds; the exit code is 0 when every file was
// made.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int wmain(int argc, wchar_t** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: create_loop FOLDER COUNT SIZE FOLDERS\n");
    return 2;
  }
  const std::wstring root = argv[1];
  const long count = std::wcstol(argv[2], nullptr, 10);
  const std::vector<char> bytes(std::wcstoul(argv[3], nullptr, 10), 'x');
  const long folders = std::wcstol(argv[4], nullptr, 10);
  const auto start = std::chrono::steady_clock::now();
  for (long n = 0; n < folders; ++n)
    if (!::CreateDirectoryW((root + L"\\d" + std::to_wstring(n)).c_str(), nullptr)) return 1;
  for (long n = 0; n < count; ++n) {
    const std::wstring name = root + L"\\d" + std::to_wstring(n % folders) + L"\\f" + std::to_wstring(n);
    const std::wstring temp = name + L".tmp";
    const HANDLE file =
        ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return 1;
    DWORD written = 0;
    const bool wrote = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                       written == bytes.size();
    if (!::CloseHandle(file) || !wrote) return 1;
    if (!::MoveFileExW(temp.c_str(), name.c_str(), MOVEFILE_REPLACE_EXISTING)) return 1;
  }
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
  std::printf("%.3f\n", elapsed.count());
  return 0;
}
