#pragma once
// The host's driver: from the options to a run mode (modes/Modes.h) and
// what is left to write. What the host refuses on its own (formats,
// colliding outputs, missing folders, a plant file that does not read, a
// script past its bounds) it refuses first, before the plug-in is loaded or
// any file touched.
#include "Host.h"
#include "Options.h"

namespace verdixcli {

ExitCode drive(Options options);

}  // namespace verdixcli
