// Small dense linear algebra of the alignment: Gaussian elimination with partial pivoting
// (the detector's 3 x 3 refinement, the affine solves of the fitter) and 3 x 3 matrix
// helpers. The last diagonal element is deliberately not tested, as callers judge the
// solution against their own limits; non-finite values then flow out instead of a code.
#include <cmath>
#include <utility>

#include "ImagingLibs/reglib/reglib.h"

int gauss_elim(int n, double* A, double* b, double* x) {
    for (int k = 0; k < n - 1; ++k) {
        // Largest magnitude, first row on ties: a negative entry can be the pivot.
        int pivot = k;
        double best = std::fabs(A[k * n + k]);
        for (int r = k + 1; r < n; ++r) {
            const double m = std::fabs(A[r * n + k]);
            if (m > best) {
                best = m;
                pivot = r;
            }
        }
        if (pivot != k) {
            for (int c = 0; c < n; ++c)
                std::swap(A[k * n + c], A[pivot * n + c]);
            std::swap(b[k], b[pivot]);
        }
        const double p = A[k * n + k];
        if (!(p != 0.0) || std::isnan(p)) return -1;
        for (int r = k + 1; r < n; ++r) {
            const double f = -A[r * n + k] / p;
            for (int c = k; c < n; ++c)
                A[r * n + c] += f * A[k * n + c];
            b[r] += f * b[k];
        }
    }
    for (int i = n - 1; i >= 0; --i) {
        double s = b[i];
        for (int j = i + 1; j < n; ++j)
            s -= A[i * n + j] * x[j];
        x[i] = s / A[i * n + i];
    }
    return 1;
}

void calcAdj(const double* M, double* adj) {
    const double* m = M;
    double a[9];
    a[0] = m[4] * m[8] - m[7] * m[5];
    a[1] = m[7] * m[2] - m[1] * m[8];
    a[2] = m[1] * m[5] - m[4] * m[2];
    a[3] = m[6] * m[5] - m[3] * m[8];
    a[4] = m[0] * m[8] - m[6] * m[2];
    a[5] = m[3] * m[2] - m[0] * m[5];
    a[6] = m[3] * m[7] - m[6] * m[4];
    a[7] = m[6] * m[1] - m[0] * m[7];
    a[8] = m[0] * m[4] - m[3] * m[1];
    for (int i = 0; i < 9; ++i)
        adj[i] = a[i];
}

void MultMatrixVector(const double* M, const double* v, double* out) {
    double r[3];
    for (int i = 0; i < 3; ++i)
        r[i] = M[i * 3] * v[0] + M[i * 3 + 1] * v[1] + M[i * 3 + 2] * v[2];
    for (int i = 0; i < 3; ++i)
        out[i] = r[i];
}

void MultMatrixMatrix(const double* A, const double* B, double* out) {
    double r[9];
    for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
            r[i * 3 + j] = A[i * 3] * B[j] + A[i * 3 + 1] * B[3 + j] + A[i * 3 + 2] * B[6 + j];
    for (int i = 0; i < 9; ++i)
        out[i] = r[i];
}

int matrix_mult(int n, const float* A, const float* B, float* R) {
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            float s = 0.0f;
            for (int k = 0; k < n; ++k)
                s += A[i * n + k] * B[k * n + j];
            R[i * n + j] = s;
        }
    }
    return n;
}
