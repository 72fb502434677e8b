// Starting programs on Windows: CreateProcessW for a plain start, with this
// process's environment changes in the block it hands over; the shell's
// "runas" verb for an elevated one (declining the prompt is ERROR_CANCELLED).
#include <windows.h>
#include <shellapi.h>

#include "Launcher/Process/Process.h"
#include "Util/Environment_win.h"

namespace Launcher {

int startDetached(const NativeString& directory, const NativeString& file, const NativeString& path,
                  const NativeString& parameters, const NativeString& verb) {
  const NativeString program = directory.empty() ? file : path;
  if (verb == L"runas") {
    // The elevated process is started by the system, not by this one, so it
    // cannot be handed an environment.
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
  // The program's own token is read up to the next quote, without escapes
  // (a path cannot hold a quote); the parameters are already command-line
  // text. CreateProcessW may write into the line, so it gets its own copy.
  NativeString commandLine = L"\"" + program + L"\"";
  if (!parameters.empty()) commandLine += L" " + parameters;
  std::wstring environment = _Util::environmentBlockForChild();
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  // A bare name is searched for in the usual places, as the shell would.
  const bool bareName = program.find_first_of(L"\\/") == NativeString::npos;
  if (!::CreateProcessW(bareName ? nullptr : program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        CREATE_UNICODE_ENVIRONMENT, environment.data(), directory.empty() ? nullptr : directory.c_str(),
                        &startup, &process))
    return static_cast<int>(::GetLastError());
  ::CloseHandle(process.hThread);
  ::CloseHandle(process.hProcess);
  return 0;
}

}  // namespace Launcher
