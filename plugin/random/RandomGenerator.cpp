/*
 * Turns seeds into number sequences and lets a generator be saved, restored or copied. A state
 * pairs the seed with a second number: the system generator puts its draw count there and gets
 * back by replaying, while the congruential ones store the current value and take it back
 * directly. System generators share the one C sequence, so drawing from one moves the others.
 */
#include "random/RandomGenerator.h"

#include <istream>
#include <new>
#include <ostream>
#include <sstream>

#include "random/CRandom.h"

// --- states ----------------------------------------------------------------

std::string PairGeneratorState::toText() const { return std::to_string(seed); }

void PairGeneratorState::write(std::ostream& out) const {
    out << '(' << seed << ',' << second << ')';
    out.flush();
}

void PairGeneratorState::read(std::istream& in) {
    char separator;
    in.get(separator);
    in >> seed;
    in.get(separator);
    in >> second;
    in.get(separator);
}

bool SystemGeneratorState::readText(std::istream& in) {
    in >> std::ws >> seed;
    second = 0;
    return true;
}

bool CongruentialGeneratorState::readText(std::istream& in) {
    in >> std::ws >> seed;
    second = seed;
    return true;
}

GeneratorStateHolder& GeneratorStateHolder::operator=(const GeneratorStateHolder& other) {
    if (this != &other) state_.reset(other.state_ ? other.state_->clone() : nullptr);
    return *this;
}

void GeneratorStateHolder::write(std::ostream& out) const {
    if (state_) state_->write(out);
}

void GeneratorStateHolder::read(std::istream& in) {
    if (state_) state_->read(in);
}

bool GeneratorStateHolder::fromText(const std::string& text) {
    // The text does not name its class, so the holder must already own a state to read into.
    if (!state_) return false;
    std::istringstream in(text);
    return state_->readText(in);
}

// --- generators ------------------------------------------------------------

RandomGenerator* RandomGenerator::copy() const {
    RandomGenerator* made = fresh();
    if (!made) return nullptr;
    if (!made->setState(state())) {
        delete made;
        return nullptr;
    }
    return made;
}

double RandomGenerator::uniform() {
    const uint32_t n = next();
    const uint32_t m = max();
    // The 1 is added in double because a 32-bit max of 4294967295 would wrap to 0.
    return static_cast<double>(n) / (static_cast<double>(m) + 1.0);
}

uint32_t RandomGenerator::below(uint32_t n) {
    const uint32_t v = next();
    // With max 32767, a draw of 32767 and n = 6 give 5.9998, which is cut to 5.
    return static_cast<uint32_t>(static_cast<double>(v) * static_cast<double>(n) / (static_cast<double>(max()) + 1.0));
}

SystemRandomGenerator::SystemRandomGenerator(uint32_t seed) : seed_(seed) { cSrand(seed_); }

RandomGenerator* SystemRandomGenerator::fresh() const { return new (std::nothrow) SystemRandomGenerator(seed_); }

GeneratorStateHolder SystemRandomGenerator::state() const {
    return GeneratorStateHolder(new (std::nothrow) SystemGeneratorState(seed_, drawCount_));
}

bool SystemRandomGenerator::setState(const GeneratorStateHolder& holder) {
    const auto* saved = dynamic_cast<const SystemGeneratorState*>(holder.get());
    if (!saved) return false;
    seed_ = saved->seed;
    drawCount_ = 0;
    // The C sequence is restarted and drawn forward to the saved count, so restoring takes longer
    // the more draws were made.
    reset();
    while (drawCount_ < saved->second) next();
    return true;
}

void SystemRandomGenerator::reset() {
    cSrand(seed_);
    drawCount_ = 0;
}

void SystemRandomGenerator::reseed(uint32_t seed) {
    seed_ = seed;
    drawCount_ = 0;
    reset();
}

uint32_t SystemRandomGenerator::next() {
    ++drawCount_;
    return static_cast<uint32_t>(cRand());
}

GeneratorStateHolder CongruentialGenerator::state() const {
    return GeneratorStateHolder(new (std::nothrow) CongruentialGeneratorState(seed_, current_));
}

bool CongruentialGenerator::setState(const GeneratorStateHolder& holder) {
    const auto* saved = dynamic_cast<const CongruentialGeneratorState*>(holder.get());
    if (!saved) return false;
    seed_ = saved->seed;
    current_ = saved->second;
    return true;
}

RandomGenerator* MultiplicativeGenerator::fresh() const {
    return new (std::nothrow) MultiplicativeGenerator(multiplier_, seed_);
}

uint32_t MultiplicativeGenerator::next() {
    current_ = current_ * multiplier_;
    return current_;
}

LehmerGenerator::LehmerGenerator(uint32_t multiplier, uint32_t modulus, uint32_t seed)
    : MultiplicativeGenerator(multiplier, seed), modulus_(modulus) {
    // The base constructor has already copied the unreduced seed into current_, so reset must
    // follow.
    seed_ = seed_ % modulus_;
    reset();
}

RandomGenerator* LehmerGenerator::fresh() const {
    return new (std::nothrow) LehmerGenerator(multiplier_, modulus_, seed_);
}

uint32_t LehmerGenerator::next() {
    current_ = mulMod(multiplier_, current_, modulus_);
    return current_;
}

// Works through b from its highest set bit: r is doubled, a is added where the bit is set, and m
// is taken off when either step passes it. For 5 * 3 mod 7, r becomes 5, then 10 - 7 = 3, then 8 -
// 7 = 1.
uint32_t mulMod(uint32_t a, uint32_t b, uint32_t m) {
    if (a >= m) a %= m;
    if (b >= m) b %= m;
    // A zero b has no set bit to end the search below.
    if (a == 0 || b == 0) return 0;
    if (a < b) std::swap(a, b);
    uint32_t r = 0;
    int bit = 31;
    while (!(b & (1u << bit))) --bit;
    for (; bit >= 0; --bit) {
        // Doubling can push the top bit out of 32 bits; subtracting m wraps back to the right
        // value.
        const bool carried = r & 0x80000000u;
        r <<= 1;
        if (carried || r > m) r -= m;
        if (b & (1u << bit)) {
            const uint32_t sum = r + a;
            r = (sum < r || sum > m) ? sum - m : sum;
        }
    }
    return r;
}
