/*
 * Turns a patch's header and entry list into bytes and reads them back with every length checked.
 * The encoders and readIndex have to agree on field order and widths, since nothing in the bytes
 * names a field. Both directions share indexDigest, which ties the header prefix to the directory,
 * so a writer needs the final sizes and the encoded directory before it can compute the digest.
 * Reading goes from magic to header fields, ranges, digest and version, and only then to
 * DirectoryReader, which parses the directory from memory.
 */
#include "expapply/Format.h"

#include <cstring>

#include "expapply/Paths.h"
#include "expapply/expapply.h"

namespace expapply {

namespace {

// Writes the low `bytes` bytes of the value, least significant first, whatever the byte order of
// the machine: 1 in four bytes becomes 01 00 00 00. getFixed reverses it.
void putFixed(std::string& out, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

uint64_t getFixed(const uint8_t* in, int bytes) {
  uint64_t value = 0;
  for (int i = 0; i < bytes; ++i) value |= uint64_t{in[i]} << (8 * i);
  return value;
}

void putString(std::string& out, std::string_view text) {
  putVarint(out, text.size());
  out.append(text);
}

void putState(std::string& out, const FileState& state) {
  putVarint(out, state.size);
  out.append(reinterpret_cast<const char*>(state.sha.data()), state.sha.size());
}

// Bounds-checked reading of the directory; any overrun marks it bad.
class DirectoryReader {
 public:
  explicit DirectoryReader(std::string_view bytes) : bytes_(bytes) {}

  bool ok() const { return ok_; }
  bool atEnd() const { return pos_ == bytes_.size(); }
  size_t remaining() const { return bytes_.size() - pos_; }

  // Gives 0 on overrun. That has no continuation bit, so varint() stops at once, and it is below
  // every valid Op, so readEntry rejects it.
  uint8_t byte() {
    if (!need(1)) return 0;
    return static_cast<uint8_t>(bytes_[pos_++]);
  }

  // Collects seven bits per byte, lowest group first. The loop takes at most ten bytes (shifts 0
  // to 63); if the tenth still has its high bit set, the reader is marked bad.
  uint64_t varint() {
    uint64_t value = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      const uint8_t b = byte();
      value |= uint64_t{b & 0x7fu} << shift;
      if ((b & 0x80) == 0) return value;
    }
    ok_ = false;
    return 0;
  }

  std::string string(size_t limit) {
    const uint64_t length = varint();
    // The limit is tested as well as the bytes left, so a long directory can't yield an overlong
    // string.
    if (length > limit || !need(length)) {
      ok_ = false;
      return {};
    }
    std::string text(bytes_.substr(pos_, length));
    pos_ += length;
    return text;
  }

  // On overrun the digest stays zeroed and only ok() tells, so callers must check it before they
  // use the result.
  FileState state() {
    FileState result;
    result.size = varint();
    if (need(result.sha.size())) {
      std::memcpy(result.sha.data(), bytes_.data() + pos_, result.sha.size());
      pos_ += result.sha.size();
    }
    return result;
  }

 private:
  // pos_ never passes the end, so the subtraction can't wrap, and comparing this way avoids
  // overflow in pos_ + count. Failure is sticky: after one overrun all later reads fail too, which
  // lets readEntry check ok() once at the end.
  bool need(uint64_t count) {
    if (ok_ && count <= bytes_.size() - pos_) return true;
    ok_ = false;
    return false;
  }

  std::string_view bytes_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Reads fields in the order encodeDirectory writes them; which ones are present depends on the op,
// then on the method. On false the entry may be partly filled.
bool readEntry(DirectoryReader& reader, Entry* entry) {
  const uint8_t op = reader.byte();
  if (op < static_cast<uint8_t>(Op::kAddDir) || op > static_cast<uint8_t>(Op::kRemoveFile)) return false;
  entry->op = static_cast<Op>(op);
  entry->path = reader.string(kMaxPathLength);
  if (hasBefore(entry->op)) entry->before = reader.state();
  if (hasAfter(entry->op)) {
    entry->after = reader.state();
    entry->attributes = static_cast<uint32_t>(reader.varint());
    const uint8_t method = reader.byte();
    // The range starts at kFull, so an entry that produces a file can't carry kNone.
    if (method < static_cast<uint8_t>(Method::kFull) || method > static_cast<uint8_t>(Method::kCopy)) return false;
    entry->method = static_cast<Method>(method);
    entry->payloadSize = reader.varint();
    if (usesBase(entry->method)) {
      entry->base = reader.string(kMaxPathLength);
      entry->baseState = reader.state();
    }
    // A copy stores no payload, and its result must have the same size and digest as its base.
    if (entry->method == Method::kCopy && (entry->payloadSize != 0 || !(entry->baseState == entry->after)))
      return false;
  }
  return reader.ok();
}

}  // namespace

// Low seven bits go first, with the high bit set on every byte but the last: 300 becomes AC 02,
// and 0 is a single zero byte.
void putVarint(std::string& out, uint64_t value) {
  while (value >= 0x80) {
    out.push_back(static_cast<char>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<char>(value));
}

// The widths add up to kHashedHeaderSize: 8 + 4 + 4 + 8 + 8 + 8 + 8 = 48. The two zero fields must
// stay zero, because readIndex refuses anything else. The digest isn't included, as it is computed
// over these bytes.
std::string encodeHeaderPrefix(const Header& header) {
  std::string out(kMagic, sizeof(kMagic));
  putFixed(out, kFormatVersion, 4);
  putFixed(out, 0, 4);
  putFixed(out, header.patchSize, 8);
  putFixed(out, header.directoryOffset, 8);
  putFixed(out, header.directorySize, 8);
  putFixed(out, 0, 8);
  return out;
}

// Payload offsets aren't written, so payloads must be laid out in the order of these entries.
std::string encodeDirectory(const std::vector<Entry>& entries) {
  std::string out;
  putVarint(out, entries.size());
  for (const Entry& entry : entries) {
    out.push_back(static_cast<char>(entry.op));
    putString(out, entry.path);
    if (hasBefore(entry.op)) putState(out, entry.before);
    if (hasAfter(entry.op)) {
      putState(out, entry.after);
      putVarint(out, entry.attributes);
      out.push_back(static_cast<char>(entry.method));
      putVarint(out, entry.payloadSize);
      if (usesBase(entry.method)) {
        putString(out, entry.base);
        putState(out, entry.baseState);
      }
    }
  }
  return out;
}

Digest indexDigest(std::string_view headerPrefix, std::string_view directory) {
  Sha256 sha;
  sha.update(headerPrefix.data(), headerPrefix.size());
  sha.update(directory.data(), directory.size());
  return sha.final();
}

Code readIndex(PatchSource& source, PatchIndex* index) {
  uint8_t header[kHeaderSize];
  // The magic is read on its own first, so a short file of another kind is reported as invalid,
  // while one that starts with the magic but ends within the header is corrupt.
  if (source.size() < sizeof(kMagic)) return EXAPATCH_INVALID_PATCH_FILE;
  Code code = source.readAt(0, header, sizeof(kMagic));
  if (code != EXAPATCH_SUCCESS) return code;
  if (std::memcmp(header, kMagic, sizeof(kMagic)) != 0) return EXAPATCH_INVALID_PATCH_FILE;
  if (source.size() < kHeaderSize) return EXAPATCH_CORRUPT_PATCH_FILE;
  code = source.readAt(0, header, kHeaderSize);
  if (code != EXAPATCH_SUCCESS) return code;

  Header& fields = index->header;
  const uint32_t version = static_cast<uint32_t>(getFixed(header + 8, 4));
  fields.patchSize = getFixed(header + 16, 8);
  fields.directoryOffset = getFixed(header + 24, 8);
  fields.directorySize = getFixed(header + 32, 8);
  std::memcpy(fields.digest.data(), header + kHashedHeaderSize, fields.digest.size());

  // The directory must run exactly to the end of the source: with a patch of 1000 bytes and an
  // offset of 900, its size must be 100. The offset is compared with patchSize before the
  // subtraction, which would otherwise wrap. The size cap bounds the allocation below.
  if (fields.patchSize != source.size() || fields.directoryOffset < kHeaderSize ||
      fields.directoryOffset > fields.patchSize || fields.directorySize != fields.patchSize - fields.directoryOffset ||
      fields.directorySize > kMaxDirectorySize)
    return EXAPATCH_CORRUPT_PATCH_FILE;

  std::string directory(fields.directorySize, '\0');
  code = source.readAt(fields.directoryOffset, directory.data(), directory.size());
  if (code != EXAPATCH_SUCCESS) return code;
  // Hashes the raw bytes as read, so a change in the version or the zero fields shows up too.
  const std::string_view prefix(reinterpret_cast<const char*>(header), kHashedHeaderSize);
  if (indexDigest(prefix, directory) != fields.digest) return EXAPATCH_CORRUPT_PATCH_FILE;
  // Only now are the version and flags known to be what the writer meant.
  if (version != kFormatVersion || getFixed(header + 12, 4) != 0 || getFixed(header + 40, 8) != 0)
    return EXAPATCH_INVALID_PATCH_FILE;

  DirectoryReader reader(directory);
  const uint64_t count = reader.varint();
  // An entry takes at least one byte, so a count above the bytes left can't be true; this also
  // limits the reserve.
  if (!reader.ok() || count > reader.remaining()) return EXAPATCH_CORRUPT_PATCH_FILE;
  index->entries.clear();
  index->entries.reserve(count);
  uint64_t offset = kHeaderSize;
  for (uint64_t i = 0; i < count; ++i) {
    Entry entry;
    if (!readEntry(reader, &entry)) return EXAPATCH_CORRUPT_PATCH_FILE;
    // offset never exceeds directoryOffset, so the difference can't wrap. Payloads of 10, 0 and 25
    // bytes get offsets 80, 90 and 90, and directoryOffset must then be 115.
    if (entry.payloadSize > fields.directoryOffset - offset) return EXAPATCH_CORRUPT_PATCH_FILE;
    entry.payloadOffset = offset;
    offset += entry.payloadSize;
    index->entries.push_back(std::move(entry));
  }
  // Rejects bytes left over after the last entry and payload bytes that no entry claims.
  if (!reader.atEnd() || offset != fields.directoryOffset) return EXAPATCH_CORRUPT_PATCH_FILE;
  return EXAPATCH_SUCCESS;
}

const char* opName(Op op) {
  switch (op) {
    case Op::kAddDir:
      return "add-dir";
    case Op::kRemoveDir:
      return "remove-dir";
    case Op::kAddFile:
      return "add";
    case Op::kChangeFile:
      return "change";
    case Op::kRemoveFile:
      return "remove";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

const char* methodName(Method method) {
  switch (method) {
    case Method::kNone:
      return "-";
    case Method::kFull:
      return "zstd";
    case Method::kDelta:
      return "delta";
    case Method::kZstdRef:
      return "zstd-ref";
    case Method::kCopy:
      return "copy";
  }
  return "?";
}

}  // namespace expapply
