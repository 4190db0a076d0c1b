/*
 * Registers and removes a plug-in's commands by name, and keeps the vendor and version texts given
 * at construction.
 */
#pragma once
// Function set on the plug-in object the host passes to initializePlugin.
#include <maya/MObject.h>
#include <maya/MStatus.h>
#include <maya/MString.h>

// The declaration is enough, as MSyntax is only named as a return type here.
class MSyntax;
typedef void* (*MCreatorFunction)();
typedef MSyntax (*MCreateSyntaxFunction)();

class MFnPlugin {
public:
    MFnPlugin(MObject& object, const char* vendor = "Unknown", const char* version = "Unknown",
              const char* requiredApiVersion = "Any", MStatus* status = nullptr);

    MStatus registerCommand(const MString& name, MCreatorFunction creator,
                            MCreateSyntaxFunction createSyntax = nullptr);
    MStatus deregisterCommand(const MString& name);

    // The reference lasts only as long as this function set.
    const MString& vendor() const { return vendor_; }
    const MString& version() const { return version_; }

private:
    MObject object_;
    MString vendor_;
    MString version_;
    MString requiredApiVersion_;
};
