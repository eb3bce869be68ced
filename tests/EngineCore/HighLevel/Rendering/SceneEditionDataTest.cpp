/*
 * Exercises SceneEditionData, the editor state kept beside a scene, against a real scene, terrain,
 * navigation mesh and object factory. The fixture's helpers put reference-counted objects into the
 * shared scene, and the tests then drive the edition object through selections, clicks, layers and
 * removals and compare what it answers. Settings records are checked in both directions: what the
 * writer produces is read back by a second instance, and hand-built byte strings stand for each
 * format version and for truncated or oversized input. Selection lists are compared as text, so
 * the order of items counts as well as their presence. Many checks depend on the state left by the
 * lines before them, so statements inside a test cannot be reordered freely.
 */
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "../Terrain/TerrainRecordBytes.h"
#include "SceneEditionFixture.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSensorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/SceneEditionData.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationNode.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunk.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"

namespace
{
typedef ObjectAttributes OA;

// Copies one selection list by index, keeping its order. A kind whose count is 0 gives an empty
// vector.
std::vector<SelectionItem> Items(const SceneEditionData& e, int32_t kind)
{
    std::vector<SelectionItem> items;
    for (uint32_t i = 0; i < e.GetSelectedCount(kind); ++i) items.push_back(e.GetSelectedItem(kind, i));
    return items;
}

// Turns items into text such as {16,5,1,0}, so that one string comparison covers count, order and
// all four fields, and a failure prints both lists in readable form.
std::string Show(const std::vector<SelectionItem>& items)
{
    std::string s;
    for (const SelectionItem& i : items)
        s += "{" + std::to_string(i.kind) + "," + std::to_string(i.a) + "," + std::to_string(i.b) + "," + std::to_string(i.c) + "}";
    return s;
}

// Colour bytes R, G, B, A of 0xRRGGBBAA.
std::string Rgba(uint32_t c) { return U8(uint8_t(c >> 24)) + U8(uint8_t(c >> 16)) + U8(uint8_t(c >> 8)) + U8(uint8_t(c)); }

// One layer as the settings record stores it. The colour is 0xRRGGBBAA before any correction by
// the reader, and ids holds the identifiers of member objects, which need not exist in the scene.
struct RecordLayer
{
    std::string           name;
    uint32_t              color;
    uint32_t              flags;
    std::vector<uint32_t> ids;
};

// A settings record of a version, with the groups that version has, in file order.
std::string Record(uint8_t version, int32_t tool, uint32_t flags, uint16_t current, const std::vector<RecordLayer>& layers)
{
    // These fields open the record in each version: the version byte at offset 0, then the tool in
    // bytes 1 to 4, then the display flags. Two later tests rely on those offsets.
    std::string r = U8(version) + U32(uint32_t(tool)) + U32(flags);
    if (version >= 1) r += U32(7) + F32(2.5f);
    if (version >= 2)
    {
        // The values differ from the defaults of a new instance where the version test looks, so a
        // field that was read can be told from one that was skipped. The loop writes each
        // preference number as its own value, which is why preference 16 reads back as 16.
        r += F32(11.0f) + Rgba(0x11223344) + U8(1) + U16(77) + F32(0.25f) + F32(12.0f) + U8(1);
        for (uint8_t p = 12; p <= 17; ++p) r += U8(p);
    }
    if (version >= 3) r += F32(0.03f);
    if (version >= 4) r += F32(0.75f);
    // The version 7 floats stand before the layers although layers came with version 5. The order
    // here is that of the file, not of the version numbers: a version 6 record goes from 0.75
    // straight to the layer section.
    if (version >= 7) r += F32(4.0f) + F32(40.0f);
    if (version >= 5)
    {
        // The layer section is the current index and the layer count in 16 bits each, then for
        // each layer its name, colour, flags, member count and member identifiers.
        r += U16(current) + U16(uint16_t(layers.size()));
        for (const RecordLayer& l : layers)
        {
            r += Str(l.name) + Rgba(l.color) + U32(l.flags) + U32(uint32_t(l.ids.size()));
            for (uint32_t id : l.ids) r += U32(id);
        }
    }
    // These three trailing bytes are 0 because the matching preferences default to 1, so a 0 read
    // back proves that the byte was used.
    if (version >= 8) r += U8(0);
    if (version >= 9) r += U8(0);
    if (version >= 10) r += U8(0);
    return r;
}

// The helpers that return a value check with EXPECT rather than ASSERT, since a fatal assertion
// returns without a value and compiles only in functions returning void. A failed helper therefore
// carries on, and the test using it may fail again further down.
class SceneEditionDataTest : public SceneEditionFixture
{
protected:
    Object* Add(uint32_t kinds)
    {
        Object* o = Factory().CreateObject(kinds, 0);
        EXPECT_TRUE(scene.AddObject(o));
        // The creating reference is given up once the scene holds its own, leaving a count of 1.
        // The returned pointer is borrowed: a test that removes the object and still wants to use
        // it must call AddRef first.
        o->Release();
        return o;
    }
    // A group with two children, all in the scene.
    Object* AddGroup(Object*& first, Object*& second)
    {
        Object* group = Factory().CreateObject(OA::kTypeGroup, 0);
        first         = Factory().CreateObject(0, 0);
        second        = Factory().CreateObject(OA::kTypeShape, 0);
        // Each child is handed to the group before its creating reference is released, so the
        // group is what keeps it alive from then on. Releasing first would leave AddChild with a
        // destroyed object.
        EXPECT_TRUE(group->GetGroupAttributes()->AddChild(first, false, -1));
        EXPECT_TRUE(group->GetGroupAttributes()->AddChild(second, false, -1));
        first->Release();
        second->Release();
        EXPECT_TRUE(scene.AddObject(group));
        group->Release();
        // Only the group is passed to the scene, so a nonzero identifier on a child shows that
        // adding a group registers its descendants too.
        EXPECT_NE(first->GetID(), 0u);
        return group;
    }
    // Builds an effect object with two emitters sharing one particle system, one attractor field
    // and one trail. That makes four parts, which the selection test expects as four separate
    // items in list 8.
    Object* AddSfx()
    {
        ResourceFactory*   factory = Kernel::GetInstance().GetResourceFactory();
        GFXParticleSystem* fire    = static_cast<GFXParticleSystem*>(factory->CreateTemporaryResource(kResourceTypeParticle));
        GFXPolygonTrail*   ribbon  = static_cast<GFXPolygonTrail*>(factory->CreateTemporaryResource(kResourceTypeTrail));
        // The temporary resources are recorded in the fixture's held list, since the effect object
        // is not the only one responsible for them.
        held.push_back(fire);
        held.push_back(ribbon);
        Object*              o   = Add(OA::kTypeSfx);
        ObjectSfxAttributes* sfx = o->GetSfxAttributes();
        EXPECT_NE(sfx->AddParticleEmitter(fire), nullptr);
        EXPECT_NE(sfx->AddParticleEmitter(fire), nullptr);
        EXPECT_EQ(sfx->AddParticleAttractorField(0), 0u);
        EXPECT_NE(sfx->AddTrail(ribbon), nullptr);
        return o;
    }
    // Chunk 0 of a new terrain with vegetation layer 0 holding `count` instances at x = 0, 1, 2 ...
    Terrain* TerrainWithItems(uint32_t count)
    {
        EXPECT_TRUE(scene.CreateTerrain());
        Terrain* t = scene.GetTerrain();
        int32_t  index = -1;
        // Four chunks are made so that tests can use chunks 1 to 3 beside chunk 0. The index
        // variable is an output that each call overwrites, and nothing reads it here.
        for (int i = 0; i < 4; ++i) EXPECT_TRUE(t->AddChunk(index));
        EXPECT_TRUE(t->AddVegetationLayer(index));
        // The layer must be attached to the chunk before instances can be placed in that pair; the
        // loop below then puts instance i at x = i, so a position tells which instance survived a
        // deletion.
        EXPECT_TRUE(t->AddChunkToVegetationLayer(0, 0));
        for (uint32_t i = 0; i < count; ++i)
            EXPECT_TRUE(t->AddVegetationInstance(0, 0, Vector3(float(i), 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1, 0));
        return t;
    }
    // Reads the x positions of the instances of one layer in one chunk, in storage order. A layer
    // that is not attached to the chunk has no entry and gives an empty vector.
    std::vector<float> ItemXs(Terrain* t, uint32_t chunk, uint32_t layer)
    {
        std::vector<float>            xs;
        const TerrainChunkVegetation* entry = t->GetChunk(chunk)->GetVegetation().Get(layer);
        for (uint32_t i = 0; entry && i < entry->instances.GetCount(); ++i) xs.push_back(entry->instances[i].position[0]);
        return xs;
    }

    // Supplies in-memory files for the record tests. Writing() begins a fresh record each time,
    // Written() gives its bytes, and Reading() opens a given byte string as a file.
    TerrainRecordBytes io;
};

TEST_F(SceneEditionDataTest, NewInstanceDefaultsAndAccessors)
{
    SceneEditionData& e = *edition;
    // Bits 16, 18 to 20, 23 and 24 are clear in this default and the rest are set. The display bit
    // checks further down start from this value.
    EXPECT_EQ(e.GetDisplayFlags(), 0xFE62FFFFu);
    EXPECT_EQ(e.GetGridCellCount(), 20);
    EXPECT_EQ(e.GetGridCellSize(), 1.0f);
    EXPECT_EQ(e.GetBrushRadius(), 1.0f);
    EXPECT_EQ(*e.GetBrushNormalAddress(), Vector3(0, 1, 0));
    EXPECT_EQ(e.GetHoveredSubsetIndex(), -1);
    EXPECT_EQ(e.GetHoveredTriangle(), -1);
    EXPECT_EQ(e.GetHoveredTerrainChunk(), -1);
    EXPECT_EQ(e.GetHoverIndex(), -1);
    EXPECT_EQ(e.GetTool(), 0);
    EXPECT_EQ(e.GetEditOverlay(), nullptr);
    // The preferences and their defaults; p3, p4, p10, p11, p15 answer their flags as 0 or 1.
    EXPECT_EQ(e.GetPref1(), 10.0f);
    EXPECT_EQ(e.GetPref2(), 0u);
    EXPECT_EQ(e.GetPref6(), 50);
    EXPECT_EQ(e.GetPref7(), 0.01f);
    EXPECT_EQ(e.GetPref8(), 0.5f);
    EXPECT_EQ(e.GetPref9(), 10.0f);
    EXPECT_EQ(e.GetPref18(), 0.01f);
    EXPECT_EQ(e.GetPref19(), 0.0f);
    EXPECT_EQ(e.GetPref20(), 10.0f);
    const uint8_t bytes[] = {e.GetPref3(), e.GetPref4(), e.GetPref5(), e.GetPref10(), e.GetPref11(), e.GetPref12(),
                             e.GetPref13(), e.GetPref14(), e.GetPref15(), e.GetPref16(), e.GetPref17()};
    const uint8_t expected[] = {1, 1, 0, 0, 1, 5, 1, 2, 1, 3, 0};
    for (size_t i = 0; i < sizeof(bytes); ++i) EXPECT_EQ(bytes[i], expected[i]) << i;
    // None of the seven flag preferences is given 1 itself, so the sum of 7 below is reached by
    // each answering 1 for whatever nonzero value it got. Preference 12 is no flag and must return
    // the 9 unchanged.
    e.SetPref3(7); e.SetPref4(9); e.SetPref5(2); e.SetPref10(200); e.SetPref11(4); e.SetPref15(3); e.SetPref17(8); e.SetPref12(9);
    EXPECT_EQ(e.GetPref3() + e.GetPref4() + e.GetPref5() + e.GetPref10() + e.GetPref11() + e.GetPref15() + e.GetPref17(), 7)
        << "the flag preferences answer 0 or 1";
    EXPECT_EQ(e.GetPref12(), 9) << "the others keep their value";

    // The 16 selection keys, each with an empty list, and no other.
    for (int32_t kind : {-5, -4, -3, -2, -1, 0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512})
    {
        ASSERT_NE(e.GetSelectionList(kind), nullptr) << kind;
        EXPECT_EQ(e.GetSelectedCount(kind), 0u) << kind;
    }
    // The refused keys are the neighbours of valid ones: one below the lowest, a combination of
    // the bits 1 and 2, and the power of two after 512. List keys are single kinds, never masks.
    for (int32_t kind : {-6, 3, 1024}) EXPECT_EQ(e.GetSelectionList(kind), nullptr) << kind;
    EXPECT_EQ(e.GetLayerCount(), 1u);
    EXPECT_EQ(e.GetLayer(0).name.GetLength(), 0u);
    EXPECT_EQ(e.GetLayerColor(0), 0x575757FFu);

    // Setting the ray keeps the old one.
    const Ray a(Vector3(1, 2, 3), Vector3(4, 5, 6)), b(Vector3(7, 8, 9), Vector3(0, 0, 1));
    // Two calls are needed to see the shift: the first makes a current, the second moves a to
    // previous and makes b current.
    e.SetRay(a).SetRay(b);
    EXPECT_EQ(e.GetPreviousRayAddress()->start, a.start);
    EXPECT_EQ(e.GetPreviousRayAddress()->end, a.end);
    EXPECT_EQ(e.GetCurrentRayAddress()->start, b.start);
    e.SetAllAxesEnabled(3);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(e.GetAxisEnabled(i), 3) << i;

    // Display bits 0-31 only; bit 40 is never set and setting it changes nothing.
    e.SetDisplayBit(16, false).SetDisplayBit(18, true).SetDisplayBit(31, false);
    // Bit 16 was clear already, so clearing it has no effect; bit 31 goes and bit 18 comes, which
    // turns 0xFE62FFFF into 0x7E66FFFF.
    EXPECT_EQ(e.GetDisplayFlags(), (0xFE62FFFFu & ~0x80010000u) | 0x40000u);
    EXPECT_TRUE(e.IsDisplayBitSet(18));
    EXPECT_FALSE(e.IsDisplayBitSet(31));
    const uint32_t before = e.GetDisplayFlags();
    e.SetDisplayBit(40, true);
    EXPECT_EQ(e.GetDisplayFlags(), before);
    EXPECT_FALSE(e.IsDisplayBitSet(40));
    // With all 32 bits set, an index reduced modulo 32 would find a set bit, 40 becoming 8 and 32
    // becoming 0. The answer false therefore shows that the range is tested before any shift.
    e.SetDisplayFlags(0xFFFFFFFFu);
    EXPECT_FALSE(e.IsDisplayBitSet(40));
    EXPECT_FALSE(e.IsDisplayBitSet(32));

    EXPECT_EQ(SceneEditionData::AnswerOne(), 1u);
    EXPECT_EQ(SceneEditionData::AnswerZero(), 0u);
    // The low word is the first argument and the high word the second.
    EXPECT_EQ(SceneEditionData::CombineWords(0x89ABCDEFu, 0x01234567u), 0x0123456789ABCDEFull);
    uint32_t chunk = 0, layer = 0, item = 0;
    SceneEditionData::UnpackTerrainItemKey(SceneEditionData::PackTerrainItemKey(3, 2, 7), chunk, layer, item);
    // Folds the three unpacked fields into one number, 3 * 10000 + 2 * 100 + 7 = 30207, so that
    // exchanged fields would show.
    EXPECT_EQ(chunk * 10000 + layer * 100 + item, 30207u);
}

TEST_F(SceneEditionDataTest, LayerColorsAndOperations)
{
    SceneEditionData& e = *edition;
    // Colour of each added layer by its index.
    const uint32_t colors[] = {0x575757FF, 0x57CC57FF, 0x5757CCFF, 0x575700FF, 0x577A8AFF, 0x57EF8AFF,
                               0x577AFFFF, 0x577A33FF, 0x579DBDFF, 0x5712BDFF};
    // A new instance already has layer 0, so the added layers take the indices 1 to 9, each equal
    // to the count before the call.
    for (uint32_t n = 1; n < 10; ++n)
    {
        uint32_t index = 0;
        ASSERT_TRUE(e.AddLayer(index));
        EXPECT_EQ(index, n);
    }
    for (uint32_t n = 0; n < 10; ++n) EXPECT_EQ(e.GetLayerColor(n), colors[n]) << "layer " << n;

    struct ColorCase
    {
        uint32_t given, stored;
        const char* what;
    };
    // The correction moves red, green and blue together by 0x10 instead of clamping each: 0x0A0000
    // becomes 0x1A1010 although only red was nonzero, and 0xF8FFF0 becomes 0xE8EFE0. Alpha ends as
    // 0xFF in each row.
    const ColorCase cases[] = {
        {0x000000FF, 0x101010FF, "opaque black is lifted"},
        {0xFFFFFFFF, 0xEFEFEFFF, "opaque white is lowered"},
        {0x80808000, 0x808080FF, "a middle grey only becomes opaque"},
        {0x336699FF, 0x336699FF, "a visible opaque colour stays"},
        {0x0A000000, 0x1A1010FF, "dark and transparent: lifted and opaque"},
        {0xF8FFF0FF, 0xE8EFE0FF, "light: lowered"},
    };
    for (const ColorCase& c : cases)
    {
        EXPECT_TRUE(e.SetLayerColor(2, c.given));
        EXPECT_EQ(e.GetLayerColor(2), c.stored) << c.what;
    }

    // Removing the current layer does nothing; removing one below keeps the same layer current.
    ASSERT_TRUE(e.RenameLayer(5, String("five")));
    e.SetCurrentLayer(5);
    e.RemoveLayer(5);
    EXPECT_EQ(e.GetLayerCount(), 10u);
    // Layers above the removed one move down by one, so the current index has to go from 5 to 4 to
    // keep naming the same layer.
    e.RemoveLayer(1);
    EXPECT_EQ(e.GetLayerCount(), 9u);
    EXPECT_EQ(e.GetCurrentLayer(), 4);
    EXPECT_STREQ(e.GetLayer(4).name.Chars(), "five");
    e.RemoveLayer(50);
    EXPECT_EQ(e.GetLayerCount(), 9u);

    // The whole layer record is exchanged, not just the name: the colour of the former layer 0 is
    // now found at index 4. A swap with an index out of range changes neither side.
    e.SwapLayers(4, 0);
    EXPECT_STREQ(e.GetLayer(0).name.Chars(), "five");
    EXPECT_EQ(e.GetLayerColor(4), 0x575757FFu);
    e.SwapLayers(4, 99);
    EXPECT_STREQ(e.GetLayer(0).name.Chars(), "five");

    EXPECT_TRUE(e.SetLayerLocked(3, true));
    EXPECT_TRUE(e.SetLayerFlag0(3, true));
    EXPECT_TRUE(e.IsLayerLocked(3));
    EXPECT_TRUE(e.IsLayerFlag0(3));
    EXPECT_TRUE(e.SetLayerFlag0(3, false));
    EXPECT_FALSE(e.IsLayerFlag0(3));
    EXPECT_TRUE(e.IsLayerLocked(3));
    // The two flags are separate bits, flag 0 being bit 0 and the lock bit 1, so clearing the
    // first leaves the value 2.
    EXPECT_EQ(e.GetLayer(3).flags, 2u);

    // Out of range: the neutral answers.
    EXPECT_EQ(e.GetLayerColor(9), 0x808080FFu);
    EXPECT_FALSE(e.SetLayerColor(9, 0));
    EXPECT_FALSE(e.RenameLayer(9, String("x")));
    EXPECT_FALSE(e.SetLayerLocked(9, true));
    EXPECT_FALSE(e.IsLayerLocked(9));
    EXPECT_EQ(e.GetLayerMemberCount(9), 0u);
    EXPECT_EQ(e.GetLayerMember(9, 0), nullptr);
    EXPECT_EQ(e.GetLayerMember(0, 0), nullptr) << "a member index past the count";
    // Comparing addresses shows that each index out of range gets the same shared empty layer, so
    // callers may hold the reference without testing the index first.
    EXPECT_EQ(&e.GetLayer(9), &e.GetLayer(1000));
    EXPECT_EQ(e.GetLayer(9).members.GetCount(), 0u);

    // RemoveOtherLayers keeps the current one as layer 0; with the current index out of
    // range it keeps layer 0.
    e.SetCurrentLayer(3);
    // Layer 3 is the one locked above. Finding the lock on layer 0 afterwards proves that the
    // current layer survived and not simply the first one.
    e.RemoveOtherLayers();
    EXPECT_EQ(e.GetLayerCount(), 1u);
    EXPECT_EQ(e.GetCurrentLayer(), 0);
    EXPECT_TRUE(e.IsLayerLocked(0));
    uint32_t index = 0;
    ASSERT_TRUE(e.AddLayer(index));
    // The current index is stored here without regard to the two existing layers, which is why
    // RemoveOtherLayers has to cope with one that names no layer.
    e.SetCurrentLayer(7);
    e.RemoveOtherLayers();
    EXPECT_EQ(e.GetLayerCount(), 1u);
    EXPECT_TRUE(e.IsLayerLocked(0));
}

TEST_F(SceneEditionDataTest, SettingsRecordRoundTripAndVersions)
{
    Object* a = Add(0);
    Object* b = Add(OA::kTypeShape);
    // Exists only to get its identifier into the record; it leaves the scene between writing and
    // reading.
    Object* gone = Add(0);
    SceneEditionData& e = *edition;
    // The values below avoid the defaults, so that a field missing from the writer or the reader
    // shows up as a default after the round trip.
    e.SetDisplayFlags(0x12345678).SetGridCellCount(33).SetGridCellSize(0.5f);
    e.SetPref1(1.5f); e.SetPref2(0xAABBCCDD); e.SetPref3(0); e.SetPref4(0); e.SetPref5(1); e.SetPref6(1234);
    e.SetPref7(0.7f); e.SetPref8(0.8f); e.SetPref9(0.9f); e.SetPref10(1); e.SetPref11(0); e.SetPref12(12);
    e.SetPref13(13); e.SetPref14(14); e.SetPref15(0); e.SetPref16(16); e.SetPref17(1); e.SetPref18(1.8f);
    e.SetPref19(1.9f); e.SetPref20(2.0f);
    uint32_t index = 0;
    ASSERT_TRUE(e.AddLayer(index));
    ASSERT_TRUE(e.AddLayer(index));
    e.RenameLayer(1, String("trees"));
    e.SetLayerColor(1, 0x336699FF);
    e.SetLayerLocked(1, true);
    e.SetCurrentLayer(2);
    // Members go in through the layer record itself: the host fills them.
    const_cast<EditionLayer&>(e.GetLayer(1)).members.Add(a);
    const_cast<EditionLayer&>(e.GetLayer(1)).members.Add(gone);
    const_cast<EditionLayer&>(e.GetLayer(2)).members.Add(b);
    ASSERT_TRUE(e.WriteSettings(io.Writing()));
    const std::string written = io.Written();
    // The removal must come after the writing: the record then lists two members for layer 1, and
    // the reader keeps only the one it can still find.
    ASSERT_TRUE(scene.RemoveObject(gone, true)) << "an ID that no object has any more is dropped";

    SceneEditionData r;
    // Members are stored as identifiers and looked up in this scene, so the scene has to be set
    // before the record is read.
    r.SetScene(&scene);
    ASSERT_TRUE(r.ReadSettings(io.Reading(written)));
    // Reading turns bit 25 on. This value contains the bit already, so the OR changes nothing
    // here; the end of the test shows the effect with flags of 0, which come back as 0x2000000.
    EXPECT_EQ(r.GetDisplayFlags(), 0x12345678u | 0x2000000u);
    EXPECT_EQ(r.GetGridCellCount(), 33);
    EXPECT_EQ(r.GetGridCellSize(), 0.5f);
    const float floats[]   = {r.GetPref1(), r.GetPref7(), r.GetPref8(), r.GetPref9(), r.GetPref18(), r.GetPref19(), r.GetPref20()};
    const float expected[] = {1.5f, 0.7f, 0.8f, 0.9f, 1.8f, 1.9f, 2.0f};
    for (int i = 0; i < 7; ++i) EXPECT_EQ(floats[i], expected[i]) << i;
    EXPECT_EQ(r.GetPref2(), 0xAABBCCDDu);
    EXPECT_EQ(r.GetPref6(), 1234);
    const uint8_t bytes[]   = {r.GetPref3(), r.GetPref4(), r.GetPref5(), r.GetPref10(), r.GetPref11(), r.GetPref12(),
                               r.GetPref13(), r.GetPref14(), r.GetPref15(), r.GetPref16(), r.GetPref17()};
    const uint8_t expectedBytes[] = {0, 0, 1, 1, 0, 12, 13, 14, 0, 16, 1};
    for (size_t i = 0; i < sizeof(bytes); ++i) EXPECT_EQ(bytes[i], expectedBytes[i]) << i;
    EXPECT_EQ(r.GetCurrentLayer(), 2);
    ASSERT_EQ(r.GetLayerCount(), 3u);
    EXPECT_STREQ(r.GetLayer(1).name.Chars(), "trees");
    EXPECT_EQ(r.GetLayerColor(1), 0x336699FFu);
    // No colour was set for layer 2, so the record carries the one AddLayer gave to index 2.
    EXPECT_EQ(r.GetLayerColor(2), 0x5757CCFFu);
    EXPECT_TRUE(r.IsLayerLocked(1));
    ASSERT_EQ(r.GetLayerMemberCount(1), 1u);
    EXPECT_EQ(r.GetLayerMember(1, 0), a);
    ASSERT_EQ(r.GetLayerMemberCount(2), 1u);
    EXPECT_EQ(r.GetLayerMember(2, 0), b);

    // The writer's bytes are the record of the format, and tool 14 is written as 0.
    SceneEditionData plain;
    ASSERT_TRUE(plain.WriteSettings(io.Writing()));
    // Only the sizes are compared, because the defaults of a new instance differ from the values
    // Record writes. Equal sizes show that the writer emits the version 10 layout with a single
    // unnamed layer.
    EXPECT_EQ(io.Written().size(), Record(10, 0, 0, 0, {{"", 0, 0, {}}}).size());
    ASSERT_TRUE(r.ReadSettings(io.Reading(Record(10, 14, 0, 0, {{"", 0x575757FF, 0, {}}}))));
    EXPECT_EQ(r.GetTool(), 14);
    ASSERT_TRUE(r.WriteSettings(io.Writing()));
    // The substitution happens in the writer alone: the reader accepted tool 14 just above. Byte 0
    // is the version, so the tool is taken from offset 1.
    EXPECT_EQ(io.Written().substr(1, 4), U32(0)) << "tool 14 is never stored";
    EXPECT_EQ(r.GetDisplayFlags(), 0x2000000u) << "flags read as 0 come back with only bit 25";
}

TEST_F(SceneEditionDataTest, SettingsRecordVersions)
{
    Object* member = Add(0);
    // What each version reads: gridded from 1, p1.. from 2, p18 from 3, p8 from 4, layers from
    // 5, p19/p20 from 7 (before the layers), p3 from 8, p11 from 9, p4 from 10.
    for (uint8_t version = 0; version <= 10; ++version)
    {
        SCOPED_TRACE(int(version));
        SceneEditionData r;
        r.SetScene(&scene);
        uint32_t index = 0;
        ASSERT_TRUE(r.AddLayer(index));
        // The extra layer makes it visible whether reading replaces, fills or appends layers.
        r.RenameLayer(1, String("old"));
        const std::string record =
            Record(version, 3, 0x10, 1, {{"first", 0x000000FF, 1, {member->GetID(), 999999}}, {"second", 0x336699FF, 2, {}}});
        File& file = io.Reading(record);
        ASSERT_TRUE(r.ReadSettings(file));
        // The values alone would not reveal a version that leaves its last bytes unread; an empty
        // remainder does.
        EXPECT_EQ(file.GetRemaining(), 0u) << "the whole record is read";
        EXPECT_EQ(r.GetTool(), 3);
        // The stored 0x10 together with bit 25, which reading turns on.
        EXPECT_EQ(r.GetDisplayFlags(), 0x2000010u);
        EXPECT_EQ(r.GetGridCellCount(), version >= 1 ? 7 : 20);
        EXPECT_EQ(r.GetPref1(), version >= 2 ? 11.0f : 10.0f);
        EXPECT_EQ(r.GetPref2(), version >= 2 ? 0x11223344u : 0u);
        EXPECT_EQ(r.GetPref6(), version >= 2 ? 77 : 50);
        EXPECT_EQ(r.GetPref10(), version >= 2 ? 1 : 0);
        EXPECT_EQ(r.GetPref16(), version >= 2 ? 16 : 3);
        EXPECT_EQ(r.GetPref18(), version >= 3 ? 0.03f : 0.01f);
        EXPECT_EQ(r.GetPref8(), version >= 4 ? 0.75f : 0.5f);
        EXPECT_EQ(r.GetPref19(), version >= 7 ? 4.0f : 0.0f);
        EXPECT_EQ(r.GetPref20(), version >= 7 ? 40.0f : 10.0f);
        EXPECT_EQ(r.GetPref3(), version >= 8 ? 0 : 1);
        EXPECT_EQ(r.GetPref11(), version >= 9 ? 0 : 1);
        EXPECT_EQ(r.GetPref4(), version >= 10 ? 0 : 1);
        if (version < 5)
        {
            EXPECT_EQ(r.GetCurrentLayer(), 0);
            ASSERT_EQ(r.GetLayerCount(), 2u);
            EXPECT_STREQ(r.GetLayer(1).name.Chars(), "old") << "the layers are left as they were";
            continue;
        }
        EXPECT_EQ(r.GetCurrentLayer(), 1);
        // The instance had layer 0 and the layer named old. The first stored layer goes into layer
        // 0, old stays at index 1, and the second stored layer is appended as index 2.
        ASSERT_EQ(r.GetLayerCount(), 3u) << "layer 0 is filled, the further one appended";
        EXPECT_STREQ(r.GetLayer(0).name.Chars(), "first");
        EXPECT_EQ(r.GetLayerColor(0), 0x101010FFu) << "the stored colour is normalised";
        EXPECT_EQ(r.GetLayer(0).flags, 1u);
        // The record lists two members, but no object has the identifier 999999, so one remains.
        ASSERT_EQ(r.GetLayerMemberCount(0), 1u);
        EXPECT_EQ(r.GetLayerMember(0, 0), member);
        EXPECT_STREQ(r.GetLayer(2).name.Chars(), "second");
        EXPECT_EQ(r.GetLayerColor(2), 0x336699FFu);
        EXPECT_TRUE(r.IsLayerLocked(2));
    }
}

TEST_F(SceneEditionDataTest, SettingsRecordEndingEarlyStopsAndAnswersFalse)
{
    const std::string whole = Record(10, 1, 2, 0, {{"name", 0x336699FF, 0, {1, 2, 3}}, {"x", 0x336699FF, 0, {}}});
    // Takes each proper prefix of the record, from no bytes to one byte short, so the end falls
    // inside and between fields of each type.
    for (size_t cut = 0; cut < whole.size(); ++cut)
    {
        SceneEditionData r;
        r.SetScene(&scene);
        EXPECT_FALSE(r.ReadSettings(io.Reading(whole.substr(0, cut)))) << "cut at " << cut;
        // A failed read may already have changed settings, but layer 0 must still be there.
        EXPECT_GE(r.GetLayerCount(), 1u);
    }
    // Counts and lengths that claim more than the record holds are refused before any read.
    struct Case
    {
        std::string tail;
        const char* what;
    };
    // A version 4 record ends exactly where the layer section of version 5 begins, so a tail
    // appended to it is read as that section once the version byte is changed to 5 below.
    const std::string head = Record(4, 0, 0, 0, {});
    // The third row is chosen for its arithmetic: 0x40000000 members of 4 bytes each make
    // 0x100000000, which becomes 0 in 32 bits. A size check in 32 bits would let it pass, so the
    // count has to be compared in a way that cannot overflow.
    const Case        cases[] = {
        {U16(0) + U16(60000), "60000 layers in no bytes"},
        {U16(0) + U16(1) + U32(0xFFFFFFF0u) + "abc", "a name longer than the record"},
        {U16(0) + U16(1) + Str("n") + Rgba(0) + U32(0) + U32(0x40000000u) + U32(1), "a billion members"},
    };
    for (const Case& c : cases)
    {
        std::string record = head + c.tail;
        record[0]          = 5;
        SceneEditionData r;
        r.SetScene(&scene);
        EXPECT_FALSE(r.ReadSettings(io.Reading(record))) << c.what;
        // Each record is refused before a layer is appended, so the count stays at the initial 1.
        EXPECT_EQ(r.GetLayerCount(), 1u) << c.what;
    }
}

TEST_F(SceneEditionDataTest, CopySettingsCopiesSettingsAndLayersOnly)
{
    Object* a = Add(0);
    // The source works on a scene of its own, while the member object lives in the fixture's
    // scene. Being declared before the source instance, this scene is destroyed after it.
    Scene other;
    SceneEditionData from;
    from.SetScene(&other);
    from.SetDisplayFlags(5).SetGridCellCount(9).SetGridCellSize(3.0f);
    from.SetPref6(66); from.SetPref20(2.5f); from.SetPref13(42);
    uint32_t index = 0;
    ASSERT_TRUE(from.AddLayer(index));
    from.RenameLayer(1, String("copied"));
    from.SetLayerLocked(1, true);
    from.SetLayerColor(1, 0x204060FF);
    const_cast<EditionLayer&>(from.GetLayer(1)).members.Add(a);
    from.SetCurrentLayer(1);
    // These values and the ray are working state and not settings; the end of the test expects the
    // destination to keep its own.
    from.SetGizmoLocalSpace(1).SetSelectInsideGroups(1);
    from.SetRay(Ray(Vector3(1, 1, 1), Vector3(2, 2, 2)));

    edition->CopySettings(from);
    SceneEditionData& e = *edition;
    EXPECT_EQ(e.GetDisplayFlags(), 5u);
    EXPECT_EQ(e.GetGridCellCount(), 9);
    EXPECT_EQ(e.GetGridCellSize(), 3.0f);
    EXPECT_EQ(e.GetPref6(), 66);
    EXPECT_EQ(e.GetPref20(), 2.5f);
    EXPECT_EQ(e.GetPref13(), 42);
    EXPECT_EQ(e.GetCurrentLayer(), 1);
    ASSERT_EQ(e.GetLayerCount(), 2u);
    EXPECT_STREQ(e.GetLayer(1).name.Chars(), "copied");
    EXPECT_EQ(e.GetLayerColor(1), 0x204060FFu);
    EXPECT_TRUE(e.IsLayerLocked(1));
    // Copying takes the member's identifier rather than its pointer, and the lookup succeeds
    // because the destination is bound to the fixture's scene.
    ASSERT_EQ(e.GetLayerMemberCount(1), 1u) << "found again by ID in this instance's scene";
    EXPECT_EQ(e.GetLayerMember(1, 0), a);
    EXPECT_EQ(e.GetGizmoLocalSpace(), 0);
    EXPECT_EQ(e.GetSelectInsideGroups(), 0);
    EXPECT_EQ(e.GetCurrentRayAddress()->end, Vector3::Zero());
}

TEST_F(SceneEditionDataTest, SelectKeepsTheKindListsInStep)
{
    // An object of two kinds, so that one selection has to reach two kind lists; its two curves
    // give the shape list several items for one object.
    Object* lightShape = Add(OA::kTypeLight | OA::kTypeShape);
    ASSERT_NE(lightShape->GetShapeAttributes()->AddCurve(), nullptr);
    ASSERT_NE(lightShape->GetShapeAttributes()->AddCurve(), nullptr);
    Object* collider = Add(OA::kTypeCollider);
    Object* sfx      = AddSfx();
    Object* sensor   = Add(OA::kTypeSensor);
    uint32_t shape   = 0;
    ASSERT_TRUE(sensor->GetSensorAttributes()->AddShape(shape));
    ASSERT_TRUE(sensor->GetSensorAttributes()->AddShape(shape));
    Object* first = nullptr, *second = nullptr;
    Object* group = AddGroup(first, second);
    SceneEditionData& e = *edition;

    const uint32_t id = lightShape->GetID();
    // The kind 0 item stands for the whole object. Selecting it also fills the lists of the kinds
    // the object has, here 4 and 16.
    e.Select({0, id, 0, 0}, true);
    EXPECT_EQ(Show(Items(e, 0)), Show({{0, id, 0, 0}}));
    EXPECT_EQ(Show(Items(e, 4)), Show({{4, id, 0, 0}}));
    // In the shape list the first item has b = 0, and each curve follows as b = 1 with its index
    // in c.
    EXPECT_EQ(Show(Items(e, 16)), Show({{16, id, 0, 0}, {16, id, 1, 0}, {16, id, 1, 1}}));
    EXPECT_TRUE(e.IsSelected({16, id, 1, 1}));
    EXPECT_FALSE(e.IsSelected({16, id, 1, 2}));
    e.Select({0, id, 0, 0}, false);
    for (int32_t kind : {0, 4, 16}) EXPECT_EQ(e.GetSelectedCount(kind), 0u) << kind;

    // A kind bit's item twice: one item in its list, one whole-object item at the end.
    e.Select({0, collider->GetID(), 0, 0}, true);
    e.Select({2, group->GetID(), 0, 0}, true);
    e.Select({2, group->GetID(), 0, 0}, true);
    // The link works in both directions: selecting an item of kind 2 adds the whole object to list
    // 0, and the second identical call adds nothing to either list.
    EXPECT_EQ(Show(Items(e, 2)), Show({{2, group->GetID(), 0, 0}}));
    EXPECT_EQ(Show(Items(e, 0)), Show({{0, collider->GetID(), 0, 0}, {0, group->GetID(), 0, 0}}));
    EXPECT_EQ(e.GetSelectedCount(128), 0u) << "a collider follows its object only when selected as one";

    e.Select({0, sfx->GetID(), 0, 0}, true);
    const uint32_t s = sfx->GetID();
    // The two emitters are the items with b = 0, told apart by c; the field and the trail give one
    // item each under b = 1 and b = 2.
    EXPECT_EQ(Show(Items(e, 8)), Show({{8, s, 0, 0}, {8, s, 0, 1}, {8, s, 1, 0}, {8, s, 2, 0}}));
    e.Select({0, sensor->GetID(), 0, 0}, true);
    EXPECT_EQ(Show(Items(e, 32)), Show({{32, sensor->GetID(), 0, 0}, {32, sensor->GetID(), 1, 0}}));
    // The light with the shape was deselected above, leaving the collider, the group, the effect
    // and the sensor.
    EXPECT_EQ(e.GetSelectedCount(0), 4u);
    EXPECT_TRUE(e.AreAllSelectedOfKind(0));
    EXPECT_FALSE(e.AreAllSelectedOfKind(32));
    // The mask 0x7FFFFFFF counts whole objects, hence 4, whereas the mask 32 counts the items of
    // that list, hence 2 for the one sensor with two shapes.
    EXPECT_EQ(e.GetSelectedCountOfMask(0x7FFFFFFF), 4u);
    EXPECT_EQ(e.GetSelectedCountOfMask(32), 2u);

    // Items without a list, or of an object that does not exist, change nothing else.
    e.Select({3, 1, 0, 0}, true);
    e.Select({0, 999999, 0, 0}, true);
    // The item of kind 3 has no list and is dropped. The one for object 999999 does enter list 0,
    // since an item is stored without needing its object, which makes 5.
    EXPECT_EQ(e.GetSelectedCount(0), 5u);
    // An index past the count answers an item of zeros instead of reading beyond the list.
    EXPECT_EQ(Show({e.GetSelectedItem(0, 99)}), Show({{0, 0, 0, 0}}));

    // Clearing the objects clears the ten object lists too, not the others.
    e.Select({-5, 0, 0, 0}, true);
    e.ClearSelection(0);
    for (int32_t kind : {0, 1, 2, 4, 8, 16, 32, 64, 128, 256, 512}) EXPECT_EQ(e.GetSelectedCount(kind), 0u) << kind;
    EXPECT_EQ(e.GetSelectedNavigationNodeCount(), 1u);
}

TEST_F(SceneEditionDataTest, TerrainItemsAndNavigationNodes)
{
    SceneEditionData& e = *edition;
    e.Select({-2, 3, 2, 7}, true);
    // The chunk starts at bit 20, the layer at bit 8 and the item at bit 0, so this key is 3145728
    // + 512 + 7 = 3146247. All bits set is the answer for no item.
    EXPECT_EQ(e.GetSelectedTerrainItemKey(0), 3u * (1u << 20) + 2u * (1u << 8) + 7u);
    EXPECT_EQ(e.GetSelectedTerrainItemKey(1), 0xFFFFFFFFu);
    EXPECT_EQ(e.GetLastSelectedTerrainItemKey(), e.GetSelectedTerrainItemKey(0));
    // Toggling an item that is selected removes it. No terrain exists yet, so the list can be
    // changed without one.
    e.ToggleTerrainItem(SceneEditionData::PackTerrainItemKey(3, 2, 7));
    EXPECT_EQ(e.GetSelectedTerrainItemCount(), 0u);
    EXPECT_EQ(e.GetLastSelectedTerrainItemKey(), 0xFFFFFFFFu);

    Terrain* t = TerrainWithItems(7);
    e.SelectTerrainItem(SceneEditionData::PackTerrainItemKey(0, 0, 2), true);
    e.SelectTerrainItem(SceneEditionData::PackTerrainItemKey(0, 0, 5), true);
    EXPECT_EQ(e.GetSelectedTerrainItemPosition(1), Vector3(5, 0, 0));
    EXPECT_EQ(e.GetLastSelectedTerrainItemPosition(), Vector3(5, 0, 0));
    EXPECT_EQ(e.GetSelectedTerrainItemPosition(2), Vector3::Zero()) << "past the count";
    // Deletion must run from the highest index down. With item 2 removed first, the later ones
    // move down by one, index 5 then holds the instance at x = 6, and the wrong instance would go.
    e.DeleteSelectedTerrainItems();
    EXPECT_EQ(ItemXs(t, 0, 0), (std::vector<float>{0, 1, 3, 4, 6})) << "item 5 goes first, then item 2";
    EXPECT_EQ(e.GetSelectedTerrainItemCount(), 0u);

    // A layer left empty leaves its chunk.
    ASSERT_TRUE(t->AddChunkToVegetationLayer(1, 0));
    ASSERT_TRUE(t->AddVegetationInstance(1, 0, Vector3(9, 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1, 0));
    e.SelectTerrainItem(SceneEditionData::PackTerrainItemKey(1, 0, 0), true);
    e.DeleteSelectedTerrainItems();
    // Deleting the last instance also detaches the layer from chunk 1, while the same layer stays
    // in chunk 0, where instances are left.
    EXPECT_EQ(t->GetChunk(1)->GetVegetation().Get(0), nullptr);
    EXPECT_NE(t->GetChunk(0)->GetVegetation().Get(0), nullptr);

    // Item indices past 255 would wrap in the packed key: the order is by the fields.
    t->ClearChunkVegetation(0, 0);
    for (uint32_t i = 0; i < 300; ++i)
        ASSERT_TRUE(t->AddVegetationInstance(0, 0, Vector3(float(i), 0, 0), Vector3(1, 0, 0), Vector3(0, 1, 0), Vector3(0, 0, 1), 1, 0));
    // These items go in by their separate fields, since 270 does not fit the eight bits below the
    // layer. Its low eight bits are 14, less than 20; ordered by those, item 20 would be deleted
    // first and index 270 would then hold the old item 271.
    e.Select({-2, 0, 0, 270}, true);
    e.Select({-2, 0, 0, 20}, true);
    e.DeleteSelectedTerrainItems();
    std::vector<float> xs = ItemXs(t, 0, 0);
    ASSERT_EQ(xs.size(), 298u);
    // With 20 gone, later positions move down by one, so index 268 holds 269. Index 269 would hold
    // 270, but that one is gone too, so it holds 271.
    EXPECT_EQ(xs[20], 21.0f);
    EXPECT_EQ(xs[268], 269.0f);
    EXPECT_EQ(xs[269], 271.0f);

    // Terrain chunks.
    e.SelectTerrainChunk(2, true);
    e.ToggleTerrainChunk(3);
    EXPECT_TRUE(e.IsTerrainChunkSelected(2));
    EXPECT_TRUE(e.IsTerrainChunkSelected(3));
    EXPECT_EQ(e.GetSelectedTerrainChunkCount(), 2u);
    EXPECT_EQ(e.GetSelectedTerrainChunk(1), 3u);
    e.ToggleTerrainChunk(3);
    EXPECT_FALSE(e.IsTerrainChunkSelected(3));

    // Navigation nodes: clearing kind -5 clears each node's selection bit 0 only.
    SceneNavigationMesh* mesh = scene.GetNavigationMesh();
    ASSERT_NE(mesh, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_TRUE(mesh->AddNode(Vector3(float(i), 0, 0)));
    // The value 3 has bit 1 set beside the selection bit, which shows below that clearing works on
    // bit 0 and keeps the rest: 3 becomes 2 and 1 becomes 0.
    mesh->GetNode(0)->selection = 3;
    mesh->GetNode(2)->selection = 1;
    e.Select({-5, 0, 0, 0}, true);
    e.Select({-5, 2, 0, 0}, true);
    EXPECT_EQ(e.GetSelectedNavigationNode(1), 2u);
    e.ClearSelection(-5);
    EXPECT_EQ(e.GetSelectedNavigationNodeCount(), 0u);
    EXPECT_EQ(mesh->GetNode(0)->selection, 2);
    EXPECT_EQ(mesh->GetNode(2)->selection, 0);
}

TEST_F(SceneEditionDataTest, IterationAndPredicates)
{
    Object* lightShape = Add(OA::kTypeLight | OA::kTypeShape);
    ASSERT_NE(lightShape->GetShapeAttributes()->AddCurve(), nullptr);
    Object* shape = Add(OA::kTypeShape);
    Object* dummy = Add(0);
    SceneEditionData& e = *edition;
    // With nothing selected, predicate 0 holds and the getters answer null or an item of zeros.
    EXPECT_TRUE(e.TestSelection(0));
    EXPECT_FALSE(e.TestSelection(1));
    EXPECT_EQ(e.GetLastSelectedObject(0x7FFFFFFF), nullptr);
    EXPECT_EQ(Show({e.GetFirstSelectedItem(16)}), Show({{0, 0, 0, 0}}));

    // List 16 now holds three items in this order: the first object's shape, its curve, and the
    // second object's shape. The cursor values below are positions in that list.
    e.Select({0, lightShape->GetID(), 0, 0}, true);
    e.Select({0, shape->GetID(), 0, 0}, true);
    e.Select({0, dummy->GetID(), 0, 0}, true);
    const uint32_t ls = lightShape->GetID();
    // First, last and next move the cursor.
    EXPECT_EQ(Show({e.GetLastSelectedItem(16)}), Show({{16, shape->GetID(), 0, 0}}));
    EXPECT_EQ(e.GetSearchCursor(), 2u);
    EXPECT_EQ(Show({e.GetFirstSelectedItem(16)}), Show({{16, ls, 0, 0}}));
    EXPECT_EQ(e.GetSearchCursor(), 0u);
    EXPECT_EQ(Show({e.GetNextSelectedItem({16, ls, 0, 0})}), Show({{16, ls, 1, 0}}));
    EXPECT_EQ(e.GetSearchCursor(), 1u);
    // The cursor stands at 1 here, beyond the given item at position 0, so a search that only went
    // forward from the cursor would miss it.
    EXPECT_EQ(Show({e.GetNextSelectedItem({16, ls, 0, 0})}), Show({{16, ls, 1, 0}})) << "found from the start";
    EXPECT_EQ(Show({e.GetNextSelectedItem({16, shape->GetID(), 0, 0})}), Show({{0, 0, 0, 0}})) << "the last";
    EXPECT_EQ(Show({e.GetNextSelectedItem({16, 12345, 0, 0})}), Show({{0, 0, 0, 0}})) << "absent";

    // Objects: the next one skips the further items of the same object.
    EXPECT_EQ(e.GetFirstSelectedObject(16), lightShape);
    // The first object has two items in list 16; the step passes over its curve and arrives at the
    // next object.
    EXPECT_EQ(e.GetNextSelectedObject(lightShape, 16), shape);
    EXPECT_EQ(e.GetNextSelectedObject(shape, 16), nullptr);
    // The mask 0x7FFFFFFF walks list 0 in the order of selection, so it also reaches the dummy,
    // which has no kind list.
    EXPECT_EQ(e.GetNextSelectedObject(shape, 0x7FFFFFFF), dummy);
    EXPECT_EQ(e.GetLastSelectedObject(0x7FFFFFFF), dummy) << "the main selected object";
    EXPECT_EQ(e.GetLastSelectedObject(4), lightShape);
    EXPECT_EQ(e.GetFirstSelectedObject(1), nullptr);

    // The predicates.
    Object* first = nullptr, *second = nullptr;
    Object* group = AddGroup(first, second);
    struct Case
    {
        std::vector<Object*> selected;
        Object*              reference;
        bool                 answers[7];
    };
    // Each row gives the expected answers of predicates 0 to 6. In these rows 0 holds for an empty
    // selection, 1 for a single object, 2 for one group alone or together with its children, 3 for
    // several objects, 4 when the reference object is selected and 5 when a group is among them.
    // Predicate 6 is false throughout.
    const Case cases[] = {
        {{}, nullptr, {true, false, false, false, false, false, false}},
        {{dummy}, dummy, {false, true, false, false, true, false, false}},
        {{dummy, shape}, lightShape, {false, false, false, true, false, false, false}},
        {{group}, nullptr, {false, true, true, false, false, true, false}},
        {{first, group, second}, second, {false, false, true, true, true, true, false}},
        {{group, dummy}, nullptr, {false, false, false, true, false, true, false}},
    };
    for (size_t n = 0; n < sizeof(cases) / sizeof(cases[0]); ++n)
    {
        // Each row starts from an empty selection, and the reference object is set even when null,
        // so that none is left over from the row before.
        e.ClearSelection(0);
        for (Object* o : cases[n].selected) e.Select({0, o->GetID(), 0, 0}, true);
        e.SetReferenceObject(cases[n].reference);
        for (uint32_t p = 0; p < 7; ++p) EXPECT_EQ(e.TestSelection(p), cases[n].answers[p]) << "case " << n << " predicate " << p;
    }
}

TEST_F(SceneEditionDataTest, ClicksFollowTheGroupRules)
{
    Object* first = nullptr, *second = nullptr;
    Object* group = AddGroup(first, second);
    Object* alone = Add(0);
    SceneEditionData& e = *edition;
    auto bits = [&e](Object* o) { return int(e.GetObjectBits(o)); };

    // The axes are switched off first, so that the click can be seen to switch them on again.
    e.SetAllAxesEnabled(0);
    e.ClickObject(first);
    EXPECT_EQ(bits(group), 1);
    // Bit 0 means selected, and bit 1 is added on children that were selected through their group.
    // The group itself has bit 0 alone, so it reads 1 while its children read 3.
    EXPECT_EQ(bits(first), 3);
    EXPECT_EQ(bits(second), 3);
    EXPECT_TRUE(e.IsObjectSelected(first));
    // A click on one child selects the whole group, with the children listed before the group.
    EXPECT_EQ(Show(Items(e, 0)), Show({{0, first->GetID(), 0, 0}, {0, second->GetID(), 0, 0}, {0, group->GetID(), 0, 0}}));
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(e.GetAxisEnabled(i), 1) << "a click re-enables axis " << i;

    // A click on the other child toggles the same group, so everything selected by the first click
    // goes again.
    e.ClickObject(second);
    EXPECT_EQ(bits(group) + bits(first) + bits(second), 0);
    EXPECT_EQ(e.GetSelectedCount(0), 0u);
    EXPECT_EQ(e.GetSelectedCount(2), 0u);

    // Inside groups only the child toggles.
    e.SetSelectInsideGroups(1);
    e.ClickObject(first);
    // The value is 1 and not 3 because the child was selected by itself and not through the group.
    EXPECT_EQ(bits(first), 1);
    EXPECT_EQ(bits(group), 0);
    EXPECT_EQ(Show(Items(e, 0)), Show({{0, first->GetID(), 0, 0}}));
    e.ClickObject(first);
    EXPECT_EQ(e.GetSelectedCount(0), 0u);
    e.ClickObject(group);
    EXPECT_EQ(Show(Items(e, 0)), Show({{0, group->GetID(), 0, 0}})) << "a group itself, not its children";
    // Toggles the group off again, so that the next part starts with an empty selection.
    e.ClickObject(group);

    // While a rectangle is dragged a child's click does nothing.
    e.SetSelectInsideGroups(0).SetRectangleActive(1);
    e.ClickObject(first);
    EXPECT_EQ(e.GetSelectedCount(0), 0u);
    // An object without a parent still toggles while the rectangle is active; only children are
    // held back.
    e.ClickObject(alone);
    EXPECT_EQ(bits(alone), 1);
    e.SetRectangleActive(0);

    // SelectObject sets rather than toggles.
    e.SelectObject(alone, true);
    // The object is still selected from the click above, so a toggle would have removed it.
    EXPECT_EQ(e.GetSelectedCount(0), 1u);
    e.SelectObject(group, true);
    EXPECT_EQ(bits(second), 3);
    // A null object is an accepted argument.
    e.ClickObject(nullptr);

    // The scene-wide deselection leaves no bit and no object item.
    e.DeselectAllObjects(true);
    for (Object* o : {group, first, second, alone}) EXPECT_EQ(bits(o), 0);
    for (int32_t kind : {0, 1, 2, 4, 8, 16, 32}) EXPECT_EQ(e.GetSelectedCount(kind), 0u) << kind;
}

TEST_F(SceneEditionDataTest, DisplayFilter)
{
    Object* parent = Add(OA::kTypeGroup);
    Object* child  = Factory().CreateObject(OA::kTypeLight, 0);
    ASSERT_TRUE(parent->GetGroupAttributes()->AddChild(child, false, -1));
    child->Release();
    // Objects do not start with the visible bit, so it is set on both here, and on each object of
    // the table further down.
    parent->SetStateFlag(Object::kStateVisible, true);
    child->SetStateFlag(Object::kStateVisible, true);
    SceneEditionData& e = *edition;
    struct Case
    {
        uint32_t    kinds;
        uint32_t    displayBit; // the one bit cleared, or 32 for none
        bool        shown;
        const char* what;
    };
    // Each row clears at most one display bit, showing which bit a kind depends on: 0 for an
    // object without attributes, 1 for cameras, 5 for shapes, 10 for projectors. A shape that is
    // also a sensor stays shown without bit 5.
    const Case cases[] = {
        {0, 32, true, "a dummy with bit 0"},
        {0, 0, false, "a dummy without bit 0"},
        {OA::kTypeCamera, 1, false, "a camera without bit 1"},
        {OA::kTypeShape, 5, false, "a shape without bit 5"},
        {OA::kTypeShape | OA::kTypeSensor, 5, true, "a shape that is also a sensor"},
        {OA::kTypeProjector, 10, false, "a projector without bit 10"},
        {OA::kTypeProjector, 0, true, "bit 0 is only for objects without attributes"},
        {OA::kTypeCollider, 32, true, "a collider"},
    };
    Object* hidden = Add(0);
    e.SetDisplayFlags(0xFFFFFFFFu);
    EXPECT_FALSE(e.IsObjectDisplayed(hidden)) << "an object without its visible bit";
    for (const Case& c : cases)
    {
        Object* o = Add(c.kinds);
        o->SetStateFlag(Object::kStateVisible, true);
        // Index 32 stands for no change because SetDisplayBit ignores indices above 31, so rows
        // that clear nothing need no branch.
        e.SetDisplayFlags(0xFFFFFFFFu).SetDisplayBit(c.displayBit, false);
        EXPECT_EQ(e.IsObjectDisplayed(o), c.shown) << c.what;
    }
    // Bits 0 to 10 are enough for a light inside a group. The checks below then change only the
    // visible state, which must hold for the object and its parent alike.
    e.SetDisplayFlags(0x7FF);
    EXPECT_TRUE(e.IsObjectDisplayed(child));
    parent->SetStateFlag(Object::kStateVisible, false);
    EXPECT_FALSE(e.IsObjectDisplayed(child)) << "the parent is hidden";
    parent->SetStateFlag(Object::kStateVisible, true);
    child->SetStateFlag(Object::kStateVisible, false);
    EXPECT_FALSE(e.IsObjectDisplayed(child)) << "the object is hidden";
    EXPECT_FALSE(e.IsObjectDisplayed(nullptr));
}

TEST_F(SceneEditionDataTest, FilterTextIdSetsAndOutlines)
{
    SceneEditionData& e = *edition;
    struct Case
    {
        const char*              text;
        std::vector<std::string> words;
    };
    // Words are separated by spaces, and leading, trailing and repeated spaces produce no empty
    // words. The row with x y has to stay last, since the check after the loop builds on the text
    // it leaves.
    const Case cases[] = {
        {" a  b ", {"a", "b"}},
        {"word", {"word"}},
        {"", {}},
        {"   ", {}},
        {"x y", {"x", "y"}},
    };
    for (const Case& c : cases)
    {
        e.SetFilterText(String(c.text));
        std::vector<std::string> words;
        for (uint32_t i = 0; i < e.GetFilterWordCount(); ++i) words.push_back(e.GetFilterWord(i).Chars());
        EXPECT_EQ(words, c.words) << '"' << c.text << '"';
    }
    // The same text again changes nothing (the words are not rebuilt).
    const String* word = &e.GetFilterWord(0);
    e.SetFilterText(String("x y"));
    EXPECT_EQ(&e.GetFilterWord(0), word);
    EXPECT_STREQ(e.GetFilterTextAddress()->Chars(), "x y");

    // Repeated identifiers are taken once and the order of first insertion is kept, so the set
    // becomes 5, 7, 9.
    for (uint32_t id : {5u, 7u, 5u, 9u, 7u}) e.SetIdInSet(2, id, true);
    ASSERT_EQ(e.GetIdSetCount(2), 3u);
    EXPECT_EQ(e.GetIdSetItem(2, 2), 9u);
    // Removing 7 closes the gap, which moves 9 from index 2 to index 1; removing 8, which is not
    // in the set, changes nothing.
    e.SetIdInSet(2, 7, false);
    e.SetIdInSet(2, 8, false);
    EXPECT_EQ(e.GetIdSetCount(2), 2u);
    EXPECT_EQ(e.GetIdSetItem(2, 1), 9u);
    EXPECT_EQ(e.GetIdSetCount(1), 0u);
    // An index past the existing sets is ignored when adding and counts 0 when asked.
    e.SetIdInSet(4, 1, true);
    EXPECT_EQ(e.GetIdSetCount(4), 0u);
    const uint32_t capacity = e.GetIdSetCapacity(2);
    e.EmptyIdSet(2);
    EXPECT_EQ(e.GetIdSetCount(2), 0u);
    EXPECT_EQ(e.GetIdSetCapacity(2), capacity) << "storage stays";

    e.AddOutlinePoint(1, Vector3(1, 2, 3));
    e.AddOutlinePoint(1, Vector3(4, 5, 6));
    EXPECT_EQ(e.GetOutlinePointCount(1), 2u);
    EXPECT_EQ(e.GetOutlinePointCount(0), 0u);
    EXPECT_EQ(e.GetOutlinePoint(1, 1), Vector3(4, 5, 6));
    e.EmptyOutline(1);
    EXPECT_EQ(e.GetOutlinePointCount(1), 0u);
    // As with the identifier sets, emptying drops the points and keeps the storage for the next
    // outline.
    EXPECT_GE(e.GetOutlineCapacity(1), 2u);
}

TEST_F(SceneEditionDataTest, ResetReturnsDefaultsAndReleasesWhatItHolds)
{
    Object* first = nullptr, *second = nullptr;
    Object* group   = AddGroup(first, second);
    Object* removed = Add(0);
    // This object never enters the scene; its count of 1 is the creating reference, which the test
    // gives back at the end.
    Object* copy    = Factory().CreateObject(0, 0);
    SceneEditionData& e = *edition;
    removed->AddRef(); // the test's own, to watch the count
    EXPECT_EQ(removed->GetRefCount(), 2u);
    // The edition object takes its own reference as the scene lets go, so the total stays at 2 and
    // the object can be restored later.
    ASSERT_TRUE(e.RemoveObject(removed));
    EXPECT_EQ(scene.GetObjectByID(removed->GetID()), nullptr);
    EXPECT_EQ(removed->GetRefCount(), 2u) << "the scene's reference went, the stack's came";
    EXPECT_FALSE(e.RemoveObject(removed)) << "not in the scene any more";
    EXPECT_FALSE(e.RemoveObject(nullptr));
    // The clipboard owns one reference to each entry. Entries added directly need this AddRef,
    // because Reset releases them.
    copy->AddRef();
    e.GetClipboardAddress()->Add(copy);
    EXPECT_EQ(copy->GetRefCount(), 2u);

    uint32_t index = 0;
    ASSERT_TRUE(e.AddLayer(index));
    ASSERT_TRUE(e.AddLayer(index));
    e.RenameLayer(1, String("current"));
    e.SetCurrentLayer(1);
    // Selects the whole group and switches the axes on, so Reset has object bits, selection items
    // and axes to undo.
    e.ClickObject(first);
    e.Select({-3, 1, 0, 0}, true);
    e.Select({-2, 1, 1, 1}, true);
    e.Select({-5, 1, 0, 0}, true);
    e.SetIdInSet(0, 3, true);
    e.SetFilterText(String("a b"));
    e.SetDisplayFlags(0).SetSelectInsideGroups(1).SetRectangleActive(1).SetGizmoHidden(1).SetGizmoLocalSpace(1);
    e.SetAuxValue(4).SetMeasureShown(1).SetUniformHighlight(1).SetDragging();
    e.SetGridCellCount(3);

    e.Reset();
    // Reset reduces the layers to the current one, which becomes layer 0; the name shows that it
    // is the former layer 1.
    EXPECT_EQ(e.GetLayerCount(), 1u);
    EXPECT_STREQ(e.GetLayer(0).name.Chars(), "current");
    EXPECT_EQ(e.GetCurrentLayer(), 0);
    for (uint32_t i = 0; i < 9; ++i) EXPECT_EQ(e.GetAxisEnabled(i), 0);
    for (Object* o : {group, first, second}) EXPECT_EQ(e.GetObjectBits(o), 0);
    EXPECT_EQ(e.GetSelectedCount(0), 0u);
    EXPECT_EQ(e.GetSelectedCount(2), 0u);
    EXPECT_EQ(e.GetSelectedCount(-3), 0u);
    EXPECT_EQ(e.GetSelectedCount(-2), 0u);
    EXPECT_EQ(e.GetSelectedCount(-5), 1u) << "navigation nodes are not among what reset clears";
    EXPECT_EQ(e.GetIdSetCount(0), 0u);
    EXPECT_EQ(e.GetFilterWordCount(), 0u);
    EXPECT_EQ(e.GetDisplayFlags(), 0xFE62FFFFu);
    EXPECT_EQ(e.GetSelectInsideGroups() + e.GetRectangleActive() + e.IsGizmoHidden() + e.GetGizmoLocalSpace() + e.GetAuxValue() +
                  e.GetMeasureShown() + e.GetUniformHighlight() + e.IsDragging() + e.GetTool() + e.GetGizmoMode(),
              0);
    EXPECT_EQ(e.GetHoveredSubsetIndex(), -1);
    EXPECT_EQ(e.GetHoveredTerrainChunk(), -1);
    EXPECT_EQ(e.GetGridCellCount(), 3) << "the grid is not among what reset returns";
    // One reference went with the clipboard and one with the stack of removed objects, leaving in
    // each case only the test's own, released below.
    EXPECT_EQ(copy->GetRefCount(), 1u);
    EXPECT_EQ(e.GetClipboardAddress()->GetCount(), 0u);
    EXPECT_EQ(removed->GetRefCount(), 1u);
    EXPECT_EQ(e.GetRemovedObjectCount(), 0u);
    copy->Release();
    removed->Release();
}

TEST_F(SceneEditionDataTest, RemovedObjectsComeBackWithTheirIdentifiers)
{
    Object* first = nullptr, *second = nullptr;
    Object* group = AddGroup(first, second);
    SceneEditionData& e = *edition;
    // The identifiers are read before the removal, so that the restored objects can be looked up
    // under the same ones.
    const uint32_t id = group->GetID(), childID = first->GetID();
    ASSERT_TRUE(e.RemoveObject(group));
    EXPECT_EQ(scene.GetObjectByID(id), nullptr);
    EXPECT_EQ(scene.GetObjectByID(childID), nullptr) << "the descendants go with it";
    // Takes the most recently removed object off the stack and puts it back into the scene
    // together with its children.
    EXPECT_EQ(e.RestoreLastRemovedObject(), group);
    EXPECT_EQ(scene.GetObjectByID(id), group);
    EXPECT_EQ(scene.GetObjectByID(childID), first);
    // The reference held by the stack must be dropped on restoring; otherwise the count would be 2
    // and the group would never be destroyed.
    EXPECT_EQ(group->GetRefCount(), 1u) << "only the scene's reference";
    // An empty stack answers null.
    EXPECT_EQ(e.RestoreLastRemovedObject(), nullptr);

    // The destructor lets go of what it still holds.
    Object* lone = Add(0);
    lone->AddRef();
    ASSERT_TRUE(e.RemoveObject(lone));
    EXPECT_EQ(lone->GetRefCount(), 2u);
    // Destroys the edition object while the scene lives on. The reference e is dangling from here,
    // so nothing below may use it.
    edition.reset();
    EXPECT_EQ(lone->GetRefCount(), 1u);
    lone->Release();
}

TEST_F(SceneEditionDataTest, ClipboardHoldsCopiesOfTheSelectedObjects)
{
    Object* first = nullptr, *second = nullptr;
    AddGroup(first, second);
    Object* light = Add(OA::kTypeLight);
    light->GetTransform().SetTranslation(Vector3(1, 2, 3), Transform::kParentSpace);
    SceneEditionData& e = *edition;
    // With this mode on, selecting the child takes the child alone; otherwise the whole group
    // would be selected and the count below would differ.
    e.SetSelectInsideGroups(1);
    e.SelectObject(first, true);
    e.SelectObject(light, true);
    // An item whose object does not exist: it is counted by the copy but produces nothing.
    e.Select({0, 424242, 0, 0}, true);
    // The mode matters again while copying: when it is off, a child of a group is passed over, so
    // only the light is copied.
    e.SetSelectInsideGroups(0);
    EXPECT_EQ(e.CopySelectionToClipboard(), 3u) << "the full count, children and missing objects included";
    ASSERT_EQ(e.GetClipboardAddress()->GetCount(), 1u) << "nothing for the child";
    Object* copy = (*e.GetClipboardAddress())[0];
    EXPECT_NE(copy, light);
    EXPECT_EQ(copy->GetKindFlags(), uint32_t(OA::kTypeLight));
    // The copy belongs to no scene and so has no identifier. The clipboard holds its single
    // reference.
    EXPECT_EQ(copy->GetID(), 0u);
    EXPECT_EQ(copy->GetTransform().GetTranslation(), Vector3(1, 2, 3));
    EXPECT_EQ(copy->GetRefCount(), 1u);
    e.SetSelectInsideGroups(1);
    // With the mode on the child is copied as well, giving two copies. The earlier copy is
    // destroyed by this call, so its pointer must not be used afterwards.
    EXPECT_EQ(e.CopySelectionToClipboard(), 3u);
    EXPECT_EQ(e.GetClipboardAddress()->GetCount(), 2u) << "the old copies are released first";
}

TEST_F(SceneEditionDataTest, TheSceneCarriesNoEditionData)
{
    // The edition object works on the scene, but the scene keeps no pointer back to it.
    EXPECT_EQ(scene.GetEditionData(), nullptr);
}
} // namespace
