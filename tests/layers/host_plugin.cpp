// The host stand-in knows no plug-in.
#include "LOperation/LString.h"
