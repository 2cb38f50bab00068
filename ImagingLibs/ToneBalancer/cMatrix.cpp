// 3x3 matrices of the engine. The inverse is the adjugate divided by the determinant, the
// determinant expanded along the first row; a singular matrix is reported by the result alone.
#include "ImagingLibs/ToneBalancer/cMatrix.h"

namespace TmEngine {

namespace {

// Invert and Multiply are templates, so the float and double matrices share one body and the
// public members only choose the element type. Invert computes the first-row cofactors once and
// uses them twice: for the determinant, and, divided by it, as the first column of the inverse.
// The result is built in a local and copied out only after the determinant check, so a failed call
// writes nothing.
template <typename M, typename T>
bool Invert(const M& a, M& pInverse) {
    const T c00 = a.m[4] * a.m[8] - a.m[5] * a.m[7];
    const T c01 = a.m[5] * a.m[6] - a.m[3] * a.m[8];
    const T c02 = a.m[3] * a.m[7] - a.m[4] * a.m[6];
    const T det = a.m[0] * c00 + a.m[1] * c01 + a.m[2] * c02;
    // det != det holds only for NaN, so a NaN input is refused here rather than producing an
    // inverse full of NaN.
    if (det == T(0) || det != det) return false;  // singular or NaN
    M inv;
    inv.m[0] = c00 / det;
    inv.m[1] = (a.m[2] * a.m[7] - a.m[1] * a.m[8]) / det;
    inv.m[2] = (a.m[1] * a.m[5] - a.m[2] * a.m[4]) / det;
    inv.m[3] = c01 / det;
    inv.m[4] = (a.m[0] * a.m[8] - a.m[2] * a.m[6]) / det;
    inv.m[5] = (a.m[2] * a.m[3] - a.m[0] * a.m[5]) / det;
    inv.m[6] = c02 / det;
    inv.m[7] = (a.m[1] * a.m[6] - a.m[0] * a.m[7]) / det;
    inv.m[8] = (a.m[0] * a.m[4] - a.m[1] * a.m[3]) / det;
    pInverse = inv;
    return true;
}

// Element (i, j) is row i of a times column j of b: for i = 1, j = 2, r.m[5] = a.m[3] b.m[2] +
// a.m[4] b.m[5] + a.m[5] b.m[8].
template <typename M>
M Multiply(const M& a, const M& b) {
    M r;
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r.m[3 * i + j] =
                a.m[3 * i] * b.m[j] + a.m[3 * i + 1] * b.m[3 + j] + a.m[3 * i + 2] * b.m[6 + j];
    return r;
}

}  // namespace

bool cMatrix33::GetInverse(cMatrix33& pInverse) const {
    return Invert<cMatrix33, float>(*this, pInverse);
}

cMatrix33 cMatrix33::Identity() {
    cMatrix33 r;
    // The off-diagonal entries are already zero from the member initialiser.
    r.m[0] = r.m[4] = r.m[8] = 1.0f;
    return r;
}

bool cMatrixD33::GetInverse(cMatrixD33& pInverse) const {
    return Invert<cMatrixD33, double>(*this, pInverse);
}

cMatrix33 cMatrixD33::ToFloat() const {
    cMatrix33 r;
    for (int i = 0; i < 9; ++i)
        r.m[i] = float(m[i]);
    return r;
}

cMatrix33 operator*(const cMatrix33& a, const cMatrix33& b) {
    return Multiply(a, b);
}

cMatrixD33 operator*(const cMatrixD33& a, const cMatrixD33& b) {
    return Multiply(a, b);
}

cVector3 operator*(const cMatrix33& a, const cVector3& v) {
    return {a.m[0] * v.x + a.m[1] * v.y + a.m[2] * v.z, a.m[3] * v.x + a.m[4] * v.y + a.m[5] * v.z,
            a.m[6] * v.x + a.m[7] * v.y + a.m[8] * v.z};
}

}  // namespace TmEngine
