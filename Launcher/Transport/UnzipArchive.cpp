#include "Launcher/Transport/UnzipArchive.h"

#include <ioapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "Util/File.h"
#include "Util/Format.h"

namespace Launcher {

// minizip reads an archive in pieces of a few bytes (every field of every
// header) and asks for the position and seeks between them; through stdio
// each of those costs a system call. The reader keeps the position itself
// and serves the reads from two windows of the file, one for the central
// directory and one for the entries' data, which minizip visits in turn.
// The extraction takes an entry's data from the windows as they lie.
class ArchiveReader {
 public:
  static constexpr size_t kWindowSize = 256 * 1024;

  ArchiveReader(std::FILE* file, uint64_t size) : file_(file), size_(size) {}
  ~ArchiveReader() { std::fclose(file_); }
  ArchiveReader(const ArchiveReader&) = delete;
  ArchiveReader& operator=(const ArchiveReader&) = delete;

  uLong read(void* buffer, uLong size) {
    char* out = static_cast<char*>(buffer);
    uLong done = 0;
    while (done < size && position_ < size_) {
      Window& window = windowAt(position_);
      if (window.length == 0 && !fill(window)) break;
      const uint64_t offset = position_ - window.start;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(window.length - offset, size - done));
      std::memcpy(out + done, window.data.get() + offset, take);
      done += static_cast<uLong>(take);
      position_ += take;
    }
    return done;
  }

  long seek(ZPOS64_T offset, int origin) {
    const uint64_t base = origin == ZLIB_FILEFUNC_SEEK_SET ? 0 : origin == ZLIB_FILEFUNC_SEEK_END ? size_ : position_;
    if (offset > std::numeric_limits<uint64_t>::max() - base) return -1;
    position_ = base + offset;
    return 0;
  }

  // Up to `size` bytes from `position`, in place in a window, leaving the
  // position minizip reads from alone. Empty at the end or on a read error.
  std::span<const char> view(uint64_t position, uint64_t size) {
    if (position >= size_) return {};
    // A long entry moves on the window its data were in, so that the other
    // keeps the central directory.
    Window& window = windowAt(position, lastView_);
    lastView_ = &window;
    if (window.length == 0 && !fill(window)) return {};
    const uint64_t offset = position - window.start;
    return {window.data.get() + offset, static_cast<size_t>(std::min<uint64_t>(window.length - offset, size))};
  }

  ZPOS64_T tell() const { return position_; }
  uint64_t size() const { return size_; }
  int error() const { return failed_ ? 1 : 0; }

 private:
  struct Window {
    uint64_t start = 0;
    // Allocated on first use and left uninitialised: the file fills it.
    std::unique_ptr<char[]> data;
    size_t length = 0;
    uint64_t lastUse = 0;
  };

  // The window that holds `position`, or `spare` (when not given, the one
  // used least recently) emptied and moved to start there.
  Window& windowAt(uint64_t position, Window* spare = nullptr) {
    ++uses_;
    for (Window& window : windows_) {
      if (!window.length == 0 && position >= window.start && position - window.start < window.length) {
        window.lastUse = uses_;
        return window;
      }
    }
    Window& oldest = spare != nullptr                              ? *spare
                     : windows_[0].lastUse <= windows_[1].lastUse ? windows_[0]
                                                                  : windows_[1];
    oldest.start = position;
    oldest.length = 0;
    oldest.lastUse = uses_;
    return oldest;
  }

  bool fill(Window& window) {
    const size_t size = static_cast<size_t>(std::min<uint64_t>(kWindowSize, size_ - window.start));
    if (!window.data) window.data.reset(new char[kWindowSize]);
    if ((filePosition_ != window.start && fseeko64(file_, static_cast<off64_t>(window.start), SEEK_SET) != 0) ||
        std::fread(window.data.get(), 1, size, file_) != size) {
      failed_ = true;
      filePosition_ = UINT64_MAX;
      window.length = 0;
      return false;
    }
    filePosition_ = window.start + size;
    window.length = size;
    return true;
  }

  std::FILE* file_;
  const uint64_t size_;
  uint64_t position_ = 0;
  uint64_t filePosition_ = 0;
  uint64_t uses_ = 0;
  bool failed_ = false;
  Window windows_[2];
  Window* lastView_ = nullptr;
};

namespace {

ArchiveReader* readerOf(voidpf stream) { return static_cast<ArchiveReader*>(stream); }

// Opened by native path: wide on Windows. The reader buffers, so stdio need
// not. `opened`, when given, points to where the reader is made known.
voidpf ZCALLBACK openReader(voidpf opened, const void* filename, int mode) {
  if (filename == nullptr || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  std::FILE* file = _Util::openFile(static_cast<const _Util::NativeChar*>(filename), "rb");
  if (file == nullptr) return nullptr;
  std::setvbuf(file, nullptr, _IONBF, 0);
  const int64_t size = fseeko64(file, 0, SEEK_END) == 0 ? ftello64(file) : -1;
  if (size < 0 || fseeko64(file, 0, SEEK_SET) != 0) {
    std::fclose(file);
    return nullptr;
  }
  ArchiveReader* reader = new ArchiveReader(file, static_cast<uint64_t>(size));
  if (opened != nullptr) *static_cast<ArchiveReader**>(opened) = reader;
  return reader;
}

uLong ZCALLBACK readReader(voidpf, voidpf stream, void* buffer, uLong size) {
  return readerOf(stream)->read(buffer, size);
}

uLong ZCALLBACK writeReader(voidpf, voidpf, const void*, uLong) { return 0; }

ZPOS64_T ZCALLBACK tellReader(voidpf, voidpf stream) { return readerOf(stream)->tell(); }

long ZCALLBACK seekReader(voidpf, voidpf stream, ZPOS64_T offset, int origin) {
  return readerOf(stream)->seek(offset, origin);
}

int ZCALLBACK closeReader(voidpf, voidpf stream) {
  delete readerOf(stream);
  return 0;
}

int ZCALLBACK errorReader(voidpf, voidpf stream) { return readerOf(stream)->error(); }

_Unzip openWith(const NativeString& path, ArchiveReader** opened) {
  zlib_filefunc64_def functions;
  functions.zopen64_file = openReader;
  functions.zread_file = readReader;
  functions.zwrite_file = writeReader;
  functions.ztell64_file = tellReader;
  functions.zseek64_file = seekReader;
  functions.zclose_file = closeReader;
  functions.zerror_file = errorReader;
  functions.opaque = opened;
  return _Unzip(unzOpen2_64(path.c_str(), &functions));
}

}  // namespace

_Unzip openArchive(const NativeString& path) { return openWith(path, nullptr); }

PackageArchive::PackageArchive(const NativeString& path) : zip_(openWith(path, &reader_)) {
  if (!zip_) reader_ = nullptr;
}

uint64_t PackageArchive::size() const { return reader_ == nullptr ? 0 : reader_->size(); }

std::span<const char> PackageArchive::view(uint64_t position, uint64_t size) {
  return reader_ == nullptr ? std::span<const char>() : reader_->view(position, size);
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
