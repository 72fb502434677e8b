#include "Launcher/Transport/UnzipArchive.h"

#include <ioapi.h>

#include <limits>
#include <vector>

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

bool canReadMethod(unsigned long method) { return method == 0 || method == Z_DEFLATED; }

std::string compressionMethodName(unsigned long method) {
  switch (method) {
    case 0:
      return "Stored";
    case 1:
      return "Shrink";
    case 6:
      return "Implode";
    case Z_DEFLATED:
      return "Deflate";
    case 9:
      return "Deflate64";
    case 12:
      return "bzip2";
    case 14:
      return "LZMA";
    case 93:
      return "Zstandard";
    case 95:
      return "XZ";
    case 98:
      return "PPMd";
    case 99:
      return "AES";
    default:
      return _Util::formatString("[%lu]", method);
  }
}

DirectorySurvey surveyDirectory(unzFile archive, std::vector<std::string>* names) {
  DirectorySurvey survey;
  std::vector<char> name(kEntryNameBufferSize);
  unz_file_info64 info;
  for (int code = unzGoToFirstFile(archive); code == UNZ_OK; code = unzGoToNextFile(archive)) {
    name[0] = '\0';
    if (unzGetCurrentFileInfo64(archive, &info, name.data(), static_cast<uLong>(name.size()), nullptr, 0, nullptr,
                                0) != UNZ_OK)
      break;
    if (!canReadMethod(info.compression_method)) {
      survey.unreadable = UnreadableEntry{name.data(), info.compression_method};
      break;
    }
    survey.uncompressedSize = addSaturating(survey.uncompressedSize, info.uncompressed_size);
    if (names != nullptr) names->emplace_back(name.data());
  }
  return survey;
}

uint64_t addSaturating(uint64_t a, uint64_t b) {
  return b > std::numeric_limits<uint64_t>::max() - a ? std::numeric_limits<uint64_t>::max() : a + b;
}

}  // namespace Launcher
