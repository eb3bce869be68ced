// Lights, projectors and the per-draw overrides of the next draws.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Core/RefCounted.h"
#include <cstddef>
#include <cstring>

// Collects what the next draws read: light lists split by kind and group, projector records, and
// the overrides, fog and coordinate modifiers that stand beside the bound material. The setters
// raise write counters only for what they change, and RepeatHolds compares those counters to
// decide whether a draw may repeat the last one. Lights are held by pointer, so a record must stay
// alive until ClearLights drops it.
void GFXDevice::AddLight(const GFXLightRecord* light)
{
    if (!light || light->color < 256) return; // black: red, green and blue all 0
    ++m_lightListWrites;
    const uint32_t group = (light->flags & GFXLightRecord::kFlagGroup) ? 1 : 0;
    if (light->kind == GFXLightRecord::kKindDirectional)
    {
        m_lightLists[0 + group].Add(light);
        return;
    }
    // Point lights start at list 2 and secondary ones at 4, plus the group: a secondary light of
    // group 1 goes to list 5, which DrawLightPasses reads as 4 + g.
    Array<const GFXLightRecord*>& list =
        m_lightLists[((light->flags & GFXLightRecord::kFlagSecondary) ? 4 : 2) + group];
    // LeadingPriorityLights stops at the first light without the flag, so the flagged ones must
    // stay together at the front; the latest added comes first.
    if (light->flags & GFXLightRecord::kFlagPriority) list.InsertAt(0, light);
    else                                              list.Add(light);
}

void GFXDevice::ClearLights()
{
    static const uint32_t kOrder[kLightListCount] = {1, 3, 5, 2, 4, 6, 7, 8, 9};
    ++m_lightListWrites;
    // The order holds one-based list numbers. The last three are the working lists of the pass,
    // which would otherwise keep pointers to dropped lights.
    for (uint32_t list : kOrder) m_lightLists[list - 1].RemoveAll(false);
}

void GFXDevice::AddProjector(const float boxMin[3], const float boxMax[3], const Matrix44& world,
                             const Matrix44& projection, float minClipDistance, float maxClipDistance, uint8_t mapKind,
                             RefCounted* map, uint32_t color, uint8_t blendMode)
{
    // No counter is raised here: RepeatHolds compares the number of projectors itself.
    const uint32_t index = m_projectors.AddEmpty();
    if (index == Array<GFXProjectorRecord>::kInvalidIndex) return;
    GFXProjectorRecord& p = m_projectors[index];
    std::memcpy(p.boxMin, boxMin, sizeof(p.boxMin));
    std::memcpy(p.boxMax, boxMax, sizeof(p.boxMax));
    p.world           = world;
    p.projection      = projection;
    p.minClipDistance = minClipDistance;
    p.maxClipDistance = maxClipDistance;
    p.color           = color;
    p.blendMode       = blendMode;
    p.mapKind         = mapKind;
    p.map             = map;
}

void GFXDevice::SetMapOverride(uint32_t index, uint8_t kind, RefCounted* resource)
{
    if (index >= 4) return;
    GFXMapOverride& map = m_mapOverrides[index];
    const uint8_t   next = resource ? kind : 0;
    if (map.resource == resource && map.kind == next) return;
    // The new reference is taken first: when only the kind changes, both are the same object, and
    // releasing first could destroy it.
    if (resource) resource->AddRef();
    if (map.resource) map.resource->Release();
    map.kind     = next;
    map.resource = resource;
    ++m_drawValueWrites;
}

namespace
{
// The bytes of the fog that hold values: whole-record copies may or may not carry its padding.
constexpr size_t kFogSwitchesEnd = offsetof(GFXFogSettings, option3) + 1;
constexpr size_t kFogDistances   = offsetof(GFXFogSettings, nearDistance);

const GFXTexCoordTransform kNeutralTransform = {{0.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f, 0.0f}, 0, 1, 0};
}

void GFXDevice::SetFog(const GFXFogSettings& fog)
{
    if (std::memcmp(&m_fog, &fog, kFogSwitchesEnd) == 0 &&
        std::memcmp(reinterpret_cast<const char*>(&m_fog) + kFogDistances,
                    reinterpret_cast<const char*>(&fog) + kFogDistances, sizeof(fog) - kFogDistances) == 0)
        return;
    m_fog = fog;
    ++m_drawValueWrites;
}

void GFXDevice::ResetDrawOverrides()
{
    // A zero low byte is zero weight, so the material's own colour shows.
    for (uint32_t i = 0; i < 4; ++i) SetColorOverride(i, 0);
    SetShininessOverride(GFXValueOverride{0.0f, 0.0f});
    for (uint32_t i = 0; i < 4; ++i) SetMapOverride(i, 0, nullptr);
    for (uint32_t i = 0; i < 4; ++i) SetValueOverride(i, GFXValueOverride{0.0f, 0.0f});
    for (uint32_t i = 0; i < 2; ++i) SetTexCoordTransform(i, kNeutralTransform);
}

uint32_t GFXDevice::SetTextureCoordinateModifiers(float offsetU, float offsetV, float scaleU, float scaleV)
{
    // Waves in the record: scale u, scale v, offset u, offset v.
    struct Entry { float value; float neutral; uint8_t bit; uint32_t wave; };
    const Entry entries[4] = {{offsetU, 0.0f, 1, 2}, {offsetV, 0.0f, 2, 3}, {scaleU, 1.0f, 4, 0}, {scaleV, 1.0f, 8, 1}};
    // Waves of neutral values keep their old contents; only the flags tell which count. Offsets
    // 0.5, 0 with scales 1, 2 give flags 1 | 8 = 9, wave 2 at 0.5 and wave 1 at 2.
    m_texCoordModifiers.flags = 0;
    for (const Entry& e : entries)
    {
        if (e.value == e.neutral) continue;
        m_texCoordModifiers.flags |= e.bit;
        m_texCoordModifiers.waves[e.wave].type = WaveModifier::kConstant;
        m_texCoordModifiers.waves[e.wave].base = e.value;
    }
    return 1;
}
