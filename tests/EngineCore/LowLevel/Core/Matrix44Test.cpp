/*
 * Tests Matrix44 as a column-major matrix that multiplies column vectors, so the right-hand factor
 * of a product acts first. Small matrices with results that can be checked by hand fix the
 * conventions for transforms, inversion, decomposition, projections and target placements.
 * Elsewhere one method is checked against another, such as a stream transform against its
 * single-element form or Decompose against Compose. Failure paths are covered too, including what
 * the outputs hold afterwards.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "MathTestUtil.h"

namespace
{
// Elements 12 to 14 are the fourth column, where the translation lives.
Matrix44 Translation(float x, float y, float z)
{
    Matrix44 m = Matrix44::Identity();
    m.m[12] = x;
    m.m[13] = y;
    m.m[14] = z;
    return m;
}

// A general, well-conditioned matrix (with a projective row) for inversion and products.
Matrix44 General()
{
    return MakeMatrix({2, 1, 0, 0.5f, -1, 3, 1, 0, 0.5f, 0, 4, 0.25f, 1, 2, 3, 1});
}
}

TEST(Matrix44, ColumnOrderAndProductOrder)
{
    Matrix44 s = Matrix44::Identity();
    s.m[0] = s.m[5] = s.m[10] = 2.0f;
    Matrix44 ts;
    ts.Multiply(Translation(1, 2, 3), s); // scale first, then translate
    // (1, 1, 1) is doubled to (2, 2, 2) and then moved to (3, 4, 5). The vector form on the next
    // line skips the move.
    EXPECT_TRUE(Near(ts.TransformPoint(Vector3(1, 1, 1)), Vector3(3, 4, 5)));
    EXPECT_TRUE(Near(ts.TransformVector(Vector3(1, 1, 1)), Vector3(2, 2, 2)));
    Matrix44 st;
    st.Multiply(s, Translation(1, 2, 3)); // translate first, then scale
    // With the order reversed, the point moves to (2, 3, 4) first and is then doubled, so the
    // translation is scaled as well.
    EXPECT_TRUE(Near(st.TransformPoint(Vector3(1, 1, 1)), Vector3(4, 6, 8)));
    // Get takes row, then column: row 0 of column 3 is element 12.
    EXPECT_FLOAT_EQ(st.Get(0, 3), 2.0f);
    EXPECT_FLOAT_EQ(st.m[12], 2.0f);

    Matrix44 a = General(), b = Translation(1, -1, 2), expected;
    expected.Multiply(a, b);
    // The destination is also the left operand. The result must equal the product written to a
    // separate matrix, with no tolerance.
    a.MultiplySafe(a, b);
    EXPECT_TRUE(Near(a, expected, 0.0f));
}

TEST(Matrix44, ProjectPointDividesUnlessWIsZero)
{
    Matrix44 m = Matrix44::Identity();
    m.m[15]    = 2.0f;
    EXPECT_TRUE(Near(m.ProjectPoint(Vector3(2, 4, 6)), Vector3(1, 2, 3)));
    m.m[15] = 0.0f;
    m.m[3]  = 1.0f; // w' = x
    // Here w' equals x. With x = 0 the point comes back undivided, and with x = 2 it is halved.
    EXPECT_TRUE(Near(m.ProjectPoint(Vector3(0, 4, 6)), Vector3(0, 4, 6)));
    EXPECT_TRUE(Near(m.ProjectPoint(Vector3(2, 4, 6)), Vector3(1, 2, 3)));
    Vector4 v = General().TransformVector4(Vector4(1, 0, 0, 1));
    // Input (1, 0, 0, 1) adds the first and last columns of General: x = 2 + 1 and w = 0.5 + 1.
    EXPECT_FLOAT_EQ(v.x, 3.0f);
    EXPECT_FLOAT_EQ(v.w, 1.5f);
}

TEST(Matrix44, StridedTransformsLeaveTheRestOfEachVertexAlone)
{
    struct Vertex
    {
        Vector3 position;
        float   uv[2];
    };
    Vertex v[3] = {{Vector3(1, 0, 0), {7, 8}}, {Vector3(0, 1, 0), {9, 10}}, {Vector3(0, 0, 1), {11, 12}}};
    Matrix44 m = Translation(10, 20, 30);
    // Source and destination are the same interleaved array. The stride is the distance in bytes
    // from one position to the next, so the uv values in between must survive.
    m.TransformPoints(3, &v[0].position, sizeof(Vertex), &v[0].position, sizeof(Vertex));
    EXPECT_TRUE(Near(v[1].position, Vector3(10, 21, 30)));
    EXPECT_EQ(v[2].uv[1], 12.0f);
    Vector3 dirs[3];
    m.TransformVectors(3, &v[0].position, sizeof(Vertex), dirs, sizeof(Vector3));
    // The positions were already translated by the call above, so (10, 20, 31) is the stored value
    // passed through an identity 3x3 block.
    EXPECT_TRUE(Near(dirs[2], Vector3(10, 20, 31))); // no translation added
    Matrix44 p = Matrix44::Identity();
    p.m[15]    = 0.5f;
    p.ProjectPoints(1, dirs, sizeof(Vector3), dirs, sizeof(Vector3));
    // w' is 0.5 here, so the divide doubles (11, 20, 30).
    EXPECT_TRUE(Near(dirs[0], Vector3(22, 40, 60)));
}

TEST(Matrix44, PackedStreamsAgreeWithTheSingleElementForms)
{
    Matrix44 m = General();
    // 37 is not a multiple of 2, 4 or 8, so a routine that works in groups of those sizes must
    // also get the leftover elements right.
    Vector3  points[37], vectors[37], projected[37];
    // With General, w' = 1 + 0.5x + 0.25z, and x and z are never negative here, so w' stays at 1
    // or above and the projection has no zero divide.
    for (int i = 0; i < 37; ++i) points[i] = vectors[i] = projected[i] = Vector3(i * 0.5f, 3.0f - i, i * i * 0.01f);
    Vector3 original[37];
    // The stream calls below overwrite their inputs, so the single-element forms need this copy to
    // start from the same points.
    std::memcpy(original, points, sizeof(points));
    m.TransformPoints(37, points, sizeof(Vector3), points, sizeof(Vector3)); // in place
    m.TransformVectors(37, vectors, sizeof(Vector3), vectors, sizeof(Vector3));
    m.ProjectPoints(37, projected, sizeof(Vector3), projected, sizeof(Vector3));
    for (int i = 0; i < 37; ++i)
    {
        EXPECT_TRUE(Near(points[i], m.TransformPoint(original[i]), 1e-4f)) << i;
        EXPECT_TRUE(Near(vectors[i], m.TransformVector(original[i]), 1e-4f)) << i;
        EXPECT_TRUE(Near(projected[i], m.ProjectPoint(original[i]), 1e-4f)) << i;
    }
}

// PreTranslate moves the origin along the matrix's own (turned and scaled) axes: the same as
// multiplying by a translation on the right, and the last row is left alone.
TEST(Matrix44, PreTranslateMovesTheOriginAlongTheOwnAxes)
{
    Matrix44 m = General();
    Matrix44 expected;
    expected.Multiply(m, Translation(1, -2, 0.5f));
    // Taken before PreTranslate changes m: the new origin is where the old matrix sends the
    // offset.
    const Vector3 origin = m.TransformPoint(Vector3(1, -2, 0.5f));
    m.PreTranslate(Vector3(1, -2, 0.5f));
    // Stops before element 15. The full product gives 1 + 0.5 * 1 + 0.25 * 0.5 = 1.625 there,
    // because General has a projective row, while PreTranslate keeps the old 1.
    for (int i = 0; i < 15; ++i) EXPECT_NEAR(m.m[i], expected.m[i], 1e-5f) << i;
    EXPECT_TRUE(Near(Vector3(m.m[12], m.m[13], m.m[14]), origin));
    EXPECT_EQ(m.m[15], General().m[15]);
}

TEST(Matrix44, InvertAndDeterminant)
{
    Matrix44 a = General(), inv, product;
    ASSERT_TRUE(inv.SetInverse(a));
    product.Multiply(a, inv);
    EXPECT_TRUE(Near(product, Matrix44::Identity(), 1e-5f));
    // The determinant of an inverse is the reciprocal of the original's, so the product must be 1.
    EXPECT_NEAR(a.GetDeterminant() * inv.GetDeterminant(), 1.0f, 1e-5f);

    // Needs row exchanges: a zero in the first pivot position.
    Matrix44 perm = MakeMatrix({0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 1});
    Matrix44 pinv = perm;
    ASSERT_TRUE(pinv.Invert());
    product.Multiply(perm, pinv);
    // A permutation holds only zeros and ones, so its inverse is expected without rounding error.
    EXPECT_TRUE(Near(product, Matrix44::Identity(), 0.0f));
    // Three axes are cycled, which takes two exchanges, so the sign stays positive.
    EXPECT_FLOAT_EQ(perm.GetDeterminant(), 1.0f);

    Matrix44 d = Matrix44::Identity();
    d.m[0] = 2; d.m[5] = 3; d.m[10] = 4; d.m[15] = 5;
    EXPECT_FLOAT_EQ(d.GetDeterminant(), 120.0f);
    // Rotation and translation leave the determinant alone, so it is the product of the scales: 2
    // * 3 * -4 = -24.
    EXPECT_NEAR(Compose(Vector3(5, 6, 7), AxisAngle(Vector3(1, 2, 3), 0.7f), Vector3(2, 3, -4)).GetDeterminant(), -24.0f, 1e-4f);
}

TEST(Matrix44, SingularMatrixIsNotInverted)
{
    Matrix44 m = General();
    m.m[1] = m.m[5] = m.m[9] = m.m[13] = 0.0f; // zero row
    Matrix44 before = m;
    EXPECT_FALSE(m.Invert());
    // A failed Invert must leave the matrix unchanged, byte for byte.
    EXPECT_EQ(std::memcmp(&m, &before, sizeof(m)), 0);
    Matrix44 out = Matrix44::Identity();
    EXPECT_FALSE(out.SetInverse(m));
    // A failed SetInverse does not keep the old contents: out started as identity and now holds a
    // copy of the source.
    EXPECT_EQ(std::memcmp(&out, &before, sizeof(m)), 0);
    EXPECT_FLOAT_EQ(m.GetDeterminant(), 0.0f);
}

TEST(Matrix44, RotationMatrixHandedness)
{
    // A quarter turn about Z takes the X axis to -Y in this convention.
    Matrix44 m;
    m.SetTranslationRotation(Vector3(1, 2, 3), AxisAngle(Vector3(0, 0, 1), Math::kHalfPi));
    EXPECT_TRUE(Near(m.TransformVector(Vector3(1, 0, 0)), Vector3(0, -1, 0)));
    EXPECT_TRUE(Near(m.TransformVector(Vector3(0, 1, 0)), Vector3(1, 0, 0)));
    EXPECT_TRUE(Near(m.TransformPoint(Vector3(0, 0, 0)), Vector3(1, 2, 3)));
    EXPECT_EQ(m.m[3], 0.0f);
    EXPECT_EQ(m.m[15], 1.0f);

    // A non-unit quaternion gives the same matrix.
    Quaternion q = AxisAngle(Vector3(1, 1, 0), 0.9f), q3(q.x * 3, q.y * 3, q.z * 3, q.w * 3);
    Matrix44   a, b;
    a.SetTranslationRotation(Vector3(0, 0, 0), q);
    b.SetTranslationRotation(Vector3(0, 0, 0), q3);
    EXPECT_TRUE(Near(a, b));
}

TEST(Matrix44, RotateMultipliesTheBlockOnTheRight)
{
    Matrix44   m = General();
    Quaternion q = AxisAngle(Vector3(0.3f, -1, 0.5f), 1.1f);
    Matrix44   r, expected;
    r.SetTranslationRotation(Vector3(0, 0, 0), q);
    expected.Multiply(m, r);
    Matrix44 rotated = m;
    rotated.Rotate(q);
    // Only the 3x3 block is compared with the full product. Multiplying by r would also turn
    // General's projective row, which Rotate leaves alone, as the next check shows.
    for (int c = 0; c < 3; ++c)
        for (int row = 0; row < 3; ++row) EXPECT_NEAR(rotated.Get(row, c), expected.Get(row, c), 1e-5f);
    for (int i : {3, 7, 11, 12, 13, 14, 15}) EXPECT_EQ(rotated.m[i], m.m[i]);

    Matrix44 same = m;
    // w = -1 is the identity rotation with its sign reversed, and it must not alter a single bit.
    same.Rotate(Quaternion(0, 0, 0, -1));
    EXPECT_EQ(std::memcmp(&same, &m, sizeof(m)), 0);
}

TEST(Matrix44, DecomposeRecoversThePlacement)
{
    struct { Vector3 t; Quaternion q; Vector3 s; } cases[] = {
        {Vector3(1, 2, 3), AxisAngle(Vector3(0, 1, 0), 0.8f), Vector3(2, 3, 4)},
        {Vector3(-5, 0, 9), AxisAngle(Vector3(1, -2, 0.5f), 2.5f), Vector3(0.5f, 0.5f, 7)},
        {Vector3(0, 0, 0), Quaternion::Identity(), Vector3(1, 1, 1)},
    };
    for (auto& c : cases)
    {
        Matrix44 m = Compose(c.t, c.q, c.s);
        // Scaling all 16 elements, m[15] included, describes the same placement, so Decompose has
        // to divide by m[15] first.
        for (float& e : m.m) e *= 2.0f; // a homogeneous factor divides out
        Vector3    t, s, h;
        Quaternion q;
        ASSERT_TRUE(m.Decompose(t, q, s, h));
        EXPECT_TRUE(Near(t, c.t, 1e-4f));
        // q and -q describe the same rotation, so either sign is accepted.
        EXPECT_TRUE(SameRotation(q, c.q, 1e-4f));
        EXPECT_TRUE(Near(s, c.s, 1e-4f));
        EXPECT_TRUE(Near(h, Vector3(0, 0, 0), 1e-4f));
    }

    // A shear of the Y column along X comes back as the xy shear.
    Matrix44 sheared = Compose(Vector3(0, 0, 0), Quaternion::Identity(), Vector3(1, 1, 1));
    // Element 4 is row 0 of the Y column, which becomes (0.5, 1, 0). Taking out its part along X
    // leaves (0, 1, 0), so the Y scale is still 1 and the shear is 0.5.
    sheared.m[4]     = 0.5f;
    Vector3    t, s, h;
    Quaternion q;
    ASSERT_TRUE(sheared.Decompose(t, q, s, h));
    EXPECT_TRUE(Near(h, Vector3(0.5f, 0, 0)));
    EXPECT_TRUE(Near(s, Vector3(1, 1, 1)));
}

TEST(Matrix44, DecomposeOfAMirrorGivesNegativeScalesAndAProperRotation)
{
    Matrix44   m = Compose(Vector3(1, 2, 3), AxisAngle(Vector3(0, 0, 1), 0.6f), Vector3(-2, 3, 4));
    Vector3    t, s, h;
    Quaternion q;
    ASSERT_TRUE(m.Decompose(t, q, s, h));
    // The product of the scales stays -24. Flipping Y and Z as well is made up for by a half turn
    // about X in q, so q differs from the rotation that went in and only the recomposed matrix can
    // be compared.
    EXPECT_TRUE(Near(s, Vector3(-2, -3, -4), 1e-4f)); // all three flip with the axes
    Matrix44 again = Compose(t, q, s);
    EXPECT_TRUE(Near(again, m, 1e-4f));
    Matrix44 r;
    r.SetTranslationRotation(Vector3(0, 0, 0), q);
    // A determinant of +1 shows that the mirror ended up in the scales and not in the rotation.
    EXPECT_NEAR(r.GetDeterminant(), 1.0f, 1e-5f);
}

TEST(Matrix44, DecomposeRefusesAVanishingHomogeneousFactor)
{
    Matrix44 m = Compose(Vector3(1, 2, 3), Quaternion::Identity(), Vector3(1, 1, 1));
    m.m[15]    = 5e-7f;
    // Distinct starting values reveal any output written before the refusal; all four must come
    // back untouched.
    Vector3    t(9, 9, 9), s(8, 8, 8), h(7, 7, 7);
    Quaternion q(1, 2, 3, 4);
    EXPECT_FALSE(m.Decompose(t, q, s, h));
    EXPECT_EQ(t, Vector3(9, 9, 9));
    EXPECT_EQ(s, Vector3(8, 8, 8));
    EXPECT_EQ(h, Vector3(7, 7, 7));
    EXPECT_EQ(q, Quaternion(1, 2, 3, 4));
}

TEST(Matrix44, PerspectiveDepthRanges)
{
    const float n = 0.5f, f = 100.0f, half = 0.6f, aspect = 1.5f;
    // The flag selects the depth range after the divide: -1 to 1 when false, 0 to 1 when true. The
    // view looks down -Z, so the near plane is at z = -n.
    struct { bool zeroToOne; float atNear, atFar; } cases[] = {{false, -1.0f, 1.0f}, {true, 0.0f, 1.0f}};
    for (auto c : cases)
    {
        Matrix44 p;
        p.SetPerspectiveProjection(half * aspect, half, n, f, c.zeroToOne);
        EXPECT_NEAR(p.ProjectPoint(Vector3(0, 0, -n)).z, c.atNear, 1e-5f);
        EXPECT_NEAR(p.ProjectPoint(Vector3(0, 0, -f)).z, c.atFar, 1e-4f);
        // The first argument enters only as a ratio to the second: the x scale is (half * aspect /
        // half) / tan(half). Only the second has its tangent taken.
        EXPECT_NEAR(p.m[0], aspect / std::tan(half), 1e-5f);
        EXPECT_NEAR(p.m[5], 1.0f / std::tan(half), 1e-5f);
        // The top edge of the view at the near plane lands on +1.
        EXPECT_NEAR(p.ProjectPoint(Vector3(0, n * std::tan(half), -n)).y, 1.0f, 1e-5f);
    }
}

TEST(Matrix44, OffAxisAndSubWindowReduceToTheFullPerspective)
{
    const float a = 0.9f, b = 0.6f, n = 1.0f, f = 50.0f;
    Matrix44    full, offAxis, window, quarter, expectedQuarter;
    full.SetPerspectiveProjection(a, b, n, f, false);
    // With a zero fifth argument there is no sideways shift, so this must equal the centred
    // projection.
    offAxis.SetOffAxisPerspective(a, b, n, f, 0.0f, 3.0f);
    window.SetSubWindowPerspective(a, b, n, f, 0, 0, 1, 1);
    EXPECT_TRUE(Near(offAxis, full));
    EXPECT_TRUE(Near(window, full));

    // T is half the height of the near-plane window. The x scale is (a / b) / tan(b), which makes
    // half the width W = T * b / a.
    const float T = n * std::tan(b), W = T * b / a;
    // The window is given as fractions from the lower left corner, so 0.5 to 1 on both axes is the
    // upper right quarter: 0 to W and 0 to T.
    quarter.SetSubWindowPerspective(a, b, n, f, 0.5f, 0.5f, 1.0f, 1.0f);
    expectedQuarter.SetFrustum(0.0f, W, 0.0f, T, n, f);
    EXPECT_TRUE(Near(quarter, expectedQuarter));

    Matrix44 shifted, expectedShift;
    shifted.SetOffAxisPerspective(a, b, n, f, 2.0f, 3.0f); // shift e n / (n + g) = 0.5
    expectedShift.SetFrustum(0.5f - W, 0.5f + W, -T, T, n, f);
    EXPECT_TRUE(Near(shifted, expectedShift));
}

TEST(Matrix44, Orthographic)
{
    Matrix44 o;
    o.SetOrthographicProjection(Vector2(-2, 0), Vector2(6, 4), 1, 11, false);
    EXPECT_TRUE(Near(o.TransformPoint(Vector3(-2, 0, -1)), Vector3(-1, -1, -1)));
    EXPECT_TRUE(Near(o.TransformPoint(Vector3(6, 4, -11)), Vector3(1, 1, 1)));
    o.SetOrthographicProjection(Vector2(-2, 0), Vector2(6, 4), 1, 11, true);
    // x = 0 lies 2 units into a range of 8, so it maps to 2 * 2 / 8 - 1 = -0.5.
    EXPECT_TRUE(Near(o.TransformPoint(Vector3(0, 0, -1)), Vector3(-0.5f, -1, 0)));
    EXPECT_TRUE(Near(o.TransformPoint(Vector3(0, 0, -11)), Vector3(-0.5f, -1, 1)));

    o.SetOrthographicProjection(Vector2(-1, -1), Vector2(1, 1), 5, 5, false);
    // Equal near and far distances leave no depth range to divide by; both depth terms are
    // expected to be zero.
    EXPECT_EQ(o.m[10], 0.0f);
    EXPECT_EQ(o.m[14], 0.0f);
}

TEST(Matrix44, ObliqueNearPlaneMovesTheNearPlaneOntoTheClipPlane)
{
    // Points of the clip plane land on the near depth of the projection's range.
    const Vector4 plane(0.0f, 0.3f, -1.0f, -2.0f);
    const Vector3 onPlane[] = {Vector3(0.5f, 1.0f, -1.7f), Vector3(-3.0f, -2.0f, -2.6f), Vector3(1.0f, 0.0f, -2.0f)};
    struct { bool zeroToOne; float nearDepth; } cases[] = {{false, -1.0f}, {true, 0.0f}};
    for (auto c : cases)
    {
        Matrix44 p, correction, oblique;
        p.SetPerspectiveProjection(0.8f, 0.8f, 0.5f, 100.0f, c.zeroToOne);
        correction.SetObliqueNearPlane(p, plane, c.zeroToOne);
        // The correction goes on the left, acting on points that the projection has already
        // transformed.
        oblique.Multiply(correction, p);
        for (const Vector3& v : onPlane)
            EXPECT_NEAR(oblique.ProjectPoint(v).z, c.nearDepth, 1e-4f) << c.zeroToOne << " " << v.x;
        // Elements 2, 6, 10 and 14 form the depth row and are left out. The others must match the
        // identity, so x, y and w are unaffected.
        for (int i : {0, 1, 3, 4, 5, 7, 8, 9, 11, 12, 13, 15}) EXPECT_EQ(correction.m[i], Matrix44::Identity().m[i]);
    }
}

TEST(Matrix44, LookAtAndTargetPlacements)
{
    Matrix44 m;
    // Builds a placement and not a view matrix: it takes local axes out into the world and the
    // local origin to the eye position.
    m.SetLookAt(Vector3(1, 1, 1), Vector3(6, 1, 1), Vector3(0, 1, 0));
    EXPECT_TRUE(Near(m.TransformVector(Vector3(0, 0, 1)), Vector3(1, 0, 0))); // +Z toward the target
    EXPECT_TRUE(Near(m.TransformVector(Vector3(1, 0, 0)), Vector3(0, 0, -1)));
    EXPECT_TRUE(Near(m.TransformVector(Vector3(0, 1, 0)), Vector3(0, 1, 0)));
    EXPECT_TRUE(Near(m.TransformPoint(Vector3(0, 0, 0)), Vector3(1, 1, 1)));

    // +Z away from the target; X = up x Z is not normalised.
    m.SetFromTarget(Vector3(0, 0, 5), Vector3(0, 0, 0), Vector3(0, 2, 0), Vector3(1, 2, 3));
    // X is (0, 2, 0) x (0, 0, 1) = (2, 0, 0). Y is built from that X, so it also has length 2, and
    // its scale of 2 makes it 4. Z is unit length before its scale of 3.
    EXPECT_TRUE(Near(m.TransformVector(Vector3(1, 0, 0)), Vector3(2, 0, 0)));
    EXPECT_TRUE(Near(m.TransformVector(Vector3(0, 1, 0)), Vector3(0, 4, 0)));
    EXPECT_TRUE(Near(m.TransformVector(Vector3(0, 0, 1)), Vector3(0, 0, 3)));
    Matrix44 uniform, expected;
    uniform.SetFromTarget(Vector3(0, 0, 5), Vector3(1, 0, 0), Vector3(0, 1, 0), 2.0f);
    expected.SetFromTarget(Vector3(0, 0, 5), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(2, 2, 2));
    EXPECT_TRUE(Near(uniform, expected, 0.0f));

    m.SetFromTargetKeepUp(Vector3(5, 0, 0), Vector3(0, 0, 0), Vector3(0, 1, 0), Vector3(1, 1, 1));
    // Z is the unit direction from the target to the first point, and X = up x Z = (0, 0, -1).
    // With up at right angles to Z, Y comes out equal to up.
    EXPECT_TRUE(Near(m.TransformVector(Vector3(1, 0, 0)), Vector3(0, 0, -1)));
    EXPECT_TRUE(Near(m.TransformVector(Vector3(0, 1, 0)), Vector3(0, 1, 0)));
    EXPECT_TRUE(Near(m.TransformVector(Vector3(0, 0, 1)), Vector3(1, 0, 0)));
}
