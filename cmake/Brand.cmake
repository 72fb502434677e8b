# The brand's built-in documents and images. LAUNCHER_BRAND picks the folder
# under resources/brands/. On POSIX the three documents are compiled into the
# executable as byte arrays (on Windows they are RCDATA resources, with the
# icon, the application manifest and a version resource); the images are
# copied beside the executable.
set(LAUNCHER_BRAND "vantori" CACHE STRING "Brand folder under resources/brands/")
set(LAUNCHER_RELEASE_VERSION "" CACHE STRING "Overrides the version in the brand's launcher_version.json")

set(BRAND_DIR ${CMAKE_SOURCE_DIR}/resources/brands/${LAUNCHER_BRAND})
if(NOT EXISTS ${BRAND_DIR}/launcher_config.json)
  message(FATAL_ERROR "Unknown brand '${LAUNCHER_BRAND}': ${BRAND_DIR} has no launcher_config.json")
endif()

set(BRAND_GENERATED ${CMAKE_BINARY_DIR}/generated)
file(MAKE_DIRECTORY ${BRAND_GENERATED})

set(BRAND_VERSION_FILE ${BRAND_DIR}/launcher_version.json)
if(NOT LAUNCHER_RELEASE_VERSION STREQUAL "")
  set(BRAND_VERSION_FILE ${BRAND_GENERATED}/launcher_version.json)
  file(WRITE ${BRAND_VERSION_FILE}
    "{\n    \"update\": {\n        \"name\": \"launcher\",\n        \"version\": \"${LAUNCHER_RELEASE_VERSION}\"\n    }\n}\n")
endif()

# The release version as the four numbers of a Windows version resource,
# which Windows Installer compares with the file it finds on disk (so a
# launcher that updated itself to a newer release is not replaced by an older
# package). A version that is not up to four numbers of at most 65535 gives
# the project's numbers.
file(READ ${BRAND_VERSION_FILE} releaseJson)
string(JSON LAUNCHER_VERSION ERROR_VARIABLE releaseError GET "${releaseJson}" update version)
if(releaseError)
  set(LAUNCHER_VERSION ${PROJECT_VERSION})
endif()
set(LAUNCHER_FILE_VERSION "")
if(LAUNCHER_VERSION MATCHES "^[0-9]+(\\.[0-9]+)?(\\.[0-9]+)?(\\.[0-9]+)?$")
  string(REPLACE "." ";" fields "${LAUNCHER_VERSION}.0.0.0")
  list(SUBLIST fields 0 4 fields)
  list(JOIN fields "," LAUNCHER_FILE_VERSION)
  foreach(field IN LISTS fields)
    if(field GREATER 65535)
      set(LAUNCHER_FILE_VERSION "")
    endif()
  endforeach()
endif()
if(LAUNCHER_FILE_VERSION STREQUAL "")
  set(LAUNCHER_FILE_VERSION ${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0)
endif()

# A VERSIONINFO resource with the release version, for a program or DLL.
function(launcher_version_info out description fileName fileType)
  set(${out} "1 VERSIONINFO
FILEVERSION ${LAUNCHER_FILE_VERSION}
PRODUCTVERSION ${LAUNCHER_FILE_VERSION}
FILEOS VOS_NT_WINDOWS32
FILETYPE ${fileType}
BEGIN
  BLOCK \"StringFileInfo\"
  BEGIN
    BLOCK \"040904B0\"
    BEGIN
      VALUE \"FileDescription\", \"${description}\"
      VALUE \"FileVersion\", \"${LAUNCHER_VERSION}\"
      VALUE \"ProductVersion\", \"${LAUNCHER_VERSION}\"
      VALUE \"OriginalFilename\", \"${fileName}\"
    END
  END
  BLOCK \"VarFileInfo\"
  BEGIN
    VALUE \"Translation\", 0x409, 1200
  END
END
" PARENT_SCOPE)
endfunction()

# Gives a Windows DLL or program the release version resource.
function(launcher_add_version_resource target description fileName fileType)
  launcher_version_info(versionInfo "${description}" ${fileName} ${fileType})
  set(out ${BRAND_GENERATED}/${target}_version.rc)
  file(CONFIGURE OUTPUT ${out} CONTENT "// Generated; do not edit.
#include <winver.h>

${versionInfo}" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# The version of the brand's launcher_version.json once more as plain text in
# the executable, where launcher-publish reads it (Launcher/Update/VersionInfo.h).
function(launcher_add_version_mark target brandDir)
  set(file ${brandDir}/launcher_version.json)
  if(brandDir STREQUAL BRAND_DIR)
    set(file ${BRAND_VERSION_FILE})
  elseif(NOT EXISTS ${file})
    set(file ${CMAKE_SOURCE_DIR}/resources/brands/vantori/launcher_version.json)
  endif()
  file(READ ${file} json)
  string(JSON version ERROR_VARIABLE error GET "${json}" update version)
  if(error OR NOT version MATCHES "^[A-Za-z0-9][A-Za-z0-9._-]*$")
    message(WARNING "${file}: no publishable launcher version; ${target} carries no version mark")
    return()
  endif()
  set(out ${BRAND_GENERATED}/${target}_version_mark.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from a brand folder; do not edit.
#include \"Launcher/Update/VersionInfo.h\"

namespace Launcher {

[[gnu::used]] const char kVersionMark[] = LAUNCHER_VERSION_MARK_PREFIX \"@version@\";

}  // namespace Launcher
" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# Adds the built-in documents of a brand folder to a target. A document the
# folder lacks comes from the shipped brand, so a test brand holds only what
# it changes. Every executable gets its trusted release keys here too: those
# after TRUSTED_KEYS, none without.
function(launcher_add_brand_resources target brandDir)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "" "TRUSTED_KEYS")
  launcher_add_trusted_keys(${target} ${ARG_TRUSTED_KEYS})
  launcher_add_version_mark(${target} ${brandDir})
  set(arrays "")
  set(table "")
  set(rcData "")
  set(rcFiles "")
  foreach(entry "166;launcher_version.json" "167;launcher_config.json" "168;url_config.json")
    list(GET entry 0 id)
    list(GET entry 1 name)
    set(file ${brandDir}/${name})
    if(id EQUAL 166 AND brandDir STREQUAL BRAND_DIR)
      set(file ${BRAND_VERSION_FILE})
    elseif(NOT EXISTS ${file})
      set(file ${CMAKE_SOURCE_DIR}/resources/brands/vantori/${name})
    endif()
    set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${file})
    if(WIN32)
      string(APPEND rcData "${id} RCDATA \"${file}\"\n")
      list(APPEND rcFiles ${file})
      continue()
    endif()
    file(READ ${file} hex HEX)
    string(LENGTH "${hex}" hexLength)
    math(EXPR size "${hexLength} / 2")
    string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
    string(APPEND arrays "const unsigned char kResource${id}[] = {${bytes}0x00};\n")
    string(APPEND table "    {${id}, kResource${id}, ${size}},\n")
  endforeach()
  if(WIN32)
    launcher_write_rc(${target} ${brandDir} "${rcData}" "${rcFiles}")
    return()
  endif()
  set(out ${BRAND_GENERATED}/${target}_resources.cpp)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from a brand folder; do not edit.
#include \"Launcher/Brand/EmbeddedResources.h\"

namespace Launcher {
namespace {
${arrays}}  // namespace

const EmbeddedResource kEmbeddedResources[] = {
${table}};
const size_t kEmbeddedResourceCount = sizeof(kEmbeddedResources) / sizeof(kEmbeddedResources[0]);

}  // namespace Launcher
" @ONLY)
  target_sources(${target} PRIVATE ${out})
endfunction()

# The Windows resources of a program: the brand's documents, its icon, the
# application manifest (runs as the invoking user, DPI aware, common
# controls 6) and a version resource with the launcher's version. `rcFiles`
# are the files `rcData` names.
function(launcher_write_rc target brandDir rcData rcFiles)
  set(icon ${brandDir}/favicon.ico)
  if(NOT EXISTS ${icon})
    set(icon ${CMAKE_SOURCE_DIR}/resources/brands/vantori/favicon.ico)
  endif()
  launcher_version_info(versionInfo "Game launcher" launcher.exe VFT_APP)
  set(out ${BRAND_GENERATED}/${target}.rc)
  file(CONFIGURE OUTPUT ${out} CONTENT
"// Generated from a brand folder; do not edit.
#include <winver.h>

${rcData}1 ICON \"${icon}\"
1 24 \"${CMAKE_SOURCE_DIR}/resources/launcher.manifest\"

${versionInfo}")
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${icon} ${CMAKE_SOURCE_DIR}/resources/launcher.manifest)
  # The script names these files without including them: a change to one
  # leaves the script as it was, and only this makes the resources compile
  # again.
  set_source_files_properties(${out} PROPERTIES OBJECT_DEPENDS
    "${rcFiles};${icon};${CMAKE_SOURCE_DIR}/resources/launcher.manifest")
  target_sources(${target} PRIVATE ${out})
endfunction()

# The images sit beside the executable, where the window looks for them.
foreach(image favicon.ico Launcher_bg.bmp)
  configure_file(${BRAND_DIR}/${image} ${LAUNCHER_BIN_DIR}/${image} COPYONLY)
endforeach()
