// Where telemetry batches go: the reporter asks an endpoint source for the
// "rum" url and key, and gets them only when they changed since the revision
// it last took over.
//
// Thread-safety: rumEndpoint may be called from any thread; it reads
// RumConfig under RumConfig's mutex.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace Launcher {

// Fills url, key and revision and returns true when the endpoint moved past
// `revision`; returns false and changes nothing otherwise.
using RumEndpointSource = std::function<bool(std::string& url, std::string& key, uint32_t& revision)>;

// The launcher's source: RumConfig, and nothing while telemetry is switched off.
bool rumEndpoint(std::string& url, std::string& key, uint32_t& revision);

}  // namespace Launcher
