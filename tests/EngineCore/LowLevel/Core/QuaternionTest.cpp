/*
 * Pins down the quaternion conventions by comparing each operation with an independent route:
 * rotation matrices, products of single-axis turns, or a conversion there and back. Products,
 * axes, Euler angles, yaw-pitch-roll and interpolation are covered, along with their degenerate
 * inputs. Comparisons that treat q and -q as equal are used where the sign isn't determined.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "MathTestUtil.h"
#include "support/LogCapture.h"

namespace
{
// The matrix form of q with no translation, used as the reference for the quaternion operations.
Matrix44 R(const Quaternion& q)
{
    Matrix44 m;
    m.SetTranslationRotation(Vector3(0, 0, 0), q);
    return m;
}

// The axes lie in consecutive groups of four floats: Column(m, 1) reads elements 4, 5 and 6 and
// skips element 7.
Vector3 Column(const Matrix44& m, int c) { return Vector3(m.m[4 * c], m.m[4 * c + 1], m.m[4 * c + 2]); }

// The axes needn't have unit length. The last sample has a squared length of 0.01 + 0.49 + 0.09 +
// 0.04 = 0.63.
const Quaternion kSamples[] = {
    AxisAngle(Vector3(0, 1, 0), 0.8f),       AxisAngle(Vector3(1, -2, 0.5f), 2.5f),
    AxisAngle(Vector3(0.2f, 0.1f, -1), -1.3f), AxisAngle(Vector3(1, 1, 1), 3.0f),
    Quaternion(0.1f, -0.7f, 0.3f, 0.2f), // not of unit length
};
}

TEST(Quaternion, ProductComposesRotationsInOrder)
{
    for (const Quaternion& p : kSamples)
        for (const Quaternion& q : kSamples)
        {
            Matrix44 expected;
            // The matrix factors stand in the opposite order to the quaternion factors.
            expected.Multiply(R(q), R(p));
            EXPECT_TRUE(Near(R(p * q), expected, 1e-4f));
            Quaternion out;
            Quaternion::Multiply(out, p, q);
            // The static Multiply takes its operands the other way round from the operator: (p, q)
            // yields q * p. The zero tolerance asks for identical components.
            EXPECT_TRUE(Near(out, q * p, 0.0f));
        }
    EXPECT_TRUE(Near(kSamples[1] * Quaternion::Identity(), kSamples[1], 0.0f));
}

TEST(Quaternion, RotateVectorAppliesTheInverseOfR)
{
    const Vector3 v(0.3f, -2.0f, 1.5f);
    for (const Quaternion& q0 : kSamples)
    {
        Quaternion q = q0;
        // RotateVector scales by the squared length, so the fifth sample would shrink v to 0.63 of
        // its length and miss the matrix result.
        q.Normalize();
        Matrix44 r = R(q);
        Matrix44 rt = r;
        // For a pure rotation the transpose is the inverse.
        rt.Transpose();
        EXPECT_TRUE(Near(q.RotateVector(v), rt.TransformVector(v), 1e-4f));
        // R(q) v is the vector part of q* (v, 0) q.
        Quaternion t = q.GetConjugate() * Quaternion(v.x, v.y, v.z, 0) * q;
        EXPECT_TRUE(Near(Vector3(t.x, t.y, t.z), r.TransformVector(v), 1e-4f));
    }
    Quaternion twice(0, 0, 0, 2);
    EXPECT_TRUE(Near(twice.RotateVector(v), v * 4.0f)); // scaled by |q|^2
}

TEST(Quaternion, SetFromAxesInvertsTheRotationMatrix)
{
    // The three half turns matter because the diagonal of their matrix sums to 1 + 2 cos(pi) = -1
    // and w is about zero, so the result can't be derived by dividing by w.
    Quaternion turns[] = {kSamples[0], kSamples[1], kSamples[2], kSamples[3],
                          AxisAngle(Vector3(1, 0, 0), Math::kPi), AxisAngle(Vector3(0, 0, 1), Math::kPi),
                          AxisAngle(Vector3(0, 1, 0), Math::kPi)};
    for (Quaternion q : turns)
    {
        q.Normalize();
        Matrix44   m = R(q);
        Quaternion back;
        back.SetFromAxes(Column(m, 0), Column(m, 1), Column(m, 2));
        // q and -q give the same matrix, so the sign of the result may differ from the input.
        EXPECT_TRUE(SameRotation(back, q, 1e-5f));
        EXPECT_TRUE(Near(R(back), m, 1e-5f));
    }
    Quaternion id;
    id.SetFromAxes(Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1));
    EXPECT_EQ(id, Quaternion::Identity());
    // Half a turn about Y takes the branch led by the Y component.
    Quaternion y;
    y.SetFromAxes(Vector3(-1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, -1));
    EXPECT_TRUE(Near(y, Quaternion(0, 1, 0, 0)));
}

TEST(Quaternion, AxisAngle)
{
    // An axis of length 0.0005 is too short to give a direction, and the angle of 1 is ignored.
    EXPECT_EQ(AxisAngle(Vector3(0, 0, 0.0005f), 1.0f), Quaternion::Identity());
    // The axis of length 2 is normalized first. The half angle is pi / 2, so z is 1 and w is the
    // tiny cosine that float arithmetic leaves.
    EXPECT_TRUE(Near(AxisAngle(Vector3(0, 0, 2), Math::kPi), Quaternion(0, 0, 1, std::cos(Math::kHalfPi))));

    Vector3 axis(0.6f, 0.0f, -0.8f);
    float   angle = 0.0f;
    EXPECT_TRUE(AxisAngle(axis, 1.25f).ToAxisAngle(axis, angle));
    EXPECT_NEAR(angle, 1.25f, 1e-5f);
    EXPECT_TRUE(Near(axis, Vector3(0.6f, 0.0f, -0.8f), 1e-5f));

    // An identity has no axis of its own. The call then returns false and sets the angle to 0, but
    // keeps the axis passed in, unless that is the zero vector, which is replaced by Y.
    Vector3 kept(3, 0, 0), null(0, 0, 0);
    angle = 5.0f;
    EXPECT_FALSE(Quaternion::Identity().ToAxisAngle(kept, angle));
    EXPECT_EQ(angle, 0.0f);
    EXPECT_EQ(kept, Vector3(3, 0, 0));
    EXPECT_FALSE(Quaternion::Identity().ToAxisAngle(null, angle));
    EXPECT_EQ(null, Vector3(0, 1, 0));
}

TEST(Quaternion, EulerAnglesAreYThenZThenX)
{
    const float ax = 0.4f, ay = -1.1f, az = 0.7f;
    Quaternion  q, ex, ey, ez;
    q.SetFromEulerAngles(ax, ay, az);
    ex.SetFromEulerAngles(ax, 0, 0);
    ey.SetFromEulerAngles(0, ay, 0);
    ez.SetFromEulerAngles(0, 0, az);
    // Each factor is one angle with the other two at zero, so the product shows the order in which
    // the full call combines them.
    EXPECT_TRUE(Near(q, ey * ez * ex, 1e-6f));
    EXPECT_TRUE(Near(ex, AxisAngle(Vector3(1, 0, 0), ax), 1e-6f));
}

TEST(Quaternion, EulerAnglesRoundTripAwayFromThePoles)
{
    // X and Y stop at 170 degrees because -180 and 180 are the same turn and couldn't be told
    // apart; Z stops at 80 to stay clear of the poles at 90. That gives 18 * 18 * 9 = 2916
    // combinations.
    for (int ix = -170; ix <= 170; ix += 20)
        for (int iy = -170; iy <= 170; iy += 20)
            for (int iz = -80; iz <= 80; iz += 20)
            {
                Vector3    in(ix * Math::kDegToRad, iy * Math::kDegToRad, iz * Math::kDegToRad), out;
                Quaternion q;
                q.SetFromEulerAngles(in.x, in.y, in.z);
                Quaternion scaled(q.x * 2, q.y * 2, q.z * 2, q.w * 2); // need not be of unit length
                ASSERT_TRUE(scaled.ToEulerAngles(out));
                EXPECT_TRUE(Near(out, in, 2e-4f)) << ix << " " << iy << " " << iz;
            }
}

TEST(Quaternion, EulerAnglesSnapNearThePoles)
{
    // Near 90 degrees about Z, turns about X and Y act on the same axis, so only their combination
    // is known. The conversion then sets Z to exactly a quarter turn and X to 0: 88.5 degrees
    // snaps to 90, while 85 below is kept.
    struct { float az; float expected; } cases[] = {{90.0f, Math::kHalfPi}, {88.5f, Math::kHalfPi}, {-89.0f, -Math::kHalfPi}};
    for (auto c : cases)
    {
        Quaternion q;
        q.SetFromEulerAngles(0.0f, 0.3f, c.az * Math::kDegToRad);
        Vector3 e;
        q.ToEulerAngles(e);
        EXPECT_FLOAT_EQ(e.z, c.expected) << c.az;
        EXPECT_EQ(e.x, 0.0f);
    }
    Quaternion q;
    q.SetFromEulerAngles(0.0f, 0.0f, 85.0f * Math::kDegToRad); // outside the snapping band
    Vector3 e;
    q.ToEulerAngles(e);
    EXPECT_NEAR(e.z, 85.0f * Math::kDegToRad, 1e-4f);
}

TEST(Quaternion, YawPitchRoll)
{
    for (float a : {-2.0f, 0.0f, 0.5f, 3.0f})
    {
        Quaternion ypr, euler;
        ypr.SetFromYawPitchRoll(a, 0.0f, 0.0f);
        euler.SetFromEulerAngles(0.0f, a, 0.0f);
        // Yaw alone must match the Euler turn about Y bit for bit.
        EXPECT_EQ(ypr, euler);
    }
    // Roll about Z first, then pitch about X, then yaw about Y.
    Quaternion q, roll, pitch, yaw;
    q.SetFromYawPitchRoll(0.7f, 0.3f, -0.4f);
    roll.SetFromEulerAngles(0, 0, -0.4f);
    pitch.SetFromEulerAngles(0.3f, 0, 0);
    yaw.SetFromEulerAngles(0, 0.7f, 0);
    EXPECT_TRUE(Near(q, roll * pitch * yaw, 1e-6f));

    // Every pitch stays within a quarter turn and the rotated Y axis points up, the range in which
    // the three angles can be recovered. Yaw may go further, as -2.5 shows.
    struct { float yaw, pitch, roll; } cases[] = {{0.7f, 0.3f, -0.4f}, {-2.5f, -0.6f, 0.2f}, {1.2f, 0.0f, 0.0f}, {0.0f, 0.9f, 1.0f}};
    for (auto c : cases)
    {
        Quaternion t;
        t.SetFromYawPitchRoll(c.yaw, c.pitch, c.roll);
        float y, p, r;
        ASSERT_TRUE(t.ToYawPitchRoll(y, p, r));
        EXPECT_NEAR(y, c.yaw, 1e-3f);
        EXPECT_NEAR(p, c.pitch, 1e-3f);
        EXPECT_NEAR(r, c.roll, 1e-3f);
    }
    // Upside down: the rotated Y axis points downward.
    float y = 1, p = 1, r = 1;
    AxisAngle(Vector3(1, 0, 0), 2.5f).ToYawPitchRoll(y, p, r);
    EXPECT_EQ(y, 0.0f);
    EXPECT_EQ(p, 0.0f);
    EXPECT_EQ(r, 0.0f);
}

TEST(Quaternion, Slerp)
{
    Quaternion q = AxisAngle(Vector3(1, 2, 3), 1.0f);
    // q and -q are the same rotation, so the arc between them has no length and every t must
    // return q rather than divide by a vanishing sine.
    for (float t : {0.0f, 0.25f, 0.5f, 1.0f}) EXPECT_TRUE(Near(Quaternion::Slerp(q, -q, t), q, 1e-6f)) << t;

    Quaternion a = Quaternion::Identity(), b = AxisAngle(Vector3(0, 1, 0), Math::kHalfPi);
    // Halfway along a quarter turn is an eighth of a turn about the same axis.
    EXPECT_TRUE(Near(Quaternion::Slerp(a, b, 0.5f), AxisAngle(Vector3(0, 1, 0), Math::kHalfPi * 0.5f)));
    EXPECT_TRUE(Near(Quaternion::Slerp(a, b, 0.0f), a));
    EXPECT_TRUE(Near(Quaternion::Slerp(a, b, 1.0f), b));
    // Shortest arc: the far representative of b is flipped.
    EXPECT_TRUE(Near(Quaternion::Slerp(a, -b, 0.5f), AxisAngle(Vector3(0, 1, 0), Math::kHalfPi * 0.5f)));
}

TEST(Quaternion, DiagnosticsLog)
{
    LogCapture log;
    Quaternion::Identity().LogValue();
    EXPECT_TRUE(log.Contains("0.000000 0.000000 0.000000 1.000000"));
    EXPECT_TRUE(Quaternion::TestEulerConversion());
    // An assertion that stops the test, since back() on an empty list is undefined.
    ASSERT_FALSE(log.Entries().empty());
    const std::string& last = log.Entries().back().text;
    // Searching backwards from position 0 can only match at the start, so this tests the prefix.
    EXPECT_EQ(last.rfind("Errors : ", 0), 0u);
    EXPECT_NE(last.find("/139968 "), std::string::npos);
}
