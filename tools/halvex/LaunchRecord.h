// What the stand-in application loader records about its start, in the same
// form on every platform: the working folder, the arguments in order and the
// variables the launcher hands over (QZ_ and the launcher's CF_ switches),
// sorted, one per line, UTF-8.
//
// Thread-safety: stateless.
#pragma once

#include <string>
#include <vector>

#include "Util/NativeString.h"

// The record's file name, beside the program.
inline constexpr const _Util::NativeChar* kLaunchRecordFile = NSTR("launch-record.txt");

// `environment` holds "NAME=value" entries; only the handed-over ones are kept.
std::string launchRecordText(const std::string& workingFolder, const std::vector<std::string>& arguments,
                             std::vector<std::string> environment);

// Writes the record beside the program, whole or not at all. The exit code.
int writeLaunchRecord(const _Util::NativeString& programFolder, const std::string& text);
