// Handing over to the client's application loader: the brand and run
// settings as environment variables and arguments, the running-loader check
// and the checks of an installed component. The driver's runApp,
// startAppLoader, checkGameRunning and validateInstalled are built on these.
//
// Thread-safety: the hand-over and the environment changes run on the window
// thread after the worker has finished; the checks run on the worker.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Process/CommandLine.h"
#include "Launcher/Update/VersionInfo.h"

namespace Launcher {

// The loader's executable name.
inline constexpr const _Util::NativeChar* kAppLoaderFile = NSTR("Halvex.exe");

// Sets the loader's environment (the brand settings, the identifiers, the
// launcher's place and version, then `extra`) and returns its arguments.
ArgList prepareAppLoaderHandOver(const std::map<NativeString, NativeString>& extra);

// Sets (or, for an empty value, removes) a variable the loader inherits and
// logs it; the telemetry settings' value is never logged.
bool setProcessEnv(const NativeString& name, const NativeString& value);

// Whether a loader started from `directory` runs now.
bool findRunningAppLoader(const NativeString& directory);

// 1 x86, 2 x64, 0 unknown, for the loader executable in `directory`.
int32_t appLoaderArchitecture(const NativeString& directory);

// 1 for a 32-bit and 2 for a 64-bit executable (PE or ELF), 0 otherwise.
int32_t executableArchitecture(const NativeString& path);

// Whether the installer marked this installation as new ("ok").
bool isNewInstalled();

// The checks every component gets: a version, a usable folder.
std::optional<std::string> validateInstalledFolder(UPDATE component, const CVersionInfo& installed);

}  // namespace Launcher
