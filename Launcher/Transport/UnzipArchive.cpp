#include "Launcher/Transport/UnzipArchive.h"

#include <ioapi.h>

#include "Util/File.h"
#include "Util/Format.h"

namespace Launcher {

namespace {

// minizip's stdio open, but by native path: wide on Windows.
voidpf ZCALLBACK openNative(voidpf, const void* filename, int mode) {
  const char* how = nullptr;
  if ((mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) == ZLIB_FILEFUNC_MODE_READ) {
    how = "rb";
  } else if (mode & ZLIB_FILEFUNC_MODE_EXISTING) {
    how = "r+b";
  } else if (mode & ZLIB_FILEFUNC_MODE_CREATE) {
    how = "wb";
  }
  if (filename == nullptr || how == nullptr) return nullptr;
  return _Util::openFile(static_cast<const _Util::NativeChar*>(filename), how);
}

}  // namespace

_Unzip openArchive(const NativeString& path) {
  zlib_filefunc64_def functions;
  fill_fopen64_filefunc(&functions);
  functions.zopen64_file = openNative;
  return _Unzip(unzOpen2_64(path.c_str(), &functions));
}

std::string unzErrorName(int code) {
  switch (code) {
    case UNZ_OK:
      return "UNZ_OK";
    case UNZ_ERRNO:
      return "UNZ_ERRNO";
    case UNZ_END_OF_LIST_OF_FILE:
      return "UNZ_END_OF_LIST_OF_FILE";
    case UNZ_PARAMERROR:
      return "UNZ_PARAMERROR";
    case UNZ_BADZIPFILE:
      return "UNZ_BADZIPFILE";
    case UNZ_INTERNALERROR:
      return "UNZ_INTERNALERROR";
    case UNZ_CRCERROR:
      return "UNZ_CRCERROR";
    default:
      return _Util::formatString("[%d]", code);
  }
}

}  // namespace Launcher
