/*
 * Keeps a node's translation, rotation, scale and shear relative to its parent, and derives global
 * matrices, axes and rotation from them on demand. Setters change the local values and mark the
 * node and its subtree dirty; Update rebuilds the caches, parents first. Queries use the caches of
 * a clean node and otherwise walk up the hierarchy without storing anything. Two sets of flags
 * steer this: which parts a node has, so that absent ones are skipped, and which parts it inherits
 * from its parent. Quaternion products read left to right: a * b turns by a first, then by b.
 */
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Stamp.h"
#include <cmath>

namespace
{
const Vector3 kUnitAxes[3] = {Vector3(1.0f, 0.0f, 0.0f), Vector3(0.0f, 1.0f, 0.0f), Vector3(0.0f, 0.0f, 1.0f)};

// Column c of R(q).
Vector3 RotationColumn(const Quaternion& q, int c)
{
    float r[9];
    Matrix44::ComputeRotation(q, r);
    return Vector3(r[3 * c], r[3 * c + 1], r[3 * c + 2]);
}

// The nine values are stored column by column, so a row of the matrix is r[0], r[3], r[6].
Vector3 RotateByMatrix(const Quaternion& q, const Vector3& v)
{
    float r[9];
    Matrix44::ComputeRotation(q, r);
    return Vector3(r[0] * v.x + r[3] * v.y + r[6] * v.z, r[1] * v.x + r[4] * v.y + r[7] * v.z,
                   r[2] * v.x + r[5] * v.y + r[8] * v.z);
}

// The transpose of a rotation matrix is its inverse, so this undoes RotateByMatrix for a unit
// quaternion.
Vector3 RotateTransposed(const Quaternion& q, const Vector3& v)
{
    float r[9];
    Matrix44::ComputeRotation(q, r);
    return Vector3(r[0] * v.x + r[1] * v.y + r[2] * v.z, r[3] * v.x + r[4] * v.y + r[5] * v.z,
                   r[6] * v.x + r[7] * v.y + r[8] * v.z);
}

bool NearlyEqual(const Vector3& a, const Vector3& b)
{
    return std::fabs(a.x - b.x) <= 1e-6f && std::fabs(a.y - b.y) <= 1e-6f && std::fabs(a.z - b.z) <= 1e-6f;
}
}

// A new node inherits everything from a future parent and starts dirty, although its matrices are
// already identities.
Transform::Transform()
    : m_flags(kAllInheritance), m_changeCount(0), m_generation(0), m_parent(nullptr), m_firstChild(nullptr), m_nextSibling(nullptr),
      m_translation(0.0f, 0.0f, 0.0f), m_rotation(Quaternion::Identity()), m_scale(1.0f, 1.0f, 1.0f),
      m_shear(0.0f, 0.0f, 0.0f), m_globalRotation(Quaternion::Identity()), m_xAxis(kUnitAxes[0]),
      m_yAxis(kUnitAxes[1]), m_zAxis(kUnitAxes[2])
{
    m_globalMatrix.SetIdentity();
    m_inverseGlobalMatrix.SetIdentity();
    InvalidateGlobal();
}

void Transform::SetInheritanceFlags(uint32_t options)
{
    // Only the inheritance bits are taken from options; the has-flags, the parent flag and the
    // dirty flag can't be changed from outside this way.
    m_flags = (m_flags & ~uint32_t(kAllInheritance)) | (options & kAllInheritance);
    InvalidateGlobal();
}

void Transform::SetScale(const Vector3& scale)
{
    m_scale = scale;
    // Set even for a scale of 1. The next Update derives the flag from the value again and may
    // drop it.
    m_flags |= kHasScale;
    InvalidateGlobal();
}

void Transform::SetShear(const Vector3& shear)
{
    m_shear = shear;
    m_flags |= kHasShear;
    InvalidateGlobal();
}

// Goes through the whole subtree and does not stop at nodes that are already dirty, so the change
// count and stamp of each descendant move on every change above it. It also keeps the rule that
// Update relies on: nothing below a dirty node is clean.
void Transform::InvalidateGlobal()
{
    m_flags |= kGlobalDirty;
    ++m_changeCount;
    m_generation = NewStamp();
    for (Transform* c = m_firstChild; c; c = c->m_nextSibling) c->InvalidateGlobal();
}

// Takes over the other node's local values, not its place in the hierarchy: this node ends up
// without a parent and keeps its own children. The copied caches may belong to a node under a
// parent, so they are marked dirty at the end.
void Transform::CopyPlacement(const Transform& other)
{
    if (&other == this) return;
    if (m_parent) SetParent(nullptr, false);
    // The flag must agree with m_parent, which is null by now.
    m_flags               = other.m_flags & ~uint32_t(kHasParent);
    m_translation         = other.m_translation;
    m_rotation            = other.m_rotation;
    m_scale               = other.m_scale;
    m_shear               = other.m_shear;
    m_globalRotation      = other.m_globalRotation;
    m_globalMatrix        = other.m_globalMatrix;
    m_inverseGlobalMatrix = other.m_inverseGlobalMatrix;
    m_xAxis               = other.m_xAxis;
    m_yAxis               = other.m_yAxis;
    m_zAxis               = other.m_zAxis;
    InvalidateGlobal();
}

// The setters raise flags without looking at the values; this derives them from the values. A
// scale of 1.0005 loses its flag, so LocalToParent skips it.
void Transform::RecomputeHasFlags()
{
    m_flags &= ~uint32_t(kHasTranslation | kHasRotation | kHasScale | kHasShear);
    if (!m_translation.IsZero()) m_flags |= kHasTranslation;
    if (!m_rotation.IsIdentity()) m_flags |= kHasRotation;
    // Scales this close to 1 are taken as none, so the cheap paths stay cheap.
    if (std::fabs(m_scale.x - 1.0f) > 0.001f || std::fabs(m_scale.y - 1.0f) > 0.001f || std::fabs(m_scale.z - 1.0f) > 0.001f)
        m_flags |= kHasScale;
    if (!m_shear.IsZero()) m_flags |= kHasShear;
}

// Works on the columns of the rotation matrix: shear mixes them, then scale stretches them. For a
// point this means scale first, then shear, rotation and translation, the same order as in
// LocalToParent.
void Transform::BuildLocalMatrix(Matrix44& out, const Vector3& t, const Quaternion& q) const
{
    out.SetTranslationRotation(t, q);
    Vector3 c0(out.m[0], out.m[1], out.m[2]);
    Vector3 c1(out.m[4], out.m[5], out.m[6]);
    Vector3 c2(out.m[8], out.m[9], out.m[10]);
    if (std::fabs(m_shear.x) >= 1e-6f) c1 += m_shear.x * c0;
    if (std::fabs(m_shear.y) >= 1e-6f) c2 += m_shear.y * c0;
    if (std::fabs(m_shear.z) >= 1e-6f) c2 += m_shear.z * c1;
    // The stored scale applies even when it is too close to 1 to count as a scale.
    c0 *= m_scale.x;
    c1 *= m_scale.y;
    c2 *= m_scale.z;
    out.m[0] = c0.x; out.m[1] = c0.y; out.m[2] = c0.z;
    out.m[4] = c1.x; out.m[5] = c1.y; out.m[6] = c1.z;
    out.m[8] = c2.x; out.m[9] = c2.y; out.m[10] = c2.z;
}

// Rebuilds the cached global values, bringing dirty ancestors up to date on the way. The order
// matters: the rotation is normalised before the flags are derived from it, the inverse needs the
// finished matrix, and the dirty flag falls last.
void Transform::Update()
{
    m_flags |= kGlobalDirty;
    // The rotation is normalised and the cached values replace computed ones.
    ++m_changeCount;
    m_generation = NewStamp();
    // A quaternion of almost no length has no direction to normalise to, so it is left as it is.
    if (m_rotation.GetSquaredLength() > 1e-6f) m_rotation.Normalize();
    RecomputeHasFlags();

    if (!(m_flags & kHasParent))
    {
        m_globalRotation = m_rotation;
        BuildLocalMatrix(m_globalMatrix, m_translation, m_rotation);
    }
    else
    {
        // Looking at the direct parent is enough: invalidation reaches whole subtrees, so a clean
        // parent has clean ancestors.
        if (m_parent->m_flags & kGlobalDirty) m_parent->Update();
        m_globalRotation = (m_flags & kInheritsParentRotation) ? GetGlobalRotation() : m_rotation;
        if (m_flags & kInheritsParentScale)
        {
            Matrix44 local;
            BuildLocalMatrix(local, m_translation, m_rotation);
            // The product applies the parent's whole matrix, to the position as well.
            m_globalMatrix.Multiply(m_parent->m_globalMatrix, local);
            const uint32_t both = kTranslationAffectedByParentRotation | kTranslationAffectedByParentScale;
            // When the parent's rotation or scale must not move this node's origin, the position
            // from the product is wrong for it and is replaced by one computed with just the
            // allowed parts.
            if ((m_flags & both) != both)
            {
                Vector3 p         = ComputeGlobalTranslation();
                m_globalMatrix.m[12] = p.x;
                m_globalMatrix.m[13] = p.y;
                m_globalMatrix.m[14] = p.z;
            }
        }
        else
        {
            // Without inherited scale the parent's matrix can't be used, since it contains the
            // scale. The matrix is built from the global position and rotation, with the node's
            // own scale and shear.
            Vector3 p = (m_flags & kInheritsParentTranslation) ? ComputeGlobalTranslation() : m_translation;
            BuildLocalMatrix(m_globalMatrix, p, m_globalRotation);
        }
    }

    // Gives exact unit axes and saves three matrix computations.
    if (m_globalRotation == Quaternion::Identity())
    {
        m_xAxis = kUnitAxes[0];
        m_yAxis = kUnitAxes[1];
        m_zAxis = kUnitAxes[2];
    }
    else
    {
        m_xAxis = RotationColumn(m_globalRotation, 0);
        m_yAxis = RotationColumn(m_globalRotation, 1);
        m_zAxis = RotationColumn(m_globalRotation, 2);
    }
    m_inverseGlobalMatrix.SetInverse(m_globalMatrix);
    m_flags &= ~uint32_t(kGlobalDirty);
}

// Sends the node's own translation through the parent as a point, with the parent's rotation and
// scale only if the flags let them affect it. Without inheritance the local translation is already
// the global one.
Vector3 Transform::ComputeGlobalTranslation()
{
    Vector3 p = m_translation;
    if ((m_flags & kInheritsParentTranslation) && m_parent)
        m_parent->LocalToGlobal(p, true, (m_flags & kTranslationAffectedByParentRotation) != 0,
                                (m_flags & kTranslationAffectedByParentScale) != 0, true);
    return p;
}

// The answer is right for a dirty node too, but then it is computed anew on each call and not
// kept.
Vector3 Transform::GetGlobalTranslation()
{
    if (!(m_flags & kHasParent)) return m_translation;
    if (m_flags & kGlobalDirty) return ComputeGlobalTranslation();
    float w = m_globalMatrix.m[15];
    // A w close to zero can't be divided by; the result is then the zero vector.
    float k = std::fabs(w) < 1e-6f ? 0.0f : 1.0f / w;
    return Vector3(m_globalMatrix.m[12], m_globalMatrix.m[13], m_globalMatrix.m[14]) * k;
}

// Starts from the local rotation and multiplies in the ancestors' own rotations until it meets a
// clean one, whose cached global rotation covers the rest. With local a, a dirty parent b and a
// clean grandparent of global rotation G, the result is a * b * G. A node that doesn't inherit
// rotation ends the walk.
Quaternion Transform::GetGlobalRotation() const
{
    Quaternion out = m_rotation;
    // A node without a parent has nothing to inherit (and nothing to walk).
    if (!(m_flags & kInheritsParentRotation) || !m_parent) return out;
    const Transform* node = m_parent;
    while (node->m_flags & kGlobalDirty)
    {
        if (node->m_flags & kHasRotation) out = out * node->m_rotation;
        if (!((node->m_flags & kInheritsParentRotation) && (node->m_flags & kHasParent))) return out;
        node = node->m_parent;
    }
    return out * node->m_globalRotation;
}

void Transform::MultiplyByLocalRotation(Quaternion& q) const
{
    if (m_flags & kHasRotation) q = q * m_rotation;
}

void Transform::MultiplyByInverseRotation(Quaternion& q) const
{
    // For a unit quaternion the conjugate is the inverse. The sign doesn't matter for the result:
    // q and -q stand for the same rotation.
    if (m_flags & kHasRotation) q = -(q * m_rotation.GetConjugate());
}

// Unlike GetGlobalRotation, the walk begins at this node, so its own cache is used when it is
// clean.
void Transform::MultiplyByGlobalRotation(Quaternion& q) const
{
    const Transform* node = this;
    while (node->m_flags & kGlobalDirty)
    {
        if (node->m_flags & kHasRotation) q = q * node->m_rotation;
        if (!((node->m_flags & kInheritsParentRotation) && (node->m_flags & kHasParent))) return;
        node = node->m_parent;
    }
    q = q * node->m_globalRotation;
}

// Removes the inherited rotation from q rather than adding it: q becomes a rotation relative to
// this node. The topmost ancestor has to be undone first, hence the recursion before the node's
// own step. For a root r with child p, calling it on p gives q * r* * p*, signs aside.
void Transform::AccumulateInheritedRotation(Quaternion& q) const
{
    if ((m_flags & kHasParent) && (m_flags & kInheritsParentRotation)) m_parent->AccumulateInheritedRotation(q);
    if (m_flags & kHasRotation) q = -(q * m_rotation.GetConjugate());
}

void Transform::LocalToParent(Vector3& p, bool translate, bool rotate, bool scale, bool shear) const
{
    // Scale, shear and rotation leave a zero vector at zero, so only the translation is left to
    // add.
    if (!p.IsZero())
    {
        if (scale && (m_flags & kHasScale)) p = Vector3::Scale(p, m_scale);
        if (shear && (m_flags & kHasShear))
        {
            // x must be done before y, as it needs the y from before the shear. A shear of (0.5,
            // 0, 0) moves (0, 2, 0) to (1, 2, 0).
            p.x += m_shear.x * p.y + m_shear.y * p.z;
            p.y += m_shear.z * p.z;
        }
        if (rotate && (m_flags & kHasRotation)) p = RotateByMatrix(m_rotation, p);
    }
    if (translate && (m_flags & kHasTranslation)) p += m_translation;
}

// The steps run in the opposite order to LocalToParent: translation comes off first, and the scale
// is divided out last, along the node's own axes.
void Transform::ParentToLocal(Vector3& p, bool translate, bool rotate, bool scale) const
{
    if (translate && (m_flags & kHasTranslation)) p -= m_translation;
    if (p.IsZero()) return;
    if (rotate && (m_flags & kHasRotation)) p = RotateTransposed(m_rotation, p);
    if (scale && (m_flags & kHasScale)) p = Vector3::Divide(p, m_scale);
}

// isPoint tells positions from directions: a direction ignores translations. The result replaces
// p.
void Transform::LocalToGlobal(Vector3& p, bool isPoint, bool rotate, bool scale, bool shear)
{
    // The cached matrix contains rotation, scale and shear together, so it can serve only a caller
    // who wants all three.
    if (rotate && scale && shear && !(m_flags & kGlobalDirty))
    {
        p = isPoint ? m_globalMatrix.TransformPoint(p) : m_globalMatrix.TransformVector(p);
        return;
    }
    LocalToParent(p, isPoint, rotate, scale, shear);
    if (!(m_flags & kHasParent)) return;
    bool translated = isPoint && (m_flags & kInheritsParentTranslation);
    // The node's own translation is taken off, so that just the offset from its origin passes
    // through the parent, as a direction. The origin's global position is added afterwards,
    // because its own flags decide how the parent moves it. With the node at (1, 0, 0) under a
    // parent at (10, 0, 0), the point (2, 0, 0) becomes 3, then 2 again, then 2 + 11 = 13 along x.
    if (translated) p -= m_translation;
    if (m_flags & kInheritsParentRotation)
        m_parent->LocalToGlobal(p, false, rotate, scale && (m_flags & kInheritsParentScale), shear);
    if (translated) p += GetGlobalTranslation();
}

// Undoes the parents from the top down, then this node's own part in ParentToLocal.
void Transform::GlobalToLocal(Vector3& p, bool isPoint, bool rotate, bool scale, bool shear)
{
    if (m_flags & kHasParent)
    {
        if (m_flags & kInheritsParentScale)
        {
            m_parent->GlobalToLocal(p, isPoint, rotate, scale, shear);
        }
        else
        {
            bool translated = isPoint && (m_flags & kInheritsParentTranslation);
            if (translated) p -= GetGlobalTranslation();
            if (m_flags & kInheritsParentRotation) m_parent->GlobalToLocal(p, false, rotate, false, true);
            // Put back because ParentToLocal below subtracts it again.
            if (translated) p += m_translation;
        }
    }
    ParentToLocal(p, isPoint, rotate, scale);
}

// Without a parent, parent space is global space and p stays as it is.
void Transform::GlobalToParent(Vector3& p, bool isPoint, bool rotate, bool scale, bool shear)
{
    if (m_parent) m_parent->GlobalToLocal(p, isPoint, rotate, scale, shear);
}

// In global and parent space v replaces the translation. Any other space is taken as local, where
// v is a move relative to the present place, and Translate does the flagging and invalidation.
void Transform::SetTranslation(const Vector3& v, uint32_t space)
{
    if (space == kGlobalSpace)
    {
        m_translation = v;
        if ((m_flags & kHasParent) && (m_flags & kInheritsParentTranslation))
            m_parent->GlobalToLocal(m_translation, true, true, true, true);
    }
    else if (space == kParentSpace)
    {
        m_translation = v;
    }
    else
    {
        Translate(v, kLocalSpace);
        return;
    }
    m_flags |= kHasTranslation;
    InvalidateGlobal();
}

void Transform::Translate(const Vector3& v, uint32_t space)
{
    if (space == kGlobalSpace)
    {
        Vector3 d = v;
        // The move is a direction, so the parent's position plays no part. Its rotation and scale
        // are undone only if they would affect this node's translation.
        if (m_flags & kHasParent)
            m_parent->GlobalToLocal(d, false, (m_flags & kTranslationAffectedByParentRotation) != 0,
                                    (m_flags & kTranslationAffectedByParentScale) != 0, true);
        m_translation += d;
    }
    else if (space == kParentSpace)
    {
        m_translation += v;
    }
    else
    {
        // The node's own scale does not stretch its moves.
        m_translation += RotateByMatrix(m_rotation, v);
    }
    m_flags |= kHasTranslation;
    InvalidateGlobal();
}

void Transform::SetRotation(const Quaternion& q, uint32_t space)
{
    if (space == kGlobalSpace)
    {
        m_rotation = q;
        // The parent's inherited rotation is taken out of q, so that multiplying it in again later
        // yields q.
        if ((m_flags & kHasParent) && (m_flags & kInheritsParentRotation)) m_parent->AccumulateInheritedRotation(m_rotation);
    }
    else if (space == kParentSpace)
    {
        m_rotation = q;
    }
    else
    {
        Rotate(q, kLocalSpace);
        return;
    }
    m_flags |= kHasRotation;
    InvalidateGlobal();
}

void Transform::SetTranslationAndRotation(const Vector3& v, const Quaternion& q, uint32_t space)
{
    if (space != kGlobalSpace && space != kParentSpace)
    {
        // The move goes first, so it follows the node's axes as they were before the turn.
        SetTranslation(v, space);
        SetRotation(q, space);
        return;
    }
    // Neither part reads the node's own placement: the parent's alone turns global values
    // into local ones.
    m_translation = v;
    m_rotation    = q;
    if (space == kGlobalSpace && (m_flags & kHasParent))
    {
        if (m_flags & kInheritsParentTranslation) m_parent->GlobalToLocal(m_translation, true, true, true, true);
        if (m_flags & kInheritsParentRotation) m_parent->AccumulateInheritedRotation(m_rotation);
    }
    // One invalidation serves both parts, so the subtree is walked once.
    m_flags |= kHasTranslation | kHasRotation;
    InvalidateGlobal();
}

void Transform::Rotate(const Quaternion& q, uint32_t space)
{
    if (space == kGlobalSpace && (m_flags & kHasParent) && (m_flags & kInheritsParentRotation))
    {
        // The turn is given in global axes: seen from the parent's space it is the parent's
        // global rotation G conjugating it, so the new global rotation is the old one
        // followed by q, as it is for a node without a parent.
        Quaternion G = GetParentGlobalRotation();
        m_rotation   = m_rotation * (G * q * G.GetConjugate());
    }
    else if (space == kGlobalSpace || space == kParentSpace)
    {
        // The turn comes after the present rotation, so it is about the parent's axes. These serve
        // as global axes for a node that inherits no rotation.
        m_rotation = m_rotation * q;
    }
    else
    {
        // The turn comes before the present rotation, so it is about the node's own axes.
        m_rotation = q * m_rotation;
    }
    m_flags |= kHasRotation;
    InvalidateGlobal();
}

// Needs a parent; the callers check the flag. For a parent that is a root, the local rotation is
// the global one and is current even while the node is dirty.
Quaternion Transform::GetParentGlobalRotation() const
{
    const Transform* p = m_parent;
    if (!(p->m_flags & kHasParent)) return p->m_rotation;
    if (p->m_flags & kGlobalDirty) return p->GetGlobalRotation();
    return p->m_globalRotation;
}

// Moves the node around c and leaves its own rotation alone. The centre is read in parent space
// whichever space is given; space only chooses the axes q turns about. A half turn about z around
// (1, 0, 0) takes a node from (2, 0, 0) to (0, 0, 0).
void Transform::RotateAround(const Vector3& c, const Quaternion& q, uint32_t space)
{
    Quaternion turn;
    if (space == kParentSpace || (space == kGlobalSpace && !(m_flags & kHasParent)))
    {
        turn = q;
    }
    else if (space == kLocalSpace)
    {
        // Takes the offset into the node's axes, turns it there and brings it back.
        turn = m_rotation.GetConjugate() * q * m_rotation;
    }
    else if (space == kGlobalSpace)
    {
        // Parent-space offsets reach global space through R(G); the turn about global axes
        // therefore becomes G q G* in parent space, matching the parentless case.
        Quaternion G = GetParentGlobalRotation();
        turn         = G * q * G.GetConjugate();
    }
    else
    {
        return;
    }
    Vector3 p = c + turn.RotateVector(m_translation - c);
    SetTranslation(p, kParentSpace);
}

// Turns the node so that its negative z axis points at the target and its y axis leans towards up.
// All the work is done in global space, so inputs given in another space are converted first:
// target as a point, up as a direction without scale.
void Transform::LookAt(const Vector3& targetIn, const Vector3& upIn, float factor, uint32_t space)
{
    Vector3 pos    = GetGlobalTranslation();
    Vector3 target = targetIn;
    Vector3 up     = upIn;
    if (space == kParentSpace && (m_flags & kHasParent))
    {
        m_parent->LocalToGlobal(target, true, true, true, true);
        m_parent->LocalToGlobal(up, false, true, false, true);
    }
    else if (space == kLocalSpace)
    {
        LocalToGlobal(target, true, true, true, true);
        LocalToGlobal(up, false, true, false, true);
    }
    if (target == pos || up.IsZero() || factor < 0.0f) return;

    Vector3 u = up.GetNormalized();
    Vector3 d = (target - pos).GetNormalized();
    // With up along the line of sight the cross product below would vanish. An up vector is then
    // made from the node's present global x axis, which each of the three cases gets in the
    // cheapest way open to it.
    if (NearlyEqual(d, u) || NearlyEqual(d, -u))
    {
        Vector3 X;
        if (!(m_flags & kGlobalDirty))      X = m_xAxis;
        else if (m_flags & kHasParent)      X = GetGlobalXAxis();
        else                                X = GetXAxis(kParentSpace);
        u = Vector3::Cross(X, d).GetNormalized();
    }
    // Looking along -z with up +y gives x = (1, 0, 0), y = (0, 1, 0) and z = (0, 0, 1), the
    // identity.
    Vector3    Xn = Vector3::Cross(d, u).GetNormalized();
    Vector3    Yn = Vector3::Cross(Xn, d).GetNormalized();
    Vector3    Zn = -d;
    Quaternion aimed;
    aimed.SetFromAxes(Xn, Yn, Zn);

    Quaternion result = aimed;
    // A factor of 1 or more takes the aimed rotation whole; below that the node goes only part of
    // the way from its present global rotation, so 0 keeps it.
    if (factor < 1.0f)
    {
        Quaternion current;
        if (!(m_flags & kHasParent))        current = m_rotation;
        else if (m_flags & kGlobalDirty)    current = GetGlobalRotation();
        else                                current = m_globalRotation;
        result = Quaternion::Slerp(current, aimed, factor);
    }
    SetRotation(result, kGlobalSpace);
}

// Moves the node, with its subtree, under another parent, or to the top when newParent is null.
// With keepGlobal the local values are first rewritten so that the node stays in place; otherwise
// they are kept and the node moves with its new parent.
void Transform::SetParent(Transform* newParent, bool keepGlobal)
{
    if (newParent == m_parent) return;
    // A node under itself would make every walk up or down the hierarchy endless.
    for (const Transform* n = newParent; n; n = n->m_parent)
        if (n == this)
        {
            Log::Warning(kLogChannelDebug, "Cannot attach a node under itself or one of its descendants");
            return;
        }

    if (keepGlobal)
    {
        bool wasDirty = (m_flags & kGlobalDirty) != 0;
        // The matrix has to be current before it is taken apart.
        if (wasDirty) Update();
        // Makes the local values global ones. A node without a parent already has them so.
        if (m_flags & kHasParent) m_globalMatrix.Decompose(m_translation, m_rotation, m_scale, m_shear);
        if (newParent && (m_flags & kInheritsParentTranslation))
        {
            bool byScale = (m_flags & kTranslationAffectedByParentScale) != 0;
            newParent->GlobalToLocal(m_translation, true, (m_flags & kTranslationAffectedByParentRotation) != 0, byScale, byScale);
            if (m_flags & kInheritsParentRotation)
            {
                newParent->AccumulateInheritedRotation(m_rotation);
                if (m_flags & kInheritsParentScale)
                {
                    // Passed as a direction without rotation, so the scale is divided by the
                    // scales above it: a global 3 under a parent of scale 2 becomes 1.5.
                    newParent->GlobalToLocal(m_scale, false, false, true, true);
                    newParent->GlobalToLocal(m_shear, false, false, true, true);
                }
            }
        }
        // The local values were rewritten without their setters: bring the has-flags in line
        // so that transforms through this node are right before its next update.
        RecomputeHasFlags();
        // The flag still speaks of the old parent here. Update also cleaned the dirty ancestors,
        // so the old tree is marked dirty again from its top.
        if ((m_flags & kHasParent) && wasDirty)
        {
            Transform* top = m_parent;
            while (top->m_parent) top = top->m_parent;
            top->InvalidateGlobal();
        }
    }

    if (m_parent)
    {
        // The children form a singly linked list: the first is unlinked at the parent, a later one
        // at the sibling before it. m_nextSibling must still hold the old link here.
        if (m_parent->m_firstChild == this)
        {
            m_parent->m_firstChild = m_nextSibling;
        }
        else
        {
            Transform* prev = m_parent->m_firstChild;
            while (prev && prev->m_nextSibling != this) prev = prev->m_nextSibling;
            if (prev) prev->m_nextSibling = m_nextSibling;
        }
    }

    m_parent = newParent;
    if (newParent)
    {
        // New children go to the front, so siblings run from the last attached to the first.
        m_nextSibling           = newParent->m_firstChild;
        newParent->m_firstChild = this;
        m_flags |= kHasParent;
    }
    else
    {
        m_nextSibling = nullptr;
        m_flags &= ~uint32_t(kHasParent);
    }
    InvalidateGlobal();
}

Vector3 Transform::GetAxis(int column, uint32_t space)
{
    if (space == kGlobalSpace)
    {
        if (!(m_flags & kGlobalDirty)) return column == 0 ? m_xAxis : (column == 1 ? m_yAxis : m_zAxis);
        if (m_flags & kHasParent) return GetGlobalAxis(column);
        // Without a parent, global and parent space are the same, and the local rotation is
        // current even while the caches are dirty.
        space = kParentSpace;
    }
    if (space == kParentSpace && (m_flags & kHasRotation)) return RotationColumn(m_rotation, column);
    return kUnitAxes[column];
}

Vector3 Transform::GetGlobalAxis(int column)
{
    Vector3 v = kUnitAxes[column];
    // Leaving scale out also keeps LocalToGlobal off the cached matrices, which would stretch the
    // axis.
    LocalToGlobal(v, false, true, false, true);
    return v;
}

Vector3 Transform::GetXAxis(uint32_t space) { return GetAxis(0, space); }
Vector3 Transform::GetYAxis(uint32_t space) { return GetAxis(1, space); }
Vector3 Transform::GetZAxis(uint32_t space) { return GetAxis(2, space); }
Vector3 Transform::GetGlobalXAxis() { return GetGlobalAxis(0); }
Vector3 Transform::GetGlobalYAxis() { return GetGlobalAxis(1); }
Vector3 Transform::GetGlobalZAxis() { return GetGlobalAxis(2); }

// In global space one translated node on the way up to the root is enough, whatever the
// inheritance flags say. In local space a node sits at its own origin, so the answer is false.
bool Transform::HasTranslation(uint32_t space) const
{
    if (space == kGlobalSpace)
    {
        const Transform* node = this;
        while (!(node->m_flags & kHasTranslation) && node->m_parent) node = node->m_parent;
        return (node->m_flags & kHasTranslation) != 0;
    }
    if (space == kParentSpace) return (m_flags & kHasTranslation) != 0;
    return false;
}

bool Transform::HasRotation(uint32_t space) const
{
    if (space == kGlobalSpace)
    {
        const Transform* node = this;
        while (!(node->m_flags & kHasRotation) && node->m_parent) node = node->m_parent;
        return (node->m_flags & kHasRotation) != 0;
    }
    if (space == kParentSpace) return (m_flags & kHasRotation) != 0;
    return false;
}

// Reads the stored scales directly, so it needs no Update. A scale of (1, 2, 3) averages 2; under
// a parent averaging 0.5 the result is 1.
float Transform::GetGlobalAverageScale() const
{
    float s = (m_scale.x + m_scale.y + m_scale.z) / 3.0f;
    if ((m_flags & kHasParent) && (m_flags & kInheritsParentScale)) s *= m_parent->GetGlobalAverageScale();
    return s;
}

namespace
{
const float kInvSqrt3 = 0.57735026919f;
}

// The radius travels as a diagonal vector of that length, whose three components are equal, and is
// measured again afterwards. A uniform scale of 2 turns radius 3 into 6.
void Transform::SphereToParent(BoundingSphere& sphere) const
{
    LocalToParent(sphere.center, true, true, true, true);
    Vector3 r = Vector3(1.0f, 1.0f, 1.0f) * (sphere.radius * kInvSqrt3);
    LocalToParent(r, false, true, true, true);
    sphere.radius = r.GetLength();
}

void Transform::SphereToLocal(BoundingSphere& sphere)
{
    GlobalToLocal(sphere.center, true, true, true, true);
    Vector3 r = Vector3(1.0f, 1.0f, 1.0f) * (sphere.radius * kInvSqrt3);
    // Only the length counts, so the rotation is left out. A uniform scale of 2 turns radius 6
    // into 3.
    GlobalToLocal(r, false, false, true, true);
    sphere.radius = r.GetLength();
}

void Transform::SphereToGlobal(BoundingSphere& sphere)
{
    LocalToGlobal(sphere.center, true, true, true, true);
    // Takes the largest of the node's own three factors: a scale of (1, 3, 2) turns radius 2 into
    // 6.
    sphere.radius *= std::fmax(m_scale.x, std::fmax(m_scale.y, m_scale.z));
}
