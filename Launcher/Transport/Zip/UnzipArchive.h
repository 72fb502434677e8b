// The minizip side of package extraction: opening an archive by native path
// through our own file functions, the owning handles of an open archive and
// of its open entry, the names of minizip's result codes, and the compression
// methods it can read.
//
// Thread-safety: a handle has one owner and is used by one thread at a time;
// the functions keep no state.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <unzip.h>

#include "Util/NativeString.h"
#include "Util/SmartPtr.h"

namespace Launcher {

using _Util::NativeString;

// Entry names have a 16-bit length, so a buffer of this size holds any name
// whole.
inline constexpr size_t kEntryNameBufferSize = 65536;

struct _UnzCloseArchive {
  void operator()(unzFile archive) const { unzClose(archive); }
};

// An open archive; closed when the owner goes away.
class _Unzip : public _Util::_TSmartPtrEX<unzFile, _UnzCloseArchive> {
 public:
  using _Util::_TSmartPtrEX<unzFile, _UnzCloseArchive>::_TSmartPtrEX;
};

struct _UnzCloseEntry {
  void operator()(unzFile archive) const { unzCloseCurrentFile(archive); }
};

// Marks the archive's current entry as open; closes the entry when the owner
// goes away. Release it to close the entry yourself and see the result.
class _UnzipItem : public _Util::_TSmartPtrEX<unzFile, _UnzCloseEntry> {
 public:
  using _Util::_TSmartPtrEX<unzFile, _UnzCloseEntry>::_TSmartPtrEX;
};

// Where the bytes of an archive come from: a file, or a package that is
// still arriving (ArrivingPackage.h). Used by one thread at a time.
class ArchiveBytes {
 public:
  virtual ~ArchiveBytes() = default;
  virtual uint64_t size() const = 0;
  // At most `size` bytes at `offset` into `buffer`, at least one unless it
  // fails; how many, 0 on failure.
  virtual size_t readAt(uint64_t offset, char* buffer, size_t size) = 0;
};

// Opens an archive for reading, by native path, so any name the file system
// holds works; reads go to the system in blocks of 256 KiB whatever minizip
// asks for. Empty on failure.
_Unzip openArchive(const NativeString& path);

// Where the central directory of an archive of `archiveSize` bytes starts,
// read from `tail`, its last bytes: the end record, and the zip64 one when
// the end record defers to it. Nothing when `tail` does not hold them or
// they do not add up.
std::optional<uint64_t> centralDirectoryOffset(std::string_view tail, uint64_t archiveSize);

class ArchiveReader;

// An archive open for minizip, which walks the directory and checks the
// entries' local headers, with the file's bytes at hand for reading an
// entry's data without minizip's small steps.
class PackageArchive {
 public:
  // Opens as openArchive does; false when that fails.
  explicit PackageArchive(const NativeString& path);
  // The same over other bytes, which the archive owns.
  explicit PackageArchive(std::unique_ptr<ArchiveBytes> bytes);
  PackageArchive(const PackageArchive&) = delete;
  PackageArchive& operator=(const PackageArchive&) = delete;

  explicit operator bool() const { return static_cast<bool>(zip_); }
  unzFile get() const { return zip_.get(); }
  // The archive's length in bytes.
  uint64_t size() const;

  // Up to `size` bytes of the archive from `position`, valid until the next
  // call on the archive: as many as lie in one buffered block (for bytes
  // still arriving, as many as have come). Empty at the end of the archive
  // or when it cannot be read.
  std::span<const char> view(uint64_t position, uint64_t size);

 private:
  // Made by minizip's open, owned by zip_; set before zip_ is.
  ArchiveReader* reader_ = nullptr;
  _Unzip zip_;
};

// "UNZ_OK", "UNZ_ERRNO", ... for minizip's codes, "[<number>]" for others.
std::string unzErrorName(int code);

// Whether minizip reads entries of `method`: stored and deflate only, as it
// is built without bzip2.
bool canReadMethod(unsigned long method);

// "Deflate64", "bzip2", ... as the zip format names its methods; "[<number>]"
// for others.
std::string compressionMethodName(unsigned long method);

// An entry whose compression method minizip cannot read.
struct UnreadableEntry {
  std::string name;
  unsigned long method;
};

// What the archive's directory alone tells, in one pass, so that nothing
// needs to be extracted to know. A walk error ends the survey: extracting
// meets it again and reports it.
struct DirectorySurvey {
  // The sizes the entries claim, added up with addSaturating.
  uint64_t uncompressedSize = 0;
  // The first entry whose method minizip cannot read; the survey ends there.
  std::optional<UnreadableEntry> unreadable;
};
// `names`, when given, receives every entry's name as the archive holds it.
DirectorySurvey surveyDirectory(unzFile archive, std::vector<std::string>* names = nullptr);

// Claimed sizes can add up past 64 bits; the sum stops at the largest value.
uint64_t addSaturating(uint64_t a, uint64_t b);

}  // namespace Launcher
