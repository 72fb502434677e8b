/*
 * Asks isatty() about the stream's descriptor, unless quiet was requested, which wins.
 */
#include <unistd.h>

#include "ProgressReport.h"

namespace tools {

ProgressStyle progressStyleFor(std::FILE* stream, bool quiet) {
  if (quiet) return ProgressStyle::kQuiet;
  return ::isatty(::fileno(stream)) == 1 ? ProgressStyle::kTerminal : ProgressStyle::kLines;
}

}  // namespace tools
