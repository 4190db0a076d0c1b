// The process-wide generators and the services over them. They live as long
// as the plug-in module: created when it is loaded (or at first use) and
// destroyed when it leaves the process.
#include <cmath>
#include <memory>
#include <vector>

#include "random/CRandom.h"
#include "random/RandomGenerator.h"

namespace {

// Creating it seeds the C runtime's sequence with 1; nothing draws from it.
SystemRandomGenerator defaultGenerator(1);

std::unique_ptr<FixedLehmerGenerator> mutationSource;
std::unique_ptr<FixedLehmerGenerator> streamGenerator;

struct StreamTable {
    uint32_t baseSeed = 1;
    long current = -1;  // none
    std::vector<GeneratorStateHolder> saved;
};
StreamTable streams;

// Stream numbers are kept in 16 bits.
constexpr uint32_t kStreamLimit = 65535;

DeviatePosition::Polar polar;

constexpr uint32_t kLehmerModulus = 2147483647u;

// Once seeded: the sequence of the phase not drawing now, kept for when it
// draws again, and the offset of the streams' base seeds.
struct Seeding {
    bool seeded = false;
    uint32_t streamOffset = 0;
    DrawPhase phase = DrawPhase::Mutation;
    DeviatePosition waiting;
};
Seeding seeding;

// A Lehmer state in 1 .. modulus - 1: never the zero it would stick at.
uint32_t lehmerState(uint32_t seed) { return 1u + seed % (kLehmerModulus - 1u); }

// Seeded, the base of the streams is moved by the offset into
// 1 .. kStreamBases, so that base + n stays within 1 .. modulus - 1 for every
// stream number the table takes.
constexpr uint32_t kStreamBases = kLehmerModulus - 1u - kStreamLimit;
uint32_t streamBase(uint32_t baseSeed) {
    if (!seeding.seeded) return baseSeed;
    return 1u + static_cast<uint32_t>((static_cast<uint64_t>(baseSeed) + seeding.streamOffset) % kStreamBases);
}

FixedLehmerGenerator& streamSource() {
    if (!streamGenerator) streamGenerator = std::make_unique<FixedLehmerGenerator>(1);
    return *streamGenerator;
}

void forgetStreams() {
    streams.saved.clear();
    streams.saved.shrink_to_fit();
    streams.current = -1;
}

}  // namespace

double uniformRandom() {
    if (!mutationSource) mutationSource = std::make_unique<FixedLehmerGenerator>(1);
    return mutationSource->uniform();
}

double uniformRandom(uint32_t seed, bool reseed) {
    if (!reseed) return uniformRandom();
    if (!mutationSource) mutationSource = std::make_unique<FixedLehmerGenerator>(1);
    mutationSource->reseed(seed);
    return 0.0;
}

namespace {

// A candidate pair of the polar method, drawn from state; the method keeps
// it when it lies inside the unit circle, away from its centre.
struct Pair {
    double x1, x2, s;
};
Pair candidate(unsigned& state) {
    Pair p;
    const double u1 = cRandStep(state) / 32767.0;
    const double u2 = cRandStep(state) / 32767.0;
    p.x1 = 2.0 * u1 - 1.0;
    p.x2 = 2.0 * u2 - 1.0;
    p.s = p.x1 * p.x1 + p.x2 * p.x2;
    return p;
}
bool kept(const Pair& p) { return p.s < 1.0 && p.s != 0.0; }
double factorOf(double s) { return std::sqrt(-2.0 * std::log(s) / s); }

DeviatePosition position() { return {cRandState(), polar}; }

void moveTo(const DeviatePosition& at) {
    cSrand(at.cState);
    polar = at.polar;
}

// The polar method's next standard deviate.
double standardDeviate() {
    if (polar.flag == 1) {
        polar.flag = 0;
        return polar.x2 * polar.factor;
    }
    unsigned state = cRandState();
    Pair p;
    do p = candidate(state);
    while (!kept(p));
    cSrand(state);
    polar = {1, p.x1, p.x2, p.s, factorOf(p.s)};
    return p.x1 * polar.factor;
}

}  // namespace

float gaussianRandom(float mean, float deviation) { return static_cast<float>(mean + deviation * standardDeviate()); }

void GaussianDraws::refill() {
    before_ = position();
    int j = 0;
    if (polar.flag == 1) {
        z_[j] = standardDeviate();
        after_[j++] = position();
    }
    // The pairs first, the cheap part that must go one after another; then
    // their factors, which do not depend on one another.
    Pair pairs[kBlock / 2];
    unsigned states[kBlock / 2];  // after each pair
    const int wanted = (kBlock - j) / 2;
    unsigned state = cRandState();
    for (int k = 0; k < wanted;) {  // without a branch a candidate
        pairs[k] = candidate(state);
        states[k] = state;
        k += kept(pairs[k]);
    }
    for (int k = 0; k < wanted; ++k) {
        const Pair& p = pairs[k];
        const DeviatePosition::Polar memory{1, p.x1, p.x2, p.s, factorOf(p.s)};
        z_[j] = p.x1 * memory.factor;
        after_[j++] = {states[k], memory};
        z_[j] = p.x2 * memory.factor;
        after_[j] = {states[k], memory};
        after_[j++].polar.flag = 0;
    }
    moveTo(after_[j - 1]);
    count_ = j;
    taken_ = 0;
}

void GaussianDraws::settle() {
    if (taken_ < count_) moveTo(taken_ > 0 ? after_[taken_ - 1] : before_);
    count_ = taken_ = 0;
}

void resetRandomStreams(uint32_t baseSeed) {
    forgetStreams();
    streams.baseSeed = streamBase(baseSeed);
}

double streamRandom(uint32_t stream) {
    FixedLehmerGenerator& generator = streamSource();
    const uint32_t count = static_cast<uint32_t>(streams.saved.size());
    if (stream >= count) {
        if (stream >= kStreamLimit) {
            forgetStreams();
            return 0.0;
        }
        streams.saved.resize(stream + 1);
        if (streams.current >= 0) streams.saved[static_cast<size_t>(streams.current)] = generator.state();
        streams.current = stream;
        for (uint32_t i = count; i <= stream; ++i) {
            generator.reseed(streams.baseSeed + i);
            generator.uniform();
            streams.saved[i] = generator.state();
        }
    }
    if (streams.current != static_cast<long>(stream)) {
        streams.saved[static_cast<size_t>(streams.current)] = generator.state();
        generator.setState(streams.saved[stream]);
        streams.current = stream;
    }
    return generator.uniform();
}

void seedRandomServices(const RandomSeeds& seeds) {
    uniformRandom(lehmerState(seeds.mutation), true);
    // Reseeding the default generator restarts the C runtime's sequence.
    defaultGenerator.reseed(seeds.variation);
    polar = DeviatePosition::Polar();
    seeding.seeded = true;
    seeding.phase = DrawPhase::Mutation;
    seeding.waiting = {seeds.walk, DeviatePosition::Polar()};
    seeding.streamOffset = seeds.streams;
    forgetStreams();
    streams.baseSeed = streamBase(1);
    streamSource().reseed(streams.baseSeed);
}

bool randomServicesSeeded() { return seeding.seeded; }

void enterDrawPhase(DrawPhase phase) {
    if (!seeding.seeded || phase == seeding.phase) return;
    const DeviatePosition ending = position();
    moveTo(seeding.waiting);
    seeding.waiting = ending;
    seeding.phase = phase;
}
