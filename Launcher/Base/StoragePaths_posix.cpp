/*
 * Finds the executable, data and desktop folders on Linux through /proc, the XDG variables and the
 * home folder. Environment values come first, then fixed defaults below the home folder, and a
 * result is empty when no source gives one.
 */
#include <limits.h>
#include <pwd.h>
#include <unistd.h>

#include <fstream>

#include "Launcher/Base/StoragePaths.h"
#include "Util/Environment.h"

namespace Launcher {

namespace {

NativeString homeFolder() {
  // A HOME that is set but empty counts as missing, and the password database entry of the
  // effective user is asked instead.
  if (auto home = _Util::getEnv("HOME"); home && !home->empty()) return *home;
  if (const passwd* entry = ::getpwuid(::geteuid()); entry != nullptr && entry->pw_dir != nullptr)
    return entry->pw_dir;
  return {};
}

// XDG_DESKTOP_DIR from the user's user-dirs.dirs ("$HOME/Desktop" form).
NativeString xdgDesktopFromUserDirs(const NativeString& home) {
  NativeString configHome = _Util::getEnv("XDG_CONFIG_HOME").value_or("");
  if (configHome.empty()) configHome = home + "/.config";
  std::ifstream file(configHome + "/user-dirs.dirs");
  std::string line;
  const std::string key = "XDG_DESKTOP_DIR=";
  while (std::getline(file, line)) {
    // The key must start the line, so an entry commented out with "#" does not match.
    if (line.compare(0, key.size(), key) != 0) continue;
    std::string value = line.substr(key.size());
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    // The quotes are already gone here, so the prefix is at the front: with home /home/u,
    // "$HOME/Desktop" becomes /home/u/Desktop.
    if (value.compare(0, 5, "$HOME") == 0) value = home + value.substr(5);
    return value;
  }
  return {};
}

}  // namespace

NativeString moduleFilePath() {
  char buffer[PATH_MAX];
  const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof(buffer));
  // readlink writes no terminator and cuts silently. A completely filled buffer may hold a
  // shortened path, so it counts as a failure.
  if (length <= 0 || static_cast<size_t>(length) >= sizeof(buffer)) return {};
  return NativeString(buffer, static_cast<size_t>(length));
}

NativeString queryAppDataFolder() {
  if (auto data = _Util::getEnv("XDG_DATA_HOME"); data && !data->empty()) return *data;
  const NativeString home = homeFolder();
  return home.empty() ? NativeString() : home + "/.local/share";
}

NativeString queryDesktopFolder() {
  const NativeString home = homeFolder();
  if (home.empty()) return {};
  NativeString desktop = xdgDesktopFromUserDirs(home);
  return desktop.empty() ? home + "/Desktop" : desktop;
}

}  // namespace Launcher
