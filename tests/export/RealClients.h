#pragma once
// What the clients people open the files in read of a glTF file, each run
// as its own program, as a user would run it: assimp (the import library
// behind many tools, through `assimp dump`), f3d (under Xvfb, through its
// verbose report), Blender 3.4 (its glTF importer, through
// tools/blender-summary.py) and three.js (its GLTFLoader under node, through
// tools/three-summary.mjs). Their values are turned back into the file's
// conventions (y up, V from the top of the image) so that they compare
// with the file's own as they stand. scripts/setup installs the clients
// from Debian; one that is not installed reads as unavailable.
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

// A mesh as a client holds it: assimp, f3d and three.js make one of each
// primitive, in the file's order; Blender one of each mesh, its primitives'
// vertices one after the other, the objects in the order of their names.
struct ClientMesh {
    std::string name;
    uint64_t vertices = 0;
    uint64_t triangles = 0;  // assimp and f3d
    // Every vertex's values (all but f3d).
    std::vector<double> normals;              // 3 a vertex
    std::vector<std::vector<double>> uvSets;  // 2 a vertex each, set after set
    std::vector<double> colours;              // 4 a vertex, the first colour set
    // Blender: its shape keys (the basis first) and the range each one's
    // value is held in.
    std::vector<std::string> shapeKeys;
    std::vector<std::pair<double, double>> sliders;
    // f3d: each attribute's least and greatest value in each component, by
    // the attribute's name in capitals.
    std::map<std::string, std::vector<std::pair<double, double>>> ranges;
};

struct ClientRead {
    bool available = false;  // the client is installed
    std::string why;         // when it is not, or what went wrong
    std::string messages;    // what it printed
    std::vector<ClientMesh> meshes;
    std::vector<std::string> nodes;  // assimp: the node names, in its tree's order
    // Blender: its actions, each with its frame range and, by data path,
    // the least and greatest value of each curve's keyframes.
    struct Action {
        std::string name;
        double firstFrame = 0, lastFrame = 0;
        std::map<std::string, std::pair<double, double>> curves;
    };
    std::vector<Action> actions;
};

ClientRead readWithAssimp(const std::string& path);
ClientRead readWithF3d(const std::string& path);
ClientRead readWithBlender(const std::string& path);
ClientRead readWithThree(const std::string& path);

// Plays the animation "wind" of a .glb with three.js's AnimationMixer under
// node (tools/three-wind.mjs) and gives its report at each of times: the
// morph targets three.js made of each mesh and where its mixer puts each
// mesh's lowest vertex and the one farthest from it.
struct ThreeWind {
    bool available = false;  // node and three are there
    std::string why;         // when not, or what went wrong
    std::string report;      // the tool's JSON
};
ThreeWind playWindWithThree(const std::string& path, const std::vector<double>& times);
