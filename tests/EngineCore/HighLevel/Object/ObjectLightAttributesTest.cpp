/*
 * Checks a light's defaults, its range and box, its setters and copying, and its saved form across
 * several versions. Values set by a test are read back either from the light itself or as raw
 * bytes, through a helper that saves to a temporary file. Loading goes the other way: hand-built
 * blocks are written to a file and read with a given version number. Saving is not read-only,
 * since it also normalizes the flags of the light being saved.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"

namespace
{
class ObjectLightAttributesTest : public KernelObjectsTest
{
protected:
    Object* Light()
    {
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeLight, 0);
        // EXPECT is used because the ASSERT macros only work in functions that return void.
        EXPECT_NE(o->GetLightAttributes(), nullptr);
        return o;
    }
    std::string Saved(ObjectLightAttributes& light)
    {
        File file;
        EXPECT_TRUE(file.OpenForWrite(dir.File("light.bin").c_str()));
        EXPECT_TRUE(light.Save(file));
        // The file is closed before it is read back, so that the bytes are complete on disk.
        EXPECT_TRUE(file.Close());
        return dir.ReadFile("light.bin");
    }
    void Load(ObjectLightAttributes& light, const std::string& block, uint8_t version)
    {
        File file;
        // A failed ASSERT leaves only this helper; the calling test carries on with its own
        // checks.
        ASSERT_TRUE(OpenBytes(file, dir, "in.bin", block));
        ASSERT_TRUE(light.Load(file, version));
        // The load has to finish exactly at the end of the block, whatever the version.
        EXPECT_TRUE(file.IsAtEnd());
    }
    TempDir dir;
};

TEST_F(ObjectLightAttributesTest, DefaultsRangeAndBox)
{
    Object* parent = Factory().CreateObject(0, 0);
    Object* o      = Light();
    ObjectLightAttributes& light = *o->GetLightAttributes();
    EXPECT_EQ(light.GetType(), 0);
    EXPECT_EQ(light.GetClipMask(), 1);
    EXPECT_EQ(light.GetRange(), 1.0f);
    EXPECT_EQ(light.GetFlags(), 0u);
    EXPECT_EQ(light.GetColor(), 0xFFFFFFFFu);
    EXPECT_EQ(light.GetAttenuationLinear(), 1.0f);
    EXPECT_FLOAT_EQ(light.GetAttenuationQuadratic(), 0.3f);
    EXPECT_FLOAT_EQ(light.GetAttenuationThreshold(), 0.01f);
    BoundingBox box(Vector3(5, 5, 5), Vector3(6, 6, 6));
    EXPECT_FALSE(light.GetBoundingBox(box)) << "type 0 has no box";

    o->SetParent(parent, false);
    struct Case { Vector3 own, parent; float range; };
    // The default range of 1 is multiplied by both scales: 1 * 2 * 3 = 6. The uneven scale 1, 2, 3
    // gives 2, so neither the smallest nor the largest axis decides.
    const Case cases[] = {{Vector3(2, 2, 2), Vector3(3, 3, 3), 6.0f}, {Vector3(1, 2, 3), Vector3(1, 1, 1), 2.0f}};
    for (const Case& c : cases)
    {
        o->GetTransform().SetScale(c.own);
        parent->GetTransform().SetScale(c.parent);
        // No global update runs between setting the scales and this call, so the range must follow
        // the scales as they stand now.
        EXPECT_FLOAT_EQ(light.GetScaledRange(), c.range);
    }

    parent->GetTransform().SetScale(Vector3(1, 1, 1));
    parent->GetTransform().SetTranslation(Vector3(10, 0, 0), Transform::kParentSpace);
    o->GetTransform().SetTranslation(Vector3(0, 5, 0), Transform::kParentSpace);
    o->GetTransform().SetScale(Vector3(2, 2, 2));
    light.SetType(ObjectLightAttributes::kLightTypePoint);
    ASSERT_TRUE(light.GetBoundingBox(box));
    // The centre is the parent's (10, 0, 0) plus the light's (0, 5, 0), and the range is 1 * 2.
    // That gives 8 to 12 on x, 3 to 7 on y and -2 to 2 on z.
    EXPECT_FLOAT_EQ(box.min.x, 8.0f);
    EXPECT_FLOAT_EQ(box.min.y, 3.0f);
    EXPECT_FLOAT_EQ(box.min.z, -2.0f);
    EXPECT_FLOAT_EQ(box.max.x, 12.0f);
    EXPECT_FLOAT_EQ(box.max.y, 7.0f);
    EXPECT_FLOAT_EQ(box.max.z, 2.0f);
    light.SetType(ObjectLightAttributes::kLightTypeDirectional);
    EXPECT_FALSE(light.GetBoundingBox(box));
    // Here a false result does not preserve the caller's box: max.x was 12 after the point light
    // and is 0 now.
    EXPECT_EQ(box.max.x, 0.0f);
    Factory().DestroyObject(o);
    Factory().DestroyObject(parent);
}

TEST_F(ObjectLightAttributesTest, ScriptSetters)
{
    Object* o = Light();
    ObjectLightAttributes& light = *o->GetLightAttributes();
    struct Case { float r, g, b; uint32_t color; };
    // Red sits in the top byte, then green, blue and an alpha of 0xFF. In the first row 1.5 is
    // limited to 255, -0.2 to 0, and 0.5 * 255 = 127.5 is cut to 0x7F. In the other rows the
    // 16-bit wrap comes before the limit: 51,000 - 65,536 = -14,536 becomes 0, and -51,000 +
    // 65,536 = 14,536 becomes 255.
    const Case cases[] = {
        {1.5f, -0.2f, 0.5f, 0xFF007FFFu},
        {200.0f, 0.0f, 0.0f, 0x000000FFu},  // 51,000 reads as a negative 16-bit number
        {-200.0f, 1.0f, 0.0f, 0xFFFF00FFu}, // and -51,000 as one above 255
    };
    for (const Case& c : cases)
    {
        light.SetColor(c.r, c.g, c.b);
        EXPECT_EQ(light.GetColor(), c.color) << c.r << " " << c.g << " " << c.b;
    }
    light.SetColor(0.5f, 0.0f, 1.0f);
    float r, g, b;
    light.GetColor(r, g, b);
    // 0.5 was stored as 127, and 127 * 0.003921569 is about 0.498, so a round trip loses a little.
    EXPECT_NEAR(r, 0.498f, 1e-3f);
    // An exact comparison, hence the same product as the expected value instead of 1.
    EXPECT_EQ(b, 255 * 0.003921569f);

    light.SetClipMaskBit(3, true);
    // The default mask 0x1 plus bit 3 (0x8) gives 0x9.
    EXPECT_EQ(light.GetClipMask(), 0x9);
    // The mask is saved as 16 bits. Setting or clearing a bit beyond them is ignored and does not
    // wrap round to a low bit.
    light.SetClipMaskBit(20, true);
    light.SetClipMaskBit(32, true);
    light.SetClipMaskBit(200, false);
    EXPECT_EQ(light.GetClipMask(), 0x9);
    light.SetClipMaskBit(0, false);
    EXPECT_EQ(light.GetClipMask(), 0x8);

    light.SetActive(true);
    light.SetDynamic(true);
    // Dynamic is 0x1 and active is 0x4; the setters change one bit each and leave the other alone.
    EXPECT_EQ(light.GetFlags(), 0x5u);
    light.SetActive(false);
    EXPECT_EQ(light.GetFlags(), 0x1u);
    light.SetDynamic(false);
    EXPECT_EQ(light.GetFlags(), 0u);

    Object* copy = Light();
    // None of these values is a default, so a field that CopyFrom missed would show.
    light.SetType(1);
    light.SetFlags(0x24);
    light.SetAttenuation(2.0f, 3.0f, 4.0f);
    ASSERT_TRUE(copy->GetLightAttributes()->CopyFrom(*o));
    const ObjectLightAttributes& c = *copy->GetLightAttributes();
    EXPECT_EQ(c.GetType(), 1);
    EXPECT_EQ(c.GetClipMask(), 0x8);
    EXPECT_EQ(c.GetFlags(), 0x24u);
    EXPECT_EQ(c.GetColor(), light.GetColor());
    EXPECT_EQ(c.GetAttenuationLinear(), 2.0f);
    EXPECT_EQ(c.GetAttenuationQuadratic(), 3.0f);
    EXPECT_EQ(c.GetAttenuationThreshold(), 4.0f);
    Object* none = Factory().CreateObject(0, 0);
    EXPECT_TRUE(copy->GetLightAttributes()->CopyFrom(*none));
    EXPECT_EQ(c.GetType(), 1) << "a source without light changes nothing";
    Factory().DestroyObject(none);
    Factory().DestroyObject(copy);
    Factory().DestroyObject(o);
}

TEST_F(ObjectLightAttributesTest, SavedBlocks)
{
    Object* o = Light();
    ObjectLightAttributes& light = *o->GetLightAttributes();
    light.SetType(1);
    light.SetColor(0x11223344u);
    light.SetAttenuation(2.0f, 3.0f, 4.0f);

    light.SetFlags(0x27); // dynamic, bit 1, active, attenuation
    std::string dynamic = Saved(light);
    EXPECT_EQ(dynamic, Bytes().Section(Bytes().U16(1).U16(1).U8(0x44).U8(0x33).U8(0x22).U8(0x11).U32(0x7)).Get())
        << "a dynamic light keeps bit 1, loses the attenuation, and the colour is stored alpha first";
    // Save changed the light as well: 0x27 lost the attenuation bit 0x20 and became 0x7, the same
    // value that was written.
    EXPECT_EQ(light.GetFlags(), 0x7u);

    light.SetFlags(0x26); // static, bit 1, active, attenuation
    // For a static light it is the other way round: bit 1 is dropped, 0x26 becoming 0x24, while
    // the attenuation bit stays and its three values follow the flags.
    EXPECT_EQ(Saved(light), Bytes().Section(Bytes().U16(1).U16(1).U8(0x44).U8(0x33).U8(0x22).U8(0x11).U32(0x24).F32(2).F32(3).F32(4)).Get());
    EXPECT_EQ(light.GetFlags(), 0x24u);
    Factory().DestroyObject(o);
}

TEST_F(ObjectLightAttributesTest, BlocksByVersion)
{
    struct Case
    {
        const char* name;
        uint8_t     version;
        std::string block;
        uint16_t    type, clipMask;
        uint32_t    flags;
        float       linear, quadratic, threshold;
    };
    // The layout grows with the version: a 32-bit type and no attenuation, then two attenuation
    // values, then 16-bit type and mask, then a third value. Fields that a block lacks keep their
    // defaults. Where no attenuation is read, its bit 0x20 is cleared too: 0x20 becomes 0x4 in
    // version 17, which forces active, and 0x21 becomes 0x1 in version 20. The type 0x10001 in
    // version 44 keeps only its low 16 bits, 1.
    const Case cases[] = {
        {"v17 always active", 17, Bytes().Section(Bytes().U32(1).U32(0xFF0000FFu).U32(0x20)), 1, 1, 0x4, 1.0f, 0.3f, 0.01f},
        {"v20 reads no attenuation", 20, Bytes().Section(Bytes().U32(2).U32(0xFF0000FFu).U32(0x21)), 2, 1, 0x1, 1.0f, 0.3f, 0.01f},
        {"v44 32-bit type, mask kept", 44,
         Bytes().Section(Bytes().U32(0x10001u).U32(0xFF0000FFu).U32(0x20).F32(5).F32(6)), 1, 1, 0x20, 5.0f, 6.0f, 0.01f},
        {"v50 two attenuation values", 50,
         Bytes().Section(Bytes().U16(1).U16(6).U32(0xFF0000FFu).U32(0x20).F32(5).F32(6)), 1, 6, 0x20, 5.0f, 6.0f, 0.01f},
        {"v52 three", 52,
         Bytes().Section(Bytes().U16(1).U16(6).U32(0xFF0000FFu).U32(0x20).F32(5).F32(6).F32(7)), 1, 6, 0x20, 5.0f, 6.0f, 7.0f},
    };
    for (const Case& c : cases)
    {
        // A new light for each case, so that defaults expected in one row cannot be values left by
        // another.
        Object* o = Light();
        ObjectLightAttributes& light = *o->GetLightAttributes();
        Load(light, c.block, c.version);
        EXPECT_EQ(light.GetType(), c.type) << c.name;
        EXPECT_EQ(light.GetClipMask(), c.clipMask) << c.name;
        EXPECT_EQ(light.GetFlags(), c.flags) << c.name;
        EXPECT_EQ(light.GetColor(), 0xFF0000FFu) << c.name; // bytes FF 00 00 FF read back as stored
        EXPECT_FLOAT_EQ(light.GetAttenuationLinear(), c.linear) << c.name;
        EXPECT_FLOAT_EQ(light.GetAttenuationQuadratic(), c.quadratic) << c.name;
        EXPECT_FLOAT_EQ(light.GetAttenuationThreshold(), c.threshold) << c.name;
        Factory().DestroyObject(o);
    }
}
} // namespace
