/*
 * Keeps the settings and the two render maps of a planar reflector, and works out its plane and
 * its bounds from the owner's transform at each call, so nothing here goes stale when the owner
 * moves. Every change of a map, whether from a caller, a copy, a record or the destructor, ends in
 * SetMap, which keeps the reference counts balanced. Load and Save walk the same fields in the
 * same order; Save writes the newest layout alone, while Load uses the version to pass over fields
 * that older records lack.
 */
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/AttributeBlockReader.h"
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"

namespace
{
constexpr uint8_t  kLastSharedDistance  = 31; // records up to it hold one view distance and no colours
// Records up to it hold one map name. Version 30, for example, has both distances and both names
// but still no flags.
constexpr uint8_t  kLastNoRefractionMap = 27;
constexpr uint8_t  kLastNoFlags         = 33; // records up to it hold no flags and no height fog
// Together these make the mask 0xF; CopyFrom leaves higher bits of the destination as they were.
constexpr uint32_t kCopiedFlags[]       = {0x4, 0x8, 0x1, 0x2};

// The render map of the name under the current load path, or null after the warning.
GFXRenderMap* LoadMap(const String& name)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    // A missing factory ends in the same warning as a missing map. The cast below is unchecked and
    // relies on the factory having been asked for the render map type.
    Resource*        map     = factory ? factory->GetResourceFromLoadPath(kResourceTypeRenderMap, name) : nullptr;
    if (!map)
    {
        Log::WarningF(kLogChannelLoadSave, "Could not load render map : '%s'", name.Chars());
        return nullptr;
    }
    return static_cast<GFXRenderMap*>(map);
}

bool Wants(uint32_t kindFilter) { return kindFilter == kResourceTypeAll || kindFilter == kResourceTypeRenderMap; }
} // namespace

ObjectReflectorAttributes::ObjectReflectorAttributes()
    : m_flags(0), m_reflectionMap(nullptr), m_refractionMap(nullptr), m_reflectionMaxViewDistance(kDefaultDistance),
      m_refractionMaxViewDistance(kDefaultDistance), m_reflectedObjectsMaxSurfaceDistance(kDefaultDistance),
      m_reflectionClearColor(kDefaultColor), m_refractionClearColor(kDefaultColor), m_reflectionFogColor(kDefaultColor),
      m_refractionFogColor(kDefaultColor), m_reflectionFogDensity(0.0f), m_refractionFogDensity(0.0f),
      m_reflectionHeightFogLevel(0.0f), m_refractionHeightFogLevel(0.0f)
{
}

ObjectReflectorAttributes::~ObjectReflectorAttributes()
{
    // Going through the setter with null gives back the reference, if one is held, and clears the
    // slot.
    SetReflectionMap(nullptr);
    SetRefractionMap(nullptr);
}

void ObjectReflectorAttributes::SetMap(GFXRenderMap*& slot, GFXRenderMap* map)
{
    // Setting the held map again must stop here: releasing it first could drop its last reference
    // before AddRef is reached.
    if (map == slot) return;
    if (slot) slot->Release();
    slot = map;
    if (map) map->AddRef();
}

void ObjectReflectorAttributes::SetReflectionMap(GFXRenderMap* map) { SetMap(m_reflectionMap, map); }
void ObjectReflectorAttributes::SetRefractionMap(GFXRenderMap* map) { SetMap(m_refractionMap, map); }

Plane ObjectReflectorAttributes::GetReflectionPlane() const
{
    Object* owner = GetOwner();
    // Without an owner there is no place to reflect about; callers get the all-zero plane, which
    // has no usable normal.
    if (!owner) return Plane(0.0f, 0.0f, 0.0f, 0.0f);
    Transform&    t = owner->GetTransform();
    const Vector3 z = t.GetGlobalZAxis();
    const Vector3 p = t.GetGlobalTranslation();
    // A degenerate axis (a zero rotation gives one that is not even a number) faces nowhere.
    const float l = z.GetSquaredLength();
    // Written as a negated test so that NaN, which fails every comparison, also takes this way out
    // before the division.
    if (!(l > 1e-10f)) return Plane(0.0f, 0.0f, 0.0f, 0.0f);
    // Normalizes and turns the axis round in one factor: z = (0, 0, 2) gives l = 4, k = -0.5 and
    // the normal (0, 0, -1).
    const float   k = -1.0f / std::sqrt(l);
    const Vector3 n(z.x * k, z.y * k, z.z * k);
    // The last term makes Dot(n, x) + d zero on the plane. With n = (0, 0, -1) and p = (0, 0, 5),
    // d is 5, and the point (0, 0, 3) yields 2, on the front side.
    return Plane(n.x, n.y, n.z, -Vector3::Dot(n, p));
}

bool ObjectReflectorAttributes::GetBoundingBox(BoundingBox& box)
{
    Object* owner = GetOwner();
    if (!owner)
    {
        // With no owner the box shrinks to the origin and still counts as a valid answer.
        box.min = box.max = Vector3::Zero();
        return true;
    }
    Transform&    t = owner->GetTransform();
    const Vector3 s = t.GetScale();
    // A flat rectangle in the local XY plane. For an unrotated owner without a parent and with
    // scale (2, 3, 1), these are (+-2, +-3, 0), and they reach (+-4, +-6, 0) about its position
    // after the transform.
    Vector3       corners[4] = {Vector3(-s.x, -s.y, 0.0f), Vector3(-s.x, s.y, 0.0f), Vector3(s.x, -s.y, 0.0f),
                                Vector3(s.x, s.y, 0.0f)};
    for (Vector3& c : corners) t.LocalToGlobal(c, true, true, true, true);
    // Starting from a real corner rather than from zero keeps the origin out of the box when the
    // reflector lies away from it.
    box.min = box.max = corners[0];
    for (const Vector3& c : corners)
    {
        box.min = Vector3(std::fmin(box.min.x, c.x), std::fmin(box.min.y, c.y), std::fmin(box.min.z, c.z));
        box.max = Vector3(std::fmax(box.max.x, c.x), std::fmax(box.max.y, c.y), std::fmax(box.max.z, c.z));
    }
    return true;
}

bool ObjectReflectorAttributes::CopyFrom(const Object& source)
{
    const ObjectReflectorAttributes* other = source.GetReflectorAttributes();
    // A source without a reflector leaves this one unchanged and is no failure.
    if (!other || other == this) return true;
    SetReflectionMap(other->m_reflectionMap);
    SetRefractionMap(other->m_refractionMap);
    // Replaces one bit at a time: own flags 0x11 and source flags 0x6 give 0x16, bit 4 being kept
    // from the destination.
    for (uint32_t bit : kCopiedFlags) m_flags = (m_flags & ~bit) | (other->m_flags & bit);
    m_reflectionMaxViewDistance          = other->m_reflectionMaxViewDistance;
    m_refractionMaxViewDistance          = other->m_refractionMaxViewDistance;
    m_reflectedObjectsMaxSurfaceDistance = other->m_reflectedObjectsMaxSurfaceDistance;
    m_reflectionClearColor               = other->m_reflectionClearColor;
    m_refractionClearColor               = other->m_refractionClearColor;
    m_reflectionFogColor                 = other->m_reflectionFogColor;
    m_refractionFogColor                 = other->m_refractionFogColor;
    m_reflectionFogDensity               = other->m_reflectionFogDensity;
    m_refractionFogDensity               = other->m_refractionFogDensity;
    m_reflectionHeightFogLevel           = other->m_reflectionHeightFogLevel;
    m_refractionHeightFogLevel           = other->m_refractionHeightFogLevel;
    return true;
}

bool ObjectReflectorAttributes::CollectResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified, bool)
{
    if (!Wants(kindFilter)) return false;
    bool added = false;
    for (const GFXRenderMap* map : {m_reflectionMap, m_refractionMap})
    {
        // With onlyModified set, a held map that reports no modification is passed over.
        if (!map || (onlyModified && !map->IsModified())) continue;
        if (list.AddUnique(uint8_t(kResourceTypeRenderMap), map->GetName())) added = true;
    }
    // True only if AddUnique took at least one name, so finding maps already listed gives false.
    return added;
}

// ---- the record block ----

bool ObjectReflectorAttributes::Load(File& file, uint8_t version)
{
    if (!file.BeginReadSection()) return false;
    AttributeBlockReader in(file);
    in.Float(m_reflectionMaxViewDistance);
    // Older records give one distance for both passes, and the colours and fog densities keep the
    // values they had before the load.
    if (version > kLastSharedDistance)
    {
        in.Float(m_refractionMaxViewDistance);
        in.Color(m_reflectionClearColor);
        in.Color(m_refractionClearColor);
        in.Color(m_reflectionFogColor);
        in.Color(m_refractionFogColor);
        in.Float(m_reflectionFogDensity);
        in.Float(m_refractionFogDensity);
    }
    else
        m_refractionMaxViewDistance = m_reflectionMaxViewDistance;
    String reflectionName = in.Name();
    String refractionName;
    // For older records the name stays empty, and the loop below then leaves the refraction slot
    // alone.
    if (version > kLastNoRefractionMap) refractionName = in.Name();
    if (version > kLastNoFlags)
    {
        in.UInt32(m_flags);
        in.Float(m_reflectionHeightFogLevel);
        in.Float(m_refractionHeightFogLevel);
    }
    const String* names[2] = {&reflectionName, &refractionName};
    for (int i = 0; i < 2; ++i)
    {
        if (names[i]->IsEmpty()) continue;
        GFXRenderMap* map = LoadMap(*names[i]);
        // A map that can't be loaded costs only its slot's update; the rest of the record still
        // counts and Load returns true.
        if (!map) continue;
        if (i == 0) SetReflectionMap(map);
        else SetRefractionMap(map);
        // Drops the reference that came with the load. If the slot already held this map, the
        // setter added none, and the count still comes out even.
        map->Release(); // the reflector keeps its own reference
    }
    file.EndReadSection();
    return true;
}

bool ObjectReflectorAttributes::Save(File& file)
{
    if (!file.BeginWriteSection()) return false;
    file.WriteFloat(m_reflectionMaxViewDistance).WriteFloat(m_refractionMaxViewDistance);
    file.WriteColor(m_reflectionClearColor).WriteColor(m_refractionClearColor);
    file.WriteColor(m_reflectionFogColor).WriteColor(m_refractionFogColor);
    file.WriteFloat(m_reflectionFogDensity).WriteFloat(m_refractionFogDensity);
    // An absent map is written as an empty name, not left out, since the reader finds fields by
    // order alone.
    file.WriteString(m_reflectionMap ? m_reflectionMap->GetName() : String());
    file.WriteString(m_refractionMap ? m_refractionMap->GetName() : String());
    file.WriteUInt32(m_flags).WriteFloat(m_reflectionHeightFogLevel).WriteFloat(m_refractionHeightFogLevel);
    return file.EndWriteSection();
}
