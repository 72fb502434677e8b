// expatch: create, apply and list patches of the expapply format.
//   expatch create OLD_DIR NEW_DIR PATCH [--level N] [--suffix-array-limit MIB]
//                  [--method auto|zstd|delta|zstd-ref] [-j N] [--quiet]
//   expatch apply PATCH DIR
//   expatch list PATCH
// Exit codes: 0 done, 1 the operation failed, 2 wrong usage.
#include <unistd.h>

#include <chrono>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "ProgressReport.h"
#include "expapply/CodeNames.h"
#include "expapply/Format.h"
#include "expapply/PatchSource.h"
#include "expapply/create/Create.h"
#include "expapply/expapply.h"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

// Turns a result code into words for fail(). Codes without a case of their own share the general
// text, so the result is never null.
const char* describe(uint32_t code) {
  switch (code) {
    case EXAPATCH_INVALID_PATCH_FILE:
      return "not a patch of this format";
    case EXAPATCH_CORRUPT_PATCH_FILE:
      return "the patch is damaged";
    case EXAPATCH_FILE_NOT_FOUND:
      return "a file the patch changes is missing";
    case EXAPATCH_INVALID_FILE_FOUND:
      return "a file is neither the old nor the new version";
    case EXAPATCH_INVALID_FILE_LIST:
      return "the patch names a path outside the folder";
    case EXAPATCH_DISK_FULL:
      return "the disk is full";
    case EXAPATCH_USER_CANCEL:
      return "cancelled";
    case EXAPATCH_OPEN_FAILED:
      return "cannot open the patch";
    default:
      return "apply failed";
  }
}

// Prints the explanation with the code's symbolic name, checking the table's bounds before
// indexing it. It returns the exit code, so callers can report and leave in one statement.
int fail(const char* what, uint32_t code) {
  std::fprintf(stderr, "expatch: %s: %s (%s)\n", what, describe(code),
               code < expapply::kCodeCount ? expapply::kCodeNames[code] : "?");
  return kFailed;
}

int usage() {
  std::fputs(
      "usage: expatch create OLD_DIR NEW_DIR PATCH [--level N] [--suffix-array-limit MIB]\n"
      "                      [--method auto|zstd|delta|zstd-ref] [-j N] [--quiet]\n"
      "       expatch apply PATCH DIR\n"
      "       expatch list PATCH\n",
      stderr);
  return kUsage;
}

// Accepts the text only if strtoull() consumed at least one digit and stopped at the end, so ""
// and "12x" fail. A minus sign is taken and wraps: "-1" arrives as the largest uint64_t, which the
// range checks in create() refuse. `value` is written even on failure.
bool parseNumber(const char* text, uint64_t* value) {
  char* end = nullptr;
  *value = std::strtoull(text, &end, 10);
  return end != text && *end == '\0';
}

// Compares against methodName(), so the words accepted here are the ones list() prints. On failure
// `method` keeps its value.
bool parseMethod(const std::string& text, expapply::Method* method) {
  const expapply::Method methods[] = {expapply::Method::kFull, expapply::Method::kDelta, expapply::Method::kZstdRef};
  if (text == "auto") {
    *method = expapply::Method::kNone;
    // kNone stands for "auto" here: no particular method is demanded.
    return true;
  }
  for (const expapply::Method candidate : methods) {
    if (text == expapply::methodName(candidate)) {
      *method = candidate;
      return true;
    }
  }
  return false;
}

// Plain progress lines, when standard error is not a terminal, this often.
constexpr std::chrono::seconds kProgressInterval{10};

int create(const std::vector<std::string>& args) {
  // The three paths must come first; everything from the fourth argument on is read as an option.
  if (args.size() < 3) return usage();
  expapply::CreateOptions options;
  bool quiet = false;
  for (size_t i = 3; i < args.size(); ++i) {
    if (args[i] == "--quiet") {
      quiet = true;
      continue;
    }
    // Every option but --quiet takes a value, so a name in last place is a usage error. The check
    // also protects the ++i below.
    if (i + 1 >= args.size()) return usage();
    const std::string& name = args[i];
    const std::string& text = args[++i];
    if (name == "--method") {
      if (!parseMethod(text, &options.method)) return usage();
      continue;
    }
    uint64_t value = 0;
    if (!parseNumber(text.c_str(), &value)) return usage();
    // The range is part of each condition, so a value out of range falls through to the same usage
    // error as an unknown name.
    if (name == "--level" && value >= 1 && value <= 22) {
      options.level = static_cast<int>(value);
    } else if (name == "--suffix-array-limit" && value <= 2047) {
      // Converts MiB to bytes. The largest accepted value, 2047, gives 2146435072, just below
      // 2^31.
      options.suffixArrayLimit = value << 20;
    } else if ((name == "-j" || name == "--jobs") && value >= 1 && value <= 1024) {
      options.jobs = static_cast<unsigned>(value);
    } else {
      return usage();
    }
  }
  tools::ProgressReport progress(tools::progressStyleFor(stderr, quiet), stderr, kProgressInterval);
  // Both callbacks hold `progress` by reference, so it has to outlive createPatch(). The byte
  // callback may run on any thread, because add() only touches an atomic counter.
  options.onStage = [&](const char* stage, uint64_t total) { progress.begin(stage, total); };
  options.onBytes = [&](uint64_t bytes) { progress.add(bytes); };
  const expapply::CreateResult result = expapply::createPatch(args[0], args[1], args[2], options);
  // Closes the last stage before anything else is printed; otherwise the ticker could redraw its
  // line over the error or the summary.
  progress.end();
  if (!result.error.empty()) {
    std::fprintf(stderr, "expatch: create failed: %s\n", result.error.c_str());
    return kFailed;
  }
  std::printf("%s: %zu entries, %" PRIu64 " bytes\n", args[2].c_str(), result.entries, result.patchSize);
  return 0;
}

// Draws the bar in place for progress calls and answers every other kind with "continue", so this
// callback never stops an apply.
uint32_t drawProgress(uint32_t type, void* data, void*) {
  if (type != EXAPATCH_CALLBACK_PROGRESS) return EXAPATCH_ANSWER_CONTINUE;
  const uint32_t progress = static_cast<const ExaPatchProgressData*>(data)->progress;
  constexpr int kWidth = 40;
  // Widened to 64 bits because a 32-bit product could overflow. At half the scale this gives 20:
  // the precision prints 20 marks and the width pads with 20 spaces, so the closing bracket stays
  // put.
  const int filled = static_cast<int>(uint64_t{progress} * kWidth / EXAPATCH_PROGRESS_SCALE);
  std::fprintf(stderr, "\r[%.*s%*s] %3u%%", filled, "########################################", kWidth - filled, "",
               static_cast<unsigned>(uint64_t{progress} * 100 / EXAPATCH_PROGRESS_SCALE));
  return EXAPATCH_ANSWER_CONTINUE;
}

int apply(const std::vector<std::string>& args) {
  if (args.size() != 2) return usage();
  ExaPatchStream* stream = nullptr;
  const std::filesystem::path patch(args[0]);
  // The array only borrows the text of `patch`, which must therefore stay alive while the stream
  // is opened.
  const ExaPatchPathChar* paths[] = {patch.c_str()};
  uint32_t code = ExaPatchApplyOpenFileArrayAsStreamW(&stream, paths, 1, EXAPATCH_STREAM_READ, 0);
  if (code != EXAPATCH_SUCCESS) return fail(args[0].c_str(), code);
  const uint32_t channel = ExaPatchApplyOpen();
  // Without the flag no progress is requested, which keeps carriage returns out of a log file or
  // pipe.
  const bool terminal = ::isatty(STDERR_FILENO) == 1;
  code = ExaPatchApplyDoEntireFile(channel, stream, args[1].c_str(), nullptr, nullptr, nullptr, 0,
                                   terminal ? EXAPATCH_FLAG_PROGRESS : 0, drawProgress, nullptr);
  // The bar leaves the cursor on its own line, so this ends it before a failure message can
  // follow.
  if (terminal) std::fputc('\n', stderr);
  // The channel and the stream are released before `code` is examined, so a failed apply closes
  // them too.
  ExaPatchApplyClose(channel);
  ExaPatchApplyCloseStream(stream);
  if (code != EXAPATCH_SUCCESS) return fail(args[1].c_str(), code);
  return 0;
}

int list(const std::vector<std::string>& args) {
  if (args.size() != 1) return usage();
  expapply::FileArraySource source;
  expapply::PatchIndex index;
  uint32_t code = source.add(args[0]);
  // The index is read only once the file was added, and the test below reports a failure of either
  // step.
  if (code == EXAPATCH_SUCCESS) code = expapply::readIndex(source, &index);
  if (code != EXAPATCH_SUCCESS) return fail(args[0].c_str(), code);
  std::printf("%-10s %-8s %12s %12s %10s  %s\n", "op", "method", "old size", "new size", "payload", "path");
  for (const expapply::Entry& entry : index.entries) {
    // A side that does not exist shows "-", which keeps it apart from an empty file of size 0.
    const auto size = [](bool present, uint64_t value) {
      return present ? std::to_string(value) : std::string("-");
    };
    // The strings made by size() are temporaries that live until the end of this statement, long
    // enough for printf() to read them.
    std::printf("%-10s %-8s %12s %12s %10" PRIu64 "  %s", expapply::opName(entry.op), expapply::methodName(entry.method),
                size(expapply::hasBefore(entry.op), entry.before.size).c_str(),
                size(expapply::hasAfter(entry.op), entry.after.size).c_str(), entry.payloadSize, entry.path.c_str());
    // Names the base only when the entry builds on a file at another path.
    if (expapply::usesBase(entry.method) && entry.base != entry.path) std::printf("  (from %s)", entry.base.c_str());
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must come first: it guarantees that argv[1] exists and that argv + 2 is not past the end of
  // the range copied below.
  if (argc < 2) return usage();
  const std::string command = argv[1];
  const std::vector<std::string> args(argv + 2, argv + argc);
  if (command == "create") return create(args);
  if (command == "apply") return apply(args);
  if (command == "list") return list(args);
  return usage();
}
