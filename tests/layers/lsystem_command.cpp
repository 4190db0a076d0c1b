// The command stands above the L-system code, which does not see it.
#include "maya/LSystemCommand.h"
