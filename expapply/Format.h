// The patch file layout, described in FORMAT.md: a fixed header, the
// payloads, then the directory of entries. Encoding for the writer, checked
// decoding for the reader. Pure functions; thread-safe.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "expapply/PatchSource.h"
#include "expapply/Sha256.h"

namespace expapply {

inline constexpr char kMagic[8] = {'E', 'X', 'P', 'A', 'T', 'C', 'H', '\x1a'};
inline constexpr uint32_t kFormatVersion = 1;
inline constexpr size_t kHashedHeaderSize = 48;
inline constexpr size_t kHeaderSize = kHashedHeaderSize + 32;
inline constexpr uint64_t kMaxDirectorySize = uint64_t{256} << 20;
// zstd window of every stream decoded through a buffer; it bounds the heap of
// an apply (FORMAT.md, "Memory").
inline constexpr int kStreamWindowLog = 22;

enum class Op : uint8_t { kAddDir = 1, kRemoveDir = 2, kAddFile = 3, kChangeFile = 4, kRemoveFile = 5 };
enum class Method : uint8_t { kNone = 0, kFull = 1, kDelta = 2, kZstdRef = 3, kCopy = 4 };

inline constexpr uint32_t kAttributeExecutable = 1;

struct FileState {
  uint64_t size = 0;
  Digest sha{};
  bool operator==(const FileState&) const = default;
};

struct Entry {
  Op op = Op::kAddDir;
  std::string path;  // UTF-8, '/'-separated, relative to the target folder
  FileState before;  // kChangeFile, kRemoveFile
  FileState after;   // kAddFile, kChangeFile
  uint32_t attributes = 0;
  Method method = Method::kNone;
  std::string base;  // kDelta, kZstdRef, kCopy: the old file the new one derives from
  FileState baseState;
  uint64_t payloadSize = 0;
  uint64_t payloadOffset = 0;  // derived from the order of entries, not stored
};

inline bool isFileOp(Op op) { return op == Op::kAddFile || op == Op::kChangeFile || op == Op::kRemoveFile; }
inline bool hasBefore(Op op) { return op == Op::kChangeFile || op == Op::kRemoveFile; }
inline bool hasAfter(Op op) { return op == Op::kAddFile || op == Op::kChangeFile; }
inline bool usesBase(Method method) {
  return method == Method::kDelta || method == Method::kZstdRef || method == Method::kCopy;
}

struct Header {
  uint64_t patchSize = 0;
  uint64_t directoryOffset = 0;
  uint64_t directorySize = 0;
  Digest digest{};  // over the first kHashedHeaderSize header bytes and the directory
};

struct PatchIndex {
  Header header;
  std::vector<Entry> entries;
};

// The first kHashedHeaderSize bytes of a header.
std::string encodeHeaderPrefix(const Header& header);
std::string encodeDirectory(const std::vector<Entry>& entries);
Digest indexDigest(std::string_view headerPrefix, std::string_view directory);

// Reads and checks the header and the directory, and gives every entry its
// payload offset: EXAPATCH_INVALID_PATCH_FILE when the source is not a patch
// of this format, EXAPATCH_CORRUPT_PATCH_FILE when it is damaged. Paths are
// judged by the caller.
Code readIndex(PatchSource& source, PatchIndex* index);

const char* opName(Op op);
const char* methodName(Method method);

// Unsigned LEB128 varints and zigzag-coded signed values, shared by the
// directory and the delta's control stream.
void putVarint(std::string& out, uint64_t value);
inline uint64_t zigzag(int64_t value) {
  return (static_cast<uint64_t>(value) << 1) ^ static_cast<uint64_t>(value >> 63);
}
inline int64_t unzigzag(uint64_t value) { return static_cast<int64_t>(value >> 1) ^ -static_cast<int64_t>(value & 1); }

}  // namespace expapply
