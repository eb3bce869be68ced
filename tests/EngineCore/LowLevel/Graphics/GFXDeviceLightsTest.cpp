/*
 * Feeds a graphics device lights, projectors and per-draw overrides, and reads them back through
 * its getters, with no draw issued. Each test builds a device of its own, so the tests share no
 * state and can run in any order. The light test hands over pointers to local records and expects
 * the same pointers back. The other two also watch the reference count of a texture, which shows
 * whether the device holds it.
 */
#include <gtest/gtest.h>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace
{
GFXLightRecord Light(uint16_t kind, uint16_t flags, uint32_t color = 0xFFFFFFFFu)
{
    return GFXLightRecord{kind, flags, {0, 0, 0}, 1.0f, color};
}
}

TEST(GFXDeviceLights, ListsByKindFlagsAndGroup)
{
    GFXDevice device;
    const GFXLightRecord black     = Light(1, 0, 0x000000FFu);
    const GFXLightRecord point     = Light(1, 0);
    const GFXLightRecord priority  = Light(1, GFXLightRecord::kFlagPriority);
    // The secondary flag has no effect on the list of a kind 2 light: this one is expected in list
    // 1, while the kind 1 light with the same flag goes to list 6.
    const GFXLightRecord sun       = Light(2, GFXLightRecord::kFlagSecondary);
    const GFXLightRecord groupSun  = Light(2, GFXLightRecord::kFlagGroup);
    const GFXLightRecord secondary = Light(1, GFXLightRecord::kFlagSecondary | GFXLightRecord::kFlagGroup);
    // Red is 1 and the rest, low byte included, is 0. It is listed while 0x000000FF is not, so the
    // low byte does not count when a light is dropped as black.
    const GFXLightRecord red       = Light(1, 0, 0x01000000u);
    for (const GFXLightRecord* l : {&black, &point, &priority, &sun, &groupSun, &secondary, &red}) device.AddLight(l);

    struct Expected { uint32_t list; std::vector<const GFXLightRecord*> lights; };
    // List 3 shows the order rule: the priority light comes first although it was added after the
    // point light, and the others keep the order they were added in.
    const Expected expected[] = {{1, {&sun}}, {2, {&groupSun}}, {3, {&priority, &point, &red}}, {4, {}},
                                 {5, {}},     {6, {&secondary}}};
    for (const Expected& e : expected)
    {
        const Array<const GFXLightRecord*>& list = device.GetLightList(e.list);
        ASSERT_EQ(list.GetCount(), e.lights.size()) << "list " << e.list;
        for (uint32_t i = 0; i < list.GetCount(); ++i) EXPECT_EQ(list[i], e.lights[i]) << "list " << e.list;
    }
    device.ClearLights();
    for (uint32_t list = 1; list <= GFXDevice::kLightListCount; ++list)
        EXPECT_EQ(device.GetLightList(list).GetCount(), 0u);
}

TEST(GFXDeviceLights, ProjectorsKeepTheirArguments)
{
    GFXDevice device;
    const float boxMin[3] = {-1, -2, -3}, boxMax[3] = {1, 2, 3};
    Matrix44 world = Matrix44::Identity();
    world[12] = 5.0f;
    GFXTexture* map = GFXTexture::CreateResource();
    device.AddProjector(boxMin, boxMax, world, Matrix44::Identity(), 0.5f, 50.0f, 1, map, 0x80FF80C0u, 2);
    ASSERT_EQ(device.GetProjectors().GetCount(), 1u);
    const GFXProjectorRecord& p = device.GetProjectors()[0];
    EXPECT_EQ(p.boxMin[2], -3.0f);
    EXPECT_EQ(p.world[12], 5.0f);
    EXPECT_EQ(p.maxClipDistance, 50.0f);
    EXPECT_EQ(p.color, 0x80FF80C0u);
    EXPECT_EQ(p.blendMode, 2);
    EXPECT_EQ(p.mapKind, 1);
    EXPECT_EQ(p.map, map);
    EXPECT_EQ(map->GetRefCount(), 1u); // the projector does not hold the map
    map->Release();
}

TEST(GFXDeviceLights, OverridesResetAndTextureCoordinateModifiers)
{
    GFXDevice device;
    GFXTexture* map = GFXTexture::CreateResource();
    device.SetMapOverride(2, 1, map);
    // One reference comes from CreateResource and one from the override, so the reset below has to
    // give back exactly one.
    EXPECT_EQ(map->GetRefCount(), 2u);
    device.SetColorOverride(1, 0xFF0000FFu);
    device.SetValueOverride(1, GFXValueOverride{0.5f, 1.0f});
    GFXTexCoordTransform scaled = device.GetTexCoordTransforms()[0];
    scaled.scale[0]             = 3.0f;
    device.SetTexCoordTransform(0, scaled);
    device.ResetDrawOverrides();
    EXPECT_EQ(map->GetRefCount(), 1u);
    EXPECT_EQ(device.GetMapOverride(2).kind, 0);
    EXPECT_EQ(device.GetColorOverrides()[1], 0u);
    EXPECT_EQ(device.GetValueOverrides()[1].weight, 0.0f);
    EXPECT_EQ(device.GetTexCoordTransforms()[0].scale[0], 1.0f);
    EXPECT_EQ(device.GetTexCoordTransforms()[0].useScale, 1);
    map->Release();

    device.SetTextureCoordinateModifiers(0.25f, 0.0f, 1.0f, 2.0f);
    const GFXTexCoordModifiers& m = device.GetTextureCoordinateModifiers();
    // The arguments are offset u, offset v, scale u, scale v. Offset u differs from 0 and sets 1,
    // scale v differs from 1 and sets 8.
    EXPECT_EQ(m.flags, 1 | 8);
    EXPECT_EQ(m.waves[2].base, 0.25f); // offset u
    EXPECT_EQ(m.waves[1].base, 2.0f);  // scale v
    device.SetTextureCoordinateModifiers(0.0f, 0.0f, 1.0f, 1.0f);
    EXPECT_EQ(m.flags, 0);
    EXPECT_EQ(m.waves[2].base, 0.25f); // neutral values leave the waves as they were
}
