// Placeholder expansion in URL templates: "{{clientId}}", "{{timestamp}}" and
// the other names below stand for brand settings, versions, the platform and
// the time. Unknown names stay as they are; there is no escaping.
//
// Thread-safety: reads the brand configuration and the launcher's version,
// which are fixed before other threads start.
#pragma once

#include <functional>
#include <string>

namespace Launcher {

// What "{{launcherVersion}}" stands for: the version record belongs to the
// update code above, which sets this before the first expansion; empty
// until then.
void setLauncherVersionSource(std::function<std::string()> source);

// Replaces every known placeholder in one pass over the text, so a value that
// contains a placeholder name is never expanded again. The clock is read
// once per call.
void expandPlaceholders(std::string& text);
std::string expandPlaceholders(const char* text);

// Replaces every occurrence of `token`; inserted values are not searched
// again. An empty token changes nothing; a null value counts as empty.
void replaceAll(std::string& text, const std::string& token, const char* value);

}  // namespace Launcher
