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

struct PolarMemory {
    int flag = 0;
    double x1 = 0.0, x2 = 0.0, s = 0.0;
    double factor = 0.0;  // sqrt(-2 ln s / s), the same for both of the pair
};
PolarMemory polar;

constexpr uint32_t kLehmerModulus = 2147483647u;

// Once seeded: the sequence of the phase not drawing now, kept for when it
// draws again, and the offset of the streams' base seeds.
struct Seeding {
    struct Sequence {
        unsigned cState = 1;
        PolarMemory polar;
    };
    bool seeded = false;
    uint32_t streamOffset = 0;
    DrawPhase phase = DrawPhase::Mutation;
    Sequence waiting;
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

// The polar method's next standard deviate.
double standardDeviate() {
    double z;
    if (polar.flag == 0) {
        do {
            const double u1 = cRand() / 32767.0;
            const double u2 = cRand() / 32767.0;
            polar.x1 = 2.0 * u1 - 1.0;
            polar.x2 = 2.0 * u2 - 1.0;
            polar.s = polar.x1 * polar.x1 + polar.x2 * polar.x2;
        } while (polar.s >= 1.0 || polar.s == 0.0);
        polar.factor = std::sqrt(-2.0 * std::log(polar.s) / polar.s);
        z = polar.x1 * polar.factor;
    } else {
        z = polar.x2 * polar.factor;
    }
    polar.flag = 1 - polar.flag;
    return z;
}

GaussianDraws::Position position() { return {cRandState(), polar.flag, polar.x1, polar.x2, polar.s, polar.factor}; }

void moveTo(const GaussianDraws::Position& at) {
    cSrand(at.cState);
    polar.flag = at.flag;
    polar.x1 = at.x1;
    polar.x2 = at.x2;
    polar.s = at.s;
    polar.factor = at.factor;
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
    // The pairs inside the unit circle first, the cheap part that must go
    // one after another; then their factors, which do not depend on one
    // another.
    struct Pair {
        double x1, x2, s;
        unsigned cState;  // after the pair
    };
    Pair pairs[kBlock / 2];
    const int wanted = (kBlock - j) / 2;
    unsigned state = cRandState();
    for (int found = 0; found < wanted;) {
        const double u1 = cRandStep(state) / 32767.0;
        const double u2 = cRandStep(state) / 32767.0;
        Pair& pair = pairs[found];
        pair.x1 = 2.0 * u1 - 1.0;
        pair.x2 = 2.0 * u2 - 1.0;
        pair.s = pair.x1 * pair.x1 + pair.x2 * pair.x2;
        pair.cState = state;
        found += pair.s < 1.0 && pair.s != 0.0;
    }
    for (int k = 0; k < wanted; ++k) {
        const Pair& pair = pairs[k];
        const double factor = std::sqrt(-2.0 * std::log(pair.s) / pair.s);
        z_[j] = pair.x1 * factor;
        after_[j++] = {pair.cState, 1, pair.x1, pair.x2, pair.s, factor};
        z_[j] = pair.x2 * factor;
        after_[j++] = {pair.cState, 0, pair.x1, pair.x2, pair.s, factor};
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
    polar = PolarMemory();
    seeding.seeded = true;
    seeding.phase = DrawPhase::Mutation;
    seeding.waiting.cState = seeds.walk;
    seeding.waiting.polar = PolarMemory();
    seeding.streamOffset = seeds.streams;
    forgetStreams();
    streams.baseSeed = streamBase(1);
    streamSource().reseed(streams.baseSeed);
}

bool randomServicesSeeded() { return seeding.seeded; }

void enterDrawPhase(DrawPhase phase) {
    if (!seeding.seeded || phase == seeding.phase) return;
    const Seeding::Sequence ending{cRandState(), polar};
    cSrand(seeding.waiting.cState);
    polar = seeding.waiting.polar;
    seeding.waiting = ending;
    seeding.phase = phase;
}
