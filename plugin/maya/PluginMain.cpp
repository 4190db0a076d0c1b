// The plug-in module's entry points.
#include <maya/MFnPlugin.h>
#include <maya/MObject.h>
#include <maya/MStatus.h>

#include "LOperation/LString.h"
#include "maya/LSystemCommand.h"
#include "maya/ShadingPalette.h"
#include "maya/VertexStream.h"

#define VERDIX_EXPORT extern "C" __attribute__((visibility("default")))

// The host's entry points return its status class through C linkage; that
// is the host's own convention.
#if defined(__clang__)
#pragma clang diagnostic ignored "-Wreturn-type-c-linkage"
#endif

VERDIX_EXPORT const char MApiVersion[] = "450";

VERDIX_EXPORT MStatus initializePlugin(MObject obj) {
    MFnPlugin plugin(obj, "Verdix L system", "1.0", "Any");
    plugin.registerCommand("Verdix", LSystemCommand::creator);
    if (shaderPalette.empty()) createShadingPalette(shaderPalette);
    vertexStream.open("./vertex.dat", std::ios::out | std::ios::trunc);
    return MS::kSuccess;
}

VERDIX_EXPORT MStatus uninitializePlugin(MObject obj) {
    MFnPlugin plugin(obj, "Unknown", "Unknown", "Any");
    plugin.deregisterCommand("Verdix");
    vertexStream.close();
    return MS::kSuccess;
}
VERDIX_EXPORT void verdixSetStringLimit(unsigned long long symbols) { LString::setStringLimit(symbols); }
