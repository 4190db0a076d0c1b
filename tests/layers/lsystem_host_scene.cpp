// The L-system code reaches the host through plugin/maya/ only.
#include <verdixhost/Scene.h>
