// A plug-in module built for another API version: the host must refuse it
// before calling anything in it.
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include <cstdlib>

#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

extern "C" __attribute__((visibility("default"))) const char MApiVersion[] = "449";

extern "C" __attribute__((visibility("default"))) MStatus initializePlugin(MObject) { std::abort(); }
extern "C" __attribute__((visibility("default"))) MStatus uninitializePlugin(MObject) { std::abort(); }
