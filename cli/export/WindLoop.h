#pragma once
// The wind loop: the sway of docs/export.md's vertex shader baked into a
// glTF file as morph targets and one animation of their weights, so that
// any viewer that plays glTF animations (Blender, three.js) sways the
// plant without a shader of its own.
//
// The shader's offset sway(p, n) - p is linear in a few values a vertex
// holds and a sum of sines of the time at three rates, one term a rate
// (main bend, branch bends, flutter), each with per-vertex phases. With
// sin(w t + f) = sin(w t) cos(f) + cos(w t) sin(f), each term is a part S
// at sin(w t) and a part C at cos(w t), and the main bend has a constant
// lean L besides:
//
//   L    wind 0.7 m^2
//   S1   wind 0.3 m^2 cos(tau p)          C1   wind 0.3 m^2 sin(tau p)
//   S2   wind sum_j s_j b_j cos(tau q_j)  C2   wind sum_j s_j b_j sin(tau q_j)
//   S3   n 0.1 |wind| w cos(tau r)        C3   n 0.1 |wind| w sin(tau r)
//
// m: the main bend weight, p: the plant's phase (TEXCOORD_1); b_j, q_j: the
// branch bends and phases of orders 1, 2, 3 with shares s = 0.5, 0.35, 0.25
// (_BEND, _PHASE); w, r: the flutter weight and the leaf's phase; n: the
// normal. The wind blows along +x of the file, its length the lean of the
// plant's top.
//
// The weights stay within 0 and 1 (Blender 3.4 holds a shape key's value
// within a range its importer widens to the first keyframe's value only,
// from 0 to 1): sin(w t) = 2 (1 + sin(w t)) / 2 - 1, so each S or C is a
// target 2 S ("main_sin", "branch_sin", "flutter_sin") or 2 C ("main_cos",
// ...) at the weight (1 + sin(w t)) / 2 or (1 + cos(w t)) / 2, and the
// target "lean" at weight 1 is L - (S1 + C1 + S2 + C2 + S3 + C3): the offset
// where every sine and cosine is at -1. Every weight 0 is the plant at
// rest.
//
// The rates are the shader's (0.25, 0.5 and 2 a second), each rounded to
// the nearest whole number of cycles a loop (halves up, at least one), so
// that the loop closes: f = k / seconds.
#include <cmath>
#include <cstdint>

namespace verdixcli {

constexpr int kWindTargets = 7;
extern const char* const kWindTargetNames[kWindTargets];

// The loop's rates and keyframes.
class WindLoop {
public:
    static constexpr float kShortest = 0.5f, kLongest = 3600.0f;  // seconds
    // Keyframes a cycle of the fastest rate: linear interpolation between
    // them stays within 1 - cos(pi / 32), 0.48%, of each sine's amplitude.
    static constexpr uint32_t kKeysPerCycle = 32;

    explicit WindLoop(float seconds);
    float seconds() const { return seconds_; }
    // Whole cycles a loop of the main bend, the branch bends and the flutter.
    uint32_t cycles(int term) const { return cycles_[term]; }
    // The rate of a term, in cycles a second.
    double rate(int term) const { return cycles_[term] / static_cast<double>(seconds_); }
    // Keyframes from 0 to seconds, the last one's weights the first one's.
    uint32_t keys() const { return steps_ + 1; }
    float time(uint32_t key) const;
    // Target t's weight at key (before any scale of quantized targets):
    // 1 for the lean, (1 + sin) / 2 or (1 + cos) / 2 of its term's rate for
    // the others.
    float weight(int target, uint32_t key) const;

private:
    float seconds_;
    uint32_t cycles_[3];
    uint32_t steps_;
};

// The values of a vertex that its sway reads, as the file holds them.
struct SwayInputs {
    float main = 0, plantPhase = 0;  // TEXCOORD_1
    float bend[4] = {0, 0, 0, 0};    // _BEND
    float phases[4] = {0, 0, 0, 0};  // _PHASE
    float normal[3] = {0, 0, 0};     // NORMAL
};

// The offsets of vertices in each target (the table above), strength the
// wind's length in metres. The sines and cosines of a phase are kept from
// one vertex to the next while it stays the same (a mesh's vertices share
// their branches' and leaf's phases).
class SwayTargets {
public:
    void offsets(const SwayInputs& in, float strength, float out[kWindTargets][3]);

private:
    // The plant's, the three branches' and the leaf's phase, with their
    // cosines and sines; NaN: none yet.
    float phase_[5] = {NAN, NAN, NAN, NAN, NAN};
    double cos_[5] = {}, sin_[5] = {};
};

}  // namespace verdixcli
