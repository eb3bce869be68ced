/*
 * Builds, combines, inverts and takes apart 4x4 matrices stored column by column: row r of column
 * c is m[4 * c + r], with the translation in m[12] to m[14]. Vectors are columns on the right, so
 * in a product the right factor acts first. Points get the translation, vectors do not, and the
 * project variants also divide by w. The projection setters assume a camera looking down -z; the
 * setters that place an object by target or facing end in SetColumns.
 */
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include <cmath>
#include <cstring>

Matrix44 Matrix44::Identity()
{
    Matrix44 r;
    r.SetIdentity();
    return r;
}

void Matrix44::SetIdentity()
{
    std::memset(m, 0, sizeof(m));
    m[0] = m[5] = m[10] = m[15] = 1.0f;
}

void Matrix44::Transpose()
{
    for (int r = 0; r < 4; ++r)
        for (int c = r + 1; c < 4; ++c)
        {
            float t      = m[4 * c + r];
            m[4 * c + r] = m[4 * r + c];
            m[4 * r + c] = t;
        }
}

// Fills r row by row. Dividing 2 by the squared length makes a non-unit q give the same rotation
// as its unit form; q must not be zero.
void Matrix44::ComputeRotation(const Quaternion& q, float r[9])
{
    float s = 2.0f / (q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    r[0]    = 1.0f - s * (q.y * q.y + q.z * q.z);
    r[1]    = s * (q.x * q.y - q.w * q.z);
    r[2]    = s * (q.x * q.z + q.w * q.y);
    r[3]    = s * (q.x * q.y + q.w * q.z);
    r[4]    = 1.0f - s * (q.x * q.x + q.z * q.z);
    r[5]    = s * (q.y * q.z - q.w * q.x);
    r[6]    = s * (q.x * q.z - q.w * q.y);
    r[7]    = s * (q.y * q.z + q.w * q.x);
    r[8]    = 1.0f - s * (q.x * q.x + q.y * q.y);
}

Vector3 Matrix44::TransformVector(const Vector3& v) const
{
    return Vector3(m[0] * v.x + m[4] * v.y + m[8] * v.z,
                   m[1] * v.x + m[5] * v.y + m[9] * v.z,
                   m[2] * v.x + m[6] * v.y + m[10] * v.z);
}

// Multiplies by a translation on the right: v is given in the matrix's own axes. The last row is
// taken to be 0, 0, 0, 1.
void Matrix44::PreTranslate(const Vector3& v)
{
    const Vector3 t = TransformVector(v);
    m[12] += t.x;
    m[13] += t.y;
    m[14] += t.z;
}

Vector3 Matrix44::TransformPoint(const Vector3& p) const
{
    return Vector3(m[0] * p.x + m[4] * p.y + m[8] * p.z + m[12],
                   m[1] * p.x + m[5] * p.y + m[9] * p.z + m[13],
                   m[2] * p.x + m[6] * p.y + m[10] * p.z + m[14]);
}

Vector3 Matrix44::ProjectPoint(const Vector3& p) const
{
    Vector3 r = TransformPoint(p);
    float   w = m[3] * p.x + m[7] * p.y + m[11] * p.z + m[15];
    // A point with w = 0 has no finite image and is returned undivided.
    if (w != 0.0f) r *= 1.0f / w;
    return r;
}

Vector4 Matrix44::TransformVector4(const Vector4& v) const
{
    return Vector4(m[0] * v.x + m[4] * v.y + m[8] * v.z + m[12] * v.w,
                   m[1] * v.x + m[5] * v.y + m[9] * v.z + m[13] * v.w,
                   m[2] * v.x + m[6] * v.y + m[10] * v.z + m[14] * v.w,
                   m[3] * v.x + m[7] * v.y + m[11] * v.z + m[15] * v.w);
}

namespace
{
// Vertex streams may be interleaved and need not be aligned for float access: copy in and out.
// The matrix is read into locals first: writes through the destination may alias it as far as
// the compiler knows, which would otherwise reload all twelve elements per vertex.
template <bool kTranslate, bool kProject>
void TransformStrided(const float* m, uint32_t count, const void* src, uint32_t srcStride, void* dst, uint32_t dstStride)
{
    const float m0 = m[0], m1 = m[1], m2 = m[2], m3 = m[3], m4 = m[4], m5 = m[5], m6 = m[6], m7 = m[7];
    const float m8 = m[8], m9 = m[9], m10 = m[10], m11 = m[11];
    const float m12 = kTranslate ? m[12] : 0.0f, m13 = kTranslate ? m[13] : 0.0f, m14 = kTranslate ? m[14] : 0.0f;
    const float m15 = m[15];
    // This path has no division by w, so projection cannot use it. The OR of both addresses is a
    // multiple of the alignment only if both are.
    if (!kProject && srcStride == 3 * sizeof(float) && dstStride == 3 * sizeof(float) &&
        (reinterpret_cast<uintptr_t>(src) | reinterpret_cast<uintptr_t>(dst)) % alignof(float) == 0)
    {
        // Packed positions: a fixed stride lets the compiler vectorise the loop.
        const float* s = static_cast<const float*>(src);
        float*       d = static_cast<float*>(dst);
        for (uint32_t i = 0; i < count; ++i, s += 3, d += 3)
        {
            // The whole vertex is read before the first store, so src and dst may be the same
            // array.
            float x = s[0], y = s[1], z = s[2];
            d[0]    = m0 * x + m4 * y + m8 * z + m12;
            d[1]    = m1 * x + m5 * y + m9 * z + m13;
            d[2]    = m2 * x + m6 * y + m10 * z + m14;
        }
        return;
    }
    const uint8_t* s = static_cast<const uint8_t*>(src);
    uint8_t*       d = static_cast<uint8_t*>(dst);
    for (uint32_t i = 0; i < count; ++i, s += srcStride, d += dstStride)
    {
        float v[3];
        std::memcpy(v, s, sizeof(v));
        float r[3] = {m0 * v[0] + m4 * v[1] + m8 * v[2] + m12, m1 * v[0] + m5 * v[1] + m9 * v[2] + m13,
                      m2 * v[0] + m6 * v[1] + m10 * v[2] + m14};
        if (kProject)
        {
            float w = m3 * v[0] + m7 * v[1] + m11 * v[2] + m15;
            if (w != 0.0f)
            {
                float k = 1.0f / w;
                r[0] *= k;
                r[1] *= k;
                r[2] *= k;
            }
        }
        std::memcpy(d, r, sizeof(r));
    }
}
}

void Matrix44::TransformVectors(uint32_t count, const void* src, uint32_t srcStride, void* dst, uint32_t dstStride) const
{
    TransformStrided<false, false>(m, count, src, srcStride, dst, dstStride);
}

void Matrix44::TransformPoints(uint32_t count, const void* src, uint32_t srcStride, void* dst, uint32_t dstStride) const
{
    TransformStrided<true, false>(m, count, src, srcStride, dst, dstStride);
}

void Matrix44::ProjectPoints(uint32_t count, const void* src, uint32_t srcStride, void* dst, uint32_t dstStride) const
{
    TransformStrided<true, true>(m, count, src, srcStride, dst, dstStride);
}

// Computes a times b, which applies b first. This matrix may itself be a or b, since both are read
// before m is written.
void Matrix44::Multiply(const Matrix44& a, const Matrix44& b)
{
    // Built in a local and stored at once, so the compiler need not assume that each store
    // changes a or b.
    float r[16];
    for (int c = 0; c < 4; ++c)
        for (int row = 0; row < 4; ++row)
            r[4 * c + row] = a.m[row] * b.m[4 * c] + a.m[4 + row] * b.m[4 * c + 1] + a.m[8 + row] * b.m[4 * c + 2] +
                             a.m[12 + row] * b.m[4 * c + 3];
    std::memcpy(m, r, sizeof(m));
}

void Matrix44::MultiplySafe(const Matrix44& a, const Matrix44& b)
{
    Matrix44 t;
    t.Multiply(a, b);
    *this = t;
}

float Matrix44::GetDeterminant() const
{
    // A[r][c] = m[4c + r]; expansion along column 0.
    auto minor3 = [this](int skipRow) {
        int rows[3], n = 0;
        for (int r = 0; r < 4; ++r)
            if (r != skipRow) rows[n++] = r;
        auto a = [this, &rows](int i, int c) { return m[4 * c + rows[i]]; };
        return a(0, 1) * (a(1, 2) * a(2, 3) - a(1, 3) * a(2, 2)) - a(0, 2) * (a(1, 1) * a(2, 3) - a(1, 3) * a(2, 1)) +
               a(0, 3) * (a(1, 1) * a(2, 2) - a(1, 2) * a(2, 1));
    };
    return m[0] * minor3(0) - m[1] * minor3(1) + m[2] * minor3(2) - m[3] * minor3(3);
}

// Multiplies by the rotation on the right, so it acts before what the matrix already does. The
// last row is not updated, which is exact only while m[3], m[7] and m[11] are 0.
void Matrix44::Rotate(const Quaternion& q)
{
    if (q.IsIdentity()) return;
    float R[9];
    ComputeRotation(q, R);
    for (int r = 0; r < 3; ++r)
    {
        float a = m[r], b = m[4 + r], c = m[8 + r];
        m[r]     = a * R[0] + b * R[1] + c * R[2];
        m[4 + r] = a * R[3] + b * R[4] + c * R[5];
        m[8 + r] = a * R[6] + b * R[7] + c * R[8];
    }
}

void Matrix44::SetTranslationRotation(const Vector3& t, const Quaternion& q)
{
    if (q.IsIdentity())
    {
        m[0] = 1.0f; m[1] = 0.0f; m[2] = 0.0f;
        m[4] = 0.0f; m[5] = 1.0f; m[6] = 0.0f;
        m[8] = 0.0f; m[9] = 0.0f; m[10] = 1.0f;
    }
    else
    {
        float R[9];
        ComputeRotation(q, R);
        // Rows of R become columns, as in Rotate. For q = (0, 0, 0.7071, 0.7071), s is 2 and R's
        // first row is (0, -1, 0), so the x axis turns to -y.
        m[0] = R[0]; m[1] = R[1]; m[2] = R[2];
        m[4] = R[3]; m[5] = R[4]; m[6] = R[5];
        m[8] = R[6]; m[9] = R[7]; m[10] = R[8];
    }
    m[3] = m[7] = m[11] = 0.0f;
    m[12] = t.x;
    m[13] = t.y;
    m[14] = t.z;
    m[15] = 1.0f;
}

// m is written only at the end, so a false answer leaves the matrix unchanged. Pivots are tested
// for exactly 0; a nearly singular matrix passes and can give very large elements.
bool Matrix44::Invert()
{
    // Gauss-Jordan with partial pivoting; row i of the work array is (row i of M, row i of I).
    float w[4][8];
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c)
        {
            w[i][c]     = m[4 * c + i];
            w[i][4 + c] = i == c ? 1.0f : 0.0f;
        }

    for (int k = 0; k < 3; ++k)
    {
        // Bubble the largest magnitude up to row k; ties keep the upper row.
        for (int r = 3; r > k; --r)
            if (std::fabs(w[r][k]) > std::fabs(w[r - 1][k]))
                for (int c = 0; c < 8; ++c)
                {
                    float t     = w[r][c];
                    w[r][c]     = w[r - 1][c];
                    w[r - 1][c] = t;
                }
        float pivot = w[k][k];
        if (pivot == 0.0f) return false;
        for (int r = k + 1; r < 4; ++r)
        {
            float f = w[r][k] / pivot;
            for (int c = k + 1; c < 8; ++c) w[r][c] -= f * w[k][c];
            w[r][k] = 0.0f;
        }
    }
    if (w[3][3] == 0.0f) return false;

    // Works bottom up: the rows below i are already solved, so their right halves are subtracted,
    // weighted by row i's left entries, before row i is divided by its pivot.
    for (int i = 3; i >= 0; --i)
    {
        for (int j = i + 1; j < 4; ++j)
        {
            float f = w[i][j];
            for (int c = 4; c < 8; ++c) w[i][c] -= f * w[j][c];
        }
        float k = 1.0f / w[i][i];
        for (int c = 4; c < 8; ++c) w[i][c] *= k;
    }
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 4; ++c) m[4 * c + i] = w[i][4 + c];
    return true;
}

// For a singular source the answer is false and this matrix holds a copy of the source.
bool Matrix44::SetInverse(const Matrix44& source)
{
    *this = source;
    return Invert();
}

// Splits the matrix, divided by m[15], into translation and rotation * shear * scale by
// orthogonalising the columns in turn (Gram-Schmidt). Shear x, y and z belong to column 1 along 0,
// 2 along 0 and 2 along 1. m[3], m[7] and m[11] are ignored. On false the outputs are untouched.
bool Matrix44::Decompose(Vector3& translation, Quaternion& rotation, Vector3& scale, Vector3& shear) const
{
    if (std::fabs(m[15]) < 1e-6f) return false;
    float   k = 1.0f / m[15];
    Vector3 t(m[12] * k, m[13] * k, m[14] * k);
    Vector3 c0(m[0] * k, m[1] * k, m[2] * k);
    Vector3 c1(m[4] * k, m[5] * k, m[6] * k);
    Vector3 c2(m[8] * k, m[9] * k, m[10] * k);
    // A zero-length column gives a zero scale; the shear along it is then taken as 0.
    auto divide = [](float v, float d) { return d != 0.0f ? v / d : 0.0f; };

    Vector3 s, h;
    s.x = c0.GetLength();
    c0.Normalize();

    h.x = Vector3::Dot(c0, c1);
    c1 -= h.x * c0;
    s.y = c1.GetLength();
    c1.Normalize();
    // Shear is relative to the column's scale: with c0 = (2, 0, 0) and c1 = (3, 4, 0) the dot is
    // 3, s.y is 4 and h.x becomes 0.75.
    h.x = divide(h.x, s.y);

    h.y = Vector3::Dot(c0, c2);
    c2 -= h.y * c0;
    h.z = Vector3::Dot(c1, c2);
    c2 -= h.z * c1;
    s.z = c2.GetLength();
    c2.Normalize();
    h.y = divide(h.y, s.z);
    h.z = divide(h.z, s.z);

    // A mirroring matrix leaves left-handed axes, which no quaternion can express. Negating all
    // axes and scales keeps the product: a mirror in x alone comes out as scale (-1, -1, -1) with
    // a half turn about x.
    if (Vector3::Dot(c0, Vector3::Cross(c1, c2)) < 0.0f)
    {
        c0 = -c0;
        c1 = -c1;
        c2 = -c2;
        s  = -s;
    }
    rotation.SetFromAxes(c0, c1, c2);
    translation = t;
    scale       = s;
    shear       = h;
    return true;
}

// Maps z = -n to depth -1 and z = -f to 1, with w = -z. The two bounds of each pair must differ.
void Matrix44::SetFrustum(float l, float r, float b, float t, float n, float f)
{
    std::memset(m, 0, sizeof(m));
    m[0]  = 2.0f * n / (r - l);
    m[5]  = 2.0f * n / (t - b);
    m[8]  = (r + l) / (r - l);
    m[9]  = (t + b) / (t - b);
    m[10] = -(f + n) / (f - n);
    m[11] = -1.0f;
    m[14] = -2.0f * f * n / (f - n);
}

// b is half the vertical view angle in radians, and the view is b / a times as wide as high: b =
// 0.5 with a = 0.25 makes m[0] half of m[5], so twice as wide.
void Matrix44::SetPerspectiveProjection(float a, float b, float n, float f, bool zeroToOneDepth)
{
    std::memset(m, 0, sizeof(m));
    float tb = std::tan(b);
    m[0]     = a / (b * tb);
    m[5]     = 1.0f / tb;
    m[11]    = -1.0f;
    if (zeroToOneDepth)
    {
        m[10] = -f / (f - n);
        m[14] = -n * f / (f - n);
    }
    else
    {
        m[10] = -(f + n) / (f - n);
        m[14] = -2.0f * n * f / (f - n);
    }
}

void Matrix44::SetOffAxisPerspective(float a, float b, float n, float f, float e, float g)
{
    float T = n * std::tan(b);
    float W = T * b / a;
    // Scales the shift e from distance n + g down to the near plane: e = 1, n = 1, g = 3 moves
    // both side edges by 0.25 and keeps the width.
    float h = e * n / (n + g);
    SetFrustum(h - W, h + W, -T, T, n, f);
}

void Matrix44::SetSubWindowPerspective(float a, float b, float n, float f, float x0, float y0, float x1, float y1)
{
    float T     = n * std::tan(b);
    float L     = -T * b / a;
    float width = 2.0f * T * b / a;
    // x0 to y1 are fractions of the full window, counted from its left and bottom edges: x0 = 0
    // with x1 = 0.5 yields the left half, from L to 0.
    SetFrustum(L + width * x0, L + width * x1, -T + 2.0f * T * y0, -T + 2.0f * T * y1, n, f);
}

void Matrix44::SetOrthographicProjection(const Vector2& lo, const Vector2& hi, float n, float f, bool zeroToOneDepth)
{
    // A span under 1e-6 gives a factor of 0, which flattens that axis instead of dividing by zero.
    auto inverse = [](float d) { return std::fabs(d) < 1e-6f ? 0.0f : 1.0f / d; };
    float sx     = inverse(hi.x - lo.x);
    float sy     = inverse(hi.y - lo.y);
    float sz     = inverse(f - n);
    std::memset(m, 0, sizeof(m));
    m[0]  = 2.0f * sx;
    m[5]  = 2.0f * sy;
    // Centres the box: for x from 0 to 800, m[0] is 0.0025 and m[12] is -1, so 800 maps to 1.
    m[12] = -(hi.x + lo.x) * sx;
    m[13] = -(hi.y + lo.y) * sy;
    m[15] = 1.0f;
    if (zeroToOneDepth)
    {
        m[10] = -sz;
        m[14] = -n * sz;
    }
    else
    {
        m[10] = -2.0f * sz;
        m[14] = -(f + n) * sz;
    }
}

// The result is a correction to multiply onto the projection from the left: only its depth row
// differs from the identity. The projection is copied first, so it may be this matrix.
void Matrix44::SetObliqueNearPlane(const Matrix44& projection, const Vector4& c, bool zeroToOneDepth)
{
    Matrix44 M = projection;
    M.Invert(); // a singular projection is used as it is
    M.Transpose();
    SetIdentity();
    // Planes transform by the inverse transpose, so q is the plane c in clip space.
    Vector4 q = M.TransformVector4(c);
    if (std::fabs(q.z) > 1e-6f)
    {
        float k = 1.0f / std::fabs(q.z);
        q.x *= k;
        q.y *= k;
        q.w *= k;
        q.z = q.z > 0.0f ? 1.0f : -1.0f;
    }
    // With q.z positive, a point on the plane gets z = -w, depth -1. For the zero-to-one range a
    // negative r.w gets 1 added, which makes that depth 0.
    Vector4 r(q.x, q.y, q.z, q.w - 1.0f);
    if (q.z < 0.0f) r = Vector4(-r.x, -r.y, -r.z, -r.w);
    if (zeroToOneDepth && r.w < 0.0f) r.w += 1.0f;
    m[2]  = r.x;
    m[6]  = r.y;
    m[10] = r.z;
    m[14] = r.w;
}

void Matrix44::SetColumns(const Vector3& c0, const Vector3& c1, const Vector3& c2, const Vector3& t)
{
    m[0] = c0.x; m[1] = c0.y; m[2] = c0.z; m[3] = 0.0f;
    m[4] = c1.x; m[5] = c1.y; m[6] = c1.z; m[7] = 0.0f;
    m[8] = c2.x; m[9] = c2.y; m[10] = c2.z; m[11] = 0.0f;
    m[12] = t.x; m[13] = t.y; m[14] = t.z; m[15] = 1.0f;
}

// Places an object at eye with its z axis toward target; a view matrix would be the inverse. up
// must not be parallel to that direction, or the cross product vanishes.
void Matrix44::SetLookAt(const Vector3& eye, const Vector3& target, const Vector3& up)
{
    Vector3 F = (target - eye).GetNormalized();
    Vector3 X = Vector3::Cross(up, F).GetNormalized();
    Vector3 Y = Vector3::Cross(F, X).GetNormalized();
    SetColumns(X, Y, F, eye);
}

// Here z points from the target to position, the opposite of SetLookAt. X and Y are not
// normalized, so the scales hold exactly only for a unit up at right angles to Z.
void Matrix44::SetFromTarget(const Vector3& position, const Vector3& target, const Vector3& up, const Vector3& scale)
{
    Vector3 Z = (position - target).GetNormalized();
    Vector3 X = Vector3::Cross(up, Z);
    Vector3 Y = Vector3::Cross(Z, X);
    SetColumns(X * scale.x, Y * scale.y, Z * scale.z, position);
}

void Matrix44::SetFromTarget(const Vector3& position, const Vector3& target, const Vector3& up, float scale)
{
    SetFromTarget(position, target, up, Vector3(scale, scale, scale));
}

// Keeps up as the y axis and turns only about it, so z points away from target just as far as that
// allows. up should have unit length, since Y and Z take its length.
void Matrix44::SetFromTargetKeepUp(const Vector3& position, const Vector3& target, const Vector3& up, const Vector3& scale)
{
    Vector3 X = Vector3::Cross(up, position - target).GetNormalized();
    Vector3 Z = Vector3::Cross(X, up);
    SetColumns(X * scale.x, up * scale.y, Z * scale.z, position);
}

void Matrix44::SetFacing(const Vector3& position, Vector3 z, const Vector3& up, const Vector3& scale)
{
    // Lengths up to 1e-6 count as zero and get a default axis, so the divisions below do not meet
    // a zero length.
    if (z.GetSquaredLength() <= 1e-12f) z = Vector3(0.0f, 0.0f, 1.0f);
    z = z * (1.0f / z.GetLength());
    Vector3 x = Vector3::Cross(up, z);
    if (x.GetSquaredLength() <= 1e-12f) x = Vector3(1.0f, 0.0f, 0.0f);
    x = x * (1.0f / x.GetLength());
    const Vector3 y = Vector3::Cross(z, x);
    SetColumns(x * scale.x, y * scale.y, z * scale.z, position);
}

void Matrix44::SetBillboard(const Vector3& position, const Vector3& eye, const Vector3& up, const Vector3& scale)
{
    SetFacing(position, eye - position, up, scale);
}

void Matrix44::SetAxialBillboard(const Vector3& position, const Vector3& eye, const Vector3& axis, const Vector3& scale)
{
    const Vector3 z = eye - position;
    // Removing the part along axis leaves a turn about axis only; axis must have unit length. With
    // z = (3, 5, 4) and axis = (0, 1, 0) the facing is (3, 0, 4), normalized to (0.6, 0, 0.8).
    SetFacing(position, z - axis * Vector3::Dot(z, axis), axis, scale);
}
