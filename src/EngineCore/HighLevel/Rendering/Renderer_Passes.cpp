/*
 * Draws the renderer's opaque and transparent lists by putting each item's state on the graphics
 * device and then issuing its draws. A pass reads its limits with ReadPassValues, sorts out its
 * lights with BeginItemLights, walks its list and ends with FinishPass. For an item, the setup
 * step chooses matrix, bones, lights, fog and buffers, and BindItem then binds buffers, material
 * and record overrides, so the two must run in that order. Kept lights, cleared overrides and
 * material facts are remembered in members from item to item to spare device calls. Code that
 * changes the device's lights or overrides in between must reset those members.
 */
#include <cmath>
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Rendering/RendererDebugDisplay.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/Color.h"
#include "EngineCore/LowLevel/Core/Plane.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace
{
typedef GFXMaterial            M;
typedef GFXMeshInstance        MI;
typedef GFXMeshSubsetOverride  SO;
typedef ObjectLightAttributes  L;

constexpr uint32_t kMaterialTangentFlags = 0x100004;
constexpr uint8_t  kMaterialTypeNeedingTangents = 10;
// A normal map set by the record needs tangents even when the material itself asks for none.
constexpr uint16_t kRecordTangentBits = SO::kNormalMap;
constexpr uint32_t kLightNoBox = 0x80;
// A value below 256 has nothing but its low byte set, so its three upper colour bytes are zero:
// 0x000000FF is passed over as black, 0x00000100 counts as lit.
constexpr uint32_t kSmallestLitColor = 256;
// Passes 15 and 1 are the colour and the depth-only draws; the device does not read them.
constexpr int32_t kColorPasses = 15;
constexpr int32_t kDepthOnlyPass = 1;
constexpr float   kOutlineLineWidth = 4.0f;
// A depth pre-pass is worth its cost only above this many vertices.
constexpr uint32_t kMinPrePassVertices = 8;

// The map override bits of the record, in the order of the material's map slots.
constexpr uint16_t kRecordMapBits[GFXMaterial::kSlotCount] = {SO::kEffectMap0, SO::kEffectMap1, SO::kNormalMap,
                                                              SO::kSpecularMap};
constexpr GFXTexCoordTransform kNeutralTexCoords = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0, 0, 0};

// One effect map's UV transform from the record's values (null: that part stays neutral).
void SetTexCoords(GFXTexCoordTransform& uv, const float* offset, const float* scale, const float* rotation)
{
    if (offset)
    {
        uv.offset[0] = offset[0];
        uv.offset[1] = offset[1];
    }
    if (scale)
    {
        uv.scale[0] = scale[0];
        uv.scale[1] = scale[1];
    }
    // The third angle decides for the whole rotation: when it is smaller than the limit, the first
    // two are dropped with it.
    if (rotation && std::fabs(rotation[2]) >= Renderer::kMinUVAngle)
        for (int i = 0; i < 3; ++i) uv.rotation[i] = rotation[i];
    // The switches follow the resulting values, not the presence of an override, so a record that
    // sets a scale of 1, 1 leaves scaling off.
    uv.useOffset   = uv.offset[0] != 0.0f || uv.offset[1] != 0.0f;
    uv.useScale    = uv.scale[0] != 1.0f || uv.scale[1] != 1.0f;
    uv.useRotation = uv.rotation[2] != 0.0f;
}

// Where the screen size lies between a minimum and a fade size: 0 at or below the minimum, 1
// from the fade size up.
float FadeFactor(float screenSize, float minimum, float fade)
{
    if (screenSize <= minimum) return 0.0f;
    // When the fade size is not above the minimum there is no range to fade over: the result is a
    // hard step to 1, and the division below never meets a zero or negative divisor.
    if (screenSize >= fade || fade <= minimum) return 1.0f;
    // With a minimum of 0.02 and a fade size of 0.05, a size of 0.035 lies halfway and gives about
    // 0.5.
    return (screenSize - minimum) / (fade - minimum);
}

float SceneLimit(const Scene* scene, uint32_t which, float otherwise)
{
    return scene ? scene->GetQualityValue(which) : otherwise;
}

bool DeviceAllowsDepthPrePass(const GFXDevice* device)
{
    const GFXDeviceCaps& caps = device->GetCaps();
    return caps.depthPrePass[0] && caps.depthPrePass[1];
}
}

// Sets the world matrix and its inverse for one object. Without a camera, an instance or a
// billboard flag it falls through to the object's own global matrix.
void Renderer::SetupBillboardMatrix(Object* camera, Object* object, GFXMeshInstance* instance)
{
    Transform& transform = object->GetTransform();
    const uint32_t options = instance ? instance->GetDisplayFlags() : 0;
    if (camera && (options & (MI::kDisplayBillboard | MI::kDisplayAxisBillboard)))
    {
        Transform&    eye      = camera->GetTransform();
        const Vector3 position = transform.GetGlobalTranslation();
        const Vector3 target   = eye.GetGlobalTranslation();
        // The object's global scale when its parent's scale reaches it, else its own.
        const bool inherits = object->GetParent() && (transform.GetFlags() & Transform::kInheritsParentScale);
        Vector3    scale    = transform.GetScale();
        if (inherits)
        {
            // The three axis vectors of the global matrix carry the scale as their length: an X
            // axis of (0, 2, 0) means a scale of 2 along X, however the object is turned.
            const float* g = transform.GetGlobalMatrix().m;
            scale = Vector3(Vector3(g[0], g[1], g[2]).GetLength(), Vector3(g[4], g[5], g[6]).GetLength(),
                            Vector3(g[8], g[9], g[10]).GetLength());
        }
        // A full billboard follows the camera's Y axis and so rolls with it; an axis billboard
        // keeps the object's own Y axis.
        const Vector3 up = (options & MI::kDisplayBillboard) ? eye.GetGlobalYAxis() : transform.GetGlobalYAxis();
        Matrix44      world;
        if (options & MI::kDisplayAxisBillboard)
            world.SetAxialBillboard(position, target, up, scale);
        else
            world.SetBillboard(position, target, up, scale);
        Matrix44 inverse;
        // A scale of zero leaves a matrix that cannot be inverted; the identity stands in so that
        // the device still receives a defined inverse.
        if (!inverse.SetInverse(world)) inverse.SetIdentity();
        m_device->SetWorldMatrix(world, &inverse);
        return;
    }
    m_device->SetWorldMatrix(transform.GetGlobalMatrix(), &transform.GetInverseGlobalMatrix());
}

// Fills the device's bone array with the joints the subset uses, in the subset's joint order. The
// array holds pointers into the skeleton instance, not copies, so that instance must outlive the
// draw.
void Renderer::SetupSkinning(GFXMesh* mesh, GFXMeshInstance* instance, uint32_t subsetIndex)
{
    Array<const Matrix44*>& joints = m_device->GetBoneMatrices();
    // Cleared before the early returns, so that an item without a skin does not draw with the
    // bones of the item before it.
    joints.RemoveAll(false);
    if (!mesh || !instance || !(mesh->GetFlags() & GFXMesh::kFlagSkinned)) return;
    GFXSkeletonInstance* skeleton = instance->GetSkeletonInstance();
    if (!skeleton || !(instance->GetStateFlags() & MI::kStateSkeletonInstance)) return;
    const GFXMeshSubset* subset = mesh->GetSubset(subsetIndex);
    if (!subset || !(subset->GetFlags() & GFXMeshSubset::kFlagSkinned)) return;

    // The returns all stand before this call, so BeginUpdate and EndUpdate stay paired; an exit
    // added inside the loop would break that.
    skeleton->BeginUpdate(1);
    const uint32_t jointCount = skeleton->GetJointCount();
    for (uint32_t i = 0; i < subset->GetJointCount(); ++i)
    {
        const uint8_t index = subset->GetJoint(i).jointIndex;
        // Mesh and skeleton come from separate files: an index past this skeleton's joints
        // is skipped like an unresolved one.
        if (index == 255 || index >= jointCount) continue;
        joints.Add(&skeleton->GetJointState(index).skinMatrix);
    }
    skeleton->EndUpdate();
}

// Adds to the device the visible lights that reach one subset of the object. Index i means the
// same light in m_visibleLights and m_lightRecords, and the loop stops at the shorter of the two.
// The cheap tests on flags and masks come first, then sectors, then spheres, and the box last. The
// result is 1 however many lights were added.
uint32_t Renderer::AddLightsForObject(Object* object, uint32_t subsetIndex, uint16_t mask)
{
    const SceneSectorManager* sectors = m_scene ? m_scene->GetSectorManager() : nullptr;
    for (uint32_t i = 0; i < m_visibleLights.GetCount() && i < m_lightRecords.GetCount(); ++i)
    {
        Object*                      light  = m_visibleLights[i];
        const GFXLightRecord&           record = m_lightRecords[i];
        const ObjectLightAttributes* a      = light->GetLightAttributes();
        if (!a || record.color < kSmallestLitColor) continue;
        const uint32_t flags = a->GetFlags();
        if ((flags & L::kFlagLightsNothing) || !(a->GetClipMask() & mask)) continue;
        // A parent-only light reaches just the object it is attached to; the next test widens this
        // to the objects below that parent.
        if ((flags & L::kFlagParentOnly) && light->GetParent() != object) continue;
        if ((flags & L::kFlagBelowParent) && !(light->GetParent() && light->GetParent()->IsAncestorOf(object))) continue;

        const GFXLightRecord* deviceRecord = &record;
        // A directional light has no position or range, so the sector and distance tests do not
        // apply to it.
        if (record.kind == L::kLightTypeDirectional)
        {
            m_device->AddLight(deviceRecord);
            continue;
        }
        const int32_t a1 = object->GetSectorIndex(), a2 = light->GetSectorIndex();
        // Without a sector manager a light is dropped only when both indices are known and differ:
        // 2 and 3 are apart, while -1 and 3 still count as related.
        if (sectors ? !sectors->AreSectorsRelated(a1, a2) : (a1 >= 0 && a2 >= 0 && a1 != a2)) continue;

        // An inverse range near zero would give a huge or infinite range; it is taken as a range
        // of 0 instead.
        const float          range  = record.inverseRange > 1e-6f ? 1.0f / record.inverseRange : 0.0f;
        const Vector3        at(record.vector[0], record.vector[1], record.vector[2]);
        const BoundingSphere& sphere = object->GetBoundingSphere();
        const float          d2     = (at - sphere.center).GetSquaredLength();
        const float          reach  = range + sphere.radius;
        // Squared distances avoid a square root. With a range of 5 and a radius of 2 the reach is
        // 7, so a centre 8 away is rejected because 64 exceeds 49.
        if (d2 > reach * reach) continue;
        // The light's range covers the sphere's centre, so the light is taken without the box
        // test. With a range of 5, a distance of 4 ends here and a distance of 6 goes on to the
        // box.
        if (range * range >= d2)
        {
            m_device->AddLight(deviceRecord);
            continue;
        }
        // The range sphere only grazes the bounding sphere: test the subset's own box, placed
        // in the world along the object's axes.
        const ObjectShapeAttributes* shape = object->GetShapeAttributes();
        const GFXMeshInstance*       mi    = shape ? shape->GetMeshInstance() : nullptr;
        const GFXMesh*               mesh  = mi ? mi->GetMesh() : nullptr;
        // Without a box to test, the light is kept: one light too many is preferred to a missing
        // one.
        if (!mesh || subsetIndex >= mesh->GetSubsetCount() || !mesh->GetSubset(subsetIndex))
        {
            m_device->AddLight(deviceRecord);
            continue;
        }
        Transform&         transform = object->GetTransform();
        const BoundingBox& box       = mesh->GetSubset(subsetIndex)->GetBoundingBox();
        const Matrix44&    world     = transform.GetGlobalMatrix();
        const Vector3      lo        = world.TransformPoint(box.min);
        const Vector3      hi        = world.TransformPoint(box.max);
        const Vector3      axes[3]   = {transform.GetGlobalXAxis(), transform.GetGlobalYAxis(), transform.GetGlobalZAxis()};
        bool               outside   = false;
        for (int k = 0; k < 3 && !outside; ++k)
        {
            // One plane passes through the upper corner facing outwards, its partner through the
            // lower corner facing the other way; three axes give the box's six sides.
            const Plane top    = Plane::FromNormalAndPoint(axes[k], hi);
            const Plane bottom = Plane::FromNormalAndPoint(axes[k] * -1.0f, lo);
            // Being further than the range beyond a single side is enough to reject. Near a corner
            // the test is generous: with unit axes and a range of 5, a light 4 beyond two sides is
            // kept although it is about 5.7 from the edge.
            outside = top.GetDistance(at) > range || bottom.GetDistance(at) > range;
        }
        if (!outside) m_device->AddLight(deviceRecord);
    }
    return 1;
}

// Decides whether this pass can pick its lights from the masks alone, which holds when the lights
// that matter are all directional and not bound to a parent. A single other light sends the whole
// pass through AddLightsForObject. The entries kept here point into m_lightRecords, so that array
// must not change before the pass ends.
void Renderer::BeginItemLights()
{
    m_keptLightKey = kNoKeptLights;
    m_overridesCleared = 0;
    m_passLights.RemoveAll(false);
    bool byMask = true;
    for (uint32_t i = 0; i < m_visibleLights.GetCount() && i < m_lightRecords.GetCount() && byMask; ++i)
    {
        const GFXLightRecord&        record = m_lightRecords[i];
        const ObjectLightAttributes* a      = m_visibleLights[i]->GetLightAttributes();
        // The lights AddLightsForObject passes over whatever the object.
        if (!a || record.color < kSmallestLitColor || (a->GetFlags() & L::kFlagLightsNothing)) continue;
        // A failed Add also clears byMask: the pass then uses the slower path and loses no light.
        byMask = record.kind == L::kLightTypeDirectional && !(a->GetFlags() & (L::kFlagParentOnly | L::kFlagBelowParent)) &&
                 m_passLights.Add(PassLight{&record, a->GetClipMask()}) != m_passLights.kInvalidIndex;
    }
    m_itemLightsByMask = byMask ? 1 : 0;
}

// The collected pass lights may stay behind, because the setup step does not read them once the
// switch is 0.
void Renderer::EndItemLights()
{
    m_itemLightsByMask = 0;
    m_keptLightKey     = kNoKeptLights;
    m_overridesCleared = 0;
}

// Adds the lights that reach a world-space box belonging to no object, so there is no mask, sector
// or parent to test. It heeds kLightNoBox, not the flag AddLightsForObject reads.
uint32_t Renderer::AddLightsForBox(const Vector3& boxMin, const Vector3& boxMax)
{
    for (uint32_t i = 0; i < m_visibleLights.GetCount() && i < m_lightRecords.GetCount(); ++i)
    {
        const GFXLightRecord&           record = m_lightRecords[i];
        const ObjectLightAttributes* a      = m_visibleLights[i]->GetLightAttributes();
        if (!a || record.color < kSmallestLitColor || (a->GetFlags() & kLightNoBox)) continue;
        const GFXLightRecord* deviceRecord = &record;
        if (record.kind == L::kLightTypeDirectional)
        {
            m_device->AddLight(deviceRecord);
            continue;
        }
        const float range = record.inverseRange > 1e-6f ? 1.0f / record.inverseRange : 0.0f;
        float       d2    = 0.0f;
        const float lo[3] = {boxMin.x, boxMin.y, boxMin.z}, hi[3] = {boxMax.x, boxMax.y, boxMax.z};
        for (int k = 0; k < 3; ++k)
        {
            const float p = record.vector[k];
            // Distance to the box along one axis, 0 when the light lies between its sides: for a
            // box from 0 to 10, a light at 13 gives 3 and one at 4 gives 0.
            const float d = p < lo[k] ? lo[k] - p : (p > hi[k] ? p - hi[k] : 0.0f);
            d2 += d * d;
        }
        // A light inside the box has a distance of 0 and is added even when its range came out as
        // 0.
        if (d2 <= range * range) m_device->AddLight(deviceRecord);
    }
    return 1;
}

// Both per-item steps below are called from SetupItem alone, in line.
__attribute__((always_inline)) inline void Renderer::SetupFogSwitches(const GFXMeshSubset* subset, bool receives)
{
    // Distance fog does not depend on height, so the height test further down serves height fog
    // alone. This branch also covers a scene with no fog, where it turns the switches off.
    if (!m_heightFog || m_distanceFog)
    {
        m_device->SetFogOn(receives && (m_heightFog || m_distanceFog));
        m_device->SetFogSwitches(receives && m_heightFog, receives && m_distanceFog,
                                 receives && m_combinedFog && m_heightFog && m_distanceFog);
        return;
    }
    // Height fog only: a subset entirely above the fog level gets none.
    const bool below = receives && subset && subset->GetBoundingBox().min.y < m_heightFogLevel;
    m_device->SetFogOn(below);
    m_device->SetFogSwitches(below, 0, 0);
}

__attribute__((always_inline)) inline void Renderer::ApplyScreenSizeLimits(float screenSize, const GFXMaterial* material,
                                                                          const GFXMeshSubsetOverride* record, bool tangents)
{
    // Lowers the cost and strength of effects on items small on screen: per-pixel lighting stops
    // at its minimum size, while normal mapping and specular fade out. It needs the values from
    // ReadPassValues and must know whether the item has tangents.
    const uint8_t capability  = m_passValues.perPixel;
    const float   perPixelMin = m_passValues.perPixelMin;
    m_device->SetPerPixelAllowed(capability && screenSize > perPixelMin ? 1 : 0);

    GFXValueOverride normal = {0.0f, 0.0f};
    if (tangents)
    {
        // At full size t is 1 and the factor 0, which leaves the material's strength alone. With
        // the fallback limits 0.03 and 0.05, a size of 0.04 gives a factor of about 0.5, half way
        // to flat.
        const float t = FadeFactor(screenSize, m_passValues.normalMin, m_passValues.normalFade);
        // A normal strength of 0 blended in by the attenuation.
        normal = GFXValueOverride{0.0f, 1.0f - t};
    }
    // Written without tangents too, as a factor of 0, so that the fade of the previous item does
    // not linger.
    m_device->SetValueOverride(3, normal);

    const bool  hasRecordSpecular = record && (record->overrideBits & SO::kSpecular);
    const float fadeSize = m_passValues.specularFade;
    if (screenSize >= fadeSize)
    {
        // The low byte of a colour override is its blend factor, so a value of 0 leaves the
        // material's specular untouched.
        m_device->SetColorOverride(3, hasRecordSpecular ? record->specular : 0);
        return;
    }
    const float t = FadeFactor(screenSize, m_passValues.specularMin, fadeSize);
    if (!hasRecordSpecular)
    {
        // Black with a growing blend factor: at t = 0.25 the factor is 0.75 * 255, cut to 191,
        // which gives 0x000000BF.
        m_device->SetColorOverride(3, uint32_t((1.0f - t) * 255.0f) & 0xFF);
        return;
    }
    // The device takes one specular override, so the record's blend and the fade are worked out
    // here: the material's colour moves towards the record's by the record's low byte, then
    // towards black by 1 - t.
    uint32_t blended = material ? material->GetSpecular() : 0;
    Color::Lerp(blended, record->specular | 0xFF, float(record->specular & 0xFF) / 255.0f);
    Color::Lerp(blended, 0x000000FF, 1.0f - t);
    // The blending is already done, so the factor is set to full; a smaller one would mix in the
    // material's colour a second time.
    m_device->SetColorOverride(3, (blended & 0xFFFFFF00u) | 0xFF);
}

// Reads once what stays the same for a whole pass, so that the items need not ask the scene and
// the device again. It must run before an item is set up. The numbers given here apply when there
// is no scene.
void Renderer::ReadPassValues()
{
    m_passValues.clock        = GFXInstance::FrameClock();
    m_passValues.perPixel     = PerPixelCapability();
    m_passValues.perPixelMin  = SceneLimit(m_scene, Scene::kPerPixelLightingMinScreenSize, 0.03f);
    m_passValues.normalMin    = SceneLimit(m_scene, Scene::kNormalMappingMinScreenSize, 0.03f);
    m_passValues.normalFade   = SceneLimit(m_scene, Scene::kNormalMappingFadeScreenSize, 0.05f);
    m_passValues.specularMin  = SceneLimit(m_scene, Scene::kSpecularLightingMinScreenSize, 0.02f);
    m_passValues.specularFade = SceneLimit(m_scene, Scene::kSpecularLightingFadeScreenSize, 0.05f);
}

uint8_t Renderer::PerPixelCapability() const
{
    return m_device->HasCapability(GFXDevice::kCapGeneratedFragmentPrograms) ? 1 : 0;
}

__attribute__((always_inline)) inline const Renderer::MaterialFacts& Renderer::FactsOf(const GFXMaterial* material)
{
    // A cache with a single entry. The returned reference points to that entry, and the next call
    // may overwrite it, so it must not be held from one item to the next.
    MaterialFacts& facts = m_materialFacts;
    // Neighbours mostly share their material: its facts are derived again only for another
    // material or a new content.
    if (material && material == facts.material && material->GetContentStamp() == facts.stamp) return facts;
    // A null material never matches the cache and ends up with facts that are all off: unlit, no
    // fog, no tangents, no depth offset.
    const uint32_t flags = material ? material->GetFlags() : 0;
    facts.material       = material;
    facts.stamp          = material ? material->GetContentStamp() : 0;
    facts.depthOffset    = float(material ? material->GetDepthOffset() : 0);
    facts.lit            = (flags & M::kFlagLit) ? 1 : 0;
    facts.receivesFog    = (flags & M::kFlagReceiveFog) ? 1 : 0;
    facts.wantsTangents  = material && ((flags & kMaterialTangentFlags) || material->GetType() == kMaterialTypeNeedingTangents);
    return facts;
}

// Puts an item's state on the device and fills the setup that BindItem and the draw calls use. It
// returns false for a missing mesh or subset before it touches the device, so a skipped item
// leaves the kept lights and overrides valid for the next.
__attribute__((always_inline)) inline bool Renderer::SetupItemInLine(Object* camera, const RenderItem& item, ItemSetup& setup)
{
    GFXMeshInstance* instance = static_cast<GFXMeshInstance*>(item.instance);
    GFXMesh*         mesh     = instance ? instance->GetMesh() : nullptr;
    if (!mesh || item.subset >= mesh->GetSubsetCount()) return false;
    GFXMeshSubset* subset = mesh->GetSubset(item.subset);
    if (!subset) return false;
    // The default material may itself be null, so later code still tests setup.material.
    GFXMaterial* material = item.material ? item.material : m_defaultMaterial;
    const SO*    record   = (instance->GetStateFlags() & MI::kStateOverrides) ? instance->FindSubsetOverride(item.subset)
                                                                            : nullptr;
    const MaterialFacts& facts = FactsOf(material);
    // The tangent flag and the two buffers start empty here and are filled in further down.
    setup = ItemSetup{instance, mesh, subset, material, record, nullptr, nullptr, false, facts.depthOffset};

    instance->SetTimeStamp(m_passValues.clock);
    // What the two steps do for an item facing no camera and bearing no skin, in line.
    if (instance->GetDisplayFlags() & (MI::kDisplayBillboard | MI::kDisplayAxisBillboard))
        SetupBillboardMatrix(camera, item.object, instance);
    else
    {
        const Transform& transform = item.object->GetTransform();
        m_device->SetWorldMatrix(transform.GetGlobalMatrix(), &transform.GetInverseGlobalMatrix());
    }
    // The second test catches an unskinned item that follows a skinned one: the call then does no
    // more than empty the bone array.
    if ((mesh->GetFlags() & GFXMesh::kFlagSkinned) || !m_device->GetBoneMatrices().IsEmpty())
        SetupSkinning(mesh, instance, item.subset);

    const bool lit = facts.lit;
    if (m_itemLightsByMask)
    {
        // The same lights as the item before when its mask is the same: the device keeps them.
        const uint32_t key = lit ? instance->GetLightMask() : kUnlitItem;
        if (key != m_keptLightKey)
        {
            m_device->ClearLights();
            if (lit)
                for (const PassLight& light : m_passLights)
                    if (light.clipMask & key) m_device->AddLight(light.record);
            m_keptLightKey = key;
        }
    }
    else
    {
        // Here the choice depends on the object's place and parents, so nothing can be kept from
        // the previous item.
        m_device->ClearLights();
        if (lit) AddLightsForObject(item.object, item.subset, instance->GetLightMask());
    }
    m_device->ClearProjectors();
    const bool projected = !m_visibleProjectors.IsEmpty() &&
                           AddProjectorsForObject(item.object, item.subset, instance->GetProjectorMask());
    // The switch is written only when it changes: a write compares all the device's values.
    if (m_device->GetProjectorsPresent() != (projected ? 1 : 0)) m_device->SetProjectorsPresent(projected ? 1 : 0);

    SetupFogSwitches(subset, facts.receivesFog);
    // Nothing an earlier item's record or projectors set carries over to this one; after an
    // item that had neither, the device holds nothing to clear.
    if (!m_overridesCleared) m_device->ResetDrawOverrides();
    // The flag speaks for record and projector overrides. The normal strength, the specular colour
    // and the UV transforms are rewritten for each item that is drawn, so they need no clearing.
    m_overridesCleared = !record && !projected;

    if (facts.wantsTangents || (record && (record->overrideBits & kRecordTangentBits)))
    {
        // Tangents are computed when an item first needs them and are found in the subset
        // afterwards. If none result, the item is drawn without them.
        if (!subset->GetTangentBuffer()) subset->ComputeTangents();
        setup.tangents = subset->GetTangentBuffer() != nullptr;
    }

    GFXVertexBuffer* own = m_device->GetCaps().instanceVertexBuffers && instance->HasBuiltSubsetVertexBuffers()
                               ? instance->GetBuiltSubsetVertexBuffer(item.subset)
                               : nullptr;
    // An instance with vertices of its own, on a device that supports them, draws with those;
    // otherwise the subset's shared buffer serves.
    setup.vertices       = own ? own : subset->GetVertexBuffer();
    // Below full screen size the level of detail picks the indices. From 1.0 up, the instance's
    // culled indices are preferred when it has them, with the level-of-detail buffer as fallback.
    if (item.screenSize < 1.0f)
        setup.indices = subset->GetLODIndexBuffer(item.screenSize);
    else
    {
        GFXIndexBuffer* culled = (instance->GetStateFlags() & MI::kStateCullIndexBuffers)
                                     ? instance->GetSubsetCullIndexBuffer(item.subset) : nullptr;
        setup.indices = culled ? culled : subset->GetLODIndexBuffer(item.screenSize);
    }
    // Runs last because it needs setup.tangents, which is settled just above.
    ApplyScreenSizeLimits(item.screenSize, material, record, setup.tangents);
    return true;
}

// The callable form of the setup step for use outside the pass loops, which take the same body in
// line.
bool Renderer::SetupItem(Object* camera, const RenderItem& item, ItemSetup& setup)
{
    return SetupItemInLine(camera, item, setup);
}

// Both binding steps serve the passes of this file alone, in line.
__attribute__((always_inline)) inline void Renderer::ApplySubsetRecord(const GFXMeshSubsetOverride* record)
{
    // SetupItem left the device's overrides cleared: an item without a record draws with the
    // material's own values, whatever the item before it overrode.
    GFXTexCoordTransform uv[2] = {kNeutralTexCoords, kNeutralTexCoords};
    // The neutral transforms are written out for an item without a record, because the device
    // would otherwise keep the previous item's.
    if (!record)
    {
        m_device->SetTexCoordTransform(0, uv[0]);
        m_device->SetTexCoordTransform(1, uv[1]);
        return;
    }
    const uint16_t bits = record->overrideBits;
    SetTexCoords(uv[0], (bits & SO::kEffectMap0UVOffset) ? record->effectMap0UVOffset : nullptr,
                 (bits & SO::kEffectMap0UVScale) ? record->effectMap0UVScale : nullptr,
                 (bits & SO::kEffectMap0UVRotation) ? record->effectMap0UVRotation : nullptr);
    // Map 1's rotation has no bit: its angle alone decides.
    SetTexCoords(uv[1], (bits & SO::kEffectMap1UVOffset) ? record->effectMap1UVOffset : nullptr,
                 (bits & SO::kEffectMap1UVScale) ? record->effectMap1UVScale : nullptr, record->effectMap1UVRotation);
    m_device->SetTexCoordTransform(0, uv[0]);
    m_device->SetTexCoordTransform(1, uv[1]);

    // A map is replaced when its bit is set, the map exists and its kind is known; otherwise the
    // material's own map stays in that slot.
    for (uint32_t slot = 0; slot < GFXMaterial::kSlotCount; ++slot)
        if ((bits & kRecordMapBits[slot]) && record->maps[slot] && record->mapKinds[slot] != kMapTypeUnknown)
            m_device->SetMapOverride(slot, record->mapKinds[slot], record->maps[slot]);

    // Slots 0 to 2 are emissive, ambient and diffuse. Specular, slot 3, is missing here because
    // ApplyScreenSizeLimits has already set it together with its fade.
    if (bits & SO::kEmissive) m_device->SetColorOverride(0, record->emissive);
    if (bits & SO::kAmbient) m_device->SetColorOverride(1, record->ambient);
    if (bits & SO::kDiffuse) m_device->SetColorOverride(2, record->diffuse);
    // Effect intensity and shininess have no bit: a factor of 0 leaves the material's value.
    m_device->SetValueOverride(0, GFXValueOverride{record->effectIntensity, record->effectIntensityFactor});
    if (bits & SO::kOpacity) m_device->SetValueOverride(1, GFXValueOverride{record->opacity, record->opacityFactor});
    if (bits & SO::kOpacityThreshold)
        m_device->SetValueOverride(2, GFXValueOverride{record->opacityThreshold, record->opacityThresholdFactor});
    // The record stores both as bytes, which are scaled to the range 0 to 1: a factor of 51
    // becomes 0.2 and 255 becomes 1.
    m_device->SetShininessOverride(
        GFXValueOverride{float(record->shininess) / 255.0f, float(record->shininessFactor) / 255.0f});
}

// Binds what the setup step chose, so it must follow a successful setup of the same item. The draw
// call comes after it.
__attribute__((always_inline)) inline void Renderer::BindItem(const RenderItem& item, const ItemSetup& setup)
{
    // Each setter leaves a value the device holds already as it is: the bound value, read in
    // line, spares the call for the neighbours that share their buffers and material.
    GFXMeshInstance* instance = setup.instance;
    if (m_device->GetVertexBuffer() != setup.vertices) m_device->SetVertexBuffer(setup.vertices);
    if (m_device->GetIndexBuffer() != setup.indices) m_device->SetIndexBuffer(setup.indices);
    // Null when the item uses no tangents, which unbinds those of the previous item. Vertex
    // colours and lightmap coordinates below work the same way.
    GFXVertexBuffer* tangents = setup.tangents ? setup.subset->GetTangentBuffer() : nullptr;
    if (m_device->GetTangentBuffer() != tangents) m_device->SetTangentBuffer(tangents);
    const uint8_t    state  = instance->GetStateFlags();
    GFXVertexBuffer* colors = (state & MI::kStateVertexColors) ? instance->GetSubsetVertexColorBuffer(item.subset) : nullptr;
    if (m_device->GetColorBuffer() != colors) m_device->SetColorBuffer(colors);
    GFXVertexBuffer* lightmapUVs = (state & MI::kStateLightmapUVs) ? instance->GetSubsetLightmapUVBuffer(item.subset) : nullptr;
    if (m_device->GetLightmapCoordinateBuffer() != lightmapUVs) m_device->SetLightmapCoordinateBuffer(lightmapUVs);
    m_device->SetPrimitiveType(setup.subset->GetPrimitiveType());
    if (m_device->GetMaterial() != setup.material) m_device->SetMaterial(setup.material);

    ApplySubsetRecord(setup.record);
}

// Sets up and binds a single item and leaves the draw to the caller. When no pass is running,
// EndItemLights has left the mask switch at 0, so the lights are chosen for this object by
// AddLightsForObject.
bool Renderer::PrepareItem(Object* camera, const RenderItem& item)
{
    // Called outside a pass's loop: whatever set the device's overrides since is not known.
    m_overridesCleared = 0;
    // The setup step reads the clock and the size limits from m_passValues, so they are refreshed
    // before it.
    ReadPassValues();
    ItemSetup setup;
    if (!SetupItem(camera, item, setup)) return false;
    BindItem(item, setup);
    return true;
}

// Draws the item again with the outline material, for materials that ask for the extra pass. It
// relies on the buffers and matrix still bound from the item's own draw, so it has to come
// straight after it.
void Renderer::DrawOutline(const ItemSetup& setup, float opacity, float depthOffset)
{
    if (!m_outlineMaterial || !(setup.material && (setup.material->GetFlags() & M::kFlagExtraPass))) return;
    // Without this the item's own colour and map overrides would also apply to the outline.
    m_device->ResetDrawOverrides();
    m_device->SetMaterial(m_outlineMaterial);
    // The outline sits one step of depth offset below the item's own: an item at 0 has its outline
    // at -1.
    m_device->DrawGeometry(true, true, kColorPasses, opacity, depthOffset - 1.0f, kOutlineLineWidth);
}

// Ends a pass by undoing what its last item left on the device, so that later drawing starts
// without that item's lights, overrides, material or extra vertex streams.
void Renderer::FinishPass()
{
    // Forgets the kept light key, which would be wrong once the lights are cleared on the next
    // line.
    EndItemLights();
    m_device->ClearLights();
    m_device->ClearProjectors();
    m_device->SetProjectorsPresent(0);
    // The last item may have been too small for per-pixel lighting; this returns the switch to
    // what the device can do.
    m_device->SetPerPixelAllowed(PerPixelCapability());
    m_device->ResetDrawOverrides();
    m_device->SetTangentBuffer(nullptr);
    m_device->SetColorBuffer(nullptr);
    m_device->SetLightmapCoordinateBuffer(nullptr);
    m_device->SetIndexBuffer(nullptr);
    m_device->SetMaterial(nullptr);
    // These pointers lead into the last item's skeleton instance and must not outlast the pass.
    m_device->GetBoneMatrices().RemoveAll(false);
    m_batchOpen = 0;
}

// The camera and its camera attributes must exist, as they are used without a test; DrawOpaque
// checks both before it allows a call.
void Renderer::IssueOcclusionQueries(Object* camera)
{
    m_overridesCleared = 0;
    const bool show = m_debugDisplay && m_debugDisplay->IsShowingOcclusionVolumes();
    // The query boxes are tested against the depth buffer but leave no trace in colour or depth,
    // unless the debug display is asked to show them.
    m_device->SetColorWriteEnabled(show);
    m_device->SetDepthState(true, show);
    // Without a debug display no queries go out; the camera's candidates are dropped instead, so
    // that they do not pile up.
    if (m_debugDisplay)
    {
        m_debugDisplay->SetMaxBoxSize(
            SceneLimit(m_scene, Scene::kPotentiallyOccludedObjectMaxSize, RendererDebugDisplay::kDefaultMaxOccludedObjectSize));
        m_debugDisplay->IssueQueries(camera->GetCameraAttributes());
    }
    else
        camera->GetCameraAttributes()->GetOcclusionCandidates().RemoveAll(false);
    // Back to the state the opaque pass set at its start, since its remaining items are drawn
    // next.
    m_device->SetColorWriteEnabled(true);
    m_device->SetDepthState(true, true);
}

// Draws the opaque list and, in the main pass, issues the occlusion queries once along the way.
// They go out before the first item that is not a dynamic occluder, so occluders at the front of
// the list have written their depth by then.
uint32_t Renderer::DrawOpaque(Object* camera, bool main)
{
    if (m_renderMode != 0 && m_renderMode != 3) return 1;
    m_device->SetColorWriteEnabled(true);
    m_device->SetDepthState(true, true);
    // Starts as true when no queries are due: outside the main pass, or without a camera that has
    // camera attributes.
    bool issued = !main || !camera || !camera->GetCameraAttributes();
    ReadPassValues();
    BeginItemLights();
    for (uint32_t k = 0; k < m_opaqueList.GetCount(); ++k)
    {
        const RenderItem& item     = m_opaqueList[k];
        GFXMeshInstance*  instance = static_cast<GFXMeshInstance*>(item.instance);
        if (!issued && instance && !(instance->GetDisplayFlags() & MI::kDisplayDynamicOccluder))
        {
            IssueOcclusionQueries(camera);
            issued = true;
            // The queries' boxes are drawn apart from the items: the next item sets its lights.
            m_keptLightKey = kNoKeptLights;
        }
        ItemSetup setup;
        if (!SetupItemInLine(camera, item, setup)) continue;
        // Stored opacity runs from 0 to 255: 255 gives 1.0 and 51 gives 0.2.
        const float opacity     = float(instance->GetOpacity()) / 255.0f;
        const float depthOffset = setup.depthOffset;
        // When this returns true the item needs no draw of its own, so binding, drawing and
        // outline are skipped.
        if (DrawBatched(camera, m_opaqueList, k, setup, opacity, depthOffset)) continue;
        BindItem(item, setup);
        m_device->DrawGeometry(false, false, kColorPasses, opacity, depthOffset, 1.0f);
        DrawOutline(setup, opacity, depthOffset);
    }
    // Reached with the queries still due when the list is empty or holds nothing but dynamic
    // occluders.
    if (!issued) IssueOcclusionQueries(camera);
    FinishPass();
    return 1;
}

// Draws the transparent list one item at a time, in list order. An item whose material writes
// depth may get a depth-only draw ahead of its colour draw.
uint32_t Renderer::DrawTransparent(Object* camera, bool /*main*/)
{
    if (m_renderMode != 0 && m_renderMode != 3) return 1;
    m_device->SetColorWriteEnabled(true);
    // Depth is tested but not written, so a transparent surface does not hide another one drawn
    // after it.
    m_device->SetDepthState(true, false);
    ReadPassValues();
    BeginItemLights();
    for (uint32_t k = 0; k < m_transparentList.GetCount(); ++k)
    {
        const RenderItem& item = m_transparentList[k];
        ItemSetup         setup;
        if (!SetupItemInLine(camera, item, setup)) continue;
        // The item's own fade scales the instance's opacity: a fade of 0.5 with a stored opacity
        // of 102 gives 0.2.
        const float opacity     = item.fade * float(setup.instance->GetOpacity()) / 255.0f;
        const float depthOffset = setup.depthOffset;
        BindItem(item, setup);

        const uint32_t flags      = setup.material ? setup.material->GetFlags() : 0;
        const bool     writeDepth = (flags & M::kFlagWriteDepth) != 0;
        // writeDepth comes first for a reason: it is false for a null material, which keeps the
        // last condition from reading through a null pointer.
        const bool     prePass    = writeDepth && DeviceAllowsDepthPrePass(m_device) && setup.vertices &&
                             setup.vertices->GetVertexCount() >= kMinPrePassVertices &&
                             (setup.material->GetFlagsExt() & M::kFlagExtDepthPrePass);
        if (prePass)
        {
            // Projectors play no part in a depth-only draw. The value is saved and put back
            // because the colour draw needs it and the next item's setup compares against it.
            const uint8_t projected = m_device->GetProjectorsPresent();
            m_device->SetColorWriteEnabled(false);
            m_device->SetDepthState(true, true);
            m_device->SetProjectorsPresent(0);
            // Lays down the item's nearest depth first, so that in the colour draw its farther
            // faces fail the depth test and do not show through the front.
            m_device->DrawGeometry(false, false, kDepthOnlyPass, opacity, depthOffset, 1.0f);
            m_device->SetProjectorsPresent(projected);
        }
        m_device->SetColorWriteEnabled(true);
        // After a pre-pass the item's depth is already in the buffer, so the colour draw writes
        // depth only when there was none.
        m_device->SetDepthState(true, writeDepth && !prePass);
        m_device->DrawGeometry(false, false, kColorPasses, opacity, depthOffset, 1.0f);
        DrawOutline(setup, opacity, depthOffset);
    }
    // The last item may have turned depth writing on; the pass ends with it off, as it began.
    m_device->SetDepthState(true, false);
    FinishPass();
    return 1;
}
