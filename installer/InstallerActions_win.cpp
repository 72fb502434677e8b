// The custom actions of the launcher's Windows Installer package
// (installer/Launcher.wxs): the few steps its tables cannot express. Windows
// Installer calls each entry point with the session handle. A deferred
// action reads its work from CustomActionData, which the package's immediate
// actions compose from its properties, so what is removed is decided in the
// package and this file only carries it out.
//
// CustomActionData holds steps separated by '|' (no path or registry key
// holds one), each "verb:argument"; an argument may hold ':' itself.
#include <windows.h>
#include <msi.h>
#include <msiquery.h>

#include <string>
#include <utility>
#include <vector>

namespace {

struct Step {
  std::wstring verb;
  std::wstring argument;
};

std::wstring property(MSIHANDLE session, const wchar_t* name) {
  wchar_t none[1] = L"";
  DWORD size = 0;
  if (MsiGetPropertyW(session, name, none, &size) != ERROR_MORE_DATA) return {};
  std::wstring value(size + 1, L'\0');
  size = static_cast<DWORD>(value.size());
  if (MsiGetPropertyW(session, name, value.data(), &size) != ERROR_SUCCESS) return {};
  value.resize(size);
  return value;
}

// A line in the installation log (msiexec /l*v).
void log(MSIHANDLE session, const std::wstring& text) {
  const MSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0, text.c_str());
  MsiProcessMessage(session, INSTALLMESSAGE_INFO, record);
  MsiCloseHandle(record);
}

std::vector<Step> steps(MSIHANDLE session) {
  const std::wstring data = property(session, L"CustomActionData");
  std::vector<Step> out;
  size_t start = 0;
  while (start < data.size()) {
    size_t end = data.find(L'|', start);
    if (end == std::wstring::npos) end = data.size();
    const std::wstring step = data.substr(start, end - start);
    const size_t colon = step.find(L':');
    if (colon != std::wstring::npos && colon + 1 < step.size())
      out.push_back({step.substr(0, colon), step.substr(colon + 1)});
    start = end + 1;
  }
  return out;
}

std::wstring withoutTrailingSeparators(std::wstring path) {
  while (!path.empty() && (path.back() == L'\\' || path.back() == L'/')) path.pop_back();
  return path;
}

bool sameText(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()),
                              TRUE) == CSTR_EQUAL;
}

// `path` lies inside `folder` (both without trailing separators).
bool isInside(const std::wstring& path, const std::wstring& folder) {
  return path.size() > folder.size() && path[folder.size()] == L'\\' &&
         sameText(path.substr(0, folder.size()), folder);
}

// A full path: a drive's or a share's. Anything else (a folder property that
// came out empty) would name a place relative to wherever the action runs.
bool isFullPath(const std::wstring& path) {
  return (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') ||
         (path.size() >= 3 && path[0] == L'\\' && path[1] == L'\\');
}

// The form that passes the 260-character limit, which a game's files may
// exceed.
std::wstring extended(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return L"\\\\?\\" + path;
  if (path.size() >= 2 && path[0] == L'\\' && path[1] == L'\\' && path.compare(0, 4, L"\\\\?\\") != 0)
    return L"\\\\?\\UNC\\" + path.substr(2);
  return path;
}

// Removes folders and files except the kept entries and the folders that
// lead to them. Read-only files go too (a game's files may carry the
// attribute); a link or junction is removed, never followed.
class Remover {
 public:
  Remover(MSIHANDLE session, std::vector<std::wstring> kept) : session_(session), kept_(std::move(kept)) {}

  void remove(const std::wstring& path) {
    for (const std::wstring& kept : kept_)
      if (sameText(path, kept)) return;
    const std::wstring target = extended(path);
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_READONLY) SetFileAttributesW(target.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
      if (!DeleteFileW(target.c_str())) failed(path);
      return;
    }
    if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) removeChildren(path);
    if (!RemoveDirectoryW(target.c_str()) && !holdsKept(path)) failed(path);
  }

 private:
  void removeChildren(const std::wstring& folder) {
    WIN32_FIND_DATAW found;
    const HANDLE search = FindFirstFileW(extended(folder + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE) return;
    std::vector<std::wstring> names;
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..") names.push_back(name);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    for (const std::wstring& name : names) remove(folder + L"\\" + name);
  }

  bool holdsKept(const std::wstring& folder) const {
    for (const std::wstring& kept : kept_)
      if (isInside(kept, folder)) return true;
    return false;
  }

  void failed(const std::wstring& path) {
    log(session_, L"cannot remove " + path + L" (error " + std::to_wstring(GetLastError()) + L")");
  }

  MSIHANDLE session_;
  std::vector<std::wstring> kept_;
};

bool keyIsEmpty(HKEY root, const std::wstring& path) {
  HKEY key;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  DWORD subkeys = 0, values = 0;
  const bool read = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values, nullptr,
                                     nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  RegCloseKey(key);
  return read && subkeys == 0 && values == 0;
}

void pruneKey(HKEY root, const std::wstring& path) {
  if (keyIsEmpty(root, path)) RegDeleteKeyW(root, path.c_str());
}

}  // namespace

// Deferred, as the installing user. CustomActionData: the registry key of the
// current user that gets the marker. The launcher takes the marker only as
// exactly the two characters "ok", read with its stored length: the
// terminating zero that the Registry table stores with a string would make
// it three, so the value is written again here without it.
extern "C" __declspec(dllexport) UINT __stdcall MarkNewInstall(MSIHANDLE session) {
  const std::wstring path = property(session, L"CustomActionData");
  // RegSetValueEx adds a zero that directly follows a string's data to it,
  // so the two characters are followed by one that is not.
  static const wchar_t kMarker[] = L"ok.";
  HKEY key;
  LSTATUS status = RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key,
                                   nullptr);
  if (status == ERROR_SUCCESS) {
    status = RegSetValueExW(key, L"new_installed", 0, REG_SZ, reinterpret_cast<const BYTE*>(kMarker),
                            2 * sizeof(wchar_t));
    RegCloseKey(key);
  }
  if (status != ERROR_SUCCESS) log(session, L"cannot write the installation marker under " + path);
  return ERROR_SUCCESS;
}

// Immediate, before the folders are resolved, once the product is installed:
// sets LauncherFolder to where it was installed. A later run (an uninstall
// from "Apps & features", a repair) does not repeat the ALLUSERS that chose
// the folder, and Wine does not take it from the installed product.
extern "C" __declspec(dllexport) UINT __stdcall FindInstalledFolder(MSIHANDLE session) {
  const std::wstring productCode = property(session, L"ProductCode");
  wchar_t none[1] = L"";
  DWORD size = 0;
  if (MsiGetProductInfoW(productCode.c_str(), L"InstallLocation", none, &size) != ERROR_MORE_DATA)
    return ERROR_SUCCESS;
  std::wstring folder(size + 1, L'\0');
  size = static_cast<DWORD>(folder.size());
  if (MsiGetProductInfoW(productCode.c_str(), L"InstallLocation", folder.data(), &size) ==
          ERROR_SUCCESS && size > 0) {
    folder.resize(size);
    MsiSetPropertyW(session, L"LauncherFolder", folder.c_str());
  }
  return ERROR_SUCCESS;
}

// Immediate, at uninstall: sets SuccessorProduct to the product code of
// another installed product with this package's upgrade code. That is the
// newer version whose installation removes this one; an uninstall it runs
// leaves the launcher's files and the player's downloads to it. Windows
// Installer also says so in UPGRADINGPRODUCTCODE, Wine does not.
extern "C" __declspec(dllexport) UINT __stdcall DetectSuccessor(MSIHANDLE session) {
  const std::wstring upgradeCode = property(session, L"UpgradeCode");
  const std::wstring productCode = property(session, L"ProductCode");
  wchar_t found[39];
  for (DWORD index = 0; MsiEnumRelatedProductsW(upgradeCode.c_str(), 0, index, found) == ERROR_SUCCESS; ++index) {
    if (!sameText(found, productCode)) {
      MsiSetPropertyW(session, L"SuccessorProduct", found);
      log(session, std::wstring(L"replaced by ") + found);
      break;
    }
  }
  return ERROR_SUCCESS;
}

// Deferred, at uninstall. Steps: "remove:PATH" removes a folder or file with
// everything in it, "keep:PATH" spares an entry inside one (given before the
// removals), "prune:PATH" removes a folder when it is empty. What cannot be
// removed (a file another program holds) is logged and left.
extern "C" __declspec(dllexport) UINT __stdcall RemoveLauncherFiles(MSIHANDLE session) {
  const std::vector<Step> work = steps(session);
  std::vector<std::wstring> kept;
  for (const Step& step : work)
    if (step.verb == L"keep") kept.push_back(withoutTrailingSeparators(step.argument));
  Remover remover(session, kept);
  for (const Step& step : work) {
    const std::wstring path = withoutTrailingSeparators(step.argument);
    if (!isFullPath(path)) continue;
    if (step.verb == L"remove") remover.remove(path);
    else if (step.verb == L"prune") RemoveDirectoryW(extended(path).c_str());
  }
  return ERROR_SUCCESS;
}

// Deferred, at uninstall, as the uninstalling user; keys of the current
// user. Steps: "tree:KEY" deletes a key with all below it, "prune:KEY"
// deletes a key that holds nothing, "shared:KEY\NAME" deletes a value that
// every game of the publisher shares once no game's key is left beside it,
// then the key when it is empty.
extern "C" __declspec(dllexport) UINT __stdcall RemoveLauncherKeys(MSIHANDLE session) {
  for (const Step& step : steps(session)) {
    const std::wstring& path = step.argument;
    if (step.verb == L"tree") {
      RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
      RegDeleteKeyW(HKEY_CURRENT_USER, path.c_str());
    } else if (step.verb == L"prune") {
      pruneKey(HKEY_CURRENT_USER, path);
    } else if (step.verb == L"shared") {
      const size_t slash = path.rfind(L'\\');
      if (slash == std::wstring::npos) continue;
      const std::wstring keyPath = path.substr(0, slash);
      HKEY key;
      if (RegOpenKeyExW(HKEY_CURRENT_USER, keyPath.c_str(), 0, KEY_READ | KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        continue;
      DWORD subkeys = 0;
      if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr, nullptr) == ERROR_SUCCESS && subkeys == 0)
        RegDeleteValueW(key, path.substr(slash + 1).c_str());
      RegCloseKey(key);
      pruneKey(HKEY_CURRENT_USER, keyPath);
    }
  }
  return ERROR_SUCCESS;
}

// Immediate, at the end of an interactive install: asks whether to start the
// launcher now, in the installer's own message box, and starts it from its
// folder when the player says yes.
extern "C" __declspec(dllexport) UINT __stdcall OfferLaunch(MSIHANDLE session) {
  const std::wstring folder = property(session, L"LauncherFolder");
  const MSIHANDLE record = MsiCreateRecord(0);
  MsiRecordSetStringW(record, 0, (L"Start " + property(session, L"ProductName") + L" now?").c_str());
  const int answer = MsiProcessMessage(
      session, static_cast<INSTALLMESSAGE>(INSTALLMESSAGE_USER | MB_YESNO | MB_ICONQUESTION), record);
  MsiCloseHandle(record);
  if (answer != IDYES || folder.empty()) return ERROR_SUCCESS;
  std::wstring command = L"\"" + withoutTrailingSeparators(folder) + L"\\launcher.exe\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, folder.c_str(), &startup,
                     &process)) {
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
  } else {
    log(session, L"cannot start " + command);
  }
  return ERROR_SUCCESS;
}
