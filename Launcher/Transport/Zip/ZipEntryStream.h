// Decodes one local entry of a zip package as its bytes arrive (a range
// request for just that entry): checks the local header against the index,
// inflates or copies the data into a file, and checks the result's size and
// SHA-256. Nothing is held in memory beyond one header and one buffer.
//
// Thread-safety: none; one transfer on one thread owns the object.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "Launcher/Base/Checksum.h"
#include "Launcher/Transport/Download/OutputFile.h"
#include "Launcher/Transport/Zip/PackageEntry.h"
#include "Launcher/Transport/Zip/RawInflater.h"

namespace Launcher {

class ZipEntryStream {
 public:
  // `out` is open and empty; `entry` outlives the stream.
  ZipEntryStream(const PackageEntry& entry, OutputFile& out);
  ~ZipEntryStream();
  ZipEntryStream(const ZipEntryStream&) = delete;
  ZipEntryStream& operator=(const ZipEntryStream&) = delete;

  // The next bytes of the entry. False when they cannot be the entry the
  // index describes (problem() says why) or the file cannot be written.
  bool feed(const char* data, size_t size);
  // After the last byte: true when the whole entry came and decoded to the
  // indexed size and digest.
  bool finish();

  const std::string& problem() const { return problem_; }

 private:
  bool fail(std::string problem);
  bool readHeader();
  bool takeData(const char* data, size_t size);
  bool emit(const unsigned char* data, size_t size);

  const PackageEntry& entry_;
  OutputFile& out_;
  Sha256Stream digest_;
  std::unique_ptr<RawInflater> inflater_;  // for deflated entries
  std::string header_;        // the local header while it arrives
  uint64_t headerBytes_ = 0;  // its length once known: fixed part, name, extra
  uint64_t received_ = 0;
  uint64_t written_ = 0;
  std::string problem_;
};

}  // namespace Launcher
