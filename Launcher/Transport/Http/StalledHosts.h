// The hosts that stalled during this run. A transfer that ends because its
// host sent too little for too long (the low-speed limit of
// TransferSettings, a text answer's time cap, a connection that never
// opened) marks the host, and so does one whose answer to a ranged entry
// fetch was refused (EntryFetch.h): a stale or broken copy of a package
// serves the next entry no better. The host loop then tries a marked host
// only after the others for the rest of the process, so that one bad CDN
// costs its time limit or its wrong bytes once rather than once per request.
//
// Hosts are told apart by scheme, name and port (a URL's origin).
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <string>

namespace Launcher {

void noteStalledHost(const std::string& url);
bool hasStalled(const std::string& url);
// Forgets every host, as a new run starts with none.
void forgetStalledHosts();

}  // namespace Launcher
