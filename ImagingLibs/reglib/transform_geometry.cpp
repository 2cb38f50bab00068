// Transform geometry of the alignment: mapping the frame through a perspective transform,
// measuring how far a transform bends the frame (corner displacements, edge directions,
// interior angles) and how far it departs from a reference, and solving transforms through
// four pairs (projective basis, 3 x 3 determinants), three pairs (affine) and two pairs
// (rigid). The precision of each step (float numerators, double division) is kept as the
// fitter's thresholds were tuned on it.
#include <cmath>

#include "ImagingLibs/reglib/reglib.h"
#include "ImagingLibs/reglib/reglib_internal.h"

using reglib::cosine_law_angle;
using reglib::map_point_d;
using reglib::map_point_f;

void transformRectPerspectF(const float* T, float x0, float y0, float x1, float y1, float* outX00,
                            float* outY00, float* outX10, float* outY10, float* outX01,
                            float* outY01, float* outX11, float* outY11) {
    map_point_f(T, x0, y0, outX00, outY00);
    map_point_f(T, x1, y0, outX10, outY10);
    map_point_f(T, x0, y1, outX01, outY01);
    map_point_f(T, x1, y1, outX11, outY11);
}

void transformRectPerspectD(const double* T, float x0, float y0, float x1, float y1, float* outX00,
                            float* outY00, float* outX10, float* outY10, float* outX01,
                            float* outY01, float* outX11, float* outY11) {
    const float xs[4] = {x0, x1, x0, x1};
    const float ys[4] = {y0, y0, y1, y1};
    float* ox[4] = {outX00, outX10, outX01, outX11};
    float* oy[4] = {outY00, outY10, outY01, outY11};
    for (int i = 0; i < 4; ++i) {
        double px, py;
        map_point_d(T, xs[i], ys[i], &px, &py);
        *ox[i] = static_cast<float>(px);
        *oy[i] = static_cast<float>(py);
    }
}

namespace {

// Corners in the order top-left, top-right, bottom-left, bottom-right.
struct Quad {
    float x[4];
    float y[4];
};

// Edge directions against the image axes, each measured at one corner V between its
// neighbour N along the edge and a point R on the axis line through V:
//   top: V = TL, N = TR, R = (V.x, h)    bottom: V = BL, N = BR, R = (V.x, 0)
//   left: V = BL, N = TL, R = (w, V.y)   right: V = BR, N = TR, R = (0, V.y)
struct EdgeAngles {
    float top, bottom, left, right;
};

EdgeAngles edge_angles(const Quad& q, float w, float h) {
    constexpr double k = kDegreesPerRadian;
    EdgeAngles a;
    a.top = cosine_law_angle(q.x[0], q.y[0], q.x[1], q.y[1], q.x[0], h, k);
    a.bottom = cosine_law_angle(q.x[2], q.y[2], q.x[3], q.y[3], q.x[2], 0.0f, k);
    a.left = cosine_law_angle(q.x[2], q.y[2], q.x[0], q.y[0], w, q.y[2], k);
    a.right = cosine_law_angle(q.x[3], q.y[3], q.x[1], q.y[1], 0.0f, q.y[3], k);
    return a;
}

float sq_dist(float ax, float ay, float bx, float by) {
    return (ax - bx) * (ax - bx) + (ay - by) * (ay - by);
}

}  // namespace

void getPerspectTransformDiff(int w, int h, const float* ref, const double* T, float* d00,
                              float* d10, float* d01, float* d11, float* aTop, float* aBottom,
                              float* aLeft, float* aRight, float* angTL, float* angTR, float* angBR,
                              float* angBL) {
    const float fw = static_cast<float>(w);
    const float fh = static_cast<float>(h);

    Quad p;
    if (ref) {
        transformRectPerspectF(ref, 0.0f, 0.0f, fw, fh, &p.x[0], &p.y[0], &p.x[1], &p.y[1], &p.x[2],
                               &p.y[2], &p.x[3], &p.y[3]);
    } else {
        p = Quad{{0.0f, fw, 0.0f, fw}, {0.0f, 0.0f, fh, fh}};
    }

    Quad q;
    {
        const double dw = w, dh = h;
        const double g = T[6] / kPerspectiveScale, hp = T[7] / kPerspectiveScale;
        q.x[0] = static_cast<float>(T[2]);
        q.y[0] = static_cast<float>(T[5]);
        q.x[1] = static_cast<float>((T[0] * dw + T[2]) / (g * dw + 1.0));
        q.y[1] = static_cast<float>((T[3] * dw + T[5]) / (g * dw + 1.0));
        q.x[2] = static_cast<float>((T[1] * dh + T[2]) / (hp * dh + 1.0));
        q.y[2] = static_cast<float>((T[4] * dh + T[5]) / (hp * dh + 1.0));
        const double den = g * dw + hp * dh + 1.0;
        q.x[3] = static_cast<float>((T[0] * dw + T[1] * dh + T[2]) / den);
        q.y[3] = static_cast<float>((T[3] * dw + T[4] * dh + T[5]) / den);
    }

    *d00 = sq_dist(p.x[0], p.y[0], q.x[0], q.y[0]);
    *d10 = sq_dist(p.x[1], p.y[1], q.x[1], q.y[1]);
    *d01 = sq_dist(p.x[2], p.y[2], q.x[2], q.y[2]);
    *d11 = sq_dist(p.x[3], p.y[3], q.x[3], q.y[3]);

    // The frame itself has four right angles; only a reference needs measuring.
    const EdgeAngles pa = ref ? edge_angles(p, fw, fh) : EdgeAngles{90.0f, 90.0f, 90.0f, 90.0f};
    const EdgeAngles qa = edge_angles(q, fw, fh);
    *aTop = std::fabs(pa.top - qa.top);
    *aBottom = std::fabs(pa.bottom - qa.bottom);
    *aLeft = std::fabs(pa.left - qa.left);
    *aRight = std::fabs(pa.right - qa.right);

    if (angTL) *angTL = qa.top - qa.left + 90.0f;
    if (angTR) *angTR = 180.0f - qa.right - qa.top + 90.0f;
    if (angBR) *angBR = qa.right - qa.bottom + 90.0f;
    if (angBL) *angBL = qa.left + qa.bottom - 180.0f + 90.0f;
}

float perspectTransformTooDifferentAmount(int w, int h, const float* ref, const double* T,
                                          float maxShift, float maxAngle) {
    float d[4], a[4];
    getPerspectTransformDiff(w, h, ref, T, &d[0], &d[1], &d[2], &d[3], &a[0], &a[1], &a[2], &a[3],
                             nullptr, nullptr, nullptr, nullptr);
    const float maxShift2 = maxShift * maxShift;
    float shift = 0.0f, turn = 0.0f;
    for (int i = 0; i < 4; ++i) {
        // Written so that a NaN difference stays NaN instead of counting as within limits.
        shift += d[i] > maxShift2 || std::isnan(d[i]) ? d[i] - maxShift2 : 0.0f;
        turn += a[i] > maxAngle || std::isnan(a[i]) ? a[i] - maxAngle : 0.0f;
    }
    return shift + 30000.0f * turn;
}

float perspectTransformTooDifferentAmount(int w, int h, const float* ref, const float* T,
                                          float maxShift, float maxAngle) {
    double td[8];
    for (int i = 0; i < 8; ++i)
        td[i] = T[i];
    return perspectTransformTooDifferentAmount(w, h, ref, td, maxShift, maxAngle);
}

namespace {

double det3(const double* m) {
    return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
           m[2] * (m[3] * m[7] - m[4] * m[6]);
}

// The projective basis of four points: the matrix whose columns are p1, p2, p3 (homogeneous,
// w = 1) scaled so that their sum is p4. It maps e1, e2, e3 and (1, 1, 1) to the four points.
// The scales are Cramer's quotients; `divide` false keeps the numerators only (the same
// projective map times det), which stays finite when the points are degenerate.
void projective_basis(const float* p1, const float* p2, const float* p3, const float* p4,
                      bool divide, double* B) {
    const double cols[3][3] = {{p1[0], p1[1], 1.0}, {p2[0], p2[1], 1.0}, {p3[0], p3[1], 1.0}};
    const double rhs[3] = {p4[0], p4[1], 1.0};
    double m[9];
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m[r * 3 + c] = cols[c][r];
    const double det = det3(m);
    double lambda[3];
    for (int c = 0; c < 3; ++c) {
        double mc[9];
        for (int i = 0; i < 9; ++i)
            mc[i] = m[i];
        for (int r = 0; r < 3; ++r)
            mc[r * 3 + c] = rhs[r];
        lambda[c] = divide ? det3(mc) / det : det3(mc);
    }
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            B[r * 3 + c] = cols[c][r] * lambda[c];
}

}  // namespace

void calc_transform4(float* T, const float* s1, const float* d1, const float* s2, const float* d2,
                     const float* s3, const float* d3, const float* s4, const float* d4) {
    // M = D S^-1 with S and D the projective bases of the source and destination points.
    // The source basis divides by its determinants (degenerate sources give non-finite
    // values); the destination's scale is irrelevant, so it is left undivided.
    double S[9], D[9];
    projective_basis(s1, s2, s3, s4, true, S);
    projective_basis(d1, d2, d3, d4, false, D);
    double adj[9];
    calcAdj(S, adj);
    const double det = det3(S);
    double Sinv[9];
    for (int i = 0; i < 9; ++i)
        Sinv[i] = adj[i] / det;
    double M[9];
    MultMatrixMatrix(D, Sinv, M);
    const double n = M[8];
    T[0] = static_cast<float>(M[0] / n);
    T[1] = static_cast<float>(M[1] / n);
    T[2] = static_cast<float>(M[2] / n);
    T[3] = static_cast<float>(M[3] / n);
    T[4] = static_cast<float>(M[4] / n);
    T[5] = static_cast<float>(M[5] / n);
    T[6] = static_cast<float>(M[6] / n * kPerspectiveScale);
    T[7] = static_cast<float>(M[7] / n * kPerspectiveScale);
}

int calc_transform3(float* T, const float* s1, const float* d1, const float* s2, const float* d2,
                    const float* s3, const float* d3) {
    // Unknowns (T0, T1, T3, T4, T2, T5); per pair the rows (x, y, 0, 0, 1, 0) = u and
    // (0, 0, x, y, 0, 1) = v.
    const float* s[3] = {s1, s2, s3};
    const float* d[3] = {d1, d2, d3};
    double A[36] = {};
    double b[6];
    for (int i = 0; i < 3; ++i) {
        double* ru = A + (2 * i) * 6;
        double* rv = A + (2 * i + 1) * 6;
        ru[0] = s[i][0];
        ru[1] = s[i][1];
        ru[4] = 1.0;
        rv[2] = s[i][0];
        rv[3] = s[i][1];
        rv[5] = 1.0;
        b[2 * i] = d[i][0];
        b[2 * i + 1] = d[i][1];
    }
    double x[6];
    const int r = gauss_elim(6, A, b, x);
    if (r > 0) {
        T[0] = static_cast<float>(x[0]);
        T[1] = static_cast<float>(x[1]);
        T[2] = static_cast<float>(x[4]);
        T[3] = static_cast<float>(x[2]);
        T[4] = static_cast<float>(x[3]);
        T[5] = static_cast<float>(x[5]);
    }
    return r;
}

void inverse_transform_perspect(const float* T, float* Tinv) {
    const float sq[4][2] = {{0.0f, 0.0f}, {1000.0f, 0.0f}, {0.0f, 1000.0f}, {1000.0f, 1000.0f}};
    float m[4][2];
    transformRectPerspectF(T, 0.0f, 0.0f, 1000.0f, 1000.0f, &m[0][0], &m[0][1], &m[1][0], &m[1][1],
                           &m[2][0], &m[2][1], &m[3][0], &m[3][1]);
    calc_transform4(Tinv, m[0], sq[0], m[1], sq[1], m[2], sq[2], m[3], sq[3]);
}

int trRot(float* T, const float* p1, const float* p2, const float* q1, const float* q2) {
    const float x1 = p1[0], y1 = p1[1], x2 = p2[0], y2 = p2[1];
    const float a1 = q1[0], b1 = q1[1], a2 = q2[0], b2 = q2[1];
    if (x1 == x2 || y1 == y2) return -1;
    const float dx = x1 - x2, dy = y1 - y2, da = a1 - a2, db = b1 - b2;
    const float L = dx * dx + dy * dy;  // squared length of p1 - p2
    const float sn = (db * dx - da * dy) / L;
    if (!(sn >= -1.0f && sn <= 1.0f)) return -1;
    double angle = std::asin(sn);
    const float cs = (dy * db + dx * da) / L;
    if (cs >= -1.0f && cs <= 1.0f) {
        const double ac = std::acos(cs);
        if (!(std::fabs(angle) < std::fabs(ac))) angle = ac;
    }
    const float c = static_cast<float>(std::cos(angle));
    const float s = static_cast<float>(std::sin(angle));
    T[0] = c;
    T[1] = -s;
    T[2] = a1 - x1 * c + y1 * s;
    T[3] = s;
    T[4] = c;
    T[5] = b1 - x1 * s - y1 * c;
    return 1;
}

float angleBetweenVectors(float ax, float ay, float bx, float by, float cx, float cy) {
    return cosine_law_angle(ax, ay, bx, by, cx, cy, kDegreesPerRadian);
}

void convert_trans_6to8(const float* T6, float* T8) {
    for (int i = 0; i < 6; ++i)
        T8[i] = T6[i];
    T8[6] = 0.0f;
    T8[7] = 0.0f;
}

void make_identity(float* T, int n) {
    T[0] = 1.0f;
    T[1] = 0.0f;
    T[2] = 0.0f;
    T[3] = 0.0f;
    T[4] = 1.0f;
    T[5] = 0.0f;
    if (n == 8) {
        T[6] = 0.0f;
        T[7] = 0.0f;
    }
}

void getCurPointsBoundingRect(const TransformFitData* data, int n, int* minX, int* minY, int* maxX,
                              int* maxY) {
    if (n <= 0) {
        *minX = *minY = *maxX = *maxY = 0;
        return;
    }
    int x0 = data->xCur[0], x1 = x0, y0 = data->yCur[0], y1 = y0;
    for (int i = 1; i < n; ++i) {
        x0 = std::min(x0, data->xCur[i]);
        x1 = std::max(x1, data->xCur[i]);
        y0 = std::min(y0, data->yCur[i]);
        y1 = std::max(y1, data->yCur[i]);
    }
    *minX = x0;
    *minY = y0;
    *maxX = x1;
    *maxY = y1;
}

int descr_diff5(const float* a, int offsetA, const float* b, int offsetB, int n, float* out) {
    if (n <= 0) {
        *out = 0.0f;
        return 0;
    }
    float s = 0.0f;
    for (int k = 0; k < n; ++k) {
        const float d = a[offsetA + k] - b[offsetB + k];
        s += d * d;
    }
    *out = s;
    return n;
}
