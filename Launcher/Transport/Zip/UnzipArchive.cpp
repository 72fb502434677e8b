#include "Launcher/Transport/Zip/UnzipArchive.h"

#include <ioapi.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <span>
#include <vector>

#include "Util/ByteOrder.h"
#include "Util/File.h"
#include "Util/Format.h"

namespace Launcher {

namespace {

// An archive file read through stdio without its buffer; the reader above
// it buffers.
class FileBytes : public ArchiveBytes {
 public:
  FileBytes(std::FILE* file, uint64_t size) : file_(file), size_(size) {}
  ~FileBytes() override { std::fclose(file_); }
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;

  uint64_t size() const override { return size_; }

  size_t readAt(uint64_t offset, char* buffer, size_t size) override {
    if ((position_ != offset && fseeko64(file_, static_cast<off64_t>(offset), SEEK_SET) != 0) ||
        std::fread(buffer, 1, size, file_) != size) {
      position_ = UINT64_MAX;
      return 0;
    }
    position_ = offset + size;
    return size;
  }

 private:
  std::FILE* file_;
  const uint64_t size_;
  uint64_t position_ = 0;
};

}  // namespace

// minizip reads an archive in pieces of a few bytes (every field of every
// header) and asks for the position and seeks between them; through stdio
// each of those costs a system call. The reader keeps the position itself
// and serves the reads from two windows of the archive, one for the central
// directory and one for the entries' data, which minizip visits in turn.
// The extraction takes an entry's data from the windows as they lie. A
// window may hold fewer bytes than its size when that is all the bytes have
// to give for now.
class ArchiveReader {
 public:
  static constexpr size_t kWindowSize = 256 * 1024;

  explicit ArchiveReader(std::unique_ptr<ArchiveBytes> bytes) : bytes_(std::move(bytes)), size_(bytes_->size()) {}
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
    // Allocated on first use and left uninitialised: the bytes fill it.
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
    window.length = bytes_->readAt(window.start, window.data.get(), size);
    failed_ = failed_ || window.length == 0;
    return window.length != 0;
  }

  std::unique_ptr<ArchiveBytes> bytes_;
  const uint64_t size_;
  uint64_t position_ = 0;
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
  ArchiveReader* reader = new ArchiveReader(std::make_unique<FileBytes>(file, static_cast<uint64_t>(size)));
  if (opened != nullptr) *static_cast<ArchiveReader**>(opened) = reader;
  return reader;
}

// Handed the bytes themselves in place of a name.
voidpf ZCALLBACK openBytes(voidpf opened, const void* bytes, int mode) {
  std::unique_ptr<ArchiveBytes> owned(static_cast<ArchiveBytes*>(const_cast<void*>(bytes)));
  if (!owned || (mode & ZLIB_FILEFUNC_MODE_READWRITEFILTER) != ZLIB_FILEFUNC_MODE_READ) return nullptr;
  ArchiveReader* reader = new ArchiveReader(std::move(owned));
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

zlib_filefunc64_def readerFunctions(open64_file_func open, ArchiveReader** opened) {
  zlib_filefunc64_def functions;
  functions.zopen64_file = open;
  functions.zread_file = readReader;
  functions.zwrite_file = writeReader;
  functions.ztell64_file = tellReader;
  functions.zseek64_file = seekReader;
  functions.zclose_file = closeReader;
  functions.zerror_file = errorReader;
  functions.opaque = opened;
  return functions;
}

_Unzip openWith(const NativeString& path, ArchiveReader** opened) {
  zlib_filefunc64_def functions = readerFunctions(openReader, opened);
  return _Unzip(unzOpen2_64(path.c_str(), &functions));
}

// minizip hands the pointer to the open function as it would a name; the
// reader owns the bytes from then on, even when the open fails.
_Unzip openWith(std::unique_ptr<ArchiveBytes> bytes, ArchiveReader** opened) {
  zlib_filefunc64_def functions = readerFunctions(openBytes, opened);
  return _Unzip(unzOpen2_64(bytes.release(), &functions));
}

}  // namespace

_Unzip openArchive(const NativeString& path) { return openWith(path, nullptr); }

PackageArchive::PackageArchive(const NativeString& path) : zip_(openWith(path, &reader_)) {
  if (!zip_) reader_ = nullptr;
}

PackageArchive::PackageArchive(std::unique_ptr<ArchiveBytes> bytes) : zip_(openWith(std::move(bytes), &reader_)) {
  if (!zip_) reader_ = nullptr;
}

uint64_t PackageArchive::size() const { return reader_ == nullptr ? 0 : reader_->size(); }

std::span<const char> PackageArchive::view(uint64_t position, uint64_t size) {
  return reader_ == nullptr ? std::span<const char>() : reader_->view(position, size);
}

std::optional<uint64_t> centralDirectoryOffset(std::string_view tail, uint64_t archiveSize) {
  constexpr size_t kEndBytes = 22;
  constexpr size_t kLocatorBytes = 20;
  constexpr size_t kEnd64Bytes = 56;
  if (tail.size() < kEndBytes || tail.size() > archiveSize) return std::nullopt;
  const uint64_t tailStart = archiveSize - tail.size();
  // The end record is the last signature whose comment ends the archive.
  for (size_t at = tail.size() - kEndBytes;; --at) {
    if (_Util::readLittleEndian(tail, at, 4) == 0x06054b50 &&
        at + kEndBytes + _Util::readLittleEndian(tail, at + 20, 2) == tail.size()) {
      const uint64_t offset = _Util::readLittleEndian(tail, at + 16, 4);
      if (offset != 0xFFFFFFFF) return offset < tailStart + at ? std::optional<uint64_t>(offset) : std::nullopt;
      if (at < kLocatorBytes || _Util::readLittleEndian(tail, at - kLocatorBytes, 4) != 0x07064b50)
        return std::nullopt;
      const uint64_t end64 = _Util::readLittleEndian(tail, at - kLocatorBytes + 8, 8);
      if (end64 < tailStart || end64 - tailStart + kEnd64Bytes > at - kLocatorBytes) return std::nullopt;
      const size_t record = static_cast<size_t>(end64 - tailStart);
      if (_Util::readLittleEndian(tail, record, 4) != 0x06064b50) return std::nullopt;
      const uint64_t offset64 = _Util::readLittleEndian(tail, record + 48, 8);
      return offset64 <= end64 ? std::optional<uint64_t>(offset64) : std::nullopt;
    }
    if (at == 0 || tail.size() - at > kEndBytes + 0xFFFF) return std::nullopt;
  }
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
