// Facts fixed when the launcher is built.
#pragma once

namespace Launcher {

// The build version of this launcher.
inline constexpr const char* kBuildVersion = LAUNCHER_BUILD_VERSION;

// The platform the launcher was built for, as telemetry ("OS") and URL
// templates ("{{os}}") name it, so one CDN can serve every build.
#ifdef _WIN32
inline constexpr const char* kPlatformTelemetryName = "WIN";
inline constexpr const char* kPlatformUrlName = "win";
#else
inline constexpr const char* kPlatformTelemetryName = "LINUX";
inline constexpr const char* kPlatformUrlName = "linux";
#endif

}  // namespace Launcher
