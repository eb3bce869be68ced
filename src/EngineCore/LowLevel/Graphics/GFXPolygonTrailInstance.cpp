/*
 * Keeps a moving ribbon as a ring buffer of edge pairs in world space. Each Update first brings
 * the ring to the size the trail asks for, then carries out a pending restart, lays a point when
 * the interval has passed, ages the points and drops the expired ones, and finally refreshes the
 * bounding box. Start, Pause and Stop mostly set state bits that the next Update acts on. The
 * ring's capacity, first index and count belong together and change together.
 */
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include <cmath>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Random.h"
#include "EngineCore/LowLevel/Core/Transform.h"
#include "EngineCore/LowLevel/Graphics/GFXEffectInstanceRecord.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"

namespace
{
Vector3 Min(const Vector3& a, const Vector3& b) { return Vector3(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z)); }
Vector3 Max(const Vector3& a, const Vector3& b) { return Vector3(std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z)); }
}

GFXPolygonTrailInstance::GFXPolygonTrailInstance()
    : anchor0(Vector3::Zero()), anchor1(0.0f, 0.0f, -1.0f), m_state(0), m_trail(nullptr), m_points(nullptr), m_capacity(0),
      m_pointCount(0), m_firstPoint(0), m_pointTimer(0.0f), m_transform(nullptr), m_boxMin(Vector3::Zero()), m_boxMax(Vector3::Zero())
{
}

GFXPolygonTrailInstance::~GFXPolygonTrailInstance()
{
    SetTrail(nullptr);
    FreePoints();
}

// The new trail is referenced before the old one is released. The ring is not touched here: Update
// compares capacities and reallocates if the new trail wants another size. A trail without the
// automatic flag waits for Start.
void GFXPolygonTrailInstance::SetTrail(GFXPolygonTrail* trail)
{
    if (trail == m_trail) return;
    if (trail) trail->AddRef();
    if (m_trail) m_trail->Release();
    m_trail = trail;
    if (trail && !trail->HasFlag(GFXPolygonTrail::kFlagStartAutomatically))
    {
        m_pointCount = 0;
        m_state |= kStatePaused | kStateRestartPending;
    }
}

// A pending restart stays set, so after Stop the next Update only resets and laying begins with
// the one after it.
void GFXPolygonTrailInstance::Start() { m_state &= ~uint32_t(kStatePaused); }

void GFXPolygonTrailInstance::Pause()
{
    m_state |= kStatePaused;
    // The mark also stops Update from moving this point with the object once the trail runs again,
    // so the old ribbon end stays where it was.
    if (m_pointCount > 0) Newest().brk = 1;
}

void GFXPolygonTrailInstance::Stop()
{
    m_pointCount = 0;
    m_state |= kStatePaused | kStateRestartPending;
}

void GFXPolygonTrailInstance::Allocate()
{
    const uint16_t n = m_trail ? m_trail->GetMaxPointCount() : 0;
    if (n == 0) return;
    m_points = static_cast<GFXTrailPoint*>(Memory::Alloc(uint32_t(n) * sizeof(GFXTrailPoint), kMemoryTagTrails, __FILE__, __LINE__));
    if (m_points) m_capacity = n; // a failure is retried next frame
}

void GFXPolygonTrailInstance::FreePoints()
{
    // Memory::Free is given the block's size, so m_capacity must still be the count used for the
    // allocation; it is cleared only afterwards.
    if (m_points) Memory::Free(m_points, uint32_t(m_capacity) * sizeof(GFXTrailPoint));
    m_points   = nullptr;
    m_capacity = m_pointCount = m_firstPoint = 0;
}

void GFXPolygonTrailInstance::Reset()
{
    m_pointTimer = 0.0f;
    m_pointCount = m_firstPoint = 0;
    // With no points left this sets the box to the two anchors, whatever the weight.
    UpdateBoundingBox(1.0f);
    m_state &= ~uint32_t(kStateRestartPending);
}

bool GFXPolygonTrailInstance::Update(float dt)
{
    if (!m_trail)
    {
        FreePoints();
        return false;
    }
    // Also true on the first update, and on every one while the trail allows 0 points, since then
    // nothing is allocated.
    if (m_trail->GetMaxPointCount() != m_capacity || !m_points)
    {
        FreePoints();
        Allocate();
        if (m_points) Reset();
        return m_pointCount != 0;
    }
    if (m_state & kStateRestartPending)
    {
        Reset();
        return false;
    }
    const bool paused = (m_state & kStatePaused) != 0;
    if (!paused) LayPoint(dt);
    if (m_pointCount == 0) return false;

    const float    life  = m_trail->GetPointLife();
    const uint16_t count = m_pointCount;
    const uint16_t first = m_firstPoint;
    // All points age by the same dt, so the expired ones come first in laying order and dropping
    // from the old end removes the right ones. The loop runs on copies of first index and count
    // because the members change inside it. A point laid in this update already ages by dt.
    for (uint32_t k = 0; k < count; ++k)
    {
        GFXTrailPoint& point = m_points[(first + k) % m_capacity];
        point.age += dt;
        if (point.age > life && m_pointCount > 0)
        {
            m_firstPoint = uint16_t((m_firstPoint + 1) % m_capacity);
            --m_pointCount;
        }
    }
    if (m_pointCount == 0) return false;
    // Between two laid points the ribbon's head follows the object.
    GFXTrailPoint& newest = Newest();
    if (!paused && newest.brk == 0)
    {
        newest.edgeA = ToWorld(anchor0);
        newest.edgeB = ToWorld(anchor1);
    }
    UpdateBoundingBox(dt);
    return true;
}

void GFXPolygonTrailInstance::LayPoint(float dt)
{
    m_pointTimer += dt;
    if (!(m_pointTimer > m_trail->GetPointInterval())) return;
    m_pointTimer = 0.0f; // at most one point per update: the remainder is dropped
    // With capacity 4, first 3 and count 2 the slot is 5 % 4 = 1 and the count grows to 3. When
    // full, with first 1 and count 4, the slot is 1, the oldest point, and first moves on to 2.
    const uint16_t slot = uint16_t((m_firstPoint + m_pointCount) % m_capacity);
    if (m_pointCount == m_capacity) m_firstPoint = uint16_t((m_firstPoint + 1) % m_capacity); // the oldest is overwritten
    else ++m_pointCount;
    GFXTrailPoint& point = m_points[slot];
    point.brk   = 0;
    point.age   = 0.0f;
    point.edgeA = ToWorld(anchor0);
    point.edgeB = ToWorld(anchor1);
}

Vector3 GFXPolygonTrailInstance::ToWorld(const Vector3& p) const
{
    Vector3 out = p;
    // Without a transform the anchors are taken as world positions.
    if (m_transform) m_transform->LocalToGlobal(out, true, true, true, true);
    return out;
}

void GFXPolygonTrailInstance::UpdateBoundingBox(float weight)
{
    if (m_pointCount == 0)
    {
        const Vector3 a = ToWorld(anchor0), b = ToWorld(anchor1);
        m_boxMin = Min(a, b);
        m_boxMax = Max(a, b);
        return;
    }
    Vector3 lo = GetPoint(0).edgeA, hi = lo;
    // A fixed number of random picks keeps the cost the same for any trail length; the box is
    // therefore an estimate that settles over several updates.
    for (uint32_t n = 0; n < kBoundingSampleCount; ++n)
    {
        const GFXTrailPoint& point = GetPoint(GetSampleIndex(m_pointCount, Random::Uniform()));
        lo = Min(Min(lo, point.edgeA), point.edgeB);
        hi = Max(Max(hi, point.edgeA), point.edgeB);
    }
    float*       oldMin = &m_boxMin.x;
    float*       oldMax = &m_boxMax.x;
    const float* newMin = &lo.x;
    const float* newMax = &hi.x;
    for (uint32_t axis = 0; axis < 3; ++axis)
    {
        // The box grows at once but shrinks by a share: an old maximum of 10, a new one of 4 and a
        // weight of 0.1 give 9.4.
        oldMin[axis] = newMin[axis] < oldMin[axis] ? newMin[axis] : oldMin[axis] + weight * (newMin[axis] - oldMin[axis]);
        oldMax[axis] = newMax[axis] > oldMax[axis] ? newMax[axis] : oldMax[axis] + weight * (newMax[axis] - oldMax[axis]);
    }
}

bool GFXPolygonTrailInstance::Save(File& file) const
{
    if (!m_trail) return false;
    WriteEffectInstanceHead(file, kRecordVersion, *m_trail);
    file.WriteFloat(anchor0.x).WriteFloat(anchor0.y).WriteFloat(anchor0.z);
    file.WriteFloat(anchor1.x).WriteFloat(anchor1.y).WriteFloat(anchor1.z);
    return file.EndWriteSection();
}

bool GFXPolygonTrailInstance::Load(File& file)
{
    if (!file.BeginReadSection()) return false;
    // The anchors are read and the section is closed even when no trail could be attached, so the
    // caller's file goes on behind this record.
    const bool attached = ReadEffectInstanceHead<GFXPolygonTrail>(file, kResourceTypeTrail, [this](GFXPolygonTrail* effect) { SetTrail(effect); });
    file.ReadFloat(anchor0.x).ReadFloat(anchor0.y).ReadFloat(anchor0.z);
    file.ReadFloat(anchor1.x).ReadFloat(anchor1.y).ReadFloat(anchor1.z);
    file.EndReadSection();
    return attached;
}

bool GFXPolygonTrailInstance::GetDependencies(uint32_t kindFilter, ResourceRefList& list, bool modifiedOnly) const
{
    return m_trail && list.AddReferenced(kindFilter, kResourceTypeTrail, *m_trail, modifiedOnly);
}
