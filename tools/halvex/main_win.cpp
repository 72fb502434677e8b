// A stand-in for the client's application loader, for the demo and the
// end-to-end tests: it records what the launcher handed over in
// "launch-record.txt" beside itself (LaunchRecord.h), then exits. A GUI
// program like the real loader, so no console comes with it.
#include <windows.h>

#include <cwchar>
#include <stdlib.h>

#include "LaunchRecord.h"
#include "Util/Text.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  std::wstring self(MAX_PATH, L'\0');
  DWORD length;
  while ((length = ::GetModuleFileNameW(nullptr, self.data(), static_cast<DWORD>(self.size()))) >= self.size())
    self.resize(self.size() * 2);
  if (length == 0) return 1;
  self.resize(length);
  self.resize(self.find_last_of(L'\\') + 1);

  std::wstring cwd(::GetCurrentDirectoryW(0, nullptr), L'\0');
  cwd.resize(::GetCurrentDirectoryW(static_cast<DWORD>(cwd.size()), cwd.data()));

  // The C runtime has split the command line by the Windows rules.
  std::vector<std::string> arguments;
  for (int i = 1; i < __argc; ++i) arguments.push_back(_Util::toUtf8(__wargv[i]));
  std::vector<std::string> environment;
  if (wchar_t* block = ::GetEnvironmentStringsW()) {
    for (const wchar_t* entry = block; *entry != L'\0'; entry += std::wcslen(entry) + 1)
      environment.push_back(_Util::toUtf8(entry));
    ::FreeEnvironmentStringsW(block);
  }
  return writeLaunchRecord(self, launchRecordText(_Util::toUtf8(cwd), arguments, environment));
}
