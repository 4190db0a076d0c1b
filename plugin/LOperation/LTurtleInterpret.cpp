// The turtle interpreter: one walk over FinalString.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "LOperation/lturtle.h"
#include "maya/VertexStream.h"
#include "random/RandomGenerator.h"
#include "util/Convert.h"

namespace {
constexpr float kPi = 3.1415927f;
constexpr float kLengthScale = 0.9f;
constexpr float kThicknessScale = 0.7f;
}  // namespace

void LTurtle::setRotation(float angle, LVector axis) {
    // The cosine and sine are taken in double precision and rounded once to
    // float: the single-precision routines of C libraries are not correctly
    // rounded, and differ in the last bit between libraries for some
    // arguments. The rest of the rotation stays single precision.
    const double a = angle;
    const float c = static_cast<float>(std::cos(a)), s = static_cast<float>(std::sin(a));
    const float x = axis.x, y = axis.y, z = axis.z;
    const float xx = x * x, yy = y * y, zz = z * z, xy = x * y, xz = x * z, yz = y * z;
    rotation[0].set((1 - xx) * c + xx, (1 - c) * xy - s * z, (1 - c) * xz + s * y);
    rotation[1].set((1 - c) * xy + s * z, (1 - yy) * c + yy, (1 - c) * yz - s * x);
    rotation[2].set((1 - c) * xz - s * y, (1 - c) * yz + s * x, (1 - zz) * c + zz);
}

void LTurtle::turn(LVector axis, float a, LVector& first, LVector& second) {
    setRotation(a, axis);
    first = transform(first, rotation[0], rotation[1], rotation[2]);
    second = transform(second, rotation[0], rotation[1], rotation[2]);
    first.normalize();
    second.normalize();
}

void LTurtle::writeVertex(const LVector& p, bool halfStep) { writeVertexLine(p.x, p.y, p.z, halfStep); }

namespace {

// Which frame vector a turn is about; the other two are the ones turned.
enum class TurnAxis : uint8_t { Up, Left, Heading };

// A turn whose angle is drawn but whose rotation is not yet applied.
struct PendingTurn {
    float angle;
    TurnAxis axis;
};

// A state saved by "[", with the number of pending turns at that moment.
struct SavedState {
    LTurtleState state;
    uint32_t mark = 0;
};

// Pending turns beyond this many are applied at once: a long run of turns
// that nothing reads keeps a bounded list.
constexpr size_t kPendingLimit = 4096;

// The symbols the walk acts on; every other byte is passed over.
struct Actions {
    bool acts[256] = {};
    Actions() {
        for (const unsigned char c : std::string("+-&^<>|%$~`tFZfzg.\"';:?!c@[]{}(")) acts[c] = true;
    }
};
const Actions kActions;

}  // namespace

// Below this many symbols a walk is over before a thread of its own would
// have paid for itself.
uint32_t LTurtle::walkAsideFrom = 1u << 16;

void LTurtle::interpret(double x, double y, double z) {
    const LString& l = *lsystem;
    if (l.hasFinalString() && l.finalLength() >= walkAsideFrom)
        meshes_.walkAside([&] { walk(x, y, z); });
    else
        walk(x, y, z);
}

void LTurtle::walk(double x, double y, double z) {
    LString& l = *lsystem;
    const float minimumThickness = static_cast<float>(fromPercent(1));
    const float f = l.recursionFraction();

    // The current state is the top of the stack of states: "[" copies it
    // one place up and "]" steps back down to the copy it left.
    std::vector<SavedState> stateStack(1);
    size_t depth = 0;
    LTurtleState* s = &stateStack[0].state;
    s->angle = static_cast<float>(toRadians(l.angle()));
    if (Angle > 0) s->angle = static_cast<float>(toRadians(Angle));
    s->stepLength = static_cast<float>(fromPercent(100));
    s->thickness = static_cast<float>(fromPercent(l.thickness()));
    s->width = s->thickness * s->stepLength;
    s->widthSet = false;
    s->halfStepLength = s->stepLength / 2.0f;
    s->colour = 0;
    s->position.set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    s->heading.set(0, 1, 0);
    s->left.set(1, 0, 0);
    s->up.set(0, 0, 1);
    resetRandomStreams(static_cast<uint32_t>(streamSeed));
    writeVertex(s->position, false);
    if (!l.hasFinalString()) l.iterate();
    const uint32_t n = l.hasFinalString() ? l.finalLength() : 0;
    const unsigned char* const symbols = reinterpret_cast<const unsigned char*>(l.finalString());
    // Nothing else draws from the normal deviates' sequence until the walk
    // ends, when the draws give back what they took ahead.
    GaussianDraws draws;

    // Turns are drawn where they stand, in the order of the string, but
    // their rotations wait in `pending` until a symbol reads the frame (a
    // step, "$", "t"): a turn inside a bracket that closes before anything
    // reads the frame is never computed, and a frame read is the frame the
    // turns in order would have made. The frame of the current state and of
    // every saved state whose mark is above 0 is the frame as of the first
    // pending turn; a saved state's own turns are those below its mark.
    std::vector<PendingTurn> pending;
    pending.reserve(kPendingLimit);
    bool polygonMode = false;
    std::vector<LVector> polygonVertices;
    std::vector<std::vector<LVector>> polygonStack;
    bool growthMode = false;
    float savedThickness = 0, savedAngle = 0, savedStep = 0, savedHalfStep = 0;
    float p = 0.0f;

    auto rotate = [this](LTurtleState& t, const PendingTurn& q) {
        switch (q.axis) {
            case TurnAxis::Up:
                turn(t.up, q.angle, t.heading, t.left);
                break;
            case TurnAxis::Left:
                turn(t.left, q.angle, t.heading, t.up);
                break;
            case TurnAxis::Heading:
                turn(t.heading, q.angle, t.left, t.up);
                break;
        }
    };
    // Applies every pending turn: to the saved states they belong to, from
    // the outermost, and to the current state.
    auto resolve = [&]() {
        if (pending.empty()) return;
        size_t e = depth;
        while (e > 0 && stateStack[e - 1].mark > 0) --e;
        size_t j = 0;
        for (; e < depth; ++e) {
            LTurtleState& saved = stateStack[e].state;
            for (const uint32_t end = stateStack[e].mark; j < end; ++j) rotate(*s, pending[j]);
            saved.heading = s->heading;
            saved.left = s->left;
            saved.up = s->up;
            stateStack[e].mark = 0;
        }
        for (; j < pending.size(); ++j) rotate(*s, pending[j]);
        pending.clear();
    };
    auto later = [&](TurnAxis axis, float angle) {
        pending.push_back({angle, axis});
        if (pending.size() >= kPendingLimit) resolve();
    };

    // m(v): the factor v, or in growth mode the fraction f of the way to it.
    auto m = [&](float v) { return growthMode ? (v - 1.0f) * f + 1.0f : v; };
    uint32_t i = 0;
    auto parameter = [&]() { return i < n && symbols[i] == '(' && l.readParameter(i, &p); };

    auto turnSymbol = [&](TurnAxis axis, float sign, double sigma, double k) {
        float angle = s->angle;
        if (parameter()) {
            angle = static_cast<float>(toRadians(p));
            if (growthMode) angle = angle * f * f;
        }
        if (!polygonMode) {
            const float g = draws.next(0.0f, static_cast<float>(sigma));
            angle = static_cast<float>(angle + g * k * angle);
        }
        later(axis, sign * angle);
    };

    // F and Z: a drawn step of the length held in `length`.
    auto drawStep = [&](float& length, bool halfStep) {
        const float saved = length;
        if (parameter()) {
            length = static_cast<float>(fromPercent(p));
            if (growthMode) length *= f;
        }
        const float nominal = static_cast<float>(length * TH);
        float r = static_cast<float>(nominal + draws.next(0.0f, static_cast<float>(LD)) * nominal * LRatio);
        if (r <= 0) r = nominal;
        resolve();
        LVector next;
        next.offset(s->position, s->heading, r);
        if (s->thickness < minimumThickness) s->thickness = minimumThickness;
        s->width = nominal * s->thickness;
        if (!s->widthSet) {
            s->startWidth = s->width;
            s->widthSet = true;
        }
        drawSegment(s->position, next, s->up, s->width, s->startWidth, s->colour);
        s->position = next;
        length = saved;
        s->startWidth = s->width;
        writeVertex(s->position, halfStep);
    };

    // f, z and g: a move of the length held in `length`.
    auto moveStep = [&](float& length, bool record, bool writeLine) {
        const float saved = length;
        if (parameter()) {
            length = static_cast<float>(fromPercent(p));
            if (growthMode) length *= f;
        }
        resolve();
        LVector next;
        next.offset(s->position, s->heading, static_cast<float>(length * LL));
        s->position = next;
        if (record && polygonMode) polygonVertices.push_back(s->position);
        length = saved;
        if (writeLine) writeVertex(s->position, false);
    };

    while (i < n) {
        // Rule letters, digits and the rest of what the walk passes over
        // are most of a string: they cost one look-up each.
        if (!kActions.acts[symbols[i]]) {
            ++i;
            continue;
        }
        const char c = static_cast<char>(symbols[i]);
        ++i;
        switch (c) {
            case '+':
                turnSymbol(TurnAxis::Up, -1.0f, DAD, DA);
                break;
            case '-':
                turnSymbol(TurnAxis::Up, 1.0f, 1.0, 0.5);
                break;
            case '&':
                turnSymbol(TurnAxis::Left, 1.0f, 1.0, 0.5);
                break;
            case '^':
                turnSymbol(TurnAxis::Left, -1.0f, DAD, DA);
                break;
            case '<':
                turnSymbol(TurnAxis::Heading, -1.0f, DAD, DA);
                break;
            case '>':
                turnSymbol(TurnAxis::Heading, 1.0f, DAD, DA);
                break;
            case '|':
                later(TurnAxis::Up, kPi);
                break;
            case '%':
                later(TurnAxis::Heading, kPi);
                break;
            case '$': {
                // Straight up or straight down there is no level frame to
                // build: the frame stays as it is. Otherwise the new left
                // and up are made unit vectors, as every turn about them
                // needs: the cross products are only as long as the sine of
                // the heading's angle to the vertical.
                resolve();
                LVector left = cross(s->heading, vertical);
                if (difference(s->heading, vertical).length() == 0.0f || left.length() == 0.0f) break;
                left.normalize();
                s->left = left;
                s->up = cross(s->heading, s->left);
                s->up.normalize();
                if (s->up.z < 0) {
                    s->up.negate();
                    s->left.negate();
                }
                break;
            }
            case '~': {
                float r;
                if (parameter()) {
                    r = static_cast<float>(toRadians(p));
                    if (growthMode) r *= f;
                } else {
                    r = static_cast<float>(toRadians(100));
                }
                // streamIndex is recursionUsed before every symbol: the
                // grave accent's value never reaches a "~".
                const uint32_t streamIndex = static_cast<uint32_t>(l.recursionUsed());
                auto draw = [&]() { return static_cast<float>(2 * streamRandom(streamIndex) * r - r); };
                later(TurnAxis::Up, draw());
                later(TurnAxis::Left, draw());
                later(TurnAxis::Heading, draw());
                break;
            }
            case '`':
                l.readGeneration(i);
                break;
            case 't':
                resolve();
                if (s->heading.x != 0.0f || s->heading.y != 0.0f) parameter();
                break;
            case 'F':
                drawStep(s->stepLength, false);
                break;
            case 'Z':
                drawStep(s->halfStepLength, true);
                break;
            case 'f':
                moveStep(s->stepLength, true, true);
                break;
            case 'z':
                moveStep(s->halfStepLength, true, false);
                break;
            case 'g':
                moveStep(s->stepLength, false, false);
                break;
            case '.':
                if (polygonMode) {
                    polygonVertices.push_back(s->position);
                } else {
                    if (s->thickness < minimumThickness) s->thickness = minimumThickness;
                    s->width = static_cast<float>(s->stepLength * LL) * s->thickness;
                    if (!s->widthSet) {
                        s->startWidth = s->width;
                        s->widthSet = true;
                    }
                }
                writeVertex(s->position, false);
                break;
            case '"':
                if (parameter()) {
                    const float k = m(p);
                    s->stepLength *= k;
                    s->halfStepLength *= k;
                } else {
                    const float k = m(kLengthScale);
                    s->stepLength /= k;
                    s->halfStepLength /= k;
                }
                break;
            case '\'': {
                const float k = parameter() ? m(p) : m(kLengthScale);
                s->stepLength *= k;
                s->halfStepLength *= k;
                break;
            }
            case ';':
                if (parameter())
                    s->angle *= m(p);
                else
                    s->angle /= m(kLengthScale);
                break;
            case ':':
                if (parameter())
                    s->angle *= m(p);
                else
                    s->angle *= m(kLengthScale);
                break;
            case '?':
                if (parameter())
                    s->thickness *= m(p);
                else
                    s->thickness /= m(kThicknessScale);
                break;
            case '!':
                if (parameter())
                    s->thickness *= m(p);
                else
                    s->thickness *= m(kThicknessScale);
                break;
            case 'c':
                if (parameter())
                    s->colour = truncateToInt16(p);
                else
                    s->colour = static_cast<int16_t>(s->colour + 1);
                break;
            case '@':
                growthMode = !growthMode;
                if (growthMode) {
                    savedThickness = s->thickness;
                    savedAngle = s->angle;
                    savedStep = s->stepLength;
                    savedHalfStep = s->halfStepLength;
                    s->thickness *= f;
                    s->angle *= f;
                    s->stepLength *= f;
                    s->halfStepLength *= f;
                } else {
                    s->thickness = savedThickness;
                    s->angle = savedAngle;
                    s->stepLength = savedStep;
                    s->halfStepLength = savedHalfStep;
                }
                break;
            case '[':
                stateStack[depth].mark = static_cast<uint32_t>(pending.size());
                if (++depth == stateStack.size()) stateStack.emplace_back();
                stateStack[depth].state = stateStack[depth - 1].state;
                s = &stateStack[depth].state;
                break;
            case ']':
                // A "]" with no saved state is ignored. The turns made since
                // the "[" go with the state they turned.
                if (depth > 0) {
                    --depth;
                    s = &stateStack[depth].state;
                    pending.resize(stateStack[depth].mark);
                }
                break;
            case '{':
                if (polygonMode) polygonStack.push_back(polygonVertices);
                polygonMode = true;
                polygonVertices.clear();
                break;
            case '}':
                drawPolygon(polygonVertices, s->colour);
                polygonVertices.clear();
                if (polygonStack.empty()) {
                    polygonMode = false;
                } else {
                    polygonVertices = std::move(polygonStack.back());
                    polygonStack.pop_back();
                }
                break;
            case '(':
                // A group no symbol consumed is read and passed over; a "("
                // that begins no complete group is passed over by itself.
                --i;
                if (!parameter()) ++i;
                break;
            default:
                break;
        }
    }
}
