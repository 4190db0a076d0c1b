#pragma once
// The plug-in's process-wide state as loading the module leaves it, for the
// tests, benchmarks and fuzz targets that drive its libraries in one
// process instead of loading Verdix.so.

// The host's scene emptied of meshes and shaders (its point limit as it
// was), and the palette's twelve shaders made again in it.
void freshPlugin();

// The random sequences at their start: the host's drand48, the C runtime's
// and the mutation source, as in a process that has drawn nothing yet.
void freshRandom();
