/*
 * Checks how the vegetation, material and curve layers of a terrain read, write and copy their
 * records. Hand-made records cover the format versions: a field that a version lacks must keep its
 * default, and the read must stop exactly at the record's end. Round trips write a layer, read the
 * bytes back at the newest version and compare the bytes of a second write. Tests with a started
 * kernel also follow the reference counts of the texture or model that a layer holds.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Terrain/TerrainCurveLayer.h"
#include "EngineCore/HighLevel/Terrain/TerrainMaterialLayer.h"
#include "EngineCore/HighLevel/Terrain/TerrainRecordBytes.h"
#include "EngineCore/HighLevel/Terrain/TerrainVegetationLayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/LogCapture.h"

namespace
{
// Write takes no version, so written bytes are read back as this one.
constexpr uint8_t kNewest = 39;

// A vegetation record of kind 2 (no resource name) at the given version, with every float
// field i holding 100 + i, listing chunk 4 (and a one-value mask from version 27).
std::string VegetationRecord(uint8_t version)
{
    std::string r = U8(2) + U8(0x06) + U32(0x11223344u);
    float       k = 100.0f;
    // The counter runs on over the fields that are present, so a field's value depends on the
    // version. The sway amplitude is 107 at version 3, 109 once E and F stand before it, and 114
    // at version 37, where G and the four range values do so too. The order here is the order in
    // the record, not the order in which versions added the fields.
    auto        f = [&](int count) { for (int i = 0; i < count; ++i) r += F32(k++); };
    f(5);                      // width, height, view distance, drawing parameter, B
    if (version >= 2) f(2);    // C, D
    if (version >= 21) f(2);   // E, F
    if (version >= 37) f(1);   // G
    if (version >= 29) f(4);   // range, J, K
    if (version >= 3) f(2);    // sway
    if (version >= 20) f(2);   // H, I
    if (version >= 33) f(1);   // A
    r += U16(1) + U16(4);
    // A mask of size 1 with the value 99.
    if (version >= 27) r += U8(1) + U8(99);
    if (version >= 36) r += Str("grass");
    // This end marker is not part of the record; reading it next proves that Read took neither too
    // few nor too many bytes.
    return r + U8(0xEE);
}

TEST(TerrainVegetationLayer, RecordVersions)
{
    struct Case
    {
        uint8_t version;
        float   c, d, e, f, g, lower, j, sway, h, a;
        bool    mask, named;
    };
    // Defaults where a version lacks the field: C 0, D 1, E F 0, G 1, range -10000, J 0,
    // sway 0.2, H 0, A 0.7.
    const Case cases[] = {
        {1, 0, 1, 0, 0, 1, -10000, 0, 0.2f, 0, 0.7f, false, false},
        {2, 105, 106, 0, 0, 1, -10000, 0, 0.2f, 0, 0.7f, false, false},
        {3, 105, 106, 0, 0, 1, -10000, 0, 107, 0, 0.7f, false, false},
        {20, 105, 106, 0, 0, 1, -10000, 0, 107, 109, 0.7f, false, false},
        {21, 105, 106, 107, 108, 1, -10000, 0, 109, 111, 0.7f, false, false},
        {26, 105, 106, 107, 108, 1, -10000, 0, 109, 111, 0.7f, false, false},
        {27, 105, 106, 107, 108, 1, -10000, 0, 109, 111, 0.7f, true, false},
        {29, 105, 106, 107, 108, 1, 109, 111, 113, 115, 0.7f, true, false},
        {33, 105, 106, 107, 108, 1, 109, 111, 113, 115, 117, true, false},
        {36, 105, 106, 107, 108, 1, 109, 111, 113, 115, 117, true, true},
        {37, 105, 106, 107, 108, 109, 110, 112, 114, 116, 118, true, true},
    };
    // Each case takes a new layer, so a field missing from the record shows its default and not a
    // value left by an earlier read.
    for (const Case& c : cases)
    {
        TerrainRecordBytes     io;
        TerrainVegetationLayer layer;
        File&                  file = io.Reading(VegetationRecord(c.version));
        EXPECT_TRUE(layer.Read(file, c.version));
        EXPECT_EQ(layer.kind, 2) << int(c.version);
        EXPECT_EQ(layer.flags, 0x06) << int(c.version);
        EXPECT_EQ(layer.color, 0x11223344u) << int(c.version);
        EXPECT_FLOAT_EQ(layer.billboardWidth, 100) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterB, 104) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterC, c.c) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterD, c.d) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterE, c.e) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterF, c.f) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterG, c.g) << int(c.version);
        EXPECT_FLOAT_EQ(layer.rangeLower, c.lower) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterJ, c.j) << int(c.version);
        EXPECT_FLOAT_EQ(layer.swayAmplitude, c.sway) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterH, c.h) << int(c.version);
        EXPECT_FLOAT_EQ(layer.parameterA, c.a) << int(c.version);
        ASSERT_EQ(layer.GetChunks().GetCount(), 1u) << int(c.version);
        EXPECT_EQ(layer.GetChunks()[0], 4u);
        // The chunk gets an entry in the mask table even before version 27; that entry is an empty
        // mask of size 0.
        ASSERT_NE(layer.GetMasks().Get(4), nullptr);
        EXPECT_EQ(layer.GetMasks().Get(4)->GetSize(), c.mask ? 1 : 0) << int(c.version);
        EXPECT_EQ(std::string(layer.name.Chars()), c.named ? "grass" : "") << int(c.version);
        uint8_t next = 0;
        file.ReadUInt8(next);
        EXPECT_EQ(next, 0xEE) << int(c.version);
        // These two are not in the record at any version, so Read leaves their defaults.
        EXPECT_EQ(layer.maxVisibleInstances, 1000000u);
        EXPECT_EQ(layer.textureFilteringMode, 1);
    }
}

TEST(TerrainVegetationLayer, DefaultsAndNewestRoundTrip)
{
    TerrainVegetationLayer fresh;
    EXPECT_EQ(fresh.color, 0x808080FFu);
    EXPECT_FLOAT_EQ(fresh.swaySpeed, 1.0f);
    EXPECT_FLOAT_EQ(fresh.rangeUpper, 10000.0f);

    // Kind 0 without a texture writes the empty name and reads back without one.
    TerrainRecordBytes     io;
    TerrainVegetationLayer layer;
    layer.Read(io.Reading(VegetationRecord(kNewest)), kNewest);
    // The record was read as kind 2, which has no resource name. Switching to billboards makes
    // Write add the name field, and with no texture held the name is empty.
    layer.kind = TerrainVegetationLayer::kKindBillboards;
    layer.GetMasks().Get(4)->SetValue(0, 0, 12);
    layer.Write(io.Writing());
    const std::string bytes = io.Written();
    TerrainVegetationLayer back;
    back.Read(io.Reading(bytes), kNewest);
    EXPECT_EQ(back.GetTexture(), nullptr);
    EXPECT_EQ(back.GetMasks().Get(4)->GetValue(0, 0), 12);
    // Both values differ from their defaults, so equal bytes in the next write show that neither
    // gets into the record.
    back.maxVisibleInstances = 5;
    back.textureFilteringMode = 0;
    back.Write(io.Writing());
    EXPECT_EQ(io.Written(), bytes); // neither the filtering mode nor the instance limit is stored

    // CopyFrom does not take over the instance limit and the filtering mode: the copy has 1000000
    // and 1, not 5 and 0.
    TerrainVegetationLayer copy;
    copy.CopyFrom(back);
    EXPECT_EQ(copy.maxVisibleInstances, 1000000u);
    EXPECT_EQ(copy.textureFilteringMode, 1);
    EXPECT_EQ(std::string(copy.name.Chars()), "grass");
    ASSERT_NE(copy.GetMasks().Get(4), nullptr);
    // The copy owns a mask object of its own with equal values, so painting on one layer leaves
    // the other alone.
    EXPECT_NE(copy.GetMasks().Get(4), back.GetMasks().Get(4));
    EXPECT_EQ(copy.GetMasks().Get(4)->GetValue(0, 0), 12);
    copy.Write(io.Writing());
    EXPECT_EQ(io.Written(), bytes);
}

TEST(TerrainVegetationLayer, NameLongerThanTheDataEndsTheRecord)
{
    TerrainRecordBytes     io;
    TerrainVegetationLayer layer;
    std::string            r = U8(0) + U8(0) + U32(0);
    for (int i = 0; i < 21; ++i) r += F32(1.0f);
    r += U32(0x7FFFFFFF) + "abc";
    // Read returns true for a damaged record too; the caller just gets a layer with no texture and
    // no chunks.
    EXPECT_TRUE(layer.Read(io.Reading(r), kNewest));
    EXPECT_EQ(layer.GetTexture(), nullptr);
    EXPECT_TRUE(layer.GetChunks().IsEmpty());
}

// The layer's texture or model through the live factories of a started kernel.
class TerrainVegetationResources : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(Kernel::GetInstance().Init(1)); }
    void TearDown() override { Kernel::GetInstance().Shutdown(); }

    // A newest record of that kind naming the resource, without chunks.
    static std::string Record(uint8_t kind, const std::string& resource)
    {
        std::string r = U8(kind) + U8(0) + U32(0x808080FFu);
        // The newest version has 5 + 2 + 2 + 1 + 4 + 2 + 2 + 1 = 19 floats. Another float field in
        // the format needs a change here as well, or the name would be read from the wrong place.
        for (int i = 0; i < 19; ++i) r += F32(1.0f);
        // The resource name stands between the floats and the chunk count; the layer's own name
        // comes last.
        return r + Str(resource) + U16(0) + Str("");
    }
};

TEST_F(TerrainVegetationResources, LookedUpUnderTheLoadPathLoggedWhenMissingAndSharedByCopies)
{
    Kernel&             kernel = Kernel::GetInstance();
    // The resources are made under their full names, while the records below hold just the last
    // part. The lookup succeeds only if the load path is put in front: "lvl/" + "grass" gives
    // "lvl/grass".
    GFXTexture*         grass  = static_cast<GFXTexture*>(kernel.GetResourceFactory()->NewResource(kResourceTypeTexture, String("lvl/grass")));
    ObjectModel*        tree   = kernel.GetObjectModelFactory()->NewModel(0);
    ASSERT_NE(grass, nullptr);
    ASSERT_NE(tree, nullptr);
    tree->SetName(String("lvl/tree"));

    TerrainRecordBytes     io;
    TerrainVegetationLayer billboards, models, missingTexture, missingModel;
    LogCapture             log;
    // The load path matters during Read alone; it is taken off again before the layers are written
    // and copied.
    kernel.PushLoadPath(String("lvl/"));
    billboards.Read(io.Reading(Record(0, "grass")), kNewest);
    models.Read(io.Reading(Record(1, "tree")), kNewest);
    EXPECT_TRUE(log.Entries().empty());
    missingTexture.Read(io.Reading(Record(0, "ghost")), kNewest);
    EXPECT_TRUE(log.Contains("Could not load resource 'lvl/ghost'"));
    missingModel.Read(io.Reading(Record(1, "ghost")), kNewest);
    EXPECT_TRUE(log.Contains("Cannot load object model 'lvl/ghost'"));
    kernel.PopLoadPath();

    EXPECT_EQ(billboards.GetTexture(), grass);
    EXPECT_EQ(billboards.GetObjectModel(), nullptr);
    // One reference belongs to the test, which made the texture, and one to the layer.
    EXPECT_EQ(grass->GetRefCount(), 2u);
    EXPECT_EQ(models.GetObjectModel(), tree);
    EXPECT_EQ(models.GetTexture(), nullptr);
    EXPECT_EQ(tree->GetRefCount(), 2u);
    EXPECT_EQ(missingTexture.GetTexture(), nullptr);
    EXPECT_EQ(missingModel.GetObjectModel(), nullptr);
    EXPECT_EQ(missingTexture.GetObjectModel(), nullptr);
    // A layer without its texture writes the empty name.
    missingTexture.Write(io.Writing());
    EXPECT_NE(io.Written().find(U32(0) + U16(0)), std::string::npos);

    // The written name is the resource's own, which already holds the load path.
    billboards.Write(io.Writing());
    EXPECT_NE(io.Written().find(Str("lvl/grass")), std::string::npos);

    {
        // The inner scope ends the copies' lives, so the counts after it show that a destroyed
        // layer gives its reference back.
        TerrainVegetationLayer copyOfBillboards, copyOfModels;
        copyOfBillboards.CopyFrom(billboards);
        copyOfModels.CopyFrom(models);
        EXPECT_EQ(copyOfBillboards.GetTexture(), grass);
        EXPECT_EQ(copyOfModels.GetObjectModel(), tree);
        EXPECT_EQ(grass->GetRefCount(), 3u);
        EXPECT_EQ(tree->GetRefCount(), 3u);
        // Copying again over a layer that holds a resource gives the old one back first.
        copyOfBillboards.CopyFrom(models);
        EXPECT_EQ(copyOfBillboards.GetTexture(), nullptr);
        EXPECT_EQ(copyOfBillboards.GetObjectModel(), tree);
        EXPECT_EQ(grass->GetRefCount(), 2u);
        // The four references to the model are the test's own and those of models, copyOfModels
        // and now copyOfBillboards.
        EXPECT_EQ(tree->GetRefCount(), 4u);
    }
    EXPECT_EQ(grass->GetRefCount(), 2u);
    EXPECT_EQ(tree->GetRefCount(), 2u);
    // Reading a new record gives the old resource back.
    billboards.Read(io.Reading(Record(2, "")), kNewest);
    EXPECT_EQ(grass->GetRefCount(), 2u) << "a kind without a resource name leaves the reference alone";
    // Kind 0 does have a name field, and an empty name means no texture, so here the old reference
    // is given back and the test's own remains.
    billboards.Read(io.Reading(Record(0, "")), kNewest);
    EXPECT_EQ(billboards.GetTexture(), nullptr);
    EXPECT_EQ(grass->GetRefCount(), 1u);
    grass->Release();
    // The layer called models still holds the tree here. It is destroyed at the end of the test
    // body, before TearDown shuts the kernel down.
    tree->Release(); // the layer's reference is the last
}

std::string MaterialRecord(uint8_t version)
{
    // The values differ from field to field, so a field read from the wrong place shows. From
    // version 6 a third byte stands between the two older ones, which is why the bytes run 1, 3,
    // 2.
    std::string r = U8(1);
    if (version >= 6) r += U8(3);
    r += U8(2) + Str("t0") + Str("t1") + F32(10) + F32(11) + F32(12) + F32(13);
    // Records up to version 3 carry 12 more bytes at this place. Nothing is kept from them, but
    // Read has to step over them.
    if (version <= 3) r += std::string(12, '\x55');
    if (version >= 7) r += F32(21) + F32(22) + F32(23);
    if (version >= 8) r += F32(24);
    // The range comes first and value0 last in this group, although value0 has the lowest number.
    if (version >= 24) r += F32(-5) + F32(5) + F32(25) + F32(26) + F32(20);
    if (version >= 25) r += U16(777);
    // Two chunks: 9 with a one-value mask and 1 with an empty mask, whose size byte of 0 is all
    // that is stored.
    r += U16(2) + U16(9);
    if (version >= 28) r += U8(1) + U8(3);
    r += U16(1);
    if (version >= 28) r += U8(0);
    if (version >= 15) r += Str("rock");
    if (version >= 16) r += U32(0xAABBCCDDu);
    return r + U8(0xEE);
}

TEST(TerrainMaterialLayer, RecordVersions)
{
    // Most entries are the first version with a new field; 3, 5 and 27 lie on the older side of a
    // change.
    const uint8_t versions[] = {3, 5, 6, 7, 8, 15, 16, 24, 25, 27, 28, kNewest};
    for (uint8_t version : versions)
    {
        TerrainRecordBytes   io;
        TerrainMaterialLayer layer;
        File&                file = io.Reading(MaterialRecord(version));
        layer.Read(file, version);
        EXPECT_EQ(layer.byte0, 1) << int(version);
        EXPECT_EQ(layer.byte1, 2) << int(version);
        EXPECT_EQ(layer.byte2, version >= 6 ? 3 : 0) << int(version);
        EXPECT_EQ(std::string(layer.texture1Name.Chars()), "t1") << int(version);
        EXPECT_FLOAT_EQ(layer.vector1[1], 13) << int(version);
        EXPECT_FLOAT_EQ(layer.value1, version >= 7 ? 21 : 0) << int(version);
        // The defaults are not all zero: value2 starts at 1, and the lower end of the range at
        // -10000.
        EXPECT_FLOAT_EQ(layer.value2, version >= 7 ? 22 : 1) << int(version);
        EXPECT_FLOAT_EQ(layer.value4, version >= 8 ? 24 : 0) << int(version);
        EXPECT_FLOAT_EQ(layer.rangeLower, version >= 24 ? -5 : -10000) << int(version);
        EXPECT_FLOAT_EQ(layer.value0, version >= 24 ? 20 : 0) << int(version);
        EXPECT_EQ(layer.option, version >= 25 ? 777 : 0) << int(version);
        ASSERT_EQ(layer.GetChunks().GetCount(), 2u) << int(version);
        EXPECT_EQ(layer.GetMasks().Get(9)->GetSize(), version >= 28 ? 1 : 0) << int(version);
        EXPECT_EQ(std::string(layer.name.Chars()), version >= 15 ? "rock" : "") << int(version);
        EXPECT_EQ(layer.color, version >= 16 ? 0xAABBCCDDu : 0xFFFFFFFFu) << int(version);
        uint8_t next = 0;
        file.ReadUInt8(next);
        EXPECT_EQ(next, 0xEE) << int(version);
    }
}

TEST(TerrainMaterialLayer, NewestRoundTripAndCopy)
{
    TerrainMaterialLayer fresh;
    EXPECT_EQ(fresh.option, 0);
    TerrainRecordBytes io;
    std::string        record = MaterialRecord(kNewest);
    // The end marker is cut off, since Write produces just the record and the bytes are compared
    // whole.
    record.pop_back();
    TerrainMaterialLayer layer;
    layer.Read(io.Reading(record), kNewest);
    layer.Write(io.Writing());
    EXPECT_EQ(io.Written(), record);
    TerrainMaterialLayer copy;
    copy.CopyFrom(layer);
    copy.Write(io.Writing());
    EXPECT_EQ(io.Written(), record);
    EXPECT_NE(copy.GetMasks().Get(9), layer.GetMasks().Get(9));
}

TEST(TerrainCurveLayer, RecordsAndCopies)
{
    TerrainRecordBytes io;
    TerrainCurveLayer  layer;
    EXPECT_FLOAT_EQ(layer.value1, 2.0f);
    EXPECT_FLOAT_EQ(layer.value2, 8.0f);
    layer.name = "road";
    layer.texture0Name = "asphalt";
    layer.value1 = 3.0f;
    Curve3D* c = layer.AddCurve();
    ASSERT_NE(c, nullptr);
    // The curve type does not survive the record: a Bezier curve comes back as Catmull-Rom, while
    // CopyFrom keeps the type. Hence the copy's bytes are compared with the first write, and the
    // reread layer's bytes with its own next write.
    c->SetType(Curve3D::kTypeBezier);
    c->AddPoint(Vector3(1, 2, 3));
    c->AddPoint(Vector3(4, 5, 6));
    layer.indices.Add(7);
    // 65535 is the largest index that fits in 16 bits; a signed read would turn it negative.
    layer.indices.Add(65535);
    layer.Write(io.Writing());
    const std::string written = io.Written();

    TerrainCurveLayer back;
    back.Read(io.Reading(written), kNewest);
    ASSERT_EQ(back.GetCurveCount(), 1u);
    EXPECT_EQ(back.GetCurve(0).GetType(), Curve3D::kTypeCatmullRom);
    ASSERT_EQ(back.GetCurve(0).GetPointCount(), 2u);
    EXPECT_FLOAT_EQ(back.GetCurve(0).GetPoint(1).position.z, 6.0f);
    ASSERT_EQ(back.indices.GetCount(), 2u);
    EXPECT_EQ(back.indices[1], 65535u);
    EXPECT_FLOAT_EQ(back.value1, 3.0f);
    EXPECT_EQ(std::string(back.texture0Name.Chars()), "asphalt");
    back.Write(io.Writing());
    const std::string newest = io.Written();
    TerrainCurveLayer again;
    again.Read(io.Reading(newest), kNewest);
    again.Write(io.Writing());
    EXPECT_EQ(io.Written(), newest);

    // Before version 35 the record has no values 1 and 2: strip them from the newest bytes.
    const size_t at = 4 + 4 + 2 + 4 + 7 + 4 + 4 + 4;
    std::string  old = newest.substr(0, at) + newest.substr(at + 8);
    TerrainCurveLayer older;
    // Version 34 is the last without the two values. The curve and the indices behind them must
    // still be found, and value1 falls back to 2, not to the 3 set above.
    older.Read(io.Reading(old), 34);
    EXPECT_FLOAT_EQ(older.value1, 2.0f);
    ASSERT_EQ(older.GetCurveCount(), 1u);
    EXPECT_EQ(older.indices.GetCount(), 2u);

    TerrainCurveLayer copy;
    copy.CopyFrom(layer);
    ASSERT_EQ(copy.GetCurveCount(), 1u);
    EXPECT_EQ(copy.GetCurve(0).GetType(), Curve3D::kTypeBezier);
    copy.Write(io.Writing());
    EXPECT_EQ(io.Written(), written);
}
} // namespace
