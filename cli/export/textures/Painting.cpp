#include "export/textures/Painting.h"

#include <algorithm>
#include <cmath>

namespace verdixcli {
namespace painting {

namespace {

uint32_t mix(uint32_t h) {
    h ^= h >> 16;
    h *= 0x7feb352du;
    h ^= h >> 15;
    h *= 0x846ca68bu;
    h ^= h >> 16;
    return h;
}

uint32_t hash(int x, int y, uint32_t seed) {
    return mix(static_cast<uint32_t>(x) * 0x9E3779B1u ^ mix(static_cast<uint32_t>(y) * 0x85EBCA77u ^ seed));
}

// A value in [0, 1) from a hash.
double unit(uint32_t h) { return static_cast<double>(h >> 8) / 16777216.0; }

int wrap(int i, int n) { return ((i % n) + n) % n; }

double smooth(double t) { return t * t * (3 - 2 * t); }

double smoothstep(double edge0, double edge1, double x) {
    return smooth(std::min(1.0, std::max(0.0, (x - edge0) / (edge1 - edge0))));
}

// Value noise over [0, 1) x [0, 1) on a lattice of cellsX x cellsY cells
// that wraps at both edges: seamless as a tile. In [0, 1).
double valueNoise(double u, double v, int cellsX, int cellsY, uint32_t seed) {
    const double x = u * cellsX, y = v * cellsY;
    const double fx = std::floor(x), fy = std::floor(y);
    const int x0 = static_cast<int>(fx), y0 = static_cast<int>(fy);
    const double tx = smooth(x - fx), ty = smooth(y - fy);
    auto at = [&](int i, int j) { return unit(hash(wrap(i, cellsX), wrap(j, cellsY), seed)); };
    const double a = at(x0, y0) + (at(x0 + 1, y0) - at(x0, y0)) * tx;
    const double b = at(x0, y0 + 1) + (at(x0 + 1, y0 + 1) - at(x0, y0 + 1)) * tx;
    return a + (b - a) * ty;
}

// Octaves of value noise, each of twice the cells of the one before and
// half its weight; in [0, 1).
double fractalNoise(double u, double v, int cellsX, int cellsY, int octaves, uint32_t seed) {
    double sum = 0, weight = 1, total = 0;
    for (int k = 0; k < octaves; ++k) {
        sum += weight * valueNoise(u, v, cellsX << k, cellsY << k, seed + static_cast<uint32_t>(k) * 7919u);
        total += weight;
        weight *= 0.5;
    }
    return sum / total;
}

unsigned char toByte(double v) {
    return static_cast<unsigned char>(std::floor(std::min(1.0, std::max(0.0, v)) * 255 + 0.5));
}

// The bark's relief, in [0, 1] a pixel, and each pixel's plate's own shade.
struct Relief {
    unsigned size = 0;
    std::vector<double> height;
    std::vector<double> plate;
    std::vector<double> streaks;  // the fine streaks, which the colour alone shows
};

// Plates: the cells of a Worley pattern on a lattice that wraps, 6 around
// U and 3 along V (so each is twice as long as it is wide, in a square
// tile), lookups wavered by noise so that the fissures between them wind.
// A fissure is where the nearest two feature points are about as near.
Relief barkRelief(unsigned size) {
    constexpr int kAround = 9, kAlong = 3;
    Relief r;
    r.size = size;
    r.height.resize(size_t(size) * size);
    r.plate.resize(size_t(size) * size);
    r.streaks.resize(size_t(size) * size);
    for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < size; ++x) {
            const double u = (x + 0.5) / size, v = (y + 0.5) / size;
            const double wu = u + 0.05 * (fractalNoise(u, v, 6, 12, 2, 11) - 0.5);
            const double wv = v + 0.03 * (valueNoise(u, v, 4, 8, 12) - 0.5);
            const double cx = wu * kAround, cy = wv * kAlong;
            const int ix = static_cast<int>(std::floor(cx)), iy = static_cast<int>(std::floor(cy));
            double first = 1e9, second = 1e9;
            uint32_t nearest = 0;
            for (int j = -1; j <= 1; ++j)
                for (int i = -1; i <= 1; ++i) {
                    const int gx = ix + i, gy = iy + j;
                    const uint32_t h = hash(wrap(gx, kAround), wrap(gy, kAlong), 5);
                    const double px = gx + 0.2 + 0.6 * unit(h), py = gy + 0.2 + 0.6 * unit(mix(h));
                    const double dx = cx - px, dy = (cy - py) * 0.45;
                    const double d = std::sqrt(dx * dx + dy * dy);
                    if (d < first) {
                        second = first;
                        first = d;
                        nearest = h;
                    } else if (d < second) {
                        second = d;
                    }
                }
            const double edge = second - first;
            // Streaks along V: noise of many cells across and few along.
            const double streaks = fractalNoise(u, v, 64, 4, 3, 21);
            const double bumps = valueNoise(u, v, 16, 8, 31);
            const double plateTop = smoothstep(0.0, 0.16, edge);
            const size_t at = size_t(y) * size + x;
            r.height[at] = plateTop;
            r.plate[at] = unit(mix(nearest ^ 0xA5A5u));
            r.streaks[at] = streaks * plateTop + 0.3 * (bumps - 0.5);
        }
    return r;
}

}  // namespace

Picture barkColour(unsigned size) {
    const Relief r = barkRelief(size);
    Picture p;
    p.width = p.height = size;
    p.channels = 1;
    p.pixels.resize(size_t(size) * size);
    for (size_t i = 0; i < p.pixels.size(); ++i)
        p.pixels[i] = toByte(0.36 + 0.44 * r.height[i] + 0.16 * r.streaks[i] + 0.08 * (r.plate[i] - 0.5));
    return p;
}

Picture barkNormal(unsigned size) {
    const Relief r = barkRelief(size);
    Picture p;
    p.width = p.height = size;
    p.channels = 3;
    p.pixels.resize(size_t(size) * size * 3);
    // The relief's slope a pixel, as steep as bark's plates stand from
    // their fissures a texture this size; the streaks are too fine for it
    // (and would only make the file larger).
    const double depth = size / 96.0;
    auto h = [&](int x, int y) { return r.height[size_t(wrap(y, int(size))) * size + size_t(wrap(x, int(size)))]; };
    for (int y = 0; y < int(size); ++y)
        for (int x = 0; x < int(size); ++x) {
            // +Y is towards the first row.
            const double dx = (h(x + 1, y) - h(x - 1, y)) * 0.5 * depth;
            const double dy = (h(x, y - 1) - h(x, y + 1)) * 0.5 * depth;
            const double length = std::sqrt(dx * dx + dy * dy + 1);
            unsigned char* out = &p.pixels[(size_t(y) * size + size_t(x)) * 3];
            out[0] = toByte(0.5 - 0.5 * dx / length);
            out[1] = toByte(0.5 - 0.5 * dy / length);
            out[2] = toByte(0.5 + 0.5 / length);
        }
    return p;
}

Picture leafColour(unsigned size) {
    Picture p;
    p.width = p.height = size;
    p.channels = 1;
    p.pixels.resize(size_t(size) * size);
    // The veins: a pair every 0.1 of V from near the base, each a curve
    // from the midrib out and towards the tip (a quadratic Bézier),
    // sampled into points.
    struct Vein {
        std::vector<double> u, v;
    };
    std::vector<Vein> veins;
    for (int k = 0; k < 9; ++k) {
        const double start = 0.05 + 0.1 * k;
        const double reach = 0.42 - 0.025 * k;  // shorter towards the tip
        for (int side = -1; side <= 1; side += 2) {
            Vein vein;
            const double u0 = 0.5, v0 = start, u1 = 0.5 + side * 0.6 * reach, v1 = start + 0.05,
                         u2 = 0.5 + side * reach, v2 = start + 0.3;
            for (int s = 0; s <= 32; ++s) {
                const double t = s / 32.0, a = (1 - t) * (1 - t), b = 2 * (1 - t) * t, c = t * t;
                vein.u.push_back(a * u0 + b * u1 + c * u2);
                vein.v.push_back(a * v0 + b * v1 + c * v2);
            }
            veins.push_back(std::move(vein));
        }
    }
    const double pixel = 1.0 / size;
    for (unsigned y = 0; y < size; ++y)
        for (unsigned x = 0; x < size; ++x) {
            const double u = (x + 0.5) / size, v = (y + 0.5) / size;
            const double across = std::fabs(u - 0.5);
            // The lamina, mottled, a little darker away from the midrib.
            double grey = 0.7 + 0.08 * fractalNoise(u, v, 8, 8, 3, 41) - 0.06 * across;
            // Veins, fading out before the edges and the tip.
            double vein = 0;
            for (const Vein& w : veins) {
                double nearest = 1e9;
                for (size_t s = 0; s + 1 < w.u.size(); ++s) {
                    // Distance to the segment from point s to s + 1.
                    const double ax = w.u[s], ay = w.v[s], bx = w.u[s + 1] - ax, by = w.v[s + 1] - ay;
                    const double t =
                        std::min(1.0, std::max(0.0, ((u - ax) * bx + (v - ay) * by) / (bx * bx + by * by)));
                    const double dx = u - ax - t * bx, dy = v - ay - t * by;
                    nearest = std::min(nearest, dx * dx + dy * dy);
                }
                const double d = std::sqrt(nearest) / pixel;
                vein = std::max(vein, 1 - smoothstep(0.3, 1.8, d));
            }
            vein *= (1 - smoothstep(0.3, 0.46, across)) * (1 - smoothstep(0.9, 0.99, v));
            grey += 0.1 * vein;
            // The midrib: wide at the base, narrowing to the tip.
            const double half = (2.2 - 1.6 * v) * pixel;
            const double rib = 1 - smoothstep(half, half + 1.2 * pixel, across);
            grey = grey + (0.9 - grey) * rib * (1 - smoothstep(0.93, 1.0, v));
            p.pixels[size_t(y) * size + x] = toByte(grey);
        }
    return p;
}

}  // namespace painting
}  // namespace verdixcli
