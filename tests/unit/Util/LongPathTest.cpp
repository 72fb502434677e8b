#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "Util/LongPath.h"

namespace {

// Windows takes a path of 248 characters or more (CreateDirectoryW's limit)
// only in its "\\?\" form, which the system does not clean up: the helper
// does, and leaves alone what cannot take the prefix.
TEST(LongPath, PrefixedFormPastTheLimit) {
  const std::wstring deep = L"C:\\Games\\Vantori\\Game" + std::wstring(240, L'x');
  const std::wstring unc = L"\\\\nas\\share\\Game\\" + std::wstring(240, L'y');
  const struct {
    const char* what;
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {"short drive path", L"C:\\Games\\Vantori\\Game\\data\\pack.bin", L"C:\\Games\\Vantori\\Game\\data\\pack.bin"},
      {"just below the limit", std::wstring(L"C:\\") + std::wstring(244, L'a'),
       std::wstring(L"C:\\") + std::wstring(244, L'a')},
      {"at the limit", std::wstring(L"C:\\") + std::wstring(245, L'a'),
       std::wstring(L"\\\\?\\C:\\") + std::wstring(245, L'a')},
      {"long drive path", deep + L"\\data\\pack.bin", L"\\\\?\\" + deep + L"\\data\\pack.bin"},
      {"forward slashes and doubled separators", L"C:/Games//Vantori/Game" + std::wstring(240, L'x') + L"/data/",
       L"\\\\?\\" + deep + L"\\data\\"},
      {"dot components folded", deep + L"\\.\\data\\old\\..\\pack.bin", L"\\\\?\\" + deep + L"\\data\\pack.bin"},
      {"dot-dot stops at the root", L"C:\\..\\..\\" + std::wstring(250, L'r'),
       L"\\\\?\\C:\\" + std::wstring(250, L'r')},
      {"network path", unc + L"\\pack.bin",
       L"\\\\?\\UNC\\nas\\share\\Game\\" + std::wstring(240, L'y') + L"\\pack.bin"},
      {"network path keeps its share", L"\\\\nas\\share\\..\\..\\" + std::wstring(250, L's'),
       L"\\\\?\\UNC\\nas\\share\\" + std::wstring(250, L's')},
      {"already prefixed", L"\\\\?\\" + deep, L"\\\\?\\" + deep},
      {"device path", L"\\\\.\\" + deep, L"\\\\.\\" + deep},
      {"relative", std::wstring(300, L'r'), std::wstring(300, L'r')},
      {"drive-relative", L"C:" + std::wstring(300, L'r'), L"C:" + std::wstring(300, L'r')},
      {"rooted without a drive", L"\\" + std::wstring(300, L'r'), L"\\" + std::wstring(300, L'r')},
  };
  for (const auto& c : cases) EXPECT_EQ(_Util::withLongPathPrefix(c.path), c.expected) << c.what;
}

// What the launcher hands the system: the prefixed form on Windows, the
// path itself on POSIX, whose calls take any path up to PATH_MAX.
TEST(LongPath, WhatTheFileCallsGet) {
  const std::filesystem::path deep = std::filesystem::temp_directory_path() / std::string(300, 'd') / "pack.bin";
#ifdef _WIN32
  EXPECT_EQ(_Util::longPathSafe(deep.native()), _Util::withLongPathPrefix(deep.native()));
  EXPECT_EQ(_Util::longPathSafe(deep.native()).rfind(L"\\\\?\\", 0), 0u);
#else
  EXPECT_EQ(_Util::longPathSafe(deep.native()), deep.native());
#endif
  EXPECT_EQ(_Util::longPathSafe(NSTR("short")), NSTR("short"));
}

}  // namespace
