/*
 * Checks the Transform node: its tree links, its dirty flag, and the global placement derived from
 * local values. A change marks the node and its descendants dirty; Update brings the ancestors up
 * to date first and caches the global matrix and rotation, while a query on a dirty node is worked
 * out through the chain. The tests therefore often ask the same question before and after Update
 * and expect one answer. Rotation products apply the left factor first, so a global rotation is
 * child * parent, whereas matrices are multiplied parent first.
 */
#include <gtest/gtest.h>
#include <cmath>
#include "EngineCore/LowLevel/Core/Math.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "MathTestUtil.h"
#include "support/LogCapture.h"

namespace
{
const uint32_t G = Transform::kGlobalSpace, P = Transform::kParentSpace, L = Transform::kLocalSpace;

Quaternion Turn(float x, float y, float z, float angle) { return AxisAngle(Vector3(x, y, z), angle); }

// The global matrix a node should have, built from the local values of its chain with every
// inheritance option on: parent global . T . R . S.
Matrix44 ExpectedGlobal(Transform& node)
{
    // Recomputed from the local values on each call, so it does not depend on the cached matrices
    // it is compared with.
    Matrix44 local = Compose(node.GetTranslation(), node.GetRotation(), node.GetScale());
    // A root's local matrix is its global one, which ends the recursion.
    if (!node.GetParent()) return local;
    Matrix44 out;
    out.Multiply(ExpectedGlobal(*node.GetParent()), local);
    return out;
}

// Takes the point by value, because the conversions change their argument in place and callers
// reuse the original. All four switches are on, so what is left out is decided by the node's own
// inheritance flags.
Vector3 Point(Transform& t, Vector3 p, bool toGlobal)
{
    if (toGlobal) t.LocalToGlobal(p, true, true, true, true);
    else          t.GlobalToLocal(p, true, true, true, true);
    return p;
}
}

TEST(Transform, StartsUnplacedWithEveryInheritanceOption)
{
    Transform t;
    EXPECT_EQ(t.GetFlags(), 0x1F0000u | Transform::kGlobalDirty);
    t.Update();
    // Update takes away only the dirty mark; no flag for translation, rotation or scale appears on
    // an untouched node.
    EXPECT_EQ(t.GetFlags(), 0x1F0000u);
    EXPECT_TRUE(Near(t.GetGlobalMatrix(), Matrix44::Identity(), 0.0f));
}

TEST(Transform, InvalidateReachesEveryDescendant)
{
    Transform root, a, b, grandchild, other;
    a.SetParent(&root, false);
    b.SetParent(&root, false);
    grandchild.SetParent(&a, false); // reached through b's next sibling a
    // All nodes must be up to date first, or a mark found below could be one left from their
    // creation.
    for (Transform* t : {&root, &a, &b, &grandchild, &other}) t->Update();
    root.InvalidateGlobal();
    for (Transform* t : {&root, &a, &b, &grandchild}) EXPECT_TRUE(t->TestFlag(Transform::kGlobalDirty));
    EXPECT_FALSE(other.TestFlag(Transform::kGlobalDirty));
    // Cleans b again, so that a mark on it afterwards could only have come from its sibling.
    b.Update();
    a.InvalidateGlobal();
    EXPECT_FALSE(b.TestFlag(Transform::kGlobalDirty)); // siblings of the node itself are not touched
}

TEST(Transform, UpdateComputesGlobalValuesParentFirst)
{
    Transform root, child, grandchild;
    child.SetParent(&root, false);
    grandchild.SetParent(&child, false);
    root.SetTranslation(Vector3(1, 2, 3), P);
    root.SetRotation(Turn(0, 1, 0, 0.7f), P);
    root.SetScale(Vector3(2, 2, 2));
    child.SetTranslation(Vector3(0, 5, 0), P);
    child.SetRotation(Turn(1, 0, 0, -0.4f), P);
    grandchild.SetTranslation(Vector3(1, 0, 0), P);
    grandchild.SetRotation(Turn(0, 0, 1, 1.2f), P);

    // Only the leaf is updated; the two checks below show that its ancestors were brought up to
    // date on the way.
    grandchild.Update();
    EXPECT_FALSE(root.TestFlag(Transform::kGlobalDirty));
    EXPECT_FALSE(child.TestFlag(Transform::kGlobalDirty));
    EXPECT_TRUE(Near(grandchild.GetGlobalMatrix(), ExpectedGlobal(grandchild), 1e-4f));
    // The node's own turn comes first and the root's last.
    Quaternion expected = grandchild.GetRotation() * child.GetRotation() * root.GetRotation();
    EXPECT_TRUE(SameRotation(grandchild.GetCachedGlobalRotation(), expected));
    Matrix44 r;
    r.SetTranslationRotation(Vector3(0, 0, 0), expected);
    // The axes are the first three columns of the rotation, at elements 0, 4 and 8. They come from
    // the rotation alone, so the root's scale of 2 does not lengthen them.
    EXPECT_TRUE(Near(grandchild.GetXAxis(G), Vector3(r.m[0], r.m[1], r.m[2])));
    EXPECT_TRUE(Near(grandchild.GetZAxis(G), Vector3(r.m[8], r.m[9], r.m[10])));
    Matrix44 product;
    // The cached inverse belongs to the same update as the matrix, so their product must be the
    // identity.
    product.Multiply(grandchild.GetGlobalMatrix(), grandchild.GetInverseGlobalMatrix());
    EXPECT_TRUE(Near(product, Matrix44::Identity(), 1e-5f));
}

TEST(Transform, ComputedPathsAgreeWithTheCachedMatrix)
{
    Transform root, child;
    child.SetParent(&root, false);
    root.SetTranslation(Vector3(4, -1, 2), P);
    root.SetRotation(Turn(1, 1, 0, 0.9f), P);
    root.SetScale(Vector3(1, 2, 3));
    child.SetTranslation(Vector3(-2, 0.5f, 1), P);
    child.SetRotation(Turn(0, 0, 1, -0.3f), P);
    child.SetScale(Vector3(0.5f, 1.5f, 1));

    const Vector3 p(0.3f, -0.7f, 2.0f);
    // These three are asked before Update, while there is no valid cached matrix, and so go
    // through the chain. Moving them below it would leave that path untested.
    Vector3 dirtyPoint = Point(child, p, true);
    Vector3 dirtyTranslation = child.GetGlobalTranslation();
    Vector3 dirtyAxis = child.GetYAxis(G);
    child.Update();
    EXPECT_TRUE(Near(dirtyPoint, Point(child, p, true), 1e-4f));
    EXPECT_TRUE(Near(dirtyTranslation, child.GetGlobalTranslation(), 1e-4f));
    EXPECT_TRUE(Near(dirtyAxis, child.GetYAxis(G), 1e-5f));
    // The root's scale differs per axis, so the way back works only if scale and rotation are
    // undone in the reverse order.
    EXPECT_TRUE(Near(Point(child, Point(child, p, true), false), p, 1e-4f));
}

TEST(Transform, ScaleCloseToOneIsNoScaleButStillInTheMatrix)
{
    Transform t;
    t.SetScale(Vector3(1.0005f, 1, 1));
    t.Update();
    // A deviation of 0.0005 counts as no scale and one of 0.002, further down, as a scale.
    EXPECT_FALSE(t.TestFlag(Transform::kHasScale));
    Vector3 p(2, 0, 0);
    t.LocalToParent(p, true, true, true, true);
    // The point path leaves such a small scale out, so 2 stays exactly 2 and does not become
    // 2.001, while the matrix keeps the exact factor.
    EXPECT_EQ(p, Vector3(2, 0, 0));
    EXPECT_FLOAT_EQ(t.GetGlobalMatrix().m[0], 1.0005f);

    t.SetScale(Vector3(1, 1, 1.002f));
    t.Update();
    EXPECT_TRUE(t.TestFlag(Transform::kHasScale));
}

TEST(Transform, UpdateNormalisesTheRotationAndRecomputesHasFlags)
{
    Transform t;
    t.SetRotation(Quaternion(0, 0, 0, 3), P);
    t.SetTranslation(Vector3(0, 0, 0), P);
    // The setters raise these flags without looking at the value, even for a zero translation.
    // Update lowers them again once it sees there is nothing to apply.
    EXPECT_TRUE(t.TestFlag(Transform::kHasRotation));
    EXPECT_TRUE(t.TestFlag(Transform::kHasTranslation));
    t.Update();
    // The quaternion (0, 0, 0, 3) has length 3, and dividing by it gives the identity exactly.
    EXPECT_EQ(t.GetRotation(), Quaternion::Identity());
    EXPECT_FALSE(t.TestFlag(Transform::kHasRotation));
    EXPECT_FALSE(t.TestFlag(Transform::kHasTranslation));
}

TEST(Transform, LocalTranslateTurnsWithTheNodeButIgnoresItsScale)
{
    Transform t;
    t.SetRotation(Turn(0, 1, 0, Math::kHalfPi), P);
    t.SetScale(Vector3(2, 2, 2));
    t.SetTranslation(Vector3(1, 1, 1), P);
    t.Translate(Vector3(1, 0, 0), L);
    Matrix44 r;
    r.SetTranslationRotation(Vector3(0, 0, 0), t.GetRotation());
    // The step is turned by the node's rotation but stays one unit long; had the scale of 2
    // counted, it would be two.
    EXPECT_TRUE(Near(t.GetTranslation(), Vector3(1, 1, 1) + r.TransformVector(Vector3(1, 0, 0))));
    t.Translate(Vector3(0, 3, 0), P);
    // A step in parent space is added as it is, so y goes from 1 to 4 whatever the node's
    // rotation.
    EXPECT_TRUE(Near(t.GetTranslation(), Vector3(1, 4, 1) + r.TransformVector(Vector3(1, 0, 0))));
}

TEST(Transform, GlobalToLocalUndoesLocalToGlobalWithoutScaleInheritance)
{
    Transform parent, child;
    child.SetParent(&parent, false);
    // Every option but one, so any difference from the plain case comes from the parent's scale.
    child.SetInheritanceFlags(Transform::kAllInheritance & ~uint32_t(Transform::kInheritsParentScale));
    parent.SetTranslation(Vector3(3, -2, 5), P);
    parent.SetRotation(Turn(1, 2, -1, 1.1f), P);
    parent.SetScale(Vector3(3, 3, 3)); // does not reach the child
    child.SetTranslation(Vector3(1, 2, 3), P);
    child.SetRotation(Turn(0, 1, 1, -0.6f), P);
    child.SetScale(Vector3(2, 0.5f, 4));

    const Vector3 points[] = {Vector3(0, 0, 0), Vector3(1, 0, 0), Vector3(-3, 7, 0.25f)};
    for (int pass = 0; pass < 2; ++pass) // dirty, then through the cached matrix
    {
        for (const Vector3& p : points)
        {
            Vector3 g = Point(child, p, true);
            EXPECT_TRUE(Near(Point(child, g, false), p, 1e-4f)) << pass;
        }
        child.Update();
    }
    // Without scale inheritance the parent's scale stays out of the child's axes; its position
    // still follows the parent's full placement (translation affected by rotation and scale).
    Matrix44 expected = Compose(parent.GetGlobalTranslation(), parent.GetRotation(), parent.GetScale());
    EXPECT_TRUE(Near(child.GetGlobalTranslation(), expected.TransformPoint(Vector3(1, 2, 3)), 1e-4f));
    const Matrix44& m = child.GetGlobalMatrix();
    // The column lengths are the child's own scale, 2, 0.5 and 4. With the parent's factor of 3
    // they would be 6, 1.5 and 12.
    EXPECT_NEAR(Vector3(m.m[0], m.m[1], m.m[2]).GetLength(), 2.0f, 1e-5f);
    EXPECT_NEAR(Vector3(m.m[4], m.m[5], m.m[6]).GetLength(), 0.5f, 1e-5f);
    EXPECT_NEAR(Vector3(m.m[8], m.m[9], m.m[10]).GetLength(), 4.0f, 1e-5f);
}

TEST(Transform, SettersInGlobalSpaceReachTheRequestedPlacement)
{
    Transform parent, child;
    child.SetParent(&parent, false);
    parent.SetTranslation(Vector3(10, 0, 0), P);
    parent.SetRotation(Turn(0, 1, 0, 0.8f), P);
    parent.SetScale(Vector3(2, 2, 2));

    // The parent is moved, turned and scaled by 2, so the setter has to undo all three to find the
    // local value.
    child.SetTranslation(Vector3(1, 2, 3), G);
    EXPECT_TRUE(Near(child.GetGlobalTranslation(), Vector3(1, 2, 3), 1e-4f));
    Quaternion q = Turn(1, 0, 1, 0.5f);
    child.SetRotation(q, G);
    child.Update();
    EXPECT_TRUE(SameRotation(child.GetCachedGlobalRotation(), q));
    // Setting the rotation must not disturb the position set before it.
    EXPECT_TRUE(Near(child.GetGlobalTranslation(), Vector3(1, 2, 3), 1e-4f));

    Quaternion turn = Turn(0, 0, 1, 0.3f);
    child.Rotate(turn, G);
    child.Update();
    // The new turn stands on the right, so it is applied after the rotation the node already had.
    EXPECT_TRUE(SameRotation(child.GetCachedGlobalRotation(), q * turn, 1e-5f));

    child.Translate(Vector3(0, 1, 0), G);
    // One global unit, although the parent doubles lengths: y goes from 2 to 3, not to 4.
    EXPECT_TRUE(Near(child.GetGlobalTranslation(), Vector3(1, 3, 3), 1e-4f));
}

TEST(Transform, TranslationAndRotationAtOnceEqualTheTwoSettersWithOneChange)
{
    for (uint32_t space : {G, P, L})
    {
        Transform parent, one, two;
        parent.SetTranslation(Vector3(10, 0, 0), P);
        parent.SetRotation(Turn(0, 1, 0, 0.8f), P);
        parent.SetScale(Vector3(2, 2, 2));
        for (Transform* t : {&one, &two})
        {
            t->SetParent(&parent, false);
            // A starting turn makes local space differ from parent space; without it those two
            // rounds would test the same thing.
            t->SetRotation(Turn(1, 0, 0, 0.3f), P);
        }
        const Vector3    v(1, 2, 3);
        const Quaternion q = Turn(1, 0, 1, 0.5f);
        one.SetTranslation(v, space);
        one.SetRotation(q, space);
        // Read after the set-up, so that the difference counts the combined call alone.
        const uint32_t before = two.GetChangeCount();
        two.SetTranslationAndRotation(v, q, space);
        // In local space the number of changes is left open; the resulting values are still
        // compared.
        if (space != L)
        {
            EXPECT_EQ(two.GetChangeCount(), before + 1) << space;
        }
        // Exact equality, without a tolerance: a caller may replace the two setters by the single
        // call without the node moving at all.
        EXPECT_EQ(two.GetTranslation(), one.GetTranslation()) << space;
        EXPECT_EQ(two.GetRotation(), one.GetRotation()) << space;
        EXPECT_EQ(two.GetFlags(), one.GetFlags()) << space;
    }
}

TEST(Transform, SetParentKeepingTheGlobalPlacement)
{
    Transform parent, child, other;
    child.SetParent(&parent, false);
    parent.SetTranslation(Vector3(1, 2, 3), P);
    parent.SetRotation(Turn(0, 0, 1, 0.6f), P);
    // Unequal factors on a parent whose child is turned give the global matrix a shear, so the
    // checks below cover that part too.
    parent.SetScale(Vector3(2, 3, 2));
    child.SetTranslation(Vector3(-1, 0, 2), P);
    child.SetRotation(Turn(1, 0, 0, 0.4f), P);
    child.Update();
    Matrix44 before = child.GetGlobalMatrix();

    child.SetParent(nullptr, true);
    EXPECT_EQ(parent.GetFirstChild(), nullptr);
    EXPECT_FALSE(child.TestFlag(Transform::kHasParent));
    Vector3    t, s, h;
    Quaternion q;
    // Without a parent, local and global are the same, so the node's new local values must be
    // exactly what the old global matrix breaks down into.
    ASSERT_TRUE(before.Decompose(t, q, s, h));
    EXPECT_EQ(child.GetTranslation(), t);
    EXPECT_EQ(child.GetRotation(), q);
    EXPECT_EQ(child.GetScale(), s);
    EXPECT_EQ(child.GetShear(), h);
    // Transforms through the node are right before its next update.
    EXPECT_TRUE(Near(Point(child, Vector3(0, 0, 0), true), before.TransformPoint(Vector3(0, 0, 0)), 1e-4f));
    child.Update();
    EXPECT_TRUE(Near(child.GetGlobalMatrix(), before, 1e-4f));

    // Under a translated and rotated parent the global placement is kept too.
    other.SetTranslation(Vector3(0, -4, 1), P);
    other.SetRotation(Turn(0, 1, 0, -1.0f), P);
    child.SetScale(Vector3(1, 1, 1));
    child.Update();
    before = child.GetGlobalMatrix();
    // This time the parent's placement has to be taken out of the child's values, so they change
    // while the global matrix stays.
    child.SetParent(&other, true);
    child.Update();
    EXPECT_TRUE(Near(child.GetGlobalMatrix(), before, 1e-4f));
}

TEST(Transform, SetParentKeepsTheChildListInOrder)
{
    Transform parent, a, b, c, second;
    a.SetParent(&parent, false);
    b.SetParent(&parent, false);
    c.SetParent(&parent, false); // list: c, b, a
    // A new child goes to the head of the list, so the last one attached comes first.
    EXPECT_EQ(parent.GetFirstChild(), &c);
    a.SetTranslation(Vector3(1, 0, 0), P);
    a.Update();
    a.SetParent(&parent, true); // the current parent: nothing happens
    // Were the node unlinked and linked again, it would be marked dirty and move to the head.
    EXPECT_FALSE(a.TestFlag(Transform::kGlobalDirty));
    EXPECT_EQ(a.GetTranslation(), Vector3(1, 0, 0));

    b.SetParent(&second, false); // from the middle of the list
    EXPECT_EQ(parent.GetFirstChild(), &c);
    // Taking b out of the middle must join c to a, or a would be lost to walks through the list.
    EXPECT_EQ(c.GetNextSibling(), &a);
    EXPECT_EQ(second.GetFirstChild(), &b);
    // The old link to a must be gone, or the second parent's list would run on into the first
    // one's children.
    EXPECT_EQ(b.GetNextSibling(), nullptr);
    c.SetParent(&second, false); // the head of the list
    // With the head removed, the parent itself has to point to the next child.
    EXPECT_EQ(parent.GetFirstChild(), &a);
    EXPECT_EQ(second.GetFirstChild(), &c);
    EXPECT_EQ(c.GetNextSibling(), &b);
    EXPECT_EQ(c.GetParent(), &second);
}

TEST(Transform, RefusesToAttachUnderItsOwnDescendant)
{
    Transform root, child, grandchild;
    child.SetParent(&root, false);
    grandchild.SetParent(&child, false);
    LogCapture log;
    // Accepting this would close a ring, and a walk up the parents or down the children would not
    // end.
    root.SetParent(&grandchild, false);
    child.SetParent(&child, true);
    EXPECT_EQ(root.GetParent(), nullptr);
    EXPECT_EQ(child.GetParent(), &root);
    // One log entry for each refused call; the capture has to exist before them to see both.
    EXPECT_EQ(log.Entries().size(), 2u);
}

TEST(Transform, LookAtPointsMinusZAtTheTarget)
{
    Transform parent, t;
    t.SetParent(&parent, false);
    parent.SetTranslation(Vector3(0, 1, 0), P);
    parent.SetRotation(Turn(0, 1, 0, 0.5f), P);
    t.SetTranslation(Vector3(2, 0, 0), P);
    const Vector3 target(5, 4, -3);
    // A factor of 1 turns the node all the way.
    t.LookAt(target, Vector3(0, 1, 0), 1.0f, G);
    t.Update();
    Vector3 toTarget = (target - t.GetGlobalTranslation()).GetNormalized();
    EXPECT_TRUE(Near(-t.GetZAxis(G), toTarget, 1e-5f));
    EXPECT_GT(t.GetYAxis(G).y, 0.0f); // up stays up
    // A level X axis means the node did not roll while it turned toward the target.
    EXPECT_NEAR(Vector3::Dot(t.GetXAxis(G), Vector3(0, 1, 0)), 0.0f, 1e-5f);

    // Up parallel to the direction: the current X axis stands in for it.
    Transform s;
    s.Update();
    // The node sits at the origin, so the direction to the target and the up vector are both +Y
    // and give no sideways axis between them.
    s.LookAt(Vector3(0, 5, 0), Vector3(0, 1, 0), 1.0f, G);
    s.Update();
    EXPECT_TRUE(Near(-s.GetZAxis(G), Vector3(0, 1, 0), 1e-5f));
    EXPECT_TRUE(Near(s.GetXAxis(G), Vector3(1, 0, 0), 1e-5f));
}

TEST(Transform, LookAtIgnoresDegenerateRequestsAndBlendsByFactor)
{
    Transform t;
    t.SetTranslation(Vector3(1, 1, 1), P);
    t.SetRotation(Turn(0, 1, 0, 0.3f), P);
    const Quaternion start = t.GetRotation();
    t.LookAt(Vector3(1, 1, 1), Vector3(0, 1, 0), 1.0f, G);  // toward its own position
    t.LookAt(Vector3(5, 1, 1), Vector3(0, 0, 0), 1.0f, G);  // no up vector
    t.LookAt(Vector3(5, 1, 1), Vector3(0, 1, 0), -0.5f, G); // negative factor
    // Compared exactly: a refused request must leave the rotation untouched, not merely close to
    // what it was.
    EXPECT_EQ(t.GetRotation(), start);

    t.LookAt(Vector3(5, 1, 1), Vector3(0, 1, 0), 0.0f, G);
    // A factor of 0 is a valid request that moves nothing. It may still pass through the blending,
    // so the comparison allows for rounding.
    EXPECT_TRUE(SameRotation(t.GetRotation(), start));

    // Two copies of one node, so both turns start from the same rotation.
    Transform full = t, half = t;
    full.LookAt(Vector3(1, 1, -5), Vector3(0, 1, 0), 1.0f, G);
    half.LookAt(Vector3(1, 1, -5), Vector3(0, 1, 0), 0.5f, G);
    // Half the factor is the halfway point of a spherical blend between the starting rotation and
    // the full turn.
    EXPECT_TRUE(SameRotation(half.GetRotation(), Quaternion::Slerp(start, full.GetRotation(), 0.5f)));
}

TEST(Transform, RotateAroundMovesOnlyTheTranslation)
{
    struct { uint32_t space; } cases[] = {{G}, {P}, {L}};
    for (auto c : cases)
    {
        Transform t;
        t.SetTranslation(Vector3(3, 0, 0), P);
        t.SetRotation(Turn(0, 0, 1, 0.4f), P);
        Quaternion r = t.GetRotation(), q = Turn(0, 1, 0, Math::kHalfPi);
        t.RotateAround(Vector3(1, 0, 0), q, c.space);
        EXPECT_EQ(t.GetRotation(), r);
        // The node starts at x = 3 around a centre at x = 1, and a turn keeps that distance of 2
        // in each of the spaces.
        EXPECT_NEAR((t.GetTranslation() - Vector3(1, 0, 0)).GetLength(), 2.0f, 1e-5f);
        // In local space the turn is taken relative to the node's own axes, so only the distance
        // is checked there.
        if (c.space != L) { EXPECT_TRUE(Near(t.GetTranslation(), Vector3(1, 0, 0) + q.RotateVector(Vector3(2, 0, 0)))); }
    }
    Transform t;
    t.SetTranslation(Vector3(3, 0, 0), P);
    // 7 is none of the three spaces, so the request is ignored.
    t.RotateAround(Vector3(0, 0, 0), Turn(0, 1, 0, 1.0f), 7);
    EXPECT_EQ(t.GetTranslation(), Vector3(3, 0, 0));
}

TEST(Transform, HasTranslationAndRotationBySpace)
{
    Transform parent, child;
    child.SetParent(&parent, false);
    parent.SetTranslation(Vector3(0, 1, 0), P);
    child.SetRotation(Turn(1, 0, 0, 0.2f), P);
    // The child has no translation of its own; in global space its parent's counts for it, in
    // parent space it does not.
    EXPECT_TRUE(child.HasTranslation(G));
    EXPECT_FALSE(child.HasTranslation(P));
    EXPECT_FALSE(child.HasTranslation(L));
    EXPECT_TRUE(child.HasRotation(G));
    // Only ancestors count: the child's rotation does not show in its parent.
    EXPECT_FALSE(parent.HasRotation(G));
    // Seen from its own space a node is not turned, even though it has a rotation.
    EXPECT_FALSE(child.HasRotation(L));
    Transform a, b;
    b.SetParent(&a, false);
    // With a parent but no placement anywhere in the chain, the answer must still be no.
    EXPECT_FALSE(b.HasTranslation(G));
}

TEST(Transform, AxesBySpace)
{
    Transform t;
    t.SetRotation(Turn(0, 0, 1, Math::kHalfPi), P);
    EXPECT_EQ(t.GetXAxis(L), Vector3(1, 0, 0));
    // A quarter turn about Z takes the X axis to -Y and the Y axis to +X, which fixes the sense of
    // rotation the other tests rely on.
    EXPECT_TRUE(Near(t.GetXAxis(P), Vector3(0, -1, 0)));
    EXPECT_TRUE(Near(t.GetXAxis(G), Vector3(0, -1, 0))); // dirty without a parent
    t.Update();
    EXPECT_TRUE(Near(t.GetYAxis(G), Vector3(1, 0, 0)));
}

TEST(Transform, RotationProducts)
{
    Transform parent, child;
    child.SetParent(&parent, false);
    parent.SetRotation(Turn(0, 1, 0, 0.9f), P);
    child.SetRotation(Turn(1, 0, 0, 0.3f), P);
    Quaternion q = Turn(0, 0, 1, 0.5f);

    Quaternion local = q;
    child.MultiplyByLocalRotation(local);
    // The argument is changed in place and stands on the left, so the node's rotation is applied
    // after it; the inverse below takes that away again.
    EXPECT_TRUE(Near(local, q * child.GetRotation()));
    Quaternion inverse = local;
    child.MultiplyByInverseRotation(inverse);
    EXPECT_TRUE(SameRotation(inverse, q));

    Quaternion global = q;
    child.MultiplyByGlobalRotation(global); // dirty: composed through the chain
    child.Update();
    Quaternion cached = q;
    // The same product, now from the rotation cached by Update; both ways must agree.
    child.MultiplyByGlobalRotation(cached);
    EXPECT_TRUE(Near(global, cached));
    EXPECT_TRUE(Near(global, q * child.GetRotation() * parent.GetRotation()));

    // A global rotation brought into the child's space, then composed back, is itself.
    Quaternion g = Turn(1, 1, 1, 1.0f), inChildSpace = g;
    // Called on the parent, since the space a child lives in is that of its parent's global
    // rotation. The cached rotation used below is valid because updating the child has updated the
    // parent too.
    parent.AccumulateInheritedRotation(inChildSpace);
    EXPECT_TRUE(SameRotation(inChildSpace * parent.GetCachedGlobalRotation(), g));
}

TEST(Transform, AverageScaleAndSpheres)
{
    Transform parent, child;
    child.SetParent(&parent, false);
    parent.SetScale(Vector3(2, 2, 2));
    child.SetScale(Vector3(1, 2, 3));
    child.SetTranslation(Vector3(1, 0, 0), P);
    // The parent's average is 2 and the child's (1 + 2 + 3) / 3 = 2, and the two are multiplied.
    EXPECT_FLOAT_EQ(child.GetGlobalAverageScale(), 4.0f);

    BoundingSphere s(Vector3(0, 0, 0), 1.0f);
    child.SphereToGlobal(s);
    // The child sits at 1 in a parent that doubles lengths, so the centre lands at 2.
    EXPECT_TRUE(Near(s.center, Vector3(2, 0, 0)));
    EXPECT_FLOAT_EQ(s.radius, 3.0f); // the node's own largest scale only

    BoundingSphere p(Vector3(1, 1, 1), 3.0f);
    parent.SphereToParent(p);
    // Centre and radius are both doubled: 1 to 2 and 3 to 6. Going the other way below halves
    // them, 4 to 2 and 6 to 3.
    EXPECT_TRUE(Near(p.center, Vector3(2, 2, 2)));
    EXPECT_NEAR(p.radius, 6.0f, 1e-5f);

    BoundingSphere l(Vector3(4, 0, 0), 6.0f);
    parent.SphereToLocal(l);
    EXPECT_TRUE(Near(l.center, Vector3(2, 0, 0)));
    EXPECT_NEAR(l.radius, 3.0f, 1e-5f);
}

TEST(Transform, GlobalTurnsUnderARotatedParentMatchTheParentlessCase)
{
    // The same global request must give the same global result with and without a rotated
    // parent in between.
    Transform parent, child, alone;
    child.SetParent(&parent, false);
    // Turned before the global setters run, because these convert with the parent's rotation at
    // the time of the call.
    parent.SetRotation(Turn(0, 1, 0, Math::kHalfPi), P);
    child.SetRotation(Turn(1, 0, 0, 0.3f), G);
    alone.SetRotation(Turn(1, 0, 0, 0.3f), G);
    child.SetTranslation(Vector3(3, 1, 0), G);
    alone.SetTranslation(Vector3(3, 1, 0), G);

    // A turn by nothing still passes through the conversion to the parent's space and back, and
    // these two must cancel.
    child.Rotate(Quaternion::Identity(), G);
    child.Update();
    EXPECT_TRUE(SameRotation(child.GetCachedGlobalRotation(), Turn(1, 0, 0, 0.3f)));

    const Quaternion q = Turn(1, 0, 0, Math::kHalfPi);
    child.Rotate(q, G);
    alone.Rotate(q, G);
    child.Update();
    alone.Update();
    EXPECT_TRUE(SameRotation(child.GetCachedGlobalRotation(), alone.GetCachedGlobalRotation()));

    child.RotateAround(Vector3(1, 1, 0), q, G); // a point given in the child's parent space
    // The lone node has no parent, so the same centre has to be given to it in global space.
    Vector3 centerGlobal = Point(parent, Vector3(1, 1, 0), true);
    alone.RotateAround(centerGlobal, q, G);
    EXPECT_TRUE(Near(child.GetGlobalTranslation(), alone.GetGlobalTranslation(), 1e-5f));
}

TEST(Transform, GlobalQueriesOfARootAreItsLocalValues)
{
    Transform root; // inherits everything, but has no parent to inherit from
    root.SetTranslation(Vector3(1, 2, 3), P);
    root.SetRotation(Turn(0, 1, 0, 0.5f), P);
    // Exact equality: with no parent, nothing may be multiplied in, not even an identity that
    // could round.
    EXPECT_EQ(root.GetGlobalRotation(), root.GetRotation());
    EXPECT_EQ(root.ComputeGlobalTranslation(), Vector3(1, 2, 3));
}

// Generations are drawn from one sequence for all nodes: a copy shows the other's number with
// the other's placement, and the next change of either draws a number neither had.
TEST(Transform, GenerationsAreNeverReusedByAnotherPlacement)
{
    Transform a, b;
    // A new node already has a number, so 0 can stand for "none seen yet" in whoever compares
    // generations.
    EXPECT_NE(a.GetGeneration(), 0u);
    EXPECT_NE(a.GetGeneration(), b.GetGeneration());
    a.SetTranslation(Vector3(1, 0, 0), Transform::kGlobalSpace);
    b.SetTranslation(Vector3(2, 0, 0), Transform::kGlobalSpace);
    a.Update();
    b.Update();
    // The same history: the same counts, different generations.
    EXPECT_EQ(a.GetChangeCount(), b.GetChangeCount());
    // A change count alone cannot tell two nodes apart; the generation can.
    EXPECT_NE(a.GetGeneration(), b.GetGeneration());

    const uint64_t before = a.GetGeneration();
    a = b;
    EXPECT_EQ(a.GetGeneration(), b.GetGeneration());
    // Element 12 is the x of the translation, so the copy brought b's placement along with its
    // number.
    EXPECT_EQ(a.GetGlobalMatrix().m[12], 2.0f);
    a.SetTranslation(Vector3(3, 0, 0), Transform::kGlobalSpace);
    // Larger than both the copied number and the one the node had before the copy, so neither can
    // be mistaken for the new placement.
    EXPECT_GT(a.GetGeneration(), b.GetGeneration());
    EXPECT_GT(a.GetGeneration(), before);
    const uint64_t moved = a.GetGeneration();
    a.Update();
    EXPECT_GT(a.GetGeneration(), moved) << "a recomputation is a change";

    // A parent's change reaches its children.
    Transform parent, child;
    child.SetParent(&parent, false);
    // Read after attaching, so that the increase below can only come from the parent's move. The
    // child is not updated in between: marking it dirty is already enough.
    const uint64_t childBefore = child.GetGeneration();
    parent.SetTranslation(Vector3(0, 1, 0), Transform::kGlobalSpace);
    EXPECT_GT(child.GetGeneration(), childBefore);
    child.SetParent(nullptr, false);
}
