// The run: loading a source, the run sequence, and forest placement.
#include "LOperation/lturtle.h"

#include <maya/MTypes.h>

#include <cmath>
#include <cstdio>

#include "LOperation/LLineage.h"
#include "LOperation/LStringForesight.h"
#include "maya/VertexStream.h"
#include "random/RandomGenerator.h"
#include "util/Convert.h"
#include "util/Report.h"

LTurtle::LTurtle(LString* l) : lsystem(l) {
    sourceLoaded = false;
    loadPresets();
}

void LTurtle::loadFile(const char* name) {
    lsystem->readFile(name);
    sourceLoaded = true;
}

void LTurtle::selectPreset(uint32_t n) {
    const uint32_t k = n % static_cast<uint32_t>(presets.size());
    std::printf("%s\n", presets[k].c_str());
    lsystem->parse(presets[k]);
    sourceLoaded = true;
}

std::atomic<int32_t> LTurtle::mutationsDone{0};
std::atomic<int32_t> LTurtle::mutationsAsked{0};

bool LTurtle::run() {
    std::printf("Before initial string\n");
    if (!sourceLoaded) selectPreset(0);
    LRunLineage& lineage = lastRunLineage();
    lineage.begin(*lsystem, DM);
    // A host may decline mutations that would take too long for it.
    if (MutationGate check = mutationGate(); check && DM > 0 && !check(DM, lsystem->loaded)) return false;
    // Seeded, mutation and the walk draw from sequences of their own, so
    // that the L-system kept after mutation grows the same plant again.
    enterDrawPhase(DrawPhase::Mutation);
    mutationsAsked.store(DM > 0 ? DM : 0, std::memory_order_relaxed);
    for (int32_t i = 0; i < DM; ++i) {
        if (i % 2 == 0)
            lsystem->mutate_Parameter();
        else
            lsystem->mutate_Algorithm();
        mutationsDone.store(i + 1, std::memory_order_relaxed);
    }
    mutationsAsked.store(0, std::memory_order_relaxed);
    mutationsDone.store(0, std::memory_order_relaxed);
    enterDrawPhase(DrawPhase::Walk);
    lineage.end(*lsystem);
    std::printf("Before parse the Lstring\n");
    // A host that asked for foresight sees the run's size before rewriting
    // and may end the run here. A record without an axiom goes on to fail
    // as it always has.
    if (ForesightGate gate = foresightGate(); gate && lsystem->loaded) {
        switch (gate(foresee(*lsystem, DN))) {
            case ForesightVerdict::Grow:
                break;
            case ForesightVerdict::Stop:
                std::printf("Fail to create the lstring\n");
                return false;
            case ForesightVerdict::Estimate:
                return false;
        }
    }
    lsystem->iterate();
    if (!lsystem->hasFinalString()) {
        std::printf("Fail to create the lstring\n");
        return false;
    }
    vertexStream << "g default\n";
    if (DN == 1) {
        interpret(DPosition[0], DPosition[1], DPosition[2]);
    } else {
        placeForest();
        for (const auto& position : forestPositions) interpret(position.first, 0.0, position.second);
    }
    return true;
}

void LTurtle::placeForest() {
    const int32_t s = truncateToInt32(std::sqrt(static_cast<double>(DN)));
    const double spacingX = DL / s / 2.5;
    const double spacingZ = DW / s / 2.5;
    const double minimum = spacingX * spacingX + spacingZ * spacingZ;
    forestPositions.clear();
    const int32_t trees = DN < kForestLimit ? DN : kForestLimit;
    for (int32_t i = 0; i < trees; ++i) {
        bool placed = false;
        for (int attempt = 0; attempt < kPlacementAttempts && !placed; ++attempt) {
            const double x = drand48() * DL - DL * 0.5;
            const double z = drand48() * DW - DW * 0.5;
            bool tooClose = false;
            for (const auto& p : forestPositions) {
                const double dx = p.first - x, dz = p.second - z;
                if (dx * dx + dz * dz < minimum) {
                    tooClose = true;
                    break;
                }
            }
            if (tooClose) continue;
            std::printf("%dth %f %f\n", i, x, z);
            forestPositions.emplace_back(x, z);
            placed = true;
        }
        if (!placed) {
            VERDIX_WARNING("Only " + std::to_string(i) + " of " + std::to_string(DN) + " trees could be placed");
            return;
        }
    }
    if (trees < DN)
        VERDIX_WARNING("Only " + std::to_string(trees) + " of " + std::to_string(DN) + " trees could be placed");
}
