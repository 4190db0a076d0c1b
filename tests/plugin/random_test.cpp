// The generators, their states, and the random services.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <sstream>
#include <vector>

#include "random/CRandom.h"
#include "random/RandomGenerator.h"

namespace {

TEST(MulMod, MatchesA64BitProduct) {
    const uint32_t m = 2147483647u;
    // Besides small values these are the modulus less one, the modulus itself and numbers above
    // it, because callers may pass arguments that are not reduced. For example 4294967295 is twice
    // the modulus plus 1 and must act as 1.
    const uint32_t values[] = {0u, 1u, 2u, 12345u, 314159271u, 2147483646u, 2147483647u, 2461642918u, 4294967295u};
    for (uint32_t a : values)
        for (uint32_t b : values) {
            // Both factors are reduced first, so the product stays below 2^62 and cannot overflow
            // the 64-bit reference.
            const uint64_t expected = (static_cast<uint64_t>(a % m) * (b % m)) % m;
            EXPECT_EQ(mulMod(a, b, m), expected) << a << " * " << b;
        }
}

TEST(FixedLehmer, SequenceAndCopy) {
    FixedLehmerGenerator g(1);
    // A multiplicative generator started at 1 gives its own multiplier first, as 1 times the
    // multiplier is below the modulus.
    const uint32_t raw[] = {314159271u, 1241601025u, 36374661u, 39596326u, 482120500u};
    for (uint32_t r : raw) EXPECT_EQ(g.next(), r);
    EXPECT_EQ(g.max(), 2147483646u);
    // Taken after five draws, the copy goes on from the current state rather than the seed. The
    // caller owns what copy() and fresh() return.
    std::unique_ptr<RandomGenerator> copy(g.copy());
    ASSERT_TRUE(copy);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(copy->next(), g.next());
    std::unique_ptr<RandomGenerator> fresh(g.fresh());
    EXPECT_EQ(fresh->next(), 314159271u);  // fresh starts from the seed
}

TEST(FixedLehmer, ZeroStateStaysZero) {
    FixedLehmerGenerator zero(0);
    // The modulus is 0 when reduced, so this seed is caught in the same way: 0 times the
    // multiplier is 0 for ever.
    FixedLehmerGenerator multiple(2147483647u);
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(zero.uniform(), 0.0);
        EXPECT_EQ(multiple.uniform(), 0.0);
    }
}

TEST(Generators, StatesRestore) {
    MultiplicativeGenerator m(69069u, 7u);
    m.next();
    GeneratorStateHolder saved = m.state();
    // The two initialisers run from left to right, so `a` is the draw right after the saved state
    // and `b` the one after it.
    const uint32_t a = m.next(), b = m.next();
    EXPECT_TRUE(m.setState(saved));
    EXPECT_EQ(m.next(), a);
    EXPECT_EQ(m.next(), b);
    // An empty holder has no state to restore and is refused.
    EXPECT_FALSE(m.setState(GeneratorStateHolder()));

    SystemRandomGenerator s(5);
    s.next();
    s.next();
    GeneratorStateHolder sys = s.state();
    const uint32_t c = s.next();
    EXPECT_TRUE(s.setState(sys));
    EXPECT_EQ(s.next(), c);
    EXPECT_FALSE(s.setState(saved));  // a state of another class

    std::ostringstream text;
    saved.write(text);
    // The text is the seed and then the state at the time of saving, 69069 * 7 = 483483, although
    // the generator has moved on since.
    EXPECT_EQ(text.str(), "(7," + std::to_string(69069u * 7u) + ")");
    GeneratorStateHolder copy;
    copy = saved;
    EXPECT_EQ(copy.get()->toText(), "7");
}

TEST(CRandom, PortableSequence) {
    cSrand(1);
    EXPECT_EQ(cRand(), 16838);
    EXPECT_EQ(cRand(), 5758);
    EXPECT_EQ(cRand(), 10113);
    // The C sequence is shared by the whole process, so merely constructing this generator
    // disturbs anyone else drawing from it.
    SystemRandomGenerator reseeding(1);  // creating one reseeds the sequence
    EXPECT_EQ(cRand(), 16838);
}

TEST(Services, UniformRandomStartsAtItsSeed) {
    // The first value is 314159271 / 2147483647, the first raw number of the Lehmer sequence from
    // seed 1. No seed is given here, so the test needs a source that nothing in the process has
    // drawn from or reseeded.
    const double expected[] = {0.14629181, 0.57816553, 0.01693827, 0.01843848, 0.22450485};
    for (double e : expected) EXPECT_NEAR(uniformRandom(), e, 5e-9);
}

TEST(Services, StreamsResumeInAnyOrder) {
    resetRandomStreams(1);
    // Stream n starts at base + n and gives its second number first. From base 1, stream 0 gives
    // 0.57816553, and stream 1, starting at 2, gives twice that less 1, 0.15633106.
    const double s1 = streamRandom(1);
    const double s0 = streamRandom(0);
    EXPECT_NEAR(s0, 0.57816553, 5e-9);
    EXPECT_NEAR(s1, 0.15633106, 5e-9);
    const double s0b = streamRandom(0), s1b = streamRandom(1);
    // After the reset the streams are read one after the other instead of interleaved; equal
    // values show that neither advances the other.
    resetRandomStreams(1);
    EXPECT_EQ(streamRandom(0), s0);
    EXPECT_EQ(streamRandom(0), s0b);
    EXPECT_EQ(streamRandom(1), s1);
    EXPECT_EQ(streamRandom(1), s1b);
    // Base 0 puts stream 0 in the zero state, which it cannot leave.
    resetRandomStreams(0);
    EXPECT_EQ(streamRandom(0), 0.0);
    EXPECT_EQ(streamRandom(0), 0.0);
    resetRandomStreams(1);
    EXPECT_EQ(streamRandom(4000000000u), 0.0);  // beyond the table's range
    EXPECT_NEAR(streamRandom(0), 0.57816553, 5e-9);
}

TEST(Services, GaussianWithoutDeviationIsTheMean) {
    cSrand(1);
    // Four draws need at least one new pair even if the second half of an earlier one is waiting,
    // so the sequence must move although the deviation is 0.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(gaussianRandom(3.5f, 0.0f), 3.5f);
    // The pairs drew from the sequence: it is no longer at its start.
    EXPECT_NE(cRand(), 16838);
}

TEST(Services, GaussianHasTheAskedSpread) {
    cSrand(7);
    double sum = 0, squares = 0;
    const int n = 20000;
    for (int i = 0; i < n; ++i) {
        const double v = gaussianRandom(10.0f, 2.0f);
        sum += v;
        squares += v * v;
    }
    const double mean = sum / n;
    // The mean of 20000 draws with deviation 2 has a standard error of about 0.014, so a tolerance
    // of 0.1 leaves ample room while still catching a wrong mean or spread.
    EXPECT_NEAR(mean, 10.0, 0.1);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 2.0, 0.1);
}

// Drawn a block ahead, the deviates are gaussianRandom's, and the draws that
// follow (gaussianRandom's again) go on as if there had been no block: for
// any number taken, from a sequence at the start of a pair or half-way.
TEST(Services, DrawsAheadAreGaussianRandomsOwn) {
    for (const bool halfWay : {false, true})
        for (const int taken : {0, 1, 2, 63, 64, 65, 128, 1001}) {
            auto start = [&] {
                // To the start of a pair: the draw that takes nothing from
                // the sequence is the second of one.
                for (unsigned before = 0; before != cRandState();) {
                    before = cRandState();
                    gaussianRandom(0.0f, 1.0f);
                }
                // Seeding the sequence does not discard a waiting second half, which is why the
                // loop above has to use it up first.
                cSrand(11);
                if (halfWay) gaussianRandom(0.0f, 1.0f);
            };
            std::vector<float> expected, got;
            start();
            // The deviation changes with each draw, so a block has to scale a number when it is
            // taken, not when it is drawn ahead.
            for (int i = 0; i < taken + 5; ++i) expected.push_back(gaussianRandom(0.5f, 0.25f + 0.001f * i));
            const unsigned expectedState = cRandState();
            start();
            {
                // The inner scope ends the block before gaussianRandom is called again, so
                // whatever it drew too many has been given back by then.
                GaussianDraws draws;
                for (int i = 0; i < taken; ++i) got.push_back(draws.next(0.5f, 0.25f + 0.001f * i));
            }
            for (int i = taken; i < taken + 5; ++i) got.push_back(gaussianRandom(0.5f, 0.25f + 0.001f * i));
            ASSERT_EQ(got.size(), expected.size());
            for (size_t i = 0; i < got.size(); ++i)
                EXPECT_EQ(std::memcmp(&got[i], &expected[i], sizeof(float)), 0)
                    << "half-way " << halfWay << ", " << taken << " taken, draw " << i;
            EXPECT_EQ(cRandState(), expectedState) << "half-way " << halfWay << ", " << taken << " taken";
        }
}

// --- seeded services (after the tests of the fixed seeds: seeding lasts) ---

struct Draws {
    std::vector<double> uniform;
    std::vector<float> gaussian;
    std::vector<double> stream;
    bool operator==(const Draws& o) const {
        return uniform == o.uniform && gaussian == o.gaussian && stream == o.stream;
    }
};

Draws drawAfterSeeding(const RandomSeeds& seeds) {
    seedRandomServices(seeds);
    Draws d;
    for (int i = 0; i < 6; ++i) d.uniform.push_back(uniformRandom());
    // An odd number of draws leaves a pair half used, so a second call also shows that seeding
    // drops the waiting half.
    for (int i = 0; i < 5; ++i) d.gaussian.push_back(gaussianRandom(0.0f, 1.0f));
    resetRandomStreams(10);
    for (uint32_t n = 0; n < 4; ++n) d.stream.push_back(streamRandom(n));
    return d;
}

TEST(SeededServices, SameSeedsSameDrawsWhateverCameBefore) {
    RandomSeeds seeds;
    seeds.mutation = 12345;
    seeds.variation = 678;
    seeds.walk = 9;
    seeds.streams = 1000;
    const Draws first = drawAfterSeeding(seeds);
    for (int i = 0; i < 17; ++i) {
        uniformRandom();
        gaussianRandom(0.0f, 1.0f);  // an odd count leaves the polar method half-way
        streamRandom(3);
    }
    EXPECT_TRUE(drawAfterSeeding(seeds) == first);
    EXPECT_TRUE(randomServicesSeeded());

    // Each seed moves its own sequence.
    RandomSeeds other = seeds;
    other.mutation += 1;
    EXPECT_NE(drawAfterSeeding(other).uniform, first.uniform);
    other = seeds;
    other.variation += 1;
    EXPECT_NE(drawAfterSeeding(other).gaussian, first.gaussian);
    other = seeds;
    other.streams += 1;
    EXPECT_NE(drawAfterSeeding(other).stream, first.stream);
}

TEST(SeededServices, NoSeedMakesAGeneratorStickAtZero) {
    // Unmapped, each of these would give a Lehmer state of 0 or of the
    // modulus: a source that returns 0.0 for ever.
    struct Case {
        int line;
        uint32_t mutation;
        uint32_t streams;
    };
    // 4294967294 is twice the modulus and so also reduces to 0. In the last row the trap is at the
    // far end: offset + 10 + 65534 is the modulus, reached only by stream 65534 at base 10.
    const Case cases[] = {
        {__LINE__, 0u, 0u},
        {__LINE__, 2147483647u, 2147483647u - 10u},  // base 10 + offset = the modulus
        {__LINE__, 4294967294u, 4294967295u - 9u},   // wraps to 0 at base 10
        {__LINE__, 4294967295u, 2147483637u - 65534u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        RandomSeeds seeds;
        seeds.mutation = c.mutation;
        seeds.streams = c.streams;
        seedRandomServices(seeds);
        for (int i = 0; i < 3; ++i) EXPECT_GT(uniformRandom(), 0.0);
        for (uint32_t base : {0u, 10u, 4294967295u}) {
            resetRandomStreams(base);
            for (uint32_t n : {0u, 1u, 9u, 10u, 65534u}) EXPECT_GT(streamRandom(n), 0.0) << base << " " << n;
        }
    }
}

TEST(SeededServices, TheWalkDoesNotDependOnWhatMutationDrew) {
    RandomSeeds seeds;
    seeds.variation = 77;
    seeds.walk = 88;
    std::vector<float> reference;
    // Odd counts leave half a pair waiting in the mutation phase; it must not turn up as the first
    // draw of the walk.
    for (int mutationDraws : {0, 1, 2, 7}) {
        SCOPED_TRACE(mutationDraws);
        seedRandomServices(seeds);
        enterDrawPhase(DrawPhase::Mutation);
        for (int i = 0; i < mutationDraws; ++i) gaussianRandom(0.0f, 1.0f);
        enterDrawPhase(DrawPhase::Walk);
        std::vector<float> walk;
        for (int i = 0; i < 5; ++i) walk.push_back(gaussianRandom(0.0f, 1.0f));
        if (reference.empty())
            reference = walk;
        else
            EXPECT_EQ(walk, reference);
    }
    // Each phase resumes where it stopped, half-drawn pairs included.
    seedRandomServices(seeds);
    // No phase is entered first: seeding puts the services in the mutation phase. The replay below
    // relies on this too, as it seeds while the walk phase is active.
    const float m1 = gaussianRandom(0.0f, 1.0f);
    enterDrawPhase(DrawPhase::Walk);
    const float w1 = gaussianRandom(0.0f, 1.0f);
    enterDrawPhase(DrawPhase::Mutation);
    // The second half of the pair that m1 began, kept while the walk drew w1 from a pair of its
    // own.
    const float m2 = gaussianRandom(0.0f, 1.0f);
    enterDrawPhase(DrawPhase::Walk);
    const float w2 = gaussianRandom(0.0f, 1.0f);
    seedRandomServices(seeds);
    EXPECT_EQ(gaussianRandom(0.0f, 1.0f), m1);
    EXPECT_EQ(gaussianRandom(0.0f, 1.0f), m2);
    enterDrawPhase(DrawPhase::Walk);
    EXPECT_EQ(gaussianRandom(0.0f, 1.0f), w1);
    EXPECT_EQ(gaussianRandom(0.0f, 1.0f), w2);
}

}  // namespace
