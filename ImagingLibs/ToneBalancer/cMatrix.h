// The engine's small value types: 2- and 3-component float vectors (chromaticities, spline
// points and tangents, colours) and 3x3 matrices in row order, applied to a colour as a
// column vector: out[i] = M(i,0) c0 + M(i,1) c1 + M(i,2) c2.
#pragma once

namespace TmEngine {

struct cVector2 {
    float x = 0.0f;
    float y = 0.0f;

    constexpr cVector2() = default;
    constexpr cVector2(float pX, float pY) : x(pX), y(pY) {}
};

constexpr cVector2 operator+(cVector2 a, cVector2 b) {
    return {a.x + b.x, a.y + b.y};
}
constexpr cVector2 operator-(cVector2 a, cVector2 b) {
    return {a.x - b.x, a.y - b.y};
}
constexpr cVector2 operator*(cVector2 a, float s) {
    return {a.x * s, a.y * s};
}
constexpr cVector2 operator*(float s, cVector2 a) {
    return {s * a.x, s * a.y};
}
constexpr cVector2 operator/(cVector2 a, float s) {
    return {a.x / s, a.y / s};
}
constexpr bool operator==(cVector2 a, cVector2 b) {
    return a.x == b.x && a.y == b.y;
}
constexpr bool operator!=(cVector2 a, cVector2 b) {
    return !(a == b);
}

struct cVector3 {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;

    constexpr cVector3() = default;
    constexpr cVector3(float pX, float pY, float pZ) : x(pX), y(pY), z(pZ) {}
};

/// Nine floats in row order: element (i, j) at m[3 i + j].
struct cMatrix33 {
    float m[9] = {};

    float& operator()(int i, int j) { return m[3 * i + j]; }
    float operator()(int i, int j) const { return m[3 * i + j]; }

    /// When the determinant is neither zero nor NaN, writes the inverse (adjugate divided by
    /// the determinant, in single precision) and returns true; otherwise returns false and
    /// leaves pInverse untouched.
    bool GetInverse(cMatrix33& pInverse) const;
    static cMatrix33 Identity();
};

/// Nine doubles in row order.
struct cMatrixD33 {
    double m[9] = {};

    double& operator()(int i, int j) { return m[3 * i + j]; }
    double operator()(int i, int j) const { return m[3 * i + j]; }

    /// As cMatrix33::GetInverse, in double precision.
    bool GetInverse(cMatrixD33& pInverse) const;
    /// Each element rounded to float.
    cMatrix33 ToFloat() const;
};

/// Matrix product a x b.
cMatrix33 operator*(const cMatrix33& a, const cMatrix33& b);
cMatrixD33 operator*(const cMatrixD33& a, const cMatrixD33& b);
/// The matrix applied to the column (x, y, z): per row the first two products are added
/// first and the third is added to their sum, in single precision.
cVector3 operator*(const cMatrix33& a, const cVector3& v);

}  // namespace TmEngine
