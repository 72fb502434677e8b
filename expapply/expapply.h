/* The C interface of the expapply patch library: open a patch file as a
 * stream, open an apply channel, apply the whole patch to a folder with a
 * progress callback, close both. The patch format is described in FORMAT.md.
 *
 * Thread-safety: every call may be made from any thread. A channel and a
 * stream serve one apply at a time; a second concurrent use of either gets
 * EXAPATCH_BUSY. The progress callback runs on the thread that applies. */
#ifndef EXPAPPLY_EXPAPPLY_H_
#define EXPAPPLY_EXPAPPLY_H_

#include <stdint.h>

#ifdef _WIN32
#define EXAPATCH_API __declspec(dllexport)
typedef wchar_t ExaPatchPathChar;
#else
#define EXAPATCH_API __attribute__((visibility("default")))
typedef char ExaPatchPathChar;
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes; their order and values never change. */
enum ExaPatchCode {
  EXAPATCH_SUCCESS = 0,
  EXAPATCH_UNSPECIFIED_ERROR = 1,
  EXAPATCH_OUT_OF_MEMORY = 2,
  EXAPATCH_READ_FAILED = 3,
  EXAPATCH_WRITE_FAILED = 4,
  EXAPATCH_DISK_FULL = 5,
  EXAPATCH_SEEK_FAILED = 6,
  EXAPATCH_OPEN_FAILED = 7,
  EXAPATCH_INVALID_PARAMETER = 8,
  EXAPATCH_INTERNAL_ERROR = 9,
  EXAPATCH_SET_ATTRIB_FAILED = 10,
  EXAPATCH_GET_ATTRIB_FAILED = 11,
  EXAPATCH_INVALID_HANDLE = 12,
  EXAPATCH_BUSY = 13,
  EXAPATCH_RESOURCES_UNAVAILABLE = 14,
  EXAPATCH_INVALID_PASSWORD = 15,
  EXAPATCH_UNEXPECTED_EOF = 16,
  EXAPATCH_USER_CANCEL = 17,
  EXAPATCH_CHARSET_ERROR = 18,
  EXAPATCH_INVALID_FILE_LIST = 19,
  EXAPATCH_CORRUPT_PATCH_FILE = 20,
  EXAPATCH_INVALID_PATCH_FILE = 21,
  EXAPATCH_ENTRY_NOT_FOUND = 22,
  EXAPATCH_ENCRYPTION_FAILURE = 23,
  EXAPATCH_NOT_HANDLED_BY_USER = 24,
  EXAPATCH_FILE_NOT_FOUND = 25,
  EXAPATCH_SPAWN_FAILED = 26,
  EXAPATCH_CANT_BUILD_TEMPFILE = 27,
  EXAPATCH_DELETE_FAILED = 28,
  EXAPATCH_RENAME_FAILED = 29,
  EXAPATCH_ALREADY_PATCHED = 30,
  EXAPATCH_INVALID_FILE_FOUND = 31,
  EXAPATCH_FILE_MANIPULATION_FAILED = 32,
  EXAPATCH_NOT_SUPPORTED = 33,
  EXAPATCH_DEVICE_MAPPING_FAILED = 34,
  EXAPATCH_MANDATORY_EH_NOT_HANDLED = 35,
  EXAPATCH_INSUFFICIENT_DISK_SPACE = 36,
  EXAPATCH_UNABLE_TO_CREATE_DIRECTORY = 37,
  EXAPATCH_UNABLE_TO_REMOVE_DIRECTORY = 38,
  EXAPATCH_NO_ENTRY_WRITTEN = 39,
  EXAPATCH_POST_PATCH_VERIFY_FAILED = 40,
  EXAPATCH_MULTITHREADING_ERROR = 41,
  EXAPATCH_ADS_ERROR = 42,
  EXAPATCH_EA_ERROR = 43,
  EXAPATCH_HOOK_ABORT = 44,
  EXAPATCH_REGSCRIPT_ERROR = 45
};

/* Callback types and answers. */
#define EXAPATCH_CALLBACK_PROGRESS 3u
#define EXAPATCH_CALLBACK_BLOCKED 4u
#define EXAPATCH_ANSWER_CONTINUE 0u
#define EXAPATCH_ANSWER_CANCEL 1u

/* Why an entry stands in the way (ExaPatchBlockedData.reason). */
#define EXAPATCH_BLOCKED_IN_USE 1u   /* another program holds it */
#define EXAPATCH_BLOCKED_DENIED 2u   /* the system refuses this process the change */
#define EXAPATCH_BLOCKED_TOO_LONG 3u /* the system takes no path (or name) that long */

/* Full scale of ExaPatchProgressData.progress. */
#define EXAPATCH_PROGRESS_SCALE 32768u

/* ExaPatchApplyDoEntireFile flags: report progress through the callback. */
#define EXAPATCH_FLAG_PROGRESS 0x200u

/* ExaPatchApplyOpenFileArrayAsStreamW flags: open the files for reading. */
#define EXAPATCH_STREAM_READ 1u

/* The data block of a progress callback. */
typedef struct ExaPatchProgressData {
  uint32_t entry;    /* index of the entry being worked on */
  uint32_t progress; /* 0 .. EXAPATCH_PROGRESS_SCALE over the whole apply */
} ExaPatchProgressData;

/* The data block of a EXAPATCH_CALLBACK_BLOCKED callback: an entry the
 * apply must replace, remove or create cannot be changed now. It comes once,
 * before anything in the folder changed; the apply then returns
 * EXAPATCH_FILE_MANIPULATION_FAILED and the answer is ignored. */
typedef struct ExaPatchBlockedData {
  uint32_t reason;      /* EXAPATCH_BLOCKED_... */
  uint32_t systemError; /* the system's code: GetLastError() on Windows, errno elsewhere; 0 when none */
  const char* path;     /* the entry's stored path: UTF-8, '/' between components */
} ExaPatchBlockedData;

/* Answer EXAPATCH_ANSWER_CANCEL to stop; the apply then returns
 * EXAPATCH_USER_CANCEL and the folder is left as it was. */
typedef uint32_t (*ExaPatchCallback)(uint32_t type, void* data, void* userData);

typedef struct _ExaPatchStream ExaPatchStream;

/* Opens `count` files read one after another as one patch stream. `flags`
 * must be EXAPATCH_STREAM_READ, `reserved` 0. */
EXAPATCH_API uint32_t ExaPatchApplyOpenFileArrayAsStreamW(ExaPatchStream** stream, const ExaPatchPathChar* const* paths,
                                                          uint32_t count, uint32_t flags, uint32_t reserved);

/* A new apply channel, 0 on failure. */
EXAPATCH_API uint32_t ExaPatchApplyOpen(void);

/* Read buffer of the channel's applies in bytes (clamped to 4 KiB .. 1 MiB);
 * the reserved values must be 0. */
EXAPATCH_API uint32_t ExaPatchApplySetBuffering(uint32_t channel, uint32_t bufferSize, uint32_t reserved1,
                                                uint32_t reserved2);

/* Applies the whole patch below `directory` (narrow native text). The four
 * reserved values must be null or 0. */
EXAPATCH_API uint32_t ExaPatchApplyDoEntireFile(uint32_t channel, ExaPatchStream* stream, const char* directory,
                                                const void* reserved1, const void* reserved2, const void* reserved3,
                                                uint32_t reserved4, uint32_t flags, ExaPatchCallback callback,
                                                void* userData);

EXAPATCH_API uint32_t ExaPatchApplyClose(uint32_t channel);
EXAPATCH_API uint32_t ExaPatchApplyCloseStream(ExaPatchStream* stream);

typedef uint32_t (*ExaPatchApplyOpenFileArrayAsStreamWFn)(ExaPatchStream**, const ExaPatchPathChar* const*, uint32_t,
                                                          uint32_t, uint32_t);
typedef uint32_t (*ExaPatchApplyOpenFn)(void);
typedef uint32_t (*ExaPatchApplySetBufferingFn)(uint32_t, uint32_t, uint32_t, uint32_t);
typedef uint32_t (*ExaPatchApplyDoEntireFileFn)(uint32_t, ExaPatchStream*, const char*, const void*, const void*,
                                                const void*, uint32_t, uint32_t, ExaPatchCallback, void*);
typedef uint32_t (*ExaPatchApplyCloseFn)(uint32_t);
typedef uint32_t (*ExaPatchApplyCloseStreamFn)(ExaPatchStream*);

#ifdef __cplusplus
}
#endif

#endif /* EXPAPPLY_EXPAPPLY_H_ */
