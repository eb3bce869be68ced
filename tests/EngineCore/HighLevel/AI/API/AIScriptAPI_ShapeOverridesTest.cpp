/*
 * Exercises the script calls that override colours and numbers of a subset's material without
 * touching the material. Each setter writes into a record in a table owned by the mesh instance,
 * and the getters read it back; a colour is packed into four bytes with its factor last, and a bit
 * in the record marks an override with a positive factor. The table grows up to the index asked
 * for, within a limit, and goes when the instance is destroyed. The tests look at the records
 * themselves as well as at script results, and also watch memory and drawn pixels.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "support/AIScriptKit.h"
#include "AIScriptAPI_ShapeFixture.h"

typedef ObjectLightAttributes LA;
typedef GFXMeshSubsetOverride R;

namespace
{
// Getters turn a stored byte back into a number with this factor, so 0.5 is stored as 127 and
// comes back as 127 * kByte, about 0.498, not as 0.5.
const float kByte = 1.0f / 255.0f; // the float 0x3B808081

class ShapeOverrides : public ShapePackageTest
{
protected:
    // Splits a packed colour into red, green, blue and factor, with red in the top byte. The shift
    // binds tighter than the mask, so 0x7F00FF7F gives 127, 0, 255, 127.
    static std::vector<int> Bytes(uint32_t word) { return {int(word >> 24), int(word >> 16 & 0xFF), int(word >> 8 & 0xFF), int(word & 0xFF)}; }
};

// Ties a setter to its getter, the record member it must change and the bit it must set, so one
// loop can check all four colours.
struct ColorEntry
{
    const char* set;
    const char* get;
    // A pointer to member, applied to a record with ->* to reach the colour that belongs to this
    // entry.
    uint32_t GFXMeshSubsetOverride::*field;
    uint16_t    bit;
};
// The bits are distinct, so a setter that marked the wrong colour would fail the comparison of
// overrideBits.
const ColorEntry kColors[] = {
    {"overrideMeshSubsetMaterialEmissive", "getMeshSubsetMaterialEmissiveOverride", &GFXMeshSubsetOverride::emissive, 0x0002},
    {"overrideMeshSubsetMaterialAmbient", "getMeshSubsetMaterialAmbientOverride", &GFXMeshSubsetOverride::ambient, 0x0004},
    {"overrideMeshSubsetMaterialDiffuse", "getMeshSubsetMaterialDiffuseOverride", &GFXMeshSubsetOverride::diffuse, 0x0008},
    {"overrideMeshSubsetMaterialSpecular", "getMeshSubsetMaterialSpecularOverride", &GFXMeshSubsetOverride::specular, 0x0010},
};
} // namespace

TEST_F(ShapeOverrides, ColourOverridesStoreBytesAndTheirBit)
{
    for (bool native : {false, true})
        for (const ColorEntry& e : kColors)
        {
            // A new shape for each colour and binding: overrideBits is compared as a whole, and a
            // bit left by an earlier colour would break that.
            Object*          shape    = Subsets(2);
            GFXMeshInstance* instance = InstanceOf(shape);
            Run(e.set, {O(shape), 1, 0.5, 0.25, 1.2, 1}, native);
            const GFXMeshSubsetOverride* r = instance->FindSubsetOverride(1);
            ASSERT_NE(r, nullptr) << How(native) << e.set;
            // Numbers are clamped to 0 to 1, multiplied by 255 and cut off: 0.5 gives 127.5 and so
            // 127, 0.25 gives 63.75 and so 63, 1.2 becomes 255. The factor 1 fills the last byte.
            EXPECT_EQ(Bytes(r->*e.field), std::vector<int>({127, 63, 255, 255})) << How(native) << e.set;
            EXPECT_EQ(r->overrideBits, e.bit) << How(native) << e.set;
            EXPECT_EQ(Run(e.get, {O(shape), 1}, native), Ns({127 * kByte, 63 * kByte, 1, 1})) << How(native) << e.get;
            // Factor 0 keeps the colour and clears the bit.
            Run(e.set, {O(shape), 1, 0.5, 0.25, 1.2, 0}, native);
            r = instance->FindSubsetOverride(1);
            EXPECT_EQ(Bytes(r->*e.field), std::vector<int>({127, 63, 255, 0})) << How(native) << e.set;
            EXPECT_EQ(r->overrideBits, 0u) << How(native) << e.set;
            // The getter still returns the stored colour after the bit is cleared; the factor 0 is
            // what tells a script that the override is off.
            EXPECT_EQ(Run(e.get, {O(shape), 1}, native), Ns({127 * kByte, 63 * kByte, 1, 0})) << How(native) << e.get;
        }
}

// These values follow different rules from the colours. Shininess is kept as bytes and sets no
// bit, opacity and its threshold are floats with a bit each, and effect intensity is a float
// without one.
TEST_F(ShapeOverrides, ShininessOpacityThresholdAndIntensity)
{
    for (bool native : {false, true})
    {
        Object*          shape    = Subsets(2);
        GFXMeshInstance* instance = InstanceOf(shape);
        // Looks the record up at each use, so no pointer into the table is kept across a script
        // call.
        auto record = [&] { return instance->FindSubsetOverride(0); };
        // Shininess: the wrapping 16-bit conversion of both numbers.
        const struct { double value, factor; int stored, storedFactor; } shininess[] = {
            {2, 1, 255, 255}, {200, 1, 0, 255}, {0.25, 0.5, 63, 127}, {-0.5, -200, 0, 255}};
        // The product with 255 is wrapped to a signed 16-bit number before it is clamped to a
        // byte. So 2 gives 510 and then 255, but 200 gives 51000, which wraps to -14536 and ends
        // as 0. The factor -200 gives -51000, which wraps to 14536 and ends as 255.
        for (const auto& c : shininess)
        {
            Run("overrideMeshSubsetMaterialShininess", {O(shape), 0, c.value, c.factor}, native);
            EXPECT_EQ(record()->shininess, c.stored) << How(native) << c.value;
            EXPECT_EQ(record()->shininessFactor, c.storedFactor) << How(native) << c.factor;
            EXPECT_EQ(record()->overrideBits, 0u) << "shininess has no bit";
            EXPECT_EQ(Run("getMeshSubsetMaterialShininessOverride", {O(shape), 0}, native),
                      Ns({c.stored * kByte, c.storedFactor * kByte}));
        }
        // Opacity and threshold: clamped floats, the bit above a factor of 1e-6.
        const struct { const char* set; const char* get; float R::*value; float R::*factor; uint16_t bit; } scalars[] = {
            {"overrideMeshSubsetMaterialOpacity", "getMeshSubsetMaterialOpacityOverride", &R::opacity, &R::opacityFactor, 0x0200},
            {"overrideMeshSubsetMaterialOpacityThreshold", "getMeshSubsetMaterialOpacityThresholdOverride", &R::opacityThreshold,
             &R::opacityThresholdFactor, 0x0400},
            {"overrideMeshSubsetMaterialEffectIntensity", "getMeshSubsetMaterialEffectIntensityOverride", &R::effectIntensity,
             &R::effectIntensityFactor, 0},
        };
        for (const auto& s : scalars)
        {
            // 1.5 is clamped to 1, while the tiny factor is stored unchanged; being below 1e-6 it
            // does not set the bit.
            Run(s.set, {O(shape), 0, 1.5, 5e-7}, native);
            EXPECT_EQ(record()->*s.value, 1.0f) << s.set;
            EXPECT_EQ(record()->*s.factor, 5e-7f) << s.set;
            EXPECT_EQ(record()->overrideBits, 0u) << s.set;
            EXPECT_EQ(Run(s.get, {O(shape), 0}, native), Ns({1, 5e-7})) << How(native) << s.get;
            Run(s.set, {O(shape), 0, 0.3, 0.5}, native);
            // Compares the whole set of bits, which works because each entry ends with a factor
            // that clears its own bit. For effect intensity the expected value is 0 even with this
            // factor.
            EXPECT_EQ(record()->overrideBits, s.bit) << s.set;
            EXPECT_EQ(Run(s.get, {O(shape), 0}, native), Ns({0.3, 0.5})) << How(native) << s.get;
            // Both ends of the clamp at once: 2 becomes 1, and -1 becomes 0, which also switches
            // the override off for the next entry.
            Run(s.set, {O(shape), 0, 2, -1}, native);
            EXPECT_EQ(Run(s.get, {O(shape), 0}, native), Ns({1, 0})) << How(native) << s.get;
            EXPECT_EQ(record()->overrideBits, 0u) << s.set;
        }
    }
}

// Separates three situations that getters answer differently: no record at all, a default record
// made when the table grew, and an index beyond the table.
TEST_F(ShapeOverrides, TheTableGrowsToTheIndexAndGettersGiveNeutralResults)
{
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    Object* empty = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
    // What each getter gives with no record and for a default record.
    const struct { const char* get; Results neutral, defaults; } getters[] = {
        {"getMeshSubsetMaterialEmissiveOverride", Ns({0, 0, 0, 0}), Ns({0, 0, 0, 0})},
        {"getMeshSubsetMaterialAmbientOverride", Ns({0, 0, 0, 0}), Ns({0, 0, 0, 0})},
        {"getMeshSubsetMaterialDiffuseOverride", Ns({0, 0, 0, 0}), Ns({0, 0, 0, 0})},
        {"getMeshSubsetMaterialSpecularOverride", Ns({0, 0, 0, 0}), Ns({0, 0, 0, 0})},
        {"getMeshSubsetMaterialShininessOverride", Ns({1, 0}), Ns({0, 0})},
        {"getMeshSubsetMaterialOpacityOverride", Ns({1, 0}), Ns({0, 0})},
        {"getMeshSubsetMaterialOpacityThresholdOverride", Ns({0, 0}), Ns({0, 0})},
        {"getMeshSubsetMaterialEffectIntensityOverride", Ns({1, 0}), Ns({0, 0})},
    };
    for (bool native : {false, true})
    {
        // Has a mesh instance but never receives an override, so its table stays empty and the
        // getters have to fall back to their neutral results.
        Object* never = Subsets(2);
        Object* shape = Subsets(2);
        Run("overrideMeshSubsetMaterialDiffuse", {O(shape), 5, 1, 0, 0, 1}, native);
        // Writing index 5 creates records 0 to 5. The ones before it hold defaults, and index 3
        // stands for them below.
        EXPECT_EQ(InstanceOf(shape)->GetOverrideCount(), 6u) << How(native);
        EXPECT_EQ(Run("getMeshSubsetMaterialDiffuseOverride", {O(shape), 5}, native), Ns({1, 0, 0, 1}));
        for (const auto& g : getters)
        {
            // An invalid handle, an object of another kind, a shape without an instance and an
            // instance without records must be indistinguishable to a script.
            for (const Arg& target : {Arg::RawHandle(0), O(light), O(empty), O(never)})
                EXPECT_EQ(Run(g.get, {target, 0}, native), g.neutral) << How(native) << g.get;
            EXPECT_EQ(Run(g.get, {O(shape), 3}, native), g.defaults) << How(native) << g.get << " of a default record";
            // Past the table: neutral, but shininess reads 0, 0 once the instance has records.
            const bool shininess = std::string(g.get) == "getMeshSubsetMaterialShininessOverride";
            // Index 6 is the first one past the six records, so this is the exact edge of the
            // table.
            EXPECT_EQ(Run(g.get, {O(shape), 6}, native), shininess ? Ns({0, 0}) : g.neutral) << How(native) << g.get;
        }
        // A negative index is subset 0.
        Run("overrideMeshSubsetMaterialEmissive", {O(shape), -3, 0, 1, 0, 1}, native);
        // Green and the factor are 1, red and blue 0, which packs to 0x00FF00FF; finding it in
        // record 0 proves where the negative index went.
        EXPECT_EQ(InstanceOf(shape)->FindSubsetOverride(0)->emissive, 0x00FF00FFu) << How(native);
        // Setters on the others change nothing.
        Run("overrideMeshSubsetMaterialEmissive", {O(light), 0, 1, 1, 1, 1}, native);
        Run("overrideMeshSubsetMaterialOpacity", {O(empty), 0, 1, 1}, native);
        EXPECT_EQ(light->GetKindFlags(), uint32_t(ObjectAttributes::kTypeLight));
        // The setter must not create a mesh instance for a shape that has none.
        EXPECT_EQ(InstanceOf(empty), nullptr);
    }
}

// The per-mesh setters take no index and write the same value to a record for each subset of the
// mesh. Without a mesh or without subsets there is nothing to go through, and the table stays
// empty.
TEST_F(ShapeOverrides, PerMeshOverridesReachEverySubsetOfTheMesh)
{
    for (bool native : {false, true})
    {
        Object* bare = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
        // Setting a null mesh still leaves the shape with an instance, which is what the count
        // below is read from.
        ASSERT_TRUE(bare->GetShapeAttributes()->SetMesh(nullptr));
        Run("overrideMeshMaterialSpecular", {O(bare), 1, 0, 0, 1}, native);
        EXPECT_EQ(InstanceOf(bare)->GetOverrideCount(), 0u) << "no mesh: nothing";
        Object* none = Subsets(0);
        Run("overrideMeshMaterialEmissive", {O(none), 1, 0, 0, 1}, native);
        EXPECT_EQ(InstanceOf(none)->GetOverrideCount(), 0u) << "no subsets: nothing";

        Object* three = Subsets(3);
        const struct { const char* set; uint32_t R::*field; } entries[] = {
            {"overrideMeshMaterialEmissive", &R::emissive}, {"overrideMeshMaterialAmbient", &R::ambient},
            {"overrideMeshMaterialDiffuse", &R::diffuse}, {"overrideMeshMaterialSpecular", &R::specular}};
        for (const auto& e : entries)
        {
            Run(e.set, {O(three), 0.5, 0, 1, 0.5}, native);
            // The four setters work on the same shape, so the count has to stay at 3: later calls
            // reuse the records of the first. The check is fatal because the loop below
            // dereferences those records.
            ASSERT_EQ(InstanceOf(three)->GetOverrideCount(), 3u) << How(native) << e.set;
            for (uint32_t i = 0; i < 3; ++i)
                EXPECT_EQ(InstanceOf(three)->FindSubsetOverride(i)->*e.field, 0x7F00FF7Fu) << How(native) << e.set << " " << i;
        }
    }
}

// The additional colour is added to the colour of the subset's own material, and the sum is stored
// as an ordinary override with its bit and a full factor.
TEST_F(ShapeOverrides, HiddenAdditionalColoursAddToTheSubsetsOwnMaterial)
{
    // With no native function to call, the rest of this test runs its calls with native set to
    // false.
    for (const char* entry : {"setMeshSubsetAdditionalEmissive", "setMeshSubsetAdditionalAmbient", "setMeshSubsetAdditionalDiffuse",
                              "setMeshAdditionalEmissive", "setMeshAdditionalAmbient", "setMeshAdditionalDiffuse"})
        EXPECT_EQ(FindNative("shape", entry), nullptr) << entry << " has no native binding";

    GFXMaterial* material = Material();
    // Red 200, green 16, blue 32. Adding 0.4, 0 and 1, which are worth 102, 0 and 255, gives 302,
    // 16 and 287, stored as 255, 16 and 255 because the sums are capped.
    material->SetDiffuse(0xC8102000);
    material->SetEmissive(0x01020300);
    Object* shape = Subsets(2);
    InstanceOf(shape)->SetSubsetMaterial(0, material);
    // The second round must give the same bytes: the base is the material's colour, not the
    // override left by the first round, so repeated calls do not add up.
    for (int repeat = 0; repeat < 2; ++repeat)
    {
        Run("setMeshSubsetAdditionalDiffuse", {O(shape), 0, 0.4, 0, 1}, false);
        Run("setMeshSubsetAdditionalDiffuse", {O(shape), 1, 0.4, 0, 1}, false);
        EXPECT_EQ(Bytes(InstanceOf(shape)->FindSubsetOverride(0)->diffuse), std::vector<int>({255, 16, 255, 255})) << repeat;
        EXPECT_EQ(Bytes(InstanceOf(shape)->FindSubsetOverride(1)->diffuse), std::vector<int>({102, 0, 255, 255})) << "no material";
        EXPECT_EQ(InstanceOf(shape)->FindSubsetOverride(0)->overrideBits, 0x0008u);
    }
    // The per-mesh form: each subset with its own base.
    Run("setMeshAdditionalEmissive", {O(shape), 0.5, 0.5, 0.5}, false);
    // 0.5 is worth 127, added to the emissive bytes 1, 2 and 3. Subset 1 has no material, so its
    // base is black and it gets plain 127.
    EXPECT_EQ(Bytes(InstanceOf(shape)->FindSubsetOverride(0)->emissive), std::vector<int>({128, 129, 130, 255}));
    EXPECT_EQ(Bytes(InstanceOf(shape)->FindSubsetOverride(1)->emissive), std::vector<int>({127, 127, 127, 255}));
    Run("setMeshSubsetAdditionalAmbient", {O(shape), 1, 1, 1, 1}, false);
    EXPECT_EQ(Bytes(InstanceOf(shape)->FindSubsetOverride(1)->ambient), std::vector<int>({255, 255, 255, 255}));
    // There is no object to inspect here; the call just has to return without harm for a handle
    // that names nothing.
    Run("setMeshAdditionalDiffuse", {Arg::RawHandle(0), 1, 1, 1}, false);
}

// A script can pass any number as an index, and the table grows to reach it, so a limit keeps a
// single call from claiming huge amounts of memory. The limit is 1,024 records or the number of
// subsets, whichever is larger.
TEST_F(ShapeOverrides, FarSubsetIndicesAreRefusedWithoutMemory)
{
    for (bool native : {false, true})
    {
        Object*          shape    = Subsets(2);
        GFXMeshInstance* instance = InstanceOf(shape);
        // Makes records 0 and 1 before the measurement, so the expected count of 2 shows that the
        // refused calls neither grew nor emptied the table.
        ASSERT_TRUE(instance->OverrideEmissive(1, 0xFFu));
        // One handle, so that no call grows the handle table.
        const Arg      h      = Arg::RawHandle(host->RegisterHandle(AIScriptHost::kHandleObject, shape, false));
        // Taken after the records and the handle exist, because creating either one may allocate.
        const uint32_t blocks = Memory::GetAllocationCount();
        // 1e9, 2^32 and above (the last 32-bit index): nothing stored, nothing allocated, at once.
        for (double index : {1e9, 4294967295.0, 1e12})
        {
            Run("overrideMeshSubsetMaterialEmissive", {h, index, 1, 1, 1, 1}, native);
            Run("overrideMeshSubsetMaterialShininess", {h, index, 1, 1}, native);
            Run("overrideMeshSubsetMaterialOpacity", {h, index, 1, 1}, native);
            Run("setMeshSubsetAdditionalDiffuse", {h, index, 1, 1, 1}, false);
        }
        EXPECT_EQ(instance->GetOverrideCount(), 2u) << How(native);
        EXPECT_EQ(Memory::GetAllocationCount(), blocks) << How(native);
        // Below 1,024 the table still grows, whatever the subset count.
        Run("overrideMeshSubsetMaterialEmissive", {O(shape), 1023, 1, 1, 1, 1}, native);
        // Index 1023 is the last one inside the general limit, and the two-subset mesh does not
        // lower it.
        EXPECT_EQ(instance->GetOverrideCount(), 1024u) << How(native);
    }
    // A mesh of more subsets takes indices up to its count.
    GFXMesh* mesh = Mesh();
    for (int i = 0; i < 1030; ++i) mesh->AddSubset();
    Object* many = Shape(Vector3(0, 0, -5), mesh, nullptr);
    // 1029 is the last of the 1030 subsets and lies above the general limit, so the subset count
    // is what admits it; 1030 is one too far and is refused.
    Run("overrideMeshSubsetMaterialEmissive", {O(many), 1029, 1, 1, 1, 1}, true);
    EXPECT_EQ(InstanceOf(many)->GetOverrideCount(), 1030u);
    Run("overrideMeshSubsetMaterialEmissive", {O(many), 1030, 1, 1, 1, 1}, true);
    EXPECT_EQ(InstanceOf(many)->GetOverrideCount(), 1030u);
}

// The records belong to the mesh instance: changing its mesh keeps them, copying the attributes
// leaves them behind, and destroying the instance frees them.
TEST_F(ShapeOverrides, RecordsLiveWithTheInstanceOnly)
{
    for (bool native : {false, true})
    {
        Object* shape = Subsets(2);
        // Index 4 lies outside both this mesh and the one that replaces it, so trimming the table
        // to the new subset count would be noticed.
        Run("overrideMeshSubsetMaterialDiffuse", {O(shape), 4, 1, 0, 0, 1}, native);
        // Another mesh, of one subset, or a runtime one: the records stay, index 4 included.
        Object* other = Subsets(1);
        ASSERT_EQ(Run("setMesh", {O(shape), M(InstanceOf(other)->GetMesh())}, native), Bs(true));
        EXPECT_EQ(InstanceOf(shape)->GetOverrideCount(), 5u) << How(native);
        Run("createRuntimeMesh", {O(shape), Arg::Bool(true)}, native);
        EXPECT_EQ(InstanceOf(shape)->GetOverrideCount(), 5u) << How(native);
        EXPECT_EQ(Run("getMeshSubsetMaterialDiffuseOverride", {O(shape), 4}, native), Ns({1, 0, 0, 1}));
        // A copy of the shape's attributes takes none.
        Object* copy = Subsets(2);
        ASSERT_TRUE(copy->GetShapeAttributes()->CopyFrom(*shape));
        EXPECT_EQ(InstanceOf(copy)->GetOverrideCount(), 0u) << How(native);
    }
    // Destroying the instance frees its records: the allocator is back where it started.
    GFXMesh* mesh = Mesh();
    AddSubset(mesh, 3, 0);
    Object*        shape = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
    const Arg      h     = Arg::RawHandle(host->RegisterHandle(AIScriptHost::kHandleObject, shape, false));
    // The mesh, the object and the handle exist already, so what is allocated from here on belongs
    // to the instance and its records.
    const uint32_t bytes = Memory::GetUsedBytes(), blocks = Memory::GetAllocationCount();
    ASSERT_TRUE(shape->GetShapeAttributes()->SetMesh(mesh));
    Run("overrideMeshSubsetMaterialDiffuse", {h, 100, 1, 0, 0, 1}, true);
    // Index 7 falls inside the 101 records made by index 100, so this write reuses a record
    // instead of growing the table.
    Run("overrideMeshSubsetMaterialShininess", {h, 7, 1, 1}, false);
    EXPECT_EQ(InstanceOf(shape)->GetOverrideCount(), 101u);
    shape->GetShapeAttributes()->DestroyMeshInstance();
    EXPECT_EQ(Memory::GetUsedBytes(), bytes);
    // Comparing blocks as well as bytes would also catch a leftover allocation whose size happened
    // to be balanced by something else.
    EXPECT_EQ(Memory::GetAllocationCount(), blocks);
}

// Measures setter and getter together, first inside one Lua loop and then through the native
// functions, once the records exist.
TEST_F(ShapeOverrides, ColourOverridesOfAnExistingRecordAllocateNothing)
{
    Object*        shape = Subsets(2);
    const uint32_t h     = host->RegisterHandle(AIScriptHost::kHandleObject, shape, false);
    // The script reads the handle from a global, so the loop needs no argument passed from C++
    // while the watch is active.
    SetGlobalHandle("hShape", h);
    ScriptCallRunner::LuaChunk chunk(host->GetLuaState(), R"(
        local n = 0
        for i = 1, 10000 do
          shape.overrideMeshSubsetMaterialEmissive(hShape, 1, 0.5, 0.25, 1, 1)
          local r, g, b, f = shape.getMeshSubsetMaterialEmissiveOverride(hShape, 1)
          n = n + r + f
        end
        return n)");
    ASSERT_TRUE(chunk.CallGivesNumber()); // makes the record and warms up
    {
        // The first run created the record and let Lua reach its working size, so this run should
        // find everything in place.
        ScriptCallRunner::NoAllocationWatch watch;
        EXPECT_TRUE(chunk.CallGivesNumber());
        watch.Check();
    }
    const NativeAPIFunction set = FindNative("shape", "overrideMeshSubsetMaterialEmissive");
    const NativeAPIFunction get = FindNative("shape", "getMeshSubsetMaterialEmissiveOverride");
    VekX::AIVariable in[6], out[4];
    in[0].SetHandle(h);
    // The index slot receives 0.5 too. The table already has records 0 and 1, so this needs no
    // growth.
    for (int i = 1; i < 6; ++i) in[i].SetNumber(0.5f);
    ScriptCallRunner::NoAllocationWatch watch;
    for (int i = 0; i < 10000; ++i)
    {
        set(6, in, out);
        get(2, in, out);
    }
    // Checked as soon as the loop ends, before other test code can allocate while the watch is
    // still alive.
    watch.Check();
}

// Shows the diffuse override on screen, switched on by onInit and off again by a second handler.
// The two boxes share a material, so the second one proves that the override stays with its own
// instance.
TEST_F(ShapeOverrides, AModelTurnsTheFirstOfTwoWhiteBoxesRed)
{
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    const std::string onInit = "function Paint.onInit()\n"
                               "  shape.overrideMeshSubsetMaterialDiffuse(this.getObject(), 0, 1, 0, 0, 1)\n"
                               "end";
    // Passes the same red with factor 0, which clears the bit and lets the material's white show
    // again although the colour stays in the record.
    const std::string onClear = "function Paint.onClear()\n"
                                "  shape.overrideMeshSubsetMaterialDiffuse(this.getObject(), 0, 1, 0, 0, 0)\n"
                                "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Paint", {}, {}, {}, {{"onInit", onInit}, {"onClear", onClear}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());

    GFXMaterial* white = Material();
    // The override changes the diffuse colour, which shows through lighting; hence a lit material
    // and the directional light added below.
    white->SetLit(true);
    white->SetDiffuse(0xFFFFFFFF);
    Object* first  = Box(Vector3(-1.2f, 0, -5), 1.5f, white);
    Object* second = Box(Vector3(1.2f, 0, -5), 1.5f, white);
    Object* light  = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, 0));
    light->GetLightAttributes()->SetType(LA::kLightTypeDirectional);
    light->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagDynamic);
    light->GetLightAttributes()->SetColor(0xFFFFFFFF);
    // The limits are loose because the light affects how bright the boxes come out; what counts is
    // whether green and blue stay high or almost vanish.
    auto whiteish = [](const std::vector<int>& p) { return p[0] > 120 && p[1] > 120 && p[2] > 120; };
    auto reddish  = [](const std::vector<int>& p) { return p[0] > 120 && p[1] < 40 && p[2] < 40; };
    ASSERT_EQ(View(), 1u);
    // Confirms the starting point, so that the red seen later can be put down to the script.
    ASSERT_TRUE(whiteish(PixelOf(first)) && whiteish(PixelOf(second))) << ::testing::PrintToString(PixelOf(first));

    ASSERT_TRUE(first->CreateAIController());
    AIInstance* instance = first->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    // By the end of this update onInit has run; the view is then drawn again before the pixels are
    // read.
    scene->Update(0.016f, 0);
    ASSERT_EQ(View(), 1u);
    EXPECT_TRUE(reddish(PixelOf(first))) << ::testing::PrintToString(PixelOf(first));
    EXPECT_TRUE(whiteish(PixelOf(second))) << ::testing::PrintToString(PixelOf(second));
    // Nothing calls onClear by itself in this test, so it is invoked by name on the instance kept
    // from AddInstance.
    ASSERT_TRUE(instance->CallHandler("onClear", 0, nullptr));
    ASSERT_EQ(View(), 1u);
    EXPECT_TRUE(whiteish(PixelOf(first))) << ::testing::PrintToString(PixelOf(first));
    // The controller with its model instance goes with the scene, before the test lets go of the
    // model.
    scene->Clear();
    model->Release();
}
