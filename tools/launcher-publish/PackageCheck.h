// Checks a full package made by another tool before it is published: the
// launcher must be able to read every entry.
#pragma once

#include <filesystem>
#include <string>

namespace publish {

// Why the launcher could not extract the zip archive at `path`, as a message
// for the publisher; empty when it can.
std::string packageProblem(const std::filesystem::path& path);

}  // namespace publish
