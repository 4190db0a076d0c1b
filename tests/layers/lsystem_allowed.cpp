// Compiled as a file of the L-system code: it may use <maya/MTypes.h>, the
// host calls below it and util, so this must compile.
#include <maya/MTypes.h>

#include "LOperation/LString.h"
#include "maya/MeshQueue.h"
#include "maya/VertexStream.h"
#include "random/RandomGenerator.h"
#include "util/Report.h"
