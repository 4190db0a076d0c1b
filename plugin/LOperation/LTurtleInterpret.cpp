// The turtle interpreter: one walk over FinalString.
#include <cmath>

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

void LTurtle::interpret(double x, double y, double z) {
    LString& l = *lsystem;
    const float minimumThickness = static_cast<float>(fromPercent(1));
    const float f = l.recursionFraction();

    LTurtleState s;
    s.angle = static_cast<float>(toRadians(l.angle()));
    if (Angle > 0) s.angle = static_cast<float>(toRadians(Angle));
    s.stepLength = static_cast<float>(fromPercent(100));
    s.thickness = static_cast<float>(fromPercent(l.thickness()));
    s.width = s.thickness * s.stepLength;
    s.widthSet = false;
    s.halfStepLength = s.stepLength / 2.0f;
    s.colour = 0;
    s.position.set(static_cast<float>(x), static_cast<float>(y), static_cast<float>(z));
    s.heading.set(0, 1, 0);
    s.left.set(1, 0, 0);
    s.up.set(0, 0, 1);
    resetRandomStreams(static_cast<uint32_t>(streamSeed));
    writeVertex(s.position, false);
    if (!l.hasFinalString()) l.iterate();
    const uint32_t n = l.hasFinalString() ? l.finalLength() : 0;

    std::vector<LTurtleState> stateStack;
    bool polygonMode = false;
    std::vector<LVector> polygonVertices;
    std::vector<std::vector<LVector>> polygonStack;
    bool growthMode = false;
    float savedThickness = 0, savedAngle = 0, savedStep = 0, savedHalfStep = 0;
    uint32_t streamIndex = 0;
    float p = 0.0f;

    // m(v): the factor v, or in growth mode the fraction f of the way to it.
    auto m = [&](float v) { return growthMode ? (v - 1.0f) * f + 1.0f : v; };
    uint32_t i = 0;
    auto parameter = [&]() { return l.readParameter(i, &p); };

    auto turnSymbol = [&](const LVector& axis, float sign, LVector& first, LVector& second, double sigma, double k) {
        const float saved = s.angle;
        if (parameter()) {
            s.angle = static_cast<float>(toRadians(p));
            if (growthMode) s.angle = s.angle * f * f;
        }
        if (!polygonMode) {
            const float g = gaussianRandom(0.0f, static_cast<float>(sigma));
            s.angle = static_cast<float>(s.angle + g * k * s.angle);
        }
        turn(axis, sign * s.angle, first, second);
        s.angle = saved;
    };

    // F and Z: a drawn step of the length held in `length`.
    auto drawStep = [&](float& length, bool halfStep) {
        const float saved = length;
        if (parameter()) {
            length = static_cast<float>(fromPercent(p));
            if (growthMode) length *= f;
        }
        const float nominal = static_cast<float>(length * TH);
        float r = static_cast<float>(nominal + gaussianRandom(0.0f, static_cast<float>(LD)) * nominal * LRatio);
        if (r <= 0) r = nominal;
        LVector next;
        next.offset(s.position, s.heading, r);
        if (s.thickness < minimumThickness) s.thickness = minimumThickness;
        s.width = nominal * s.thickness;
        if (!s.widthSet) {
            s.startWidth = s.width;
            s.widthSet = true;
        }
        drawSegment(s.position, next, s.up, s.width, s.startWidth, s.colour);
        s.position = next;
        length = saved;
        s.startWidth = s.width;
        writeVertex(s.position, halfStep);
    };

    // f, z and g: a move of the length held in `length`.
    auto moveStep = [&](float& length, bool record, bool writeLine) {
        const float saved = length;
        if (parameter()) {
            length = static_cast<float>(fromPercent(p));
            if (growthMode) length *= f;
        }
        LVector next;
        next.offset(s.position, s.heading, static_cast<float>(length * LL));
        s.position = next;
        if (record && polygonMode) polygonVertices.push_back(s.position);
        length = saved;
        if (writeLine) writeVertex(s.position, false);
    };

    while (i < n) {
        streamIndex = static_cast<uint32_t>(l.recursionUsed());
        const char c = l.finalSymbol(i);
        ++i;
        switch (c) {
            case '+':
                turnSymbol(s.up, -1.0f, s.heading, s.left, DAD, DA);
                break;
            case '-':
                turnSymbol(s.up, 1.0f, s.heading, s.left, 1.0, 0.5);
                break;
            case '&':
                turnSymbol(s.left, 1.0f, s.heading, s.up, 1.0, 0.5);
                break;
            case '^':
                turnSymbol(s.left, -1.0f, s.heading, s.up, DAD, DA);
                break;
            case '<':
                turnSymbol(s.heading, -1.0f, s.left, s.up, DAD, DA);
                break;
            case '>':
                turnSymbol(s.heading, 1.0f, s.left, s.up, DAD, DA);
                break;
            case '|':
                turn(s.up, kPi, s.heading, s.left);
                break;
            case '%':
                turn(s.heading, kPi, s.left, s.up);
                break;
            case '$': {
                // Straight up or straight down there is no level frame to
                // build: the frame stays as it is. Otherwise the new left
                // and up are made unit vectors, as every turn about them
                // needs: the cross products are only as long as the sine of
                // the heading's angle to the vertical.
                LVector left = cross(s.heading, vertical);
                if (difference(s.heading, vertical).length() == 0.0f || left.length() == 0.0f) break;
                left.normalize();
                s.left = left;
                s.up = cross(s.heading, s.left);
                s.up.normalize();
                if (s.up.z < 0) {
                    s.up.negate();
                    s.left.negate();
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
                auto draw = [&]() { return static_cast<float>(2 * streamRandom(streamIndex) * r - r); };
                turn(s.up, draw(), s.heading, s.left);
                turn(s.left, draw(), s.heading, s.up);
                turn(s.heading, draw(), s.left, s.up);
                break;
            }
            case '`':
                streamIndex = static_cast<uint32_t>(l.recursionUsed()) - l.readGeneration(i);
                break;
            case 't':
                if (s.heading.x != 0.0f || s.heading.y != 0.0f) parameter();
                break;
            case 'F':
                drawStep(s.stepLength, false);
                break;
            case 'Z':
                drawStep(s.halfStepLength, true);
                break;
            case 'f':
                moveStep(s.stepLength, true, true);
                break;
            case 'z':
                moveStep(s.halfStepLength, true, false);
                break;
            case 'g':
                moveStep(s.stepLength, false, false);
                break;
            case '.':
                if (polygonMode) {
                    polygonVertices.push_back(s.position);
                } else {
                    if (s.thickness < minimumThickness) s.thickness = minimumThickness;
                    s.width = static_cast<float>(s.stepLength * LL) * s.thickness;
                    if (!s.widthSet) {
                        s.startWidth = s.width;
                        s.widthSet = true;
                    }
                }
                writeVertex(s.position, false);
                break;
            case '"':
                if (parameter()) {
                    const float k = m(p);
                    s.stepLength *= k;
                    s.halfStepLength *= k;
                } else {
                    const float k = m(kLengthScale);
                    s.stepLength /= k;
                    s.halfStepLength /= k;
                }
                break;
            case '\'': {
                const float k = parameter() ? m(p) : m(kLengthScale);
                s.stepLength *= k;
                s.halfStepLength *= k;
                break;
            }
            case ';':
                if (parameter())
                    s.angle *= m(p);
                else
                    s.angle /= m(kLengthScale);
                break;
            case ':':
                if (parameter())
                    s.angle *= m(p);
                else
                    s.angle *= m(kLengthScale);
                break;
            case '?':
                if (parameter())
                    s.thickness *= m(p);
                else
                    s.thickness /= m(kThicknessScale);
                break;
            case '!':
                if (parameter())
                    s.thickness *= m(p);
                else
                    s.thickness *= m(kThicknessScale);
                break;
            case 'c':
                if (parameter())
                    s.colour = truncateToInt16(p);
                else
                    s.colour = static_cast<int16_t>(s.colour + 1);
                break;
            case '@':
                growthMode = !growthMode;
                if (growthMode) {
                    savedThickness = s.thickness;
                    savedAngle = s.angle;
                    savedStep = s.stepLength;
                    savedHalfStep = s.halfStepLength;
                    s.thickness *= f;
                    s.angle *= f;
                    s.stepLength *= f;
                    s.halfStepLength *= f;
                } else {
                    s.thickness = savedThickness;
                    s.angle = savedAngle;
                    s.stepLength = savedStep;
                    s.halfStepLength = savedHalfStep;
                }
                break;
            case '[':
                stateStack.push_back(s);
                break;
            case ']':
                // A "]" with no saved state is ignored.
                if (!stateStack.empty()) {
                    s = stateStack.back();
                    stateStack.pop_back();
                }
                break;
            case '{':
                if (polygonMode) polygonStack.push_back(polygonVertices);
                polygonMode = true;
                polygonVertices.clear();
                break;
            case '}':
                drawPolygon(polygonVertices, s.colour);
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
