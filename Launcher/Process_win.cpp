// Starting programs on Windows: CreateProcessW for a plain start, the shell's
// "runas" verb for an elevated one (declining the prompt is ERROR_CANCELLED).
#include <windows.h>
#include <shellapi.h>

#include "Launcher/Process.h"

namespace Launcher {

int startDetached(const NativeString& directory, const NativeString& file, const NativeString& path,
                  const NativeString& parameters, const NativeString& verb) {
  const NativeString program = directory.empty() ? file : path;
  if (verb == L"runas") {
    SHELLEXECUTEINFOW info = {};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.lpVerb = verb.c_str();
    info.lpFile = program.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = directory.empty() ? nullptr : directory.c_str();
    info.nShow = SW_SHOWNORMAL;
    return ::ShellExecuteExW(&info) ? 0 : static_cast<int>(::GetLastError());
  }
  // CreateProcessW may write into the command line, so it gets its own copy.
  NativeString commandLine = L"\"" + program + L"\"";
  if (!parameters.empty()) commandLine += L" " + parameters;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        directory.empty() ? nullptr : directory.c_str(), &startup, &process))
    return static_cast<int>(::GetLastError());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}

}  // namespace Launcher
