// Result codes of every launcher operation and the updatable components.
// The names are part of the external surface (log, telemetry, the update-check
// output), so values and spellings never change. Pure lookups; thread-safe.
#pragma once

#include <cstdint>

namespace Launcher {

enum RESULT_CODE : int32_t {
  SUCCESS = 0,
  USERCANCELED = 1,
  BLACKSWAN = 2,
  NOT_NEED_IMPLEMENT = 3,
  NOT_IMPLEMENT = 4,
  NOT_COMPLETE = 5,
  NOT_EXISTS_RUN_FILE = 6,
  NOT_ASSIGNED = 7,
  NOT_MODIFIED = 8,
  NEED_RERUN = 9,
  NEED_RERUN_IN_APPDATA = 10,
  RESTART = 11,
  RUNNING_GAME = 12,
  NOT_ENOUGH_DISK_FREE_SPACE = 13,
  RESOURCE_ALREADY_EXISTS = 14,
  INVALID_ITEM = 15,
  INVALID_PARAM = 16,
  INVALID_PARAM_DEST = 17,
  INVALID_PARAM_TARGET = 18,
  INVALID_FORMAT = 19,
  INVALID_BRAND = 20,
  INVALID_ENVIRONMENT = 21,
  INVALID_CLIENT_ID = 22,
  INVALID_PATH_ID = 23,
  INVALID_FILE = 24,
  MISMATCH_VERSION_NAME = 25,
  MISMATCH_FILE_SIZE = 26,
  CANT_USE_PATCHLIB = 27,
  FAIL_TO_INIT_STORAGE = 28,
  FAIL_TO_LOAD_URL_CONFIG = 29,
  FAIL_TO_REMOVE_DIRECTORY = 30,
  FAIL_TO_COPY = 31,
  FAIL_TO_CREATE_DIRECTORY = 32,
  FAIL_TO_LOAD = 33,
  FAIL_TO_PARSE_JSON = 34,
  FAIL_TO_DOWNLOAD = 35,
  FAIL_TO_DOWNLOAD_CONFIG = 36,
  FAIL_TO_RESUME_DOWNLOAD = 37,
  FAIL_TO_RENAME_NOT_EXIST_SRC_FILE = 38,
  FAIL_TO_RENAME_INVALID_DST_PATH = 39,
  FAIL_TO_RENAME_DST = 40,
  FAIL_TO_REPLACE_FILE = 41,
  FAIL_TO_DEL_RESERVE = 42,
  FAIL_TO_DEL_RENAME = 43,
  FAIL_TO_OPEN_RTP_STREAM = 44,
  FAIL_TO_OPEN_RTP_CHANNEL = 45,
  FAIL_TO_OPEN_ZIP_FILE = 46,
  FAIL_TO_OPEN_FILE = 47,
  FAIL_TO_WRITE_FILE = 48,
  FAIL_TO_RENAME_FILE = 49,
  FAIL_TO_LOAD_REMOTE_VERSION = 50,
  FAIL_TO_GET_WRITE_FILE = 51,
  FAIL_TO_APPLY_RTP = 52,
  FAIL_TO_UNZIP = 53,
  FAIL_TO_OPEN_ZIP_ITEM = 54,
  FAIL_TO_READ_ZIP_ITEM = 55,
  FAIL_TO_KEEP_LAUNCHER_STORAGE = 56,
  FAIL_TO_RUN_PROCESS = 57,
  FAIL_TO_RUN_CLI_TOOL = 58,
  FAIL_TO_FOREGROUND_GAME = 59,
  FAIL_TO_PREPARE_TMP_FILE = 60,
  FAIL_TO_DELTE_INVALID_PATH = 61,
  // Added after the original 62: something on the player's machine stands in
  // the way of a change, found before the change began.
  FILE_IN_USE = 62,         // another program holds a file that must be replaced or removed
  FILE_ACCESS_DENIED = 63,  // the system refuses the launcher that change
  PATH_TOO_LONG = 64,       // the system takes no path that long (or no name that long)
  // The network's proxy asks for a login the launcher cannot give (a 407 to
  // its CONNECT).
  PROXY_AUTH_REQUIRED = 65,
};

enum UPDATE : int32_t {
  launcher = 1,
  app_loader = 2,
  app_components = 3,
  app_modules = 4,
  app_game = 5,
};

// The enumerator's name, or "UnknownValue" for anything outside 0..65
// (negative values included: the value is compared as unsigned).
const char* resultCodeName(RESULT_CODE code);

// "launcher" .. "app_game" for 1..5, "UnknownType" otherwise.
const char* updateName(UPDATE component);

}  // namespace Launcher
