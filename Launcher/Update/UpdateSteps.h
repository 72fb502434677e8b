// The work of the update steps around the component updates: the storage and
// the manifest loaders before them, the images and routes beside them, the
// brand's identifiers, and the application descriptor after a successful
// run. The driver's worker runs them in its step list.
//
// Thread-safety: the update worker's; they change process-wide state (the
// server lists, the manifest loaders) that has no lock of its own.
#pragma once

#include "Launcher/Base/ResultCode.h"

namespace Launcher {

// Makes the config folder, drops the server list's old copy in the data
// folder, asks the portal for the current one and starts the five manifest
// loaders. FAIL_TO_INIT_STORAGE when the folder cannot be made.
RESULT_CODE prepareStorage();

// Brings the in-game images and the routes document from the CDN; what
// fails is logged and left as it was. SUCCESS.
RESULT_CODE fetchImagesAndRoutes();

// INVALID_CLIENT_ID or INVALID_PATH_ID when the brand lacks one.
RESULT_CODE checkBrandIds();

// Rewrites the client's application descriptor from its template.
void updateDescriptor();

}  // namespace Launcher
