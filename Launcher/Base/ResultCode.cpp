/*
 * Turns result codes and update components into their names by using the value as an index into a
 * table. Nothing ties the tables to the enums but their order, so a new enumerator needs its name
 * at the matching place.
 */
#include "Launcher/Base/ResultCode.h"

#include <iterator>

namespace Launcher {

namespace {

// The position is the value: "SUCCESS" is entry 0 and "FILE_IN_USE" entry 62. A name put in the
// middle would shift all names after it.
constexpr const char* kResultNames[] = {
    "SUCCESS",
    "USERCANCELED",
    "BLACKSWAN",
    "NOT_NEED_IMPLEMENT",
    "NOT_IMPLEMENT",
    "NOT_COMPLETE",
    "NOT_EXISTS_RUN_FILE",
    "NOT_ASSIGNED",
    "NOT_MODIFIED",
    "NEED_RERUN",
    "NEED_RERUN_IN_APPDATA",
    "RESTART",
    "RUNNING_GAME",
    "NOT_ENOUGH_DISK_FREE_SPACE",
    "RESOURCE_ALREADY_EXISTS",
    "INVALID_ITEM",
    "INVALID_PARAM",
    "INVALID_PARAM_DEST",
    "INVALID_PARAM_TARGET",
    "INVALID_FORMAT",
    "INVALID_BRAND",
    "INVALID_ENVIRONMENT",
    "INVALID_CLIENT_ID",
    "INVALID_PATH_ID",
    "INVALID_FILE",
    "MISMATCH_VERSION_NAME",
    "MISMATCH_FILE_SIZE",
    "CANT_USE_PATCHLIB",
    "FAIL_TO_INIT_STORAGE",
    "FAIL_TO_LOAD_URL_CONFIG",
    "FAIL_TO_REMOVE_DIRECTORY",
    "FAIL_TO_COPY",
    "FAIL_TO_CREATE_DIRECTORY",
    "FAIL_TO_LOAD",
    "FAIL_TO_PARSE_JSON",
    "FAIL_TO_DOWNLOAD",
    "FAIL_TO_DOWNLOAD_CONFIG",
    "FAIL_TO_RESUME_DOWNLOAD",
    "FAIL_TO_RENAME_NOT_EXIST_SRC_FILE",
    "FAIL_TO_RENAME_INVALID_DST_PATH",
    "FAIL_TO_RENAME_DST",
    "FAIL_TO_REPLACE_FILE",
    "FAIL_TO_DEL_RESERVE",
    "FAIL_TO_DEL_RENAME",
    "FAIL_TO_OPEN_RTP_STREAM",
    "FAIL_TO_OPEN_RTP_CHANNEL",
    "FAIL_TO_OPEN_ZIP_FILE",
    "FAIL_TO_OPEN_FILE",
    "FAIL_TO_WRITE_FILE",
    "FAIL_TO_RENAME_FILE",
    "FAIL_TO_LOAD_REMOTE_VERSION",
    "FAIL_TO_GET_WRITE_FILE",
    "FAIL_TO_APPLY_RTP",
    "FAIL_TO_UNZIP",
    "FAIL_TO_OPEN_ZIP_ITEM",
    "FAIL_TO_READ_ZIP_ITEM",
    "FAIL_TO_KEEP_LAUNCHER_STORAGE",
    "FAIL_TO_RUN_PROCESS",
    "FAIL_TO_RUN_CLI_TOOL",
    "FAIL_TO_FOREGROUND_GAME",
    "FAIL_TO_PREPARE_TMP_FILE",
    "FAIL_TO_DELTE_INVALID_PATH",
    "FILE_IN_USE",
    "FILE_ACCESS_DENIED",
    "PATH_TOO_LONG",
    "PROXY_AUTH_REQUIRED",
};

// Components count from 1, so "launcher" sits at index 0.
constexpr const char* kUpdateNames[] = {"launcher", "app_loader", "app_components", "app_modules", "app_game"};

}  // namespace

const char* resultCodeName(RESULT_CODE code) {
  // As unsigned, -1 becomes 4294967295, so the one comparison below catches both ends.
  const auto index = static_cast<uint32_t>(code);
  return index < std::size(kResultNames) ? kResultNames[index] : "UnknownValue";
}

const char* updateName(UPDATE component) {
  // app_game, 5, gives index 4, the last entry. A value of 0 wraps round to 4294967295 and falls
  // out as unknown.
  const auto index = static_cast<uint32_t>(component) - 1u;
  return index < std::size(kUpdateNames) ? kUpdateNames[index] : "UnknownType";
}

}  // namespace Launcher
