// The loader's application descriptor ("META-INF/AIR/application.xml"),
// rewritten from its template after every successful update run, pointing the
// <content> element at the program version the application recorded.
//
// Thread-safety: runs once, on the update worker.
#pragma once

#include <string>

namespace Launcher {

// ".storage"."swf" of the application's storage; "44" when there is none.
std::string readSwfVersion();

// The template (or, without one, the live descriptor); false when neither
// can be read.
bool loadDescriptorTemplate(std::string& text);

// Writes the live descriptor; false (and nothing written) without a
// <content> element or when the file cannot be written.
bool updateAppDescriptor(const std::string& version, std::string text);

}  // namespace Launcher
