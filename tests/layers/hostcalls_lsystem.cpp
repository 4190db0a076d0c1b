// The host calls stand below the L-system code.
#include "LOperation/LString.h"
