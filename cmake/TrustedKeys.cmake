# The release keys an executable trusts when it loads update manifests
# (Launcher/Update/TrustedKeys.h). Each executable gets its own list, so that
# the test build can make launchers that trust test keys only.
set(LAUNCHER_TRUSTED_KEYS "" CACHE STRING
    "Public release keys the launcher trusts, as launcher-publish keygen writes them; two, separated by ';', while a key is rotated. Empty: manifests are taken unsigned")

function(launcher_add_trusted_keys target)
  set(keys ${ARGN})
  list(LENGTH keys count)
  if(count GREATER 2)
    message(FATAL_ERROR "${target}: at most two trusted release keys (one, or two while rotating)")
  endif()
  set(entries "")
  foreach(key IN LISTS keys)
    string(LENGTH "${key}" length)
    if(NOT length EQUAL 44 OR NOT key MATCHES "^[A-Za-z0-9+/]+=$")
      message(FATAL_ERROR "${target}: \"${key}\" is not a public key written by launcher-publish keygen")
    endif()
    string(APPEND entries "\"${key}\", ")
  endforeach()
  set(out ${CMAKE_BINARY_DIR}/generated/${target}_trusted_keys.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from the build's trusted release keys; do not edit.
#include \"Launcher/Update/TrustedKeys.h\"

namespace Launcher {

std::span<const char* const> trustedReleaseKeys() {
  static const char* const kKeys[] = {@entries@nullptr};
  return {kKeys, @count@};
}

}  // namespace Launcher
" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()
