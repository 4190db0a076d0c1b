#pragma once
// The preview: a picture of the scene drawn offscreen (no GPU or display
// needed) and written as PNG.
#include <verdixhost/Scene.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export/Export.h"
#include "export/textures/Textures.h"
#include "preview/PreviewCamera.h"

namespace verdixcli {

struct PreviewSettings {
    unsigned width = 1024;
    unsigned height = 1024;
    bool sharedCaps = false;  // tubes drawn with shared caps (see MeshPlan)
    // Tubes and leaves in the base colours of verdix's textures, as the
    // files have them (ExportSettings::textures); off, in the palette's
    // colours alone.
    bool textures = true;
};

// Renders the scene to a PNG file at path, replaced only when complete.
// False with "cannot write <path>: why" in error.
bool renderPreview(const verdixhost::Scene& scene, const std::string& path, const PreviewSettings& settings,
                   std::string& error, ExportResult* result = nullptr);
// The same from an export model built already (shared with the files; its
// texture coordinates, with textures).
bool renderPreview(const ExportModel& model, const std::string& path, const PreviewSettings& settings,
                   std::string& error, ExportResult* result = nullptr);

// Draws the scene as the preview does, into width * height RGB pixels
// (sRGB, top row first) in rgb, but framed on the box frameMin..frameMax
// rather than on the scene: pictures of several scenes drawn on one box
// (the union of their bounds) show them at one scale, side by side. False
// with the reason in error (OSMesa missing, a size it cannot draw).
bool renderPreviewPixels(const verdixhost::Scene& scene, unsigned width, unsigned height, const float frameMin[3],
                         const float frameMax[3], std::vector<unsigned char>& rgb, std::string& error,
                         bool sharedCaps = false, bool textures = true);

// Draws meshes (scene mesh indices, of meshes that go out) of model's scene
// as seen through view (an orthographic one, say) into width * height RGBA
// pixels (sRGB, top row first), alpha 0 where nothing is drawn; with
// textures, at model's texture coordinates. For the billboards' atlases
// (preview/Impostor.h). False with the reason in error.
bool renderViewPixels(const ExportModel& model, const View& view, const std::vector<uint32_t>& meshes, unsigned width,
                      unsigned height, bool textures, std::vector<unsigned char>& rgba, std::string& error);

// A part of a plant as a file holds it (a primitive of a .glb), to draw:
// triangles over vertices with their unit normals, in one linear colour,
// and with texture coordinates, times one of verdix's base colour textures
// (bark or leaf) as the preview samples it.
struct DrawnPart {
    const float* positions = nullptr;  // three a vertex
    const float* normals = nullptr;    // three a vertex
    std::size_t vertices = 0;
    const uint32_t* indices = nullptr;  // three a triangle
    std::size_t indexCount = 0;
    float colour[3] = {1, 1, 1};
    bool twoSided = false;                     // lit on the side the light is on (leaves)
    const float* uvs = nullptr;                // two a vertex; null: the colour alone
    TextureKind texture = TextureKind::kBark;  // with uvs: kBark or kLeaf
};

// Draws parts as renderPreviewPixels draws a scene, framed on the box
// frameMin..frameMax, lit by their own normals: the tiles of a family's
// sheet from the siblings' files. False with the reason in error.
bool renderPartsPixels(const std::vector<DrawnPart>& parts, unsigned width, unsigned height, const float frameMin[3],
                       const float frameMax[3], std::vector<unsigned char>& rgb, std::string& error);

// Whether the preview leaves out the triangles that cover no pixel's centre
// (the default: true); false sends every triangle to OpenGL, for checking
// that the picture is the same either way. Returns the setting before.
bool leaveOutUnseenTriangles(bool leaveOut);
// Triangles left out so, since the process started.
uint64_t unseenTrianglesLeftOut();

}  // namespace verdixcli
