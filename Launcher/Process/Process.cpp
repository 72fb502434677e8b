#include "Launcher/Process/Process.h"

#include "Launcher/Base/FileSystem.h"
#include "Launcher/Base/StoragePaths.h"
#include "Launcher/Diagnostics/LogReporter.h"
#include "Launcher/Log/Log.h"
#include "Util/Text.h"

namespace Launcher {

ArgList splitWindowsArguments(const NativeString& parameters) {
  ArgList arguments;
  NativeString current;
  bool inArgument = false;
  bool quoted = false;
  for (size_t i = 0; i < parameters.size();) {
    const auto c = parameters[i];
    if (!quoted && (c == ' ' || c == '\t')) {
      if (inArgument) arguments.push_back(std::move(current));
      current.clear();
      inArgument = false;
      ++i;
      continue;
    }
    inArgument = true;
    if (c == '\\') {
      size_t slashes = 0;
      while (i < parameters.size() && parameters[i] == '\\') {
        ++slashes;
        ++i;
      }
      if (i < parameters.size() && parameters[i] == '"') {
        // 2n backslashes and a quote: n backslashes, the quote toggles;
        // 2n+1: n backslashes and a literal quote.
        current.append(slashes / 2, '\\');
        if (slashes % 2 == 1) {
          current += '"';
          ++i;
        }
      } else {
        current.append(slashes, '\\');
      }
      continue;
    }
    if (c == '"') {
      // Two quotes inside a quoted part stand for one literal quote.
      if (quoted && i + 1 < parameters.size() && parameters[i + 1] == '"') {
        current += '"';
        i += 2;
        continue;
      }
      quoted = !quoted;
      ++i;
      continue;
    }
    current += c;
    ++i;
  }
  if (inArgument) arguments.push_back(std::move(current));
  return arguments;
}

NativeString quoteWindowsArgument(const NativeString& argument, bool always) {
  if (!always && !argument.empty() && argument.find_first_of(NSTR(" \t\n\v\"")) == NativeString::npos)
    return argument;
  NativeString out(1, '"');
  size_t slashes = 0;
  for (const auto c : argument) {
    if (c == '\\') {
      ++slashes;
      continue;
    }
    // Backslashes count only before a quote: there they are doubled, and one
    // more escapes the quote itself.
    out.append(c == '"' ? slashes * 2 + 1 : slashes, '\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, '\\');
  out += '"';
  return out;
}

NativeString joinArguments(const ArgList& arguments) {
  NativeString out;
  for (const NativeString& argument : arguments) {
    if (!out.empty()) out += NSTR(' ');
    out += argument;
  }
  return out;
}

RESULT_CODE runProcess(const NativeString& directory, const NativeString& file, const NativeString& parameters,
                       const NativeString& verb) {
  Log("runProcess : %s  %s", _Util::toUtf8(file).c_str(), _Util::toUtf8(parameters).c_str());
  const NativeString path = directory.empty() ? file : joinPath(directory, file);
  // A bare name is left to the search of the platform's start.
  const bool bareName = directory.empty() && file.find_first_of(NSTR("/\\")) == NativeString::npos;
  if (!bareName && !isExistingFile(path)) {
    Event event;
    beginEvent(event, "error", "runProcess.notexist");
    addString(event, "file", _Util::toUtf8(path).c_str());
    LogReporter::enQueue(event, false);
    return NOT_EXISTS_RUN_FILE;
  }
  const int error = startDetached(directory, file, path, parameters, verb);
  if (error == 0) return SUCCESS;
  Log("ShellExecute Error %0x", error);
  if (error == kUserCancelled) return USERCANCELED;
  Event event;
  beginEvent(event, "error", "FAIL_TO_RUN_PROCESS");
  addString(event, "file", _Util::toUtf8(file).c_str());
  addInteger(event, "code", error);
  LogReporter::enQueue(event, false);
  return FAIL_TO_RUN_PROCESS;
}

}  // namespace Launcher
