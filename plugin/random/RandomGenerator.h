#pragma once
// Random number generators behind one interface, objects that save and
// restore a generator's state, and the services the rest of the system
// draws from.
#include <cstdint>
#include <iosfwd>
#include <memory>
#include <string>

class GeneratorState {
public:
    virtual ~GeneratorState() = default;
    virtual GeneratorState* clone() const = 0;
    // The seed alone, in decimal.
    virtual std::string toText() const = 0;
    // Reads a decimal seed; the second value follows from it.
    virtual bool readText(std::istream& in) = 0;
    // "(seed,second)".
    virtual void write(std::ostream& out) const = 0;
    // Reads what write produces; the separators are taken whatever they are.
    virtual void read(std::istream& in) = 0;
};

// A state made of a seed and one more number.
class PairGeneratorState : public GeneratorState {
public:
    PairGeneratorState(uint32_t seedValue, uint32_t secondValue) : seed(seedValue), second(secondValue) {}
    std::string toText() const override;
    void write(std::ostream& out) const override;
    void read(std::istream& in) override;

    uint32_t seed;
    uint32_t second;
};

class SystemGeneratorState : public PairGeneratorState {
public:
    using PairGeneratorState::PairGeneratorState;
    GeneratorState* clone() const override { return new SystemGeneratorState(*this); }
    bool readText(std::istream& in) override;  // drawCount becomes 0
};

class CongruentialGeneratorState : public PairGeneratorState {
public:
    using PairGeneratorState::PairGeneratorState;
    GeneratorState* clone() const override { return new CongruentialGeneratorState(*this); }
    bool readText(std::istream& in) override;  // current becomes the seed
};

// Owns at most one state; assignment clones.
class GeneratorStateHolder {
public:
    GeneratorStateHolder() = default;
    explicit GeneratorStateHolder(GeneratorState* state) : state_(state) {}
    GeneratorStateHolder(const GeneratorStateHolder& other) { *this = other; }
    GeneratorStateHolder& operator=(const GeneratorStateHolder& other);
    GeneratorStateHolder(GeneratorStateHolder&&) = default;
    GeneratorStateHolder& operator=(GeneratorStateHolder&&) = default;

    bool empty() const { return !state_; }
    const GeneratorState* get() const { return state_.get(); }

    void write(std::ostream& out) const;
    void read(std::istream& in);
    bool fromText(const std::string& text);

private:
    std::unique_ptr<GeneratorState> state_;
};

class RandomGenerator {
public:
    virtual ~RandomGenerator() = default;
    virtual bool flag() const { return false; }
    // A generator of the same class and parameters, from this one's seed.
    virtual RandomGenerator* fresh() const = 0;
    // A generator in the same state, or null.
    virtual RandomGenerator* copy() const;
    virtual GeneratorStateHolder state() const = 0;
    virtual bool setState(const GeneratorStateHolder& holder) = 0;
    virtual void reset() {}
    virtual void reseed(uint32_t seed) = 0;
    virtual uint32_t max() const { return 4294967295u; }
    virtual uint32_t next() = 0;
    // next() / (max() + 1): in [0, 1).
    virtual double uniform();
    // next() scaled into 0 .. n-1.
    virtual uint32_t below(uint32_t n);
};

// Over the C runtime's sequence: creating, resetting or reseeding one
// reseeds that single sequence.
class SystemRandomGenerator : public RandomGenerator {
public:
    explicit SystemRandomGenerator(uint32_t seed);
    RandomGenerator* fresh() const override;
    GeneratorStateHolder state() const override;
    bool setState(const GeneratorStateHolder& holder) override;
    void reset() override;
    void reseed(uint32_t seed) override;
    uint32_t max() const override { return 32767u; }
    uint32_t next() override;

private:
    uint32_t seed_;
    uint32_t drawCount_ = 0;
};

class CongruentialGenerator : public RandomGenerator {
public:
    explicit CongruentialGenerator(uint32_t seed) : seed_(seed) { current_ = seed_; }
    GeneratorStateHolder state() const override;
    bool setState(const GeneratorStateHolder& holder) override;
    void reset() override { current_ = seed_; }
    void reseed(uint32_t seed) override {
        seed_ = seed;
        reset();
    }

protected:
    uint32_t seed_;
    uint32_t current_;
};

class MultiplicativeGenerator : public CongruentialGenerator {
public:
    MultiplicativeGenerator(uint32_t multiplier, uint32_t seed)
        : CongruentialGenerator(seed), multiplier_(multiplier) {}
    RandomGenerator* fresh() const override;
    uint32_t next() override;

protected:
    uint32_t multiplier_;
};

class LehmerGenerator : public MultiplicativeGenerator {
public:
    // modulus must be at least 2.
    LehmerGenerator(uint32_t multiplier, uint32_t modulus, uint32_t seed);
    RandomGenerator* fresh() const override;
    void reset() override { current_ = seed_; }
    uint32_t max() const override { return modulus_ - 1; }
    uint32_t next() override;

protected:
    uint32_t modulus_;
};

class FixedLehmerGenerator : public LehmerGenerator {
public:
    explicit FixedLehmerGenerator(uint32_t seed) : LehmerGenerator(2461642918u, 2147483647u, seed) {}
    uint32_t max() const override { return 2147483646u; }
};

// (a * b) mod m without overflow.
uint32_t mulMod(uint32_t a, uint32_t b, uint32_t m);

// The mutation source: the next uniform value in [0, 1).
double uniformRandom();
// Reseeds the mutation source and returns 0.0 (when reseed is true).
double uniformRandom(uint32_t seed, bool reseed);
// A normal deviate by the polar method over the C runtime's sequence.
float gaussianRandom(float mean, float deviation);

// Where gaussianRandom's deviates stand: the C runtime's sequence, and the
// polar method's memory of the pair it is in.
struct DeviatePosition {
    struct Polar {
        int flag = 0;  // 1: the pair's second deviate is still to come
        double x1 = 0.0, x2 = 0.0, s = 0.0;
        double factor = 0.0;  // sqrt(-2 ln s / s), the same for both of the pair
    };
    unsigned cState = 1;
    Polar polar;
};

// The deviates of gaussianRandom, drawn a block ahead: the logarithms and
// roots of a block's pairs do not wait on one another, so the processor
// works on several at once, where one draw at a time waits on each. For a
// caller that draws many in a row while nothing else draws from the C
// runtime's sequence. Each value is the one gaussianRandom would have given
// in its place; settle() (and the destructor) leaves the sequence and the
// polar method's memory where gaussianRandom's draws would have left them.
class GaussianDraws {
public:
    GaussianDraws() = default;
    ~GaussianDraws() { settle(); }
    GaussianDraws(const GaussianDraws&) = delete;
    GaussianDraws& operator=(const GaussianDraws&) = delete;

    float next(float mean, float deviation) {
        if (taken_ == count_) refill();
        return static_cast<float>(mean + deviation * z_[taken_++]);
    }
    // Gives back what was drawn ahead and not taken.
    void settle();

private:
    void refill();

    static constexpr int kBlock = 64;
    double z_[kBlock] = {};
    DeviatePosition after_[kBlock];  // after_[j]: where z_[j] left them
    DeviatePosition before_;         // where they stood before z_[0]
    int count_ = 0;
    int taken_ = 0;
};

// Forgets every stream; streams made from now on start at baseSeed + n.
void resetRandomStreams(uint32_t baseSeed);
// The next uniform value of stream n; each stream resumes where it stopped.
double streamRandom(uint32_t stream);

// --- seeding -----------------------------------------------------------------
// Until seedRandomServices is called the services run from their fixed seeds,
// and mutation and the turtle share the C runtime's one sequence.

// The states every process-wide generator restarts from; any values are
// taken (a state that would make a generator stick at zero is mapped away).
struct RandomSeeds {
    uint32_t mutation = 1;   // the mutation source of uniformRandom
    uint32_t variation = 1;  // the normal deviates mutation draws
    uint32_t walk = 1;       // the normal deviates the turtle draws
    uint32_t streams = 0;    // moves the base seed of the tumble streams
};
// Restarts every generator, the C runtime's sequence and the stream table
// from seeds. From then on the normal deviates of mutation and of the
// turtle come from two sequences of their own (see enterDrawPhase), so that
// the walk of a run does not depend on how much its mutations drew.
void seedRandomServices(const RandomSeeds& seeds);
bool randomServicesSeeded();

// Who draws the normal deviates now. Once seeded, switching saves the C
// runtime's sequence (and the polar method's memory) of the phase that ends
// and goes on with the other's; unseeded, it does nothing.
enum class DrawPhase { Mutation, Walk };
void enterDrawPhase(DrawPhase phase);
