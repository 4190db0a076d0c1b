#pragma once
// The object of one run: its settings, the built-in species, the run
// sequence, and the 3D turtle that walks the rewritten string and turns it
// into tubes and leaves.
#include <atomic>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "LOperation/LMeshData.h"
#include "LOperation/LString.h"
#include "LOperation/LVector.h"
#include "maya/MeshQueue.h"

// Everything the turtle carries from symbol to symbol; "[" saves a copy
// and "]" restores it.
struct LTurtleState {
    LVector position;
    LVector heading{0.0f, 1.0f, 0.0f};
    LVector left{1.0f, 0.0f, 0.0f};
    LVector up{0.0f, 0.0f, 1.0f};
    float stepLength = 1.0f;
    float angle = 0.0f;
    float thickness = 0.0f;
    float width = 0.0f;
    float startWidth = 0.0f;
    bool widthSet = false;
    float halfStepLength = 0.5f;
    int16_t colour = 0;
};

class LTurtle {
public:
    // Forest placement gives up on a tree after this many rejected
    // candidates in a row.
    static constexpr int kPlacementAttempts = 10000;
    // A forest has at most this many trees: every tree is a whole walk.
    static constexpr int32_t kForestLimit = 10000;
    // An instanced forest walks only its variants, and places at most this
    // many trees (a candidate is tested against the trees near it, so
    // placement costs the count, not its square).
    static constexpr int32_t kInstancedForestLimit = 10000000;
    // The variants a forest is walked as (0: every tree walked). Set by the
    // host through verdixForestInstances; a forest of DN trees then walks
    // its first min(DN, instanceVariants) trees where they stand and places
    // the rest, drawing what the forest of DN would draw.
    static int32_t instanceVariants;
    // The places of the last forest placed (x, z, each tree in order);
    // empty after a single plant.
    static std::vector<std::pair<double, double>> lastForest;
    // The meshes the host made in each walk of the last forest, walk after
    // walk (as many as it walked); empty after a single plant. The host
    // reads where each tree's meshes start in its scene from them.
    static std::vector<uint64_t> lastForestWalks;

    explicit LTurtle(LString* l);

    void setAngle(double v) { Angle = v; }
    void setLRatio(double v) { LRatio = v; }
    void setLD(double v) { LD = v; }
    void setDA(double v) { DA = v; }
    void setDAD(double v) { DAD = v; }
    void setTH(double v) { TH = v; }
    void setLL(double v) { LL = v; }
    void setDW(double v) { DW = v; }
    void setDL(double v) { DL = v; }
    void setDPositionX(double v) { DPosition[0] = v; }
    void setDPositionY(double v) { DPosition[1] = v; }
    void setDPositionZ(double v) { DPosition[2] = v; }
    void setDM(int32_t v) { DM = v; }
    void setDR(int32_t v) { DR = v; }
    void setDN(int32_t v) { DN = v; }

    // Reads the named L-system file into the record; a load either way.
    void loadFile(const char* name);
    // Prints and parses built-in species n modulo their number.
    void selectPreset(uint32_t n);
    void loadPresets();
    // Loads species 0 when nothing was loaded, mutates DM times, rewrites
    // and grows the trees. False when rewriting gave no string.
    bool run();
    // The mutations run() has made of those it was asked for, while it
    // mutates (both 0 otherwise); read from any thread.
    static std::atomic<int32_t> mutationsDone, mutationsAsked;

    // Walks FinalString once from the start position. A string of at least
    // walkAsideFrom symbols is walked on a thread of its own while this
    // thread makes the meshes, in the same order and with the same draws.
    void interpret(double x, double y, double z);
    static uint32_t walkAsideFrom;
    // Fills forestPositions with DN well-spaced positions (fewer, with a
    // warning, when the area is full or DN is above the forest's limit):
    // each candidate is kept when no tree placed before it is nearer than
    // the spacing, and printed.
    void placeForest();
    // The trees the next forest holds at most: kForestLimit, or
    // kInstancedForestLimit when it is instanced.
    static int32_t forestLimit() { return instanceVariants > 0 ? kInstancedForestLimit : kForestLimit; }
    void drawSegment(LVector from, LVector to, LVector up, float endRadius, float startRadius, int16_t colour);
    void drawPolygon(const std::vector<LVector>& vertices, int16_t colour);
    // Overwrites rotation with the rotation by angle about axis.
    void setRotation(float angle, LVector axis);

    LString* lsystem;
    std::vector<std::string> presets;
    int32_t streamSeed = 10;
    LVector rotation[3];
    LVector vertical{0.0f, 1.0f, 0.0f};
    double Angle = -1.0;
    double LRatio = 0.5;
    double LD = 2.0;
    double DA = 0.5;
    double DAD = 2.0;
    double DPosition[3] = {0.0, 0.0, 0.0};
    double TH = 1.0;
    double LL = 1.0;
    int32_t DM = -1;
    int32_t DR = -1;
    int32_t DN = 1;
    double DW = 100.0;
    double DL = 100.0;
    bool sourceLoaded = false;
    std::vector<std::pair<double, double>> forestPositions;

private:
    void walk(double x, double y, double z);
    void turn(LVector axis, float a, LVector& first, LVector& second);
    void writeVertex(const LVector& p, bool halfStep);

    // Reused between segments so that a tube costs no allocation.
    LMeshData tube_;
    LMeshData fan_;
    MeshQueue meshes_;
};
