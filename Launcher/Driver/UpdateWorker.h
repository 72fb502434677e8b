// The update worker: the background thread body that brings the launcher and
// its components up to date and returns the run's result.
#pragma once

#include "Launcher/Driver/MainProcess.h"

namespace Launcher {

// Runs on the worker thread; the caller posts the result to the window.
RESULT_CODE updateWorker(MainProcess& driver);

// The update steps in order, stopping at the first failure or a cancel.
RESULT_CODE runUpdateSteps(MainProcess& driver);

}  // namespace Launcher
