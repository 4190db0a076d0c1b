/*
 * Turns a loop length into whole cycle counts, key times and weights, and a vertex's sway values
 * into its offset in each target. The constructor fixes the counts that the time and weight
 * methods read; the offsets come from a separate class that keeps the last phases' cosines and
 * sines between calls. Both sides rely on one target order, the lean and then a sine and cosine
 * pair a term, so changing it in one place breaks the match.
 */
#include "export/WindLoop.h"

#include <algorithm>
#include <cmath>

namespace verdixcli {

namespace {
constexpr double kTau = 6.28318530717958647692;
// The documented shader's rates, in cycles a second.
constexpr double kRates[3] = {0.25, 0.5, 2.0};
}  // namespace

const char* const kWindTargetNames[kWindTargets] = {"lean",       "main_sin",    "main_cos",   "branch_sin",
                                                    "branch_cos", "flutter_sin", "flutter_cos"};

WindLoop::WindLoop(float seconds) : seconds_(seconds) {
    uint32_t fastest = 1;
    for (int term = 0; term < 3; ++term) {
        // A loop of 10 seconds gives 2.5, 5 and 20 turns, so 3, 5 and 20 cycles, 640 steps and 641
        // keys.
        cycles_[term] = static_cast<uint32_t>(std::max(1.0, std::floor(kRates[term] * seconds + 0.5)));
        fastest = std::max(fastest, cycles_[term]);
    }
    steps_ = kKeysPerCycle * fastest;
}

float WindLoop::time(uint32_t key) const {
    // The last key takes the stored length itself, so no rounding shifts the loop's end.
    if (key >= steps_) return seconds_;
    return static_cast<float>(static_cast<double>(key) * seconds_ / steps_);
}

float WindLoop::weight(int target, uint32_t key) const {
    // The other targets pair up: 1 and 2 read term 0, 3 and 4 term 1, 5 and 6 term 2, the odd one
    // as a sine.
    if (target == 0) return 1.0f;
    // The angle from whole steps, so that the last key is the first.
    const uint64_t turn = static_cast<uint64_t>(cycles_[(target - 1) / 2]) * key % steps_;
    const double angle = kTau * static_cast<double>(turn) / steps_;
    return static_cast<float>((1.0 + (target % 2 ? std::sin(angle) : std::cos(angle))) / 2.0);
}

void SwayTargets::offsets(const SwayInputs& in, float strength, float out[kWindTargets][3]) {
    const float phases[5] = {in.plantPhase, in.phases[0], in.phases[1], in.phases[2], in.phases[3]};
    // Written as a negated equality so that the initial NaN counts as changed and the first vertex
    // fills the cache.
    for (int k = 0; k < 5; ++k)
        if (!(phases[k] == phase_[k])) {
            phase_[k] = phases[k];
            cos_[k] = std::cos(kTau * phases[k]);
            sin_[k] = std::sin(kTau * phases[k]);
        }
    const double m2 = static_cast<double>(in.main) * in.main;
    constexpr double share[3] = {0.5, 0.35, 0.25};
    double branchSin = 0, branchCos = 0;
    for (int j = 0; j < 3; ++j) {
        branchSin += share[j] * in.bend[j] * cos_[1 + j];
        branchCos += share[j] * in.bend[j] * sin_[1 + j];
    }
    // The parts along the wind (+x), and the flutter's along the normal.
    const double lean = 0.7 * m2, along[4] = {0.3 * m2 * cos_[0], 0.3 * m2 * sin_[0], branchSin, branchCos};
    const double flutter = 0.1 * strength * in.bend[3];
    const double across[2] = {flutter * cos_[4], flutter * sin_[4]};
    // With strength 2, main 1, phase 0 and no other bend, main_sin is 1.2 and the lean 0.8; at
    // sine weight 0.5 they add up to 1.4, the constant lean of 0.7 times 2.
    double rest[3] = {strength * (lean - along[0] - along[1] - along[2] - along[3]), 0, 0};
    for (int t = 0; t < 4; ++t) {
        out[1 + t][0] = static_cast<float>(2 * strength * along[t]);
        out[1 + t][1] = out[1 + t][2] = 0.0f;
    }
    for (int t = 0; t < 2; ++t)
        for (int a = 0; a < 3; ++a) {
            out[5 + t][a] = static_cast<float>(2 * across[t] * in.normal[a]);
            rest[a] -= across[t] * in.normal[a];
        }
    for (int a = 0; a < 3; ++a) out[0][a] = static_cast<float>(rest[a]);
}

}  // namespace verdixcli
