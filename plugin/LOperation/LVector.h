/*
 * Supplies the arithmetic from which directions, ring points and leaf centres are computed. Member
 * operations change the vector in place, while the free functions return a new one and leave their
 * arguments alone. A frame comes from difference, normalize and cross in turn, and offset then
 * places points along its axes. Only normalize guards against a zero divisor; divide leaves that
 * to its caller.
 */
#pragma once
// Three single-precision components and the vector operations of the
// turtle. Not kept normalised; copied by value.
#include <cmath>

struct LVector {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    LVector() = default;
    LVector(float xx, float yy, float zz) : x(xx), y(yy), z(zz) {}

    // Any index other than 0 or 1 reaches z; there is no range check.
    float& operator[](int i) { return i == 0 ? x : i == 1 ? y : z; }
    float operator[](int i) const { return i == 0 ? x : i == 1 ? y : z; }

    void set(float xx, float yy, float zz) {
        x = xx;
        y = yy;
        z = zz;
    }
    void negate() {
        x = -x;
        y = -y;
        z = -z;
    }
    void scale(float s) {
        x *= s;
        y *= s;
        z *= s;
    }
    void divide(float s) {
        x /= s;
        y /= s;
        z /= s;
    }
    void add(const LVector& v) {
        x += v.x;
        y += v.y;
        z += v.z;
    }
    float length() const { return std::sqrt(x * x + y * y + z * z); }
    // A vector of length 0 stays (0, 0, 0): no NaN enters the geometry.
    void normalize() {
        const float l = length();
        if (l != 0.0f) scale(1.0f / l);
    }
    float dot(const LVector& v) const { return x * v.x + y * v.y + z * v.z; }
    // Becomes p + s * d.
    void offset(const LVector& p, const LVector& d, float s) {
        // Each component is read before it is overwritten and not needed again, so p or d may be
        // this very vector.
        x = p.x + s * d.x;
        y = p.y + s * d.y;
        z = p.z + s * d.z;
    }
};

inline LVector difference(const LVector& p, const LVector& q) { return LVector(p.x - q.x, p.y - q.y, p.z - q.z); }

inline LVector cross(const LVector& p, const LVector& q) {
    // Right-handed: (1, 0, 0) and (0, 1, 0) give (0, 0, 1). Parallel inputs give a zero vector.
    return LVector(p.y * q.z - p.z * q.y, p.z * q.x - p.x * q.z, p.x * q.y - p.y * q.x);
}

inline LVector transform(const LVector& v, const LVector& row0, const LVector& row1, const LVector& row2) {
    // The rows form a 3 by 3 matrix applied to v as a column.
    return LVector(v.dot(row0), v.dot(row1), v.dot(row2));
}

inline double toRadians(double degrees) { return degrees * 0.017453293; }
inline double fromPercent(double value) { return value / 100; }
