/*
 * Builds the record's text from a start's details and writes it through a helper, reporting
 * success as exit code 0 and failure as 1.
 */
#include "LaunchRecord.h"

#include <algorithm>

#include "Util/File.h"

std::string launchRecordText(const std::string& workingFolder, const std::vector<std::string>& arguments,
                             std::vector<std::string> environment) {
  std::string text = "cwd " + workingFolder + "\n";
  for (const std::string& argument : arguments) text += "arg " + argument + "\n";
  // The list is a copy, so filtering leaves the caller's intact. Entries shorter than three
  // characters match neither prefix and go too.
  std::erase_if(environment, [](const std::string& entry) {
    return entry.compare(0, 3, "QZ_") != 0 && entry.compare(0, 3, "CF_") != 0;
  });
  std::sort(environment.begin(), environment.end());
  for (const std::string& variable : environment) text += "env " + variable + "\n";
  return text;
}

int writeLaunchRecord(const _Util::NativeString& programFolder, const std::string& text) {
  return _Util::writeFileAtomically(programFolder + kLaunchRecordFile, text) ? 0 : 1;
}
