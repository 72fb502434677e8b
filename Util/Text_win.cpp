/*
 * Converts between UTF-16 and narrow text by two routes: the standard library's converter for
 * UTF-8, which throws on malformed input, and system calls for the ANSI code page, which return
 * zero on failure. Both routes turn a failure into an empty string.
 */
#include <windows.h>

#include <codecvt>
#include <exception>
#include <locale>

#include "Util/DiagnosticSink.h"
#include "Util/Text.h"

namespace _Util {

namespace {

std::string narrowFromWide(const NativeString& text, UINT codePage) {
  // The system call treats a length of zero as an error, so empty text is answered here.
  if (text.empty()) return {};
  // Without an output buffer the call only returns the size needed; the second call fills it. The
  // length is passed explicitly, so no terminator is counted.
  const int size = ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                         nullptr, nullptr);
  std::string out(size > 0 ? size : 0, '\0');
  if (size > 0)
    ::WideCharToMultiByte(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
  return out;
}

NativeString wideFromNarrow(std::string_view text, UINT codePage) {
  if (text.empty()) return {};
  const int size = ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  NativeString out(size > 0 ? size : 0, L'\0');
  if (size > 0) ::MultiByteToWideChar(codePage, 0, text.data(), static_cast<int>(text.size()), out.data(), size);
  return out;
}

}  // namespace

std::string toUtf8(const NativeString& text) {
  try {
    std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>> converter;
    return converter.to_bytes(text);
  } catch (const std::range_error& e) {
    // range_error derives from std::exception, so its handler must stand first to be reached.
    reportDiagnostic("fail to convertString converter.to_bytes : %s", e.what());
  } catch (const std::exception& e) {
    reportDiagnostic("fail to convertString : %s", e.what());
  }
  return {};
}

NativeString fromUtf8(std::string_view text) {
  try {
    std::wstring_convert<std::codecvt_utf8_utf16<wchar_t>> converter;
    return converter.from_bytes(text.data(), text.data() + text.size());
  } catch (const std::exception& e) {
    reportDiagnostic("fail to convertString : %s", e.what());
  }
  return {};
}

std::string toAnsi(const NativeString& text) { return narrowFromWide(text, CP_ACP); }
NativeString fromAnsi(std::string_view text) { return wideFromNarrow(text, CP_ACP); }

}  // namespace _Util
