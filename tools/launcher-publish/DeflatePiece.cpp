/*
 * Compresses one piece with its own zlib stream, so the result depends on nothing but the
 * arguments. Negative window bits select raw deflate, without the header and checksum that would
 * stop pieces from being joined.
 */
#include "DeflatePiece.h"

#include <zlib.h>

namespace publish {
namespace {

// zlib's default: the memory level every zip tool uses.
constexpr int kMemLevel = 8;

}  // namespace

std::optional<std::string> deflatePiece(std::string_view dictionary, std::string_view data, bool last, int level) {
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, kMemLevel, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  bool ok = dictionary.empty() ||
            deflateSetDictionary(&stream, reinterpret_cast<const Bytef*>(dictionary.data()),
                                 static_cast<uInt>(dictionary.size())) == Z_OK;
  // Room for the worst case and the flush's empty stored block.
  std::string out(deflateBound(&stream, static_cast<uLong>(data.size())) + 16, '\0');
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  stream.avail_in = static_cast<uInt>(data.size());
  const int flush = last ? Z_FINISH : Z_SYNC_FLUSH;
  // A full buffer stops deflate early, so the pass repeats with twice the room. A middle piece is
  // complete only when its input is used up and output space remains; a full buffer may mean
  // flushed bytes are still pending.
  while (ok) {
    // Resizing may move the buffer, so the write position is recomputed on each pass.
    stream.next_out = reinterpret_cast<Bytef*>(out.data()) + stream.total_out;
    stream.avail_out = static_cast<uInt>(out.size() - stream.total_out);
    const int code = deflate(&stream, flush);
    if (code == Z_STREAM_END || (code == Z_OK && !last && stream.avail_in == 0 && stream.avail_out > 0)) break;
    ok = code == Z_OK || code == Z_BUF_ERROR;
    if (ok) out.resize(out.size() * 2);
  }
  out.resize(stream.total_out);
  deflateEnd(&stream);
  if (!ok) return std::nullopt;
  return out;
}

}  // namespace publish
