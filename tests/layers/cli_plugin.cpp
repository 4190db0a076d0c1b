// The CLI loads the plug-in; it does not compile against its code.
#include "LOperation/LString.h"
