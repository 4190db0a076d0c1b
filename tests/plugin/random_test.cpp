// The generators, their states, and the random services.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "random/CRandom.h"
#include "random/RandomGenerator.h"

namespace {

TEST(MulMod, MatchesA64BitProduct) {
    const uint32_t m = 2147483647u;
    const uint32_t values[] = {0u, 1u, 2u, 12345u, 314159271u, 2147483646u, 2147483647u, 2461642918u, 4294967295u};
    for (uint32_t a : values)
        for (uint32_t b : values) {
            const uint64_t expected = (static_cast<uint64_t>(a % m) * (b % m)) % m;
            EXPECT_EQ(mulMod(a, b, m), expected) << a << " * " << b;
        }
}

TEST(FixedLehmer, SequenceAndCopy) {
    FixedLehmerGenerator g(1);
    const uint32_t raw[] = {314159271u, 1241601025u, 36374661u, 39596326u, 482120500u};
    for (uint32_t r : raw) EXPECT_EQ(g.next(), r);
    EXPECT_EQ(g.max(), 2147483646u);
    std::unique_ptr<RandomGenerator> copy(g.copy());
    ASSERT_TRUE(copy);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(copy->next(), g.next());
    std::unique_ptr<RandomGenerator> fresh(g.fresh());
    EXPECT_EQ(fresh->next(), 314159271u);  // fresh starts from the seed
}

TEST(FixedLehmer, ZeroStateStaysZero) {
    FixedLehmerGenerator zero(0);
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
    const uint32_t a = m.next(), b = m.next();
    EXPECT_TRUE(m.setState(saved));
    EXPECT_EQ(m.next(), a);
    EXPECT_EQ(m.next(), b);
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
    SystemRandomGenerator reseeding(1);  // creating one reseeds the sequence
    EXPECT_EQ(cRand(), 16838);
}

TEST(Services, UniformRandomStartsAtItsSeed) {
    const double expected[] = {0.14629181, 0.57816553, 0.01693827, 0.01843848, 0.22450485};
    for (double e : expected) EXPECT_NEAR(uniformRandom(), e, 5e-9);
}

TEST(Services, StreamsResumeInAnyOrder) {
    resetRandomStreams(1);
    const double s1 = streamRandom(1);
    const double s0 = streamRandom(0);
    EXPECT_NEAR(s0, 0.57816553, 5e-9);
    EXPECT_NEAR(s1, 0.15633106, 5e-9);
    const double s0b = streamRandom(0), s1b = streamRandom(1);
    resetRandomStreams(1);
    EXPECT_EQ(streamRandom(0), s0);
    EXPECT_EQ(streamRandom(0), s0b);
    EXPECT_EQ(streamRandom(1), s1);
    EXPECT_EQ(streamRandom(1), s1b);
    resetRandomStreams(0);
    EXPECT_EQ(streamRandom(0), 0.0);
    EXPECT_EQ(streamRandom(0), 0.0);
    resetRandomStreams(1);
    EXPECT_EQ(streamRandom(4000000000u), 0.0);  // beyond the table's range
    EXPECT_NEAR(streamRandom(0), 0.57816553, 5e-9);
}

TEST(Services, GaussianWithoutDeviationIsTheMean) {
    cSrand(1);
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
    EXPECT_NEAR(mean, 10.0, 0.1);
    EXPECT_NEAR(std::sqrt(squares / n - mean * mean), 2.0, 0.1);
}

}  // namespace
