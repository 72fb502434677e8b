/*
 * Derives the launcher's paths from three platform lookups: the executable's path, the application
 * data folder and the desktop folder. Accessors build on one another, so a first request for a
 * deep folder computes and caches each ancestor on the way. An empty ancestor makes the derived
 * folders empty too. The per-user paths also take their names from Config, so it has to be loaded
 * before they are first asked for.
 */
#include "Launcher/Base/StoragePaths.h"

#include <mutex>

#include "Launcher/Base/Config.h"
#include "Launcher/Base/FileSystem.h"
#include "Util/Text.h"

namespace Launcher {

namespace {

// Both separators count on every platform, so folder names that arrive in
// Windows form (from documents or a Windows-made tree) split the same way.
bool isSeparator(_Util::NativeChar c) { return c == NSTR('\\') || c == NSTR('/'); }

// A cached path: computed under the cache's lock until it comes out non-empty.
class CachedPath {
 public:
  explicit CachedPath(std::function<NativeString()> compute) : compute_(std::move(compute)) {}
  const NativeString& get() {
    std::lock_guard<std::mutex> lock(mutex_);
    // An empty result is not kept as final, so a lookup that failed once is tried again. A
    // non-empty value is never assigned again, so the returned reference stays valid after the
    // lock is released.
    if (value_.empty()) value_ = compute_();
    return value_;
  }

 private:
  std::function<NativeString()> compute_;
  std::mutex mutex_;
  NativeString value_;
};

// The name is appended directly, so base must already end with a separator. An empty base passes
// through as empty instead of turning the name into a relative path.
NativeString subFolder(const NativeString& base, const NativeString& name) {
  return base.empty() ? NativeString() : base + name + kPathSeparator;
}

// A folder of the per-user tree; empty while the application data folder is
// unknown, so nothing lands in a relative path.
NativeString underAppData(const NativeString& name) {
  return appDataDir().empty() ? NativeString() : asFolder(appDataDir() + name);
}

// Runs inside the cached computation, so the folder is created before the path is first handed
// out. Later requests return the cached path and do not create it again.
NativeString createdFolder(const NativeString& path) {
  ensureDirectories(path);
  return path;
}

}  // namespace

#ifdef _WIN32
// The extern declaration in the header gives these constants external linkage; a namespace-scope
// const would otherwise be private to this file.
const _Util::NativeChar kPathSeparator = L'\\';
#else
const _Util::NativeChar kPathSeparator = '/';
#endif

NativeString parentFolder(const NativeString& path) {
  if (path.size() < 2) return {};
  // The search starts at the second-last character, which is how a trailing separator is ignored:
  // "/a/b/" and "/a/b" both give "/a/".
  for (size_t i = path.size() - 1; i-- > 0;) {
    if (isSeparator(path[i])) return path.substr(0, i + 1);
  }
  return {};
}

NativeString asFolder(NativeString path) {
  while (!path.empty() && isSeparator(path.back())) path.pop_back();
  if (!path.empty()) path += kPathSeparator;
  return path;
}

NativeString joinPath(const NativeString& folder, const NativeString& name) {
  // Emptiness is tested before the separators are stripped, so the root folder "/" with name "x"
  // still gives "/x".
  if (folder.empty()) return {};
  if (name.empty()) return folder;
  NativeString out = folder;
  while (!out.empty() && isSeparator(out.back())) out.pop_back();
  out += kPathSeparator;
  out += name;
  return out;
}

// Each accessor gets its own static cache and mutex. Computing one path may lock the caches of the
// paths it builds on, so an expression must never lead back to its own accessor: that would lock
// the same mutex twice.
#define CACHED_PATH(name, expression)              \
  const NativeString& name() {                     \
    static CachedPath cache([] { return expression; }); \
    return cache.get();                            \
  }

// With the executable at /opt/app/run, launcherDir is /opt/app/, dataDir is /opt/app/storage/ and
// configDir is /opt/app/storage/.config/.
CACHED_PATH(exePath, moduleFilePath())
CACHED_PATH(launcherDir, parentFolder(exePath()))
CACHED_PATH(loaderDir, subFolder(launcherDir(), NSTR("Loader")))
CACHED_PATH(componentsDir, subFolder(launcherDir(), NSTR("Components")))
CACHED_PATH(modulesDir, subFolder(launcherDir(), NSTR("Modules")))
CACHED_PATH(gameDir, subFolder(launcherDir(), NSTR("Game")))
CACHED_PATH(dataDir, subFolder(launcherDir(), NSTR("storage")))
CACHED_PATH(configDir, subFolder(dataDir(), NSTR(".config")))
CACHED_PATH(appDataDir, asFolder(queryAppDataFolder()))
CACHED_PATH(desktopDir, asFolder(queryDesktopFolder()))
CACHED_PATH(configFilePath, launcherDir().empty() ? NativeString() : launcherDir() + NSTR("launcher_config.json"))
CACHED_PATH(userDir, underAppData(_Util::fromUtf8(Config::instance().pathId)))
CACHED_PATH(resourceDir, subFolder(userDir(), NSTR("windows")))
CACHED_PATH(appStorageDir, subFolder(userDir(), NSTR("AA.Storage")))
CACHED_PATH(tempDir, createdFolder(underAppData(NSTR(".qztmp") + NativeString(1, kPathSeparator) +
                                                Config::instance().instanceName)))

#undef CACHED_PATH

NativeString componentDir(UPDATE component) {
  switch (component) {
    case launcher: return launcherDir();
    case app_loader: return loaderDir();
    case app_components: return componentsDir();
    case app_modules: return modulesDir();
    case app_game: return gameDir();
  }
  return {};
}

NativeString versionFilePath(UPDATE component) {
  switch (component) {
    case app_loader: return dataDir() + NSTR("app_loader_version.json");
    case app_components: return dataDir() + NSTR("app_components_version.json");
    case app_modules: return dataDir() + NSTR("app_modules_version.json");
    case app_game: return gameDir() + NSTR("app_game_version.json");
    default: return {};
  }
}

NativeString findFile(const NativeString& name, const std::function<bool(const NativeString&)>& test) {
  for (const NativeString* folder : {&resourceDir(), &launcherDir()}) {
    // With an empty folder the candidate would be the bare name, looked up in the working
    // directory.
    if (folder->empty()) continue;
    const NativeString candidate = *folder + name;
    // A given test replaces the existence check, so it has to reject missing files itself.
    if (test ? test(candidate) : pathExists(candidate)) return candidate;
  }
  return {};
}

}  // namespace Launcher
