/*
 * Builds each shader by joining table text into four commands and running them one at a time
 * through a shared modifier. The names go into the caller's vector in table order, so a position
 * there matches a table row when the vector starts empty.
 */
#include "maya/ShadingPalette.h"

#include <maya/MDGModifier.h>

std::vector<MString> shaderPalette;

namespace {
struct PaletteEntry {
    const char* name;
    // It also closes the quote that setAttr opens: RedShade gives setAttr "RedShade.color" -type
    // double3 1 0 0 ;
    const char* colourText;  // ends the setAttr command
};

// "BludeShade" and the colours of CyanShade and PurpleShade are the
// palette's own; plants and their files name them so.
const PaletteEntry kPalette[] = {
    {"WhiteShade", ".color\" -type double3 1 1 1 ;"},         {"RedShade", ".color\" -type double3 1 0 0 ;"},
    {"GreenShade", ".color\" -type double3 0 1 0 ;"},         {"BludeShade", ".color\" -type double3 0 0 1 ;"},
    {"YellowShade", ".color\" -type double3 1 1 0 ;"},        {"CyanShade", ".color\" -type double3 1 0 1 ;"},
    {"PurpleShade", ".color\" -type double3 0 1 1 ;"},        {"BrownShade", ".color\" -type double3 0.5 0.25 0.25 ;"},
    {"DeepBrownShade", ".color\" -type double3 0.5 0 0 ;"},   {"DeepGreenShade", ".color\" -type double3 0 0.5 0 ;"},
    {"BlackGreenShade", ".color\" -type double3 0 0.25 0 ;"}, {"BlackShade", ".color\" -type double3 0 0 0 ;"},
};
}  // namespace

MStatus createShadingPalette(std::vector<MString>& palette) {
    MDGModifier modifier;
    // Each command runs before the next is queued, since connectAttr and setAttr need the nodes
    // made earlier. A repeated doIt performs only what was added since the last one.
    auto execute = [&modifier](const MString& command) {
        modifier.commandToExecute(command);
        modifier.doIt();
    };
    for (const PaletteEntry& entry : kPalette) {
        const MString name(entry.name);
        palette.push_back(name);
        execute(MString("shadingNode -asShader phong -n ") + name + ";");
        execute(MString("sets -renderable true -noSurfaceShader true -empty -name ") + name + "SG;");
        execute(MString("connectAttr -f ") + name + ".outColor " + name + "SG.surfaceShader;");
        execute(MString("setAttr \"") + name + entry.colourText);
    }
    return MS::kSuccess;
}
