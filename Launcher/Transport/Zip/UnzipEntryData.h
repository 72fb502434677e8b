// The data of a package's entries, read for extraction: minizip checks an
// entry's local header and tells where its data start; the data are then
// taken from the archive's buffered blocks as they lie, stored ones as they
// are and deflated ones inflated by zlib into large pieces, and checked
// against the size and CRC-32 of the archive's directory. minizip's own
// reads go through a 16 KiB buffer in small inflate steps.
//
// Thread-safety: one extraction on one thread owns the object.
#pragma once

#include <cstddef>
#include <functional>

#include "Launcher/Base/ResultCode.h"
#include "Launcher/Transport/Zip/RawInflater.h"
#include "Launcher/Transport/Zip/UnzipArchive.h"

namespace Launcher {

class UnzipEntryData {
 public:
  // Receives the entry's data piece by piece, in order; anything but
  // SUCCESS stops the reading with that result.
  using Receiver = std::function<RESULT_CODE(const char* data, size_t size)>;

  // `archive` outlives the object.
  explicit UnzipEntryData(PackageArchive& archive);

  // Reads the archive's current entry, which `info` describes, to `receive`.
  // FAIL_TO_OPEN_ZIP_ITEM when minizip refuses the local header;
  // FAIL_TO_READ_ZIP_ITEM when the data cannot be read, are damaged, end
  // early or do not match the directory's CRC-32. `code` receives the
  // minizip or zlib code of the failure, UNZ_OK when none fits. As minizip
  // does, nothing past the entry's size is read, nor is the compressed data
  // required to end there: the CRC-32 decides.
  RESULT_CODE read(const unz_file_info64& info, int& code, const Receiver& receive);

 private:
  PackageArchive& archive_;
  RawInflater inflater_;
};

}  // namespace Launcher
