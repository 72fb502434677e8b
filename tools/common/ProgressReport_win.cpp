/*
 * Asks _isatty(), where nonzero means a character device, such as a console.
 */
#include <io.h>

#include "ProgressReport.h"

namespace tools {

ProgressStyle progressStyleFor(std::FILE* stream, bool quiet) {
  if (quiet) return ProgressStyle::kQuiet;
  return ::_isatty(::_fileno(stream)) != 0 ? ProgressStyle::kTerminal : ProgressStyle::kLines;
}

}  // namespace tools
