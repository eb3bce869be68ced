/*
 * Turns a list of control points into positions on a polyline, B-spline, Bezier or Catmull-Rom
 * curve, optionally spread evenly over arc length. Evaluate maps t to a segment coordinate s,
 * whose whole part is the segment and whose fraction is the place within it, and EvaluateAt
 * applies the scheme. Point edits clear the lengths-valid flag, and the length queries rebuild on
 * demand through ComputeLengths. That rebuild calls Evaluate with byLength false, which keeps it
 * from re-entering the mapping.
 */
#include "EngineCore/LowLevel/Core/Curve3D.h"
#include <cmath>

namespace
{
constexpr float kFlatSegment = 0.000001f;

float ClampUnit(float f) { return f > 0.0f ? (f < 1.0f ? f : 1.0f) : 0.0f; }

float Distance(const Vector3& a, const Vector3& b)
{
    float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}
}

Curve3D::Curve3D() : m_type(kTypePolyLine), m_flags(0), m_bounds(Vector3::Zero(), Vector3::Zero()) {}

Curve3D::~Curve3D() { m_points.RemoveAll(true); }

bool Curve3D::AddPoint(const Vector3& position)
{
    // Growing comes before any change, so a failure leaves the points, the box and the cached
    // lengths as they were.
    if (m_points.GetCount() >= m_points.GetCapacity() && !m_points.Grow(0)) return false;
    uint32_t index = m_points.AddEmpty();
    if (index == Array<Curve3DPoint, kMemoryTagNone>::kInvalidIndex) return false;
    m_points[index].position = position;
    // An empty curve's box sits at the origin. Extending it would keep (0, 0, 0) inside the box of
    // a curve that starts at (5, 5, 5), so the first point replaces it.
    if (index == 0)
        m_bounds = BoundingBox(position, position);
    else
    {
        m_bounds.min = Vector3(std::fmin(m_bounds.min.x, position.x), std::fmin(m_bounds.min.y, position.y),
                               std::fmin(m_bounds.min.z, position.z));
        m_bounds.max = Vector3(std::fmax(m_bounds.max.x, position.x), std::fmax(m_bounds.max.y, position.y),
                               std::fmax(m_bounds.max.z, position.z));
    }
    InvalidateLengths();
    return true;
}

void Curve3D::SetPoint(uint32_t index, const Vector3& position)
{
    m_points[index].position = position;
    // The old position may have held an edge of the box, and shrinking needs a scan over the
    // points.
    UpdateBoundingBox();
    InvalidateLengths();
}

void Curve3D::RemovePoint(uint32_t index)
{
    if (index < m_points.GetCount()) m_points.RemoveAt(index);
    UpdateBoundingBox();
    InvalidateLengths();
}

void Curve3D::FreePoints()
{
    m_points.RemoveAll(true);
    m_bounds = BoundingBox(Vector3::Zero(), Vector3::Zero());
    InvalidateLengths();
}

void Curve3D::RemoveAllPoints()
{
    m_points.RemoveAll(false); // releases the samples, keeps the point block
    m_bounds = BoundingBox(Vector3::Zero(), Vector3::Zero());
    InvalidateLengths();
}

void Curve3D::UpdateBoundingBox()
{
    if (m_points.IsEmpty())
    {
        m_bounds = BoundingBox(Vector3::Zero(), Vector3::Zero());
        return;
    }
    m_bounds = BoundingBox(m_points[0].position, m_points[0].position);
    for (uint32_t i = 1; i < m_points.GetCount(); ++i)
    {
        const Vector3& p = m_points[i].position;
        if (p.x < m_bounds.min.x) m_bounds.min.x = p.x;
        if (p.y < m_bounds.min.y) m_bounds.min.y = p.y;
        if (p.z < m_bounds.min.z) m_bounds.min.z = p.z;
        if (p.x > m_bounds.max.x) m_bounds.max.x = p.x;
        if (p.y > m_bounds.max.y) m_bounds.max.y = p.y;
        if (p.z > m_bounds.max.z) m_bounds.max.z = p.z;
    }
}

// Stores running totals: a polyline through x = 0, 3 and 7 gets lengths 0, 3 and 7. Samples count
// from the curve's first point too, so the mapping can compare them with point lengths directly.
void Curve3D::ComputeLengths()
{
    InvalidateLengths();
    const uint32_t n = m_points.GetCount();
    if (n < 2)
    {
        m_flags |= kFlagLengthsValid;
        return;
    }
    m_points[0].length = 0.0f;
    m_points[0].samples.RemoveAll(false);
    for (uint32_t k = 0; k + 1 < n; ++k)
    {
        // Cleared before its own pass fills it, which also leaves the last point without samples.
        m_points[k + 1].samples.RemoveAll(false);
        float segment = 0.0f;
        if (m_type == kTypePolyLine)
            segment = Distance(m_points[k].position, m_points[k + 1].position);
        else
        {
            const float last = float(n - 1);
            Vector3     prev = Evaluate(float(k) / last, false);
            for (uint32_t j = 1; j <= Curve3DPoint::kSampleCount; ++j)
            {
                // Step 31 of 31 is the segment's end, so the last sample matches the length stored
                // for the next point.
                float   step = float(j) / float(Curve3DPoint::kSampleCount);
                Vector3 cur  = Evaluate((float(k) + step) / last, false);
                segment += Distance(prev, cur);
                // A sample that cannot be stored is left out; the mapping then treats the
                // segment as straight between its end points.
                m_points[k].samples.Add(m_points[k].length + segment);
                prev = cur;
            }
        }
        m_points[k + 1].length = m_points[k].length + segment;
    }
    m_flags |= kFlagLengthsValid;
}

float Curve3D::GetLength()
{
    if (m_points.GetCount() < 2) return 0.0f;
    if (!(m_flags & kFlagLengthsValid)) ComputeLengths();
    return m_points[m_points.GetCount() - 1].length;
}

// Finds s for the fraction u of the total length by a binary search over the points, then one over
// the segment's samples. With polyline lengths 0, 3, 7 and 10, u = 0.5 gives L = 5, segment 1 and
// s = 1 + (5 - 3) / 4 = 1.5.
float Curve3D::ArcLengthToSegment(float u)
{
    if (!(m_flags & kFlagLengthsValid)) ComputeLengths();
    const uint32_t n = m_points.GetCount();
    const float    L = u * m_points[n - 1].length;

    uint32_t low = 0, high = n;
    // Keeps length(low) <= L, with high either n or a point whose length is above L. Among points
    // of equal length the last is chosen, so zero-length segments are stepped over.
    while (low + 1 < high)
    {
        uint32_t mid = (low + high) / 2;
        if (m_points[mid].length <= L) low = mid;
        else                           high = mid;
    }
    const uint32_t lo = low;
    // Reached at u = 1 and on a curve of zero length; past this test point lo + 1 exists.
    if (lo == n - 1) return float(n - 1);

    const Curve3DPoint& start   = m_points[lo];
    const uint32_t      samples = start.samples.GetCount();
    if (samples == Curve3DPoint::kSampleCount)
    {
        const float* l = start.samples.GetItems();
        if (L >= l[samples - 1]) return float(lo + 1);
        // Step 0 is the segment's start, step m + 1 is sample m. Find the step a with
        // length(a) <= L < length(a + 1).
        uint32_t a = 0;
        if (L >= l[0])
        {
            uint32_t sLow = 0, sHigh = samples - 1; // l[sLow] <= L < l[sHigh]
            while (sLow + 1 < sHigh)
            {
                uint32_t mid = (sLow + sHigh) / 2;
                if (l[mid] <= L) sLow = mid;
                else             sHigh = mid;
            }
            a = sLow + 1;
        }
        const float la  = a == 0 ? start.length : l[a - 1];
        const float lb  = l[a];
        // A step of almost no length resolves to its start instead of dividing by nearly zero.
        const float q   = std::fabs(lb - la) < kFlatSegment ? 0.0f : 1.0f / (lb - la);
        // Halfway through step 10 gives lo + 10.5 / 31, about lo + 0.339.
        return float(lo) + (float(a) + (L - la) * q) / float(samples);
    }
    // Straight segments (and a segment whose samples are incomplete): linear in length.
    const float diff = m_points[lo + 1].length - start.length;
    const float q    = std::fabs(diff) < kFlatSegment ? 0.0f : 1.0f / diff;
    return float(lo) + (L - start.length) * q;
}

Vector3 Curve3D::Evaluate(float t, bool byLength)
{
    const uint32_t n = m_points.GetCount();
    if (n == 0) return Vector3::Zero();
    if (n == 1) return m_points[0].position;
    const float u = t > 0.0f ? (t < 1.0f ? t : 1.0f) : 0.0f; // also catches NaN
    // Two points make a straight line under every type, where parameter and length fraction agree,
    // so no cache is needed.
    if (n == 2) return m_points[0].position + (m_points[1].position - m_points[0].position) * u;
    const float s = byLength ? ArcLengthToSegment(u) : float(n - 1) * u;
    return EvaluateAt(s);
}

// Needs at least one point, since n - 1 would wrap at zero; Evaluate calls it with three or more.
Vector3 Curve3D::EvaluateAt(float s) const
{
    const uint32_t n = m_points.GetCount();
    if (!(s > 0.0f)) s = 0.0f;
    if (s > float(n - 1)) s = float(n - 1);
    uint32_t i = uint32_t(s);
    if (i > n - 1) i = n - 1;
    const float    f  = ClampUnit(s - float(i));
    const uint32_t j  = i + 1 < n - 1 ? i + 1 : n - 1;
    auto           P  = [this](uint32_t k) -> const Vector3& { return m_points[k].position; };

    switch (m_type)
    {
    case kTypeBSpline:
    {
        if (i == j) return P(i);
        // At f = 0 the curve sits at (A + 4B + C) / 6. With the reflected A = 2B - C that reduces
        // to B, so the curve begins on its first point, and by symmetry ends on its last.
        const Vector3 A = i > 0 ? P(i - 1) : P(i) * 2.0f - P(j); // first point reflected
        const Vector3 B = P(i), C = P(j);
        const Vector3 D = j + 1 < n ? P(j + 1) : P(j) * 2.0f - P(i); // last point reflected
        return (A + B * 4.0f + C) * (1.0f / 6.0f) +
               ((C * 3.0f - A * 3.0f) * (1.0f / 6.0f) +
                ((A * 3.0f - B * 6.0f + C * 3.0f) * (1.0f / 6.0f) + (-A + B * 3.0f - C * 3.0f + D) * (f / 6.0f)) * f) *
                   f;
    }
    case kTypeBezier:
    {
        // Each cubic spans four points and shares its last with the next one. With n = 7 and s =
        // 4.5, g = 3, k = 3 and fl = 0.5: the middle of the cubic over points 3 to 6.
        const uint32_t g = 3 * (i / 3);
        const uint32_t k = (n - 1 - g) < 3 ? (n - 1 - g) : 3;
        // Here s lies on a final point that closes a cubic, and k would be a zero divisor below.
        if (k == 0) return P(g);
        const float   fl = ClampUnit((s - float(g)) / float(k));
        const Vector3 A  = P(g);
        // A short last group repeats its final point for the missing ones, so the curve still ends
        // there.
        const Vector3 B  = g + 1 < n ? P(g + 1) : A;
        const Vector3 C  = g + 2 < n ? P(g + 2) : B;
        const Vector3 D  = g + 3 < n ? P(g + 3) : C;
        return A + (B - A) * (3.0f * fl) + (A * 3.0f - B * 6.0f + C * 3.0f) * (fl * fl) +
               (-A + B * 3.0f - C * 3.0f + D) * (fl * fl * fl);
    }
    case kTypeCatmullRom:
    {
        if (i == j) return P(i);
        // A missing neighbour is replaced by the end point itself. The curve passes through B at f
        // = 0 and C at f = 1, with tangents (C - A) / 2 and (D - B) / 2.
        const Vector3 A = i > 0 ? P(i - 1) : P(i);
        const Vector3 B = P(i), C = P(j);
        const Vector3 D = j + 1 < n ? P(j + 1) : P(j);
        return (B * 2.0f + (C - A) * f + (A * 2.0f - B * 5.0f + C * 4.0f - D) * (f * f) +
                (-A + B * 3.0f - C * 3.0f + D) * (f * f * f)) *
               0.5f;
    }
    default: // the polyline, and any type this engine does not know
        if (i == j) return P(i);
        return P(i) + (P(j) - P(i)) * f;
    }
}
