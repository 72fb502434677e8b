/*
 * Formats diagnostics and hands them to one process-wide sink.
 */
#include "Util/DiagnosticSink.h"

#include <atomic>
#include <cstdarg>
#include <string>

namespace _Util {

namespace {

std::atomic<DiagnosticSink> g_sink{nullptr};

}  // namespace

void setDiagnosticSink(DiagnosticSink sink) { g_sink.store(sink); }

void reportDiagnostic(const char* format, ...) {
  // Loaded once, so the pointer tested is the pointer called even if another thread changes the
  // sink meanwhile.
  const DiagnosticSink sink = g_sink.load();
  if (sink == nullptr) return;
  va_list args;
  va_start(args, format);
  const std::string line = formatStringV(format, args);
  va_end(args);
  sink(line.c_str());
}

}  // namespace _Util
