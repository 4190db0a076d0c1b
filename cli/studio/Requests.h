#pragma once
// The bodies of the studio's requests, read by type within bounds against
// the closed list of fields each may have; anything else is refused with
// the field named. Nothing in them is ever run: an L-system text becomes a
// file a verdix process reads, an id must name a sibling the studio has.
#include <cstdint>
#include <string>
#include <vector>

namespace verdixcli {

struct RequestBounds {
    static constexpr std::size_t kBody = 4u << 20;     // bytes of a request's body
    static constexpr std::size_t kLsystem = 1u << 20;  // bytes of an L-system text
    static constexpr unsigned kSiblings = 64;          // of one family
    static constexpr unsigned kMutations = 10000;
    static constexpr std::size_t kId = 64;
};

// Why a body was refused: its status (400 or 413) and the reason.
struct Refusal {
    int status = 400;
    std::string why;
};

struct FamilyRequest {
    enum class Parent { kSpecies, kLsystem, kSibling } parent = Parent::kSpecies;
    unsigned species = 0;
    std::string lsystem;
    std::string sibling;
    unsigned siblings = 16;
    bool seeded = false;
    uint64_t seed = 0;
    unsigned mutations = 3;
};
bool readFamilyRequest(const std::string& body, FamilyRequest& request, Refusal& refusal);

// An edit's plant: its L-system grown as typed.
struct GrowRequest {
    std::string lsystem;
};
bool readGrowRequest(const std::string& body, GrowRequest& request, Refusal& refusal);

// The export options of the CLI, as the page names them.
struct ExportRequest {
    std::string id;
    std::vector<std::string> formats;  // of glb, gltf, obj, png, gif
    unsigned lod = 1;
    bool compress = false;
    float height = 0;
    float scale = 1;
    bool keepNodes = false;
    bool sharedCaps = false;
    bool flatCaps = false;
    unsigned growFrames = 0;
    float fps = 24;
    unsigned size = 1024;  // of a picture, in pixels a side
    bool quantize = false, lodFiles = false, lodEveryTube = false, impostor = false;
    bool windColors = false, noTextures = false, noTangents = false;
    float windLoop = 0;      // seconds; 0: no wind loop
    float windStrength = 0;  // metres; 0: the command line's default
};
bool readExportRequest(const std::string& body, ExportRequest& request, Refusal& refusal);

// A view of a sibling the page asks for: its levels of detail ("lod") or
// its growth ("growth").
struct ViewRequest {
    std::string id;
    std::string kind;
};
bool readViewRequest(const std::string& body, ViewRequest& request, Refusal& refusal);

}  // namespace verdixcli
