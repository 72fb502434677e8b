/*
 * Turns bytes in memory into zstd frames. compressStream and compressWithPrefix take a context
 * from newContext, set the window each needs and hand over to compress. encodeDelta sends each
 * stream of computeDelta through compressStream and joins the results behind a header.
 */
#include "expapply/create/Compress.h"

#include <zstd.h>

#include <algorithm>
#include <bit>
#include <memory>

#include "expapply/Decode.h"
#include "expapply/Format.h"
#include "expapply/create/DeltaEncode.h"

namespace expapply {

namespace {

using Context = std::unique_ptr<ZSTD_CCtx, size_t (*)(ZSTD_CCtx*)>;

Context newContext(int level) {
  Context context(ZSTD_createCCtx(), ZSTD_freeCCtx);
  if (context) {
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_compressionLevel, level);
    ZSTD_CCtx_setParameter(context.get(), ZSTD_c_checksumFlag, 1);
  }
  return context;
}

int minWindowLog() { return ZSTD_cParam_getBounds(ZSTD_c_windowLog).lowerBound; }

std::optional<std::string> compress(ZSTD_CCtx* context, std::string_view data) {
  // Sized for the worst case, so a single call can write the whole frame.
  std::string out(ZSTD_compressBound(data.size()), '\0');
  const size_t size = ZSTD_compress2(context, out.data(), out.size(), data.data(), data.size());
  if (ZSTD_isError(size)) return std::nullopt;
  out.resize(size);
  return out;
}

}  // namespace

std::optional<std::string> compressStream(std::string_view data, int level) {
  Context context = newContext(level);
  if (!context) return std::nullopt;
  // The smallest power of two above the size: 100000 bytes give 17, a window of 131072. Empty data
  // gives 0, which is raised to zstd's minimum.
  const int wanted = std::max(minWindowLog(), static_cast<int>(std::bit_width(data.size())));
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, std::min(wanted, kStreamWindowLog));
  return compress(context.get(), data);
}

std::optional<std::string> compressWithPrefix(std::string_view base, std::string_view target, int level) {
  Context context = newContext(level);
  if (!context) return std::nullopt;
  // The window reaches over the whole base where the platform allows it.
  const int wanted = static_cast<int>(std::bit_width(base.size() + target.size()));
  // Base and target share the window: 3000000 and 2000000 bytes give 23, or 8 MiB, unless that
  // lies outside zstd's bounds.
  const int limit = ZSTD_cParam_getBounds(ZSTD_c_windowLog).upperBound;
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_windowLog, std::clamp(wanted, minWindowLog(), limit));
  ZSTD_CCtx_setParameter(context.get(), ZSTD_c_enableLongDistanceMatching, 1);
  // zstd keeps a reference to the prefix and uses it for the next frame only, so base must stay in
  // place until compress returns.
  if (ZSTD_isError(ZSTD_CCtx_refPrefix(context.get(), base.data(), base.size()))) return std::nullopt;
  return compress(context.get(), target);
}

std::optional<std::string> encodeDelta(std::string_view base, std::string_view target, int level) {
  const DeltaStreams streams = computeDelta(reinterpret_cast<const uint8_t*>(base.data()), base.size(),
                                            reinterpret_cast<const uint8_t*>(target.data()), target.size());
  const auto control = compressStream(streams.control, level);
  const auto diff = compressStream(streams.diff, level);
  const auto extra = compressStream(streams.extra, level);
  if (!control || !diff || !extra) return std::nullopt;
  // The header holds the compressed lengths in the order in which the streams follow, so the two
  // orders must change together.
  std::string out = encodeDeltaHeader({control->size(), diff->size(), extra->size()});
  out += *control;
  out += *diff;
  out += *extra;
  return out;
}

}  // namespace expapply
