// The update steps that talk to the portal and the CDN on the way to the
// component updates: the portal's copy of the server list, the in-game
// images, and the routes document the application reads.
//
// Thread-safety: the update thread's; they change the process-wide server
// lists, which have no lock.
#pragma once

#include "Launcher/Base/ResultCode.h"

namespace Launcher::URLConfig {

// Applies the first usable answer of a portal host and caches it scrambled as
// "url_config.json" in the config folder. SUCCESS once a host answered with a
// non-empty body, usable or not.
RESULT_CODE refreshURLConfig();

// Brings every image of the image map into the resource folder, asking the
// window to reload its background when "Launcher_bg.bmp" changed.
void downloadInGameImages();

// Saves the portal's routes document, scrambled, as "routes.json" in the
// resource folder.
void fetchRoutes();

}  // namespace Launcher::URLConfig
