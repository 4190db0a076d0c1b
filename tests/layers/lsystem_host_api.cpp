// The L-system code sees none of the host API but drand48.
#include <maya/MFnMesh.h>
