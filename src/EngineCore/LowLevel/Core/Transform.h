#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/BoundingSphere.h"
#include "EngineCore/LowLevel/Core/Matrix44.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// The placement of one node of the scene hierarchy: local translation, rotation, scale and
// shear relative to an optional parent, the options saying which of the parent's properties
// reach the node, and global values computed on demand. Setters only change local values and
// flag the subtree dirty; Update recomputes one node's caches, parent first.
// The node owns neither its parent nor its children: the links only order the hierarchy.
class Transform
{
public:
    enum Space : uint32_t { kGlobalSpace = 0, kParentSpace = 1, kLocalSpace = 2 };

    enum Flag : uint32_t
    {
        kHasParent                           = 0x1,
        kGlobalDirty                         = 0x2,
        kHasTranslation                      = 0x4,
        kHasRotation                         = 0x8,
        kHasScale                            = 0x10,
        kHasShear                            = 0x20,
        kInheritsParentTranslation           = 0x10000,
        kInheritsParentRotation              = 0x20000,
        kInheritsParentScale                 = 0x40000,
        kTranslationAffectedByParentRotation = 0x80000,
        kTranslationAffectedByParentScale    = 0x100000,
        kAllInheritance                      = 0x1F0000,
    };

    // All inheritance options on, no placement, dirty.
    Transform();

    uint32_t GetFlags() const { return m_flags; }
    // Moves on whenever the node's global placement may have changed (a change to the node or
    // to an ancestor, or a recomputation of its caches): a reader that kept the count it saw
    // with a placement knows the placement is unchanged while the count is.
    uint32_t GetChangeCount() const { return m_changeCount; }
    // The same moments numbered across all nodes: every change draws a number no node ever had
    // before, so that a copied node (which takes the other's placement with its number) never
    // shows a number it had with another placement. A reader that kept the number it saw with a
    // value computed from the global matrix may use that value while the number is the same.
    uint64_t GetGeneration() const { return m_generation; }
    bool     TestFlag(uint32_t flag) const { return (m_flags & flag) != 0; }
    // The inheritance options (bits 16..20); other bits are kept.
    void     SetInheritanceFlags(uint32_t options);

    Transform*        GetParent() const { return m_parent; }
    Transform*        GetFirstChild() const { return m_firstChild; }
    Transform*        GetNextSibling() const { return m_nextSibling; }
    const Vector3&    GetTranslation() const { return m_translation; }
    const Quaternion& GetRotation() const { return m_rotation; }
    const Vector3&    GetScale() const { return m_scale; }
    const Vector3&    GetShear() const { return m_shear; }
    // Valid while not dirty.
    const Quaternion& GetCachedGlobalRotation() const { return m_globalRotation; }
    const Matrix44&   GetGlobalMatrix() const { return m_globalMatrix; }
    const Matrix44&   GetInverseGlobalMatrix() const { return m_inverseGlobalMatrix; }

    void SetScale(const Vector3& scale);
    void SetShear(const Vector3& shear);

    // The global values of this node and of every node below it are found again when next
    // asked for; each takes a new generation.
    void InvalidateGlobal();
    void Update();
    // Takes the other node's placement, options and cached values. This node leaves its parent
    // (the other's links are not copied), keeps its own children and is flagged for a global
    // update.
    void CopyPlacement(const Transform& other);
    void SetParent(Transform* newParent, bool keepGlobal);

    void SetTranslation(const Vector3& v, uint32_t space);
    void Translate(const Vector3& v, uint32_t space);
    void SetRotation(const Quaternion& q, uint32_t space);
    void Rotate(const Quaternion& q, uint32_t space);
    // SetTranslation then SetRotation in one space, the subtree invalidated once (the change
    // count moves by one).
    void SetTranslationAndRotation(const Vector3& v, const Quaternion& q, uint32_t space);
    void RotateAround(const Vector3& center, const Quaternion& q, uint32_t space);
    void LookAt(const Vector3& target, const Vector3& up, float factor, uint32_t space);

    Vector3    GetGlobalTranslation();
    Vector3    ComputeGlobalTranslation();
    Quaternion GetGlobalRotation() const;

    Vector3 GetXAxis(uint32_t space);
    Vector3 GetYAxis(uint32_t space);
    Vector3 GetZAxis(uint32_t space);
    Vector3 GetGlobalXAxis();
    Vector3 GetGlobalYAxis();
    Vector3 GetGlobalZAxis();

    void LocalToParent(Vector3& p, bool translate, bool rotate, bool scale, bool shear) const;
    void ParentToLocal(Vector3& p, bool translate, bool rotate, bool scale) const;
    void LocalToGlobal(Vector3& p, bool isPoint, bool rotate, bool scale, bool shear);
    void GlobalToLocal(Vector3& p, bool isPoint, bool rotate, bool scale, bool shear);
    void GlobalToParent(Vector3& p, bool isPoint, bool rotate, bool scale, bool shear);

    void MultiplyByLocalRotation(Quaternion& q) const;
    void MultiplyByInverseRotation(Quaternion& q) const;
    void MultiplyByGlobalRotation(Quaternion& q) const;
    // Turns a rotation given in global space into this node's child space.
    void AccumulateInheritedRotation(Quaternion& q) const;

    bool  HasTranslation(uint32_t space) const;
    bool  HasRotation(uint32_t space) const;
    float GetGlobalAverageScale() const;

    void SphereToParent(BoundingSphere& sphere) const;
    void SphereToLocal(BoundingSphere& sphere);
    void SphereToGlobal(BoundingSphere& sphere);

private:
    void    RecomputeHasFlags();
    void    BuildLocalMatrix(Matrix44& out, const Vector3& t, const Quaternion& q) const;
    Vector3 GetAxis(int column, uint32_t space);
    Vector3 GetGlobalAxis(int column);
    Quaternion GetParentGlobalRotation() const;

    uint32_t   m_flags;
    uint32_t   m_changeCount;
    uint64_t   m_generation;
    Transform* m_parent;
    Transform* m_firstChild;
    Transform* m_nextSibling;
    Vector3    m_translation;
    Quaternion m_rotation;
    Vector3    m_scale;
    Vector3    m_shear;
    Quaternion m_globalRotation;
    Matrix44   m_globalMatrix;
    Matrix44   m_inverseGlobalMatrix;
    Vector3    m_xAxis;
    Vector3    m_yAxis;
    Vector3    m_zAxis;
};
