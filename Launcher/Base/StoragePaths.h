// Every folder and fixed file path of the launcher. Each accessor computes its
// path on first request and caches it for the rest of the process (a result
// that comes out empty is computed again next time). Folder paths end with one
// native separator; file paths do not. Thread-safe.
#pragma once

#include <functional>

#include "Launcher/Base/ResultCode.h"
#include "Util/NativeString.h"

namespace Launcher {

using _Util::NativeString;

// The separator that ends folder paths on this platform.
extern const _Util::NativeChar kPathSeparator;

const NativeString& exePath();
const NativeString& launcherDir();
const NativeString& loaderDir();
const NativeString& componentsDir();
const NativeString& modulesDir();
const NativeString& gameDir();
const NativeString& dataDir();
const NativeString& configDir();
const NativeString& appDataDir();
const NativeString& desktopDir();
const NativeString& configFilePath();
// The per-user tree; need the brand configuration loaded first.
const NativeString& userDir();
const NativeString& resourceDir();
const NativeString& appStorageDir();
// Created on disk when first computed.
const NativeString& tempDir();

// Folder of a component; empty for a value outside 1..5.
NativeString componentDir(UPDATE component);

// The record file of a component; empty for the launcher (its record is
// built in) and for values outside 1..5.
NativeString versionFilePath(UPDATE component);

// The first of resourceDir + name and launcherDir + name that passes `test`
// (default: exists); empty when neither does.
NativeString findFile(const NativeString& name,
                      const std::function<bool(const NativeString&)>& test = nullptr);

// Folder with its trailing separators removed, one separator, then the name.
// An empty folder gives an empty result; an empty name the folder unchanged.
NativeString joinPath(const NativeString& folder, const NativeString& name);

// Cut after the last separator, ignoring a trailing one; empty without any.
NativeString parentFolder(const NativeString& path);

// Removes trailing separators; appends exactly one when anything is left.
NativeString asFolder(NativeString path);

// Platform lookups behind the cached accessors.
NativeString moduleFilePath();
NativeString queryAppDataFolder();
NativeString queryDesktopFolder();

}  // namespace Launcher
