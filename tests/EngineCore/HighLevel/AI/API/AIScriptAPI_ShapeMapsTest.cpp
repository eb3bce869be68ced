/*
 * Exercises the script calls that give mesh subsets their own materials and map overrides,
 * together with the getters that read them back. The fixture creates named resources and records
 * their reference counts; a test then changes a shape through Run or directly on its mesh
 * instance, and Refs tells how many references that added. Several cases run twice, with native
 * false and then true, so both bindings must give the same results. Such a pass destroys its mesh
 * instance before the next begins, because references left behind would upset the counts. At the
 * end the scene is cleared first and the counts are compared with the recorded ones.
 */
#include <gtest/gtest.h>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "support/AIScriptKit.h"
#include "AIScriptAPI_ShapeFixture.h"

namespace
{
// The factory's textures "Rock" and "Sand" (solid colours), texture clip "Water", render map
// "Mirror", pixel map "Paint", movie "Intro", and materials "Red", "Blue" (its normal map the
// clip "Water", its effect map 0 "Rock") and "Levels/Red"; shapes of two subsets.
class ShapeMaps : public ShapePackageTest
{
protected:
    void SetUp() override
    {
        ShapePackageTest::SetUp();
        // A fatal assertion in the base SetUp leaves just that function, so the failure has to be
        // checked here before the factory is used.
        if (HasFatalFailure()) return;
        rock   = Texture("Rock", 0x804020FF);
        sand   = Texture("Sand", 0xFFFF00FF);
        water  = Named<GFXTextureClip>(kResourceTypeTextureClip, "Water");
        mirror = Named<GFXRenderMap>(kResourceTypeRenderMap, "Mirror");
        paint  = Named<GFXPixelMap>(kResourceTypePixelMap, "Paint");
        intro  = Named<MOVMovie>(kResourceTypeMovie, "Intro");
        red    = Named<GFXMaterial>(kResourceTypeMaterial, "Red");
        blue   = Named<GFXMaterial>(kResourceTypeMaterial, "Blue");
        levels = Named<GFXMaterial>(kResourceTypeMaterial, "Levels/Red");
        // Named and Texture return null when creation fails; stopping here keeps the setters below
        // from being called on a null material.
        ASSERT_TRUE(rock && sand && water && mirror && paint && intro && red && blue && levels);
        blue->SetNormalMapTextureClip(water);
        blue->SetEffectMap0Texture(rock);
        // Makes red the material that GetShadowCasterCount notices, so putting it on a subset and
        // replacing it can be told apart by the count.
        red->SetShadowCaster(true);
        // The snapshot comes after blue has taken water and rock, so those two references belong
        // to the baseline and Refs reports just what a test adds.
        for (Resource* r : owned) start[r] = r->GetRefCount();
    }
    // The order matters: shapes drop their references when the scene is cleared, then the counts
    // are compared, and only then does the fixture give up its own references. Going backwards
    // through the list releases the materials before the maps that were created ahead of them. The
    // scene is tested for null because SetUp may have stopped early.
    void TearDown() override
    {
        if (scene) scene->Clear();
        // Every reference an entry took went with the shapes.
        for (Resource* r : owned) EXPECT_EQ(r->GetRefCount(), start[r]) << r->GetName().Chars();
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) (*it)->Release();
        ShapePackageTest::TearDown();
    }
    // Creates a resource and keeps it in owned, which makes TearDown responsible for its release.
    // The cast is unchecked, so T has to be the class that belongs to kind. A failed creation
    // returns null and is not recorded.
    template <typename T>
    T* Named(uint32_t kind, const char* name)
    {
        Resource* r = factory->NewResource(kind, String(name));
        if (r) owned.push_back(r);
        return static_cast<T*>(r);
    }
    // Fills a 4 by 4 RGBA texture with one colour, taking the bytes of the word from the top down.
    // For 0x804020FF the shifts 24, 16, 8 and 0 give 0x80, 0x40, 0x20 and 0xFF, repeated for 16
    // texels, 64 bytes in all.
    GFXTexture* Texture(const char* name, uint32_t rgba)
    {
        GFXTexture* t = Named<GFXTexture>(kResourceTypeTexture, name);
        if (!t) return nullptr;
        std::vector<uint8_t> texels(4 * 4 * 4);
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(rgba >> (24 - 8 * (i % 4)));
        EXPECT_TRUE(t->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, texels.data(), uint32_t(texels.size()), GFXTexture::kFormatRGBA, 1));
        return t;
    }
    Object* TwoSubsets() { return Subsets(2); }
    // References added since the snapshot. A resource without an entry in start makes at() throw,
    // and a count below the baseline wraps to a huge unsigned number, so a reference released once
    // too often also fails the comparison.
    uint32_t Refs(Resource* r) const { return r->GetRefCount() - start.at(r); }
    // The expected result of getters that return a name and a map type; with nothing to report
    // they give an empty name and 0.
    static Results SN(const std::string& s, double n) { return Results{Result::String(s), Result::Number(n)}; }

    GFXTexture *rock = nullptr, *sand = nullptr;
    GFXTextureClip* water  = nullptr;
    GFXRenderMap*   mirror = nullptr;
    GFXPixelMap*    paint  = nullptr;
    MOVMovie*       intro  = nullptr;
    GFXMaterial *   red = nullptr, *blue = nullptr, *levels = nullptr;
    // In creation order, each with the one reference that creation gave the fixture.
    std::vector<Resource*>        owned;
    // Baseline counts. A resource created after SetUp needs its own entry here, because TearDown
    // compares everything in owned against this map.
    std::map<Resource*, uint32_t> start;
};
} // namespace

// Follows one shape through setting, replacing, removing and comparing materials. Reference counts
// show that an entry takes a reference when it is set and returns it when it is replaced or
// cleared.
TEST_F(ShapeMaps, PerInstanceMaterials)
{
    for (bool native : {false, true})
    {
        Object*          shape    = TwoSubsets();
        GFXMeshInstance* instance = InstanceOf(shape);
        Run("setMeshSubsetMaterial", {O(shape), 1, "Red"}, native);
        EXPECT_EQ(Run("getMeshSubsetMaterialName", {O(shape), 1}, native), Ss("Red")) << How(native);
        EXPECT_EQ(Refs(red), 1u);
        EXPECT_EQ(instance->GetShadowCasterCount(), 1u) << "a casting material counts";
        Run("setMeshSubsetMaterial", {O(shape), 1, "Nothing"}, native);
        EXPECT_EQ(instance->GetSubsetMaterial(1), red) << "a missing name changes nothing";
        // Blue casts no shadow, so the replacement has to lower the caster count from 1 to 0 as
        // well as release red.
        Run("setMeshSubsetMaterial", {O(shape), 1, "Blue"}, native);
        EXPECT_EQ(instance->GetShadowCasterCount(), 0u) << "replaced";
        EXPECT_EQ(Refs(red), 0u);
        // An empty name is a request to remove the material, unlike the unknown name above, which
        // leaves the entry as it was.
        Run("setMeshSubsetMaterial", {O(shape), 1, ""}, native);
        EXPECT_EQ(Run("getMeshSubsetMaterialName", {O(shape), 1}, native), Ss("")) << How(native);
        EXPECT_EQ(Refs(blue), 0u);
        // Index 7 grows the table.
        Run("setMeshSubsetMaterial", {O(shape), 7, "Red"}, native);
        // Entries 0 to 7 make 8, although the mesh has two subsets; an index somewhat past the
        // subsets is accepted.
        EXPECT_EQ(instance->GetMaterialCount(), 8u) << How(native);
        EXPECT_EQ(Run("getMeshSubsetMaterialName", {O(shape), 7}, native), Ss("Red"));
        Run("setMeshSubsetMaterial", {O(shape), 7, Arg::Nil()}, native); // no name: removed
        EXPECT_EQ(Refs(red), 0u);
        Run("setMeshSubsetMaterial", {O(shape), 5000, "Red"}, native);
        EXPECT_EQ(instance->GetMaterialCount(), 8u) << "far past the subsets: refused";

        // The whole mesh: one request, every subset.
        Run("setMeshMaterial", {O(shape), "Blue"}, native);
        // The table still has 8 entries from the growth above, yet blue gains 2 references: the
        // call goes by the subsets of the mesh, not by the size of the table.
        EXPECT_EQ(Refs(blue), 2u) << How(native);
        EXPECT_EQ(Run("getMeshSubsetMaterialName", {O(shape), 0}, native), Ss("Blue"));
        EXPECT_EQ(Run("getMeshSubsetMaterialName", {O(shape), 1}, native), Ss("Blue"));
        Run("setMeshMaterial", {O(shape), "Nothing"}, native);
        EXPECT_EQ(Refs(blue), 2u) << "a missing name changes nothing";
        Run("setMeshMaterial", {O(shape), ""}, native);
        EXPECT_EQ(Refs(blue), 0u) << How(native);
        EXPECT_EQ(Run("getMeshSubsetMaterialName", {O(shape), 0}, native), Ss(""));
        // Without a mesh or subsets nothing, an empty name included.
        Object* bare = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
        ASSERT_TRUE(bare->GetShapeAttributes()->SetMesh(nullptr));
        // The material is put in directly, past the script call, so that there is something the
        // calls below could wrongly remove or replace. This shape has an instance without a mesh;
        // the next has a mesh without subsets.
        InstanceOf(bare)->SetSubsetMaterial(0, red);
        Object* none = Shape(Vector3(0, 0, -5), Mesh(), nullptr);
        InstanceOf(none)->SetSubsetMaterial(0, red);
        for (Object* o : {bare, none})
        {
            Run("setMeshMaterial", {O(o), ""}, native);
            Run("setMeshMaterial", {O(o), "Blue"}, native);
            EXPECT_EQ(InstanceOf(o)->GetSubsetMaterial(0), red) << How(native);
        }
        // Both instances still hold red. They go now because the second pass expects red to start
        // again with no added reference.
        bare->GetShapeAttributes()->DestroyMeshInstance();
        none->GetShapeAttributes()->DestroyMeshInstance();

        // Compare: the stored name byte for byte.
        Run("setMeshSubsetMaterial", {O(shape), 0, "Red"}, native);
        const struct { Arg name; bool equal; } compares[] = {{"Red", true}, {"red", false}, {"Re", false}, {"Redd", false},
                                                            {"", false}, {Arg::Nil(), false}};
        for (const auto& c : compares)
            EXPECT_EQ(Run("compareMeshSubsetMaterial", {O(shape), 0, c.name}, native), Bs(c.equal)) << How(native) << c.name.text;
        // The name getter gives an empty string for a subset without material, but comparing with
        // an empty string is still false: there has to be a material for a match.
        EXPECT_EQ(Run("compareMeshSubsetMaterial", {O(shape), 1, ""}, native), Bs(false)) << "no material";
        shape->GetShapeAttributes()->DestroyMeshInstance();
    }
}

// A script in the model "Levels/Boss" asks for 'Red' and gets "Levels/Red", although a plain "Red"
// exists too. The comparison does no such lookup: it takes the name as written, so 'Red' is false
// and 'Levels/Red' is true.
TEST_F(ShapeMaps, NamesInsideAModelFolder)
{
    std::filesystem::create_directories(dir.File("Resources/AIModels/Levels"));
    const std::string code = "function Boss.onCase()\n"
                             "  local o = this.getObject()\n"
                             "  shape.setMeshSubsetMaterial(o, 0, 'Red')\n"
                             "  result = shape.getMeshSubsetMaterialName(o, 0) .. ' '\n"
                             "    .. tostring(shape.compareMeshSubsetMaterial(o, 0, 'Red')) .. ' '\n"
                             "    .. tostring(shape.compareMeshSubsetMaterial(o, 0, 'Levels/Red'))\n"
                             "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Levels/Boss", {}, {}, {}, {{"onCase", code}}));
    ASSERT_NE(model, nullptr);
    Object* shape = TwoSubsets();
    ASSERT_TRUE(shape->CreateAIController());
    AIInstance* instance = shape->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->CallHandler("onCase", 0, nullptr));
    // The handler leaves its text in a Lua global, which is read from the top of the stack; the
    // pop restores the stack afterwards.
    lua_State* lua = host->GetLuaState();
    lua_getglobal(lua, "result");
    EXPECT_STREQ(lua_tostring(lua, -1), "Levels/Red false true");
    lua_pop(lua, 1);
    // The pointer settles which material was found, independently of the names the script
    // reported.
    EXPECT_EQ(InstanceOf(shape)->GetSubsetMaterial(0), levels);
    // The shape's controller holds an instance of the model, so the scene is cleared before the
    // test releases the model.
    scene->Clear();
    model->Release();
}

// The number of arguments decides how a map name is looked up. Per subset, three arguments mean a
// texture, four let the last one choose the kind, and five mean a texture again. The per-mesh
// calls have no index, so the same counts are one lower there.
TEST_F(ShapeMaps, MapOverridesByKindAndArgumentCount)
{
    for (bool native : {false, true})
    {
        Object*          shape    = TwoSubsets();
        GFXMeshInstance* instance = InstanceOf(shape);
        auto normal = [&] { return Run("getMeshSubsetMaterialNormalMapOverride", {O(shape), 0}, native); };
        // Three arguments: a texture, whatever a type would have said.
        Run("overrideMeshSubsetMaterialNormalMap", {O(shape), 0, "Rock"}, native);
        EXPECT_EQ(normal(), Ss("Rock")) << How(native);
        EXPECT_EQ(Refs(rock), 1u) << How(native) << "the instance holds one reference";
        // Type 2 selects the texture clip. Changing the kind of map must still release the old
        // one, so rock falls back to 0 while water gains 1.
        Run("overrideMeshSubsetMaterialNormalMap", {O(shape), 0, "Water", 2}, native);
        EXPECT_EQ(normal(), Ss("Water")) << How(native);
        EXPECT_EQ(Refs(rock), 0u);
        EXPECT_EQ(Refs(water), 1u);
        // The kinds run from 1 to 5, so 0 and 6 lie just outside on either side, and the clip set
        // before has to survive both.
        for (double type : {0.0, 6.0})
        {
            Run("overrideMeshSubsetMaterialNormalMap", {O(shape), 0, "Rock", type}, native);
            EXPECT_EQ(normal(), Ss("Water")) << How(native) << "type " << type << " does nothing";
        }
        // The type behaves as if its low eight bits alone counted: 257 is 256 + 1 and selects a
        // texture, 258 is 256 + 2 and selects a clip.
        Run("overrideMeshSubsetMaterialNormalMap", {O(shape), 0, "Rock", 257}, native); // 257 acts as 1
        EXPECT_EQ(normal(), Ss("Rock"));
        Run("overrideMeshSubsetMaterialNormalMap", {O(shape), 0, "Water", 258}, native); // as 2
        EXPECT_EQ(instance->FindSubsetOverride(0)->mapKinds[GFXMaterial::kSlotNormalMap], kMapTypeTextureClip);
        // Five arguments: the fourth is ignored and a texture is looked for.
        Run("overrideMeshSubsetMaterialEffectMap0", {O(shape), 1, "Mirror", 3, 0}, native);
        // "Mirror" exists as a render map, and type 3 would have found it; the fifth argument
        // turns the call into a texture lookup, which finds nothing.
        EXPECT_EQ(Run("getMeshSubsetMaterialEffectMap0Override", {O(shape), 1}, native), SN("", 0)) << How(native) << "no texture Mirror";
        const struct { const char* name; int type; Resource* map; } kinds[] = {
            {"Sand", 1, nullptr}, {"Water", 2, nullptr}, {"Mirror", 3, nullptr}, {"Intro", 4, nullptr}, {"Paint", 5, nullptr}};
        // The five kinds go into the same slot one after another, so each step also replaces a map
        // of another kind. "Paint" stays there at the end, and the next checks build on that.
        for (const auto& k : kinds)
        {
            Run("overrideMeshSubsetMaterialEffectMap0", {O(shape), 1, k.name, k.type}, native);
            EXPECT_EQ(Run("getMeshSubsetMaterialEffectMap0Override", {O(shape), 1}, native), SN(k.name, k.type)) << How(native) << k.name;
        }
        // A name of nothing of the kind leaves the override; an empty name clears it, whatever the type.
        Run("overrideMeshSubsetMaterialEffectMap0", {O(shape), 1, "Sand", 5}, native);
        EXPECT_EQ(Run("getMeshSubsetMaterialEffectMap0Override", {O(shape), 1}, native), SN("Paint", 5));
        Run("overrideMeshSubsetMaterialEffectMap1", {O(shape), 0, "Paint", 5}, native);
        EXPECT_EQ(Run("getMeshSubsetMaterialEffectMap1Override", {O(shape), 0}, native), Ss("Paint")) << "one result";
        // Type 0 did nothing with a real name above, but with an empty name it clears, so the
        // empty name takes effect before the type matters.
        Run("overrideMeshSubsetMaterialEffectMap1", {O(shape), 0, "", 0}, native);
        EXPECT_EQ(Run("getMeshSubsetMaterialEffectMap1Override", {O(shape), 0}, native), Ss(""));
        // Paint was held twice, by map 0 of subset 1 and by map 1 of subset 0; clearing the latter
        // leaves one.
        EXPECT_EQ(Refs(paint), 1u) << "effect map 0 of subset 1 only";
        Run("overrideMeshSubsetMaterialSpecularMap", {O(shape), 0, "Water", 2}, native);
        EXPECT_EQ(Run("getMeshSubsetMaterialSpecularMapOverride", {O(shape), 0}, native), Ss("Water"));

        // The whole mesh: one request, a reference per subset; nothing without subsets.
        Run("overrideMeshMaterialEffectMap1", {O(shape), "Sand"}, native);
        EXPECT_EQ(Refs(sand), 2u) << How(native);
        Run("overrideMeshMaterialSpecularMap", {O(shape), "Mirror", 3}, native);
        EXPECT_EQ(Refs(mirror), 2u) << How(native);
        // Type 4 would select the movie, but the extra argument makes this a texture lookup for
        // "Intro". None exists, so the movie gains no reference.
        Run("overrideMeshMaterialNormalMap", {O(shape), "Intro", 4, 9}, native); // four arguments: a texture "Intro"
        EXPECT_EQ(Refs(intro), 0u);
        Run("overrideMeshMaterialEffectMap0", {O(shape), ""}, native);
        EXPECT_EQ(Run("getMeshSubsetMaterialEffectMap0Override", {O(shape), 1}, native), SN("", 0));
        Object* none = Shape(Vector3(0, 0, -5), Mesh(), nullptr);
        Run("overrideMeshMaterialEffectMap0", {O(none), "Sand"}, native);
        EXPECT_EQ(InstanceOf(none)->GetOverrideCount(), 0u);
        Run("overrideMeshSubsetMaterialEffectMap0", {O(shape), 1e9, "Sand"}, native);
        EXPECT_EQ(instance->GetOverrideCount(), 2u) << "a far index is refused";

        // Destroying the instance releases every map (the fixture checks every count at the end).
        shape->GetShapeAttributes()->DestroyMeshInstance();
        // Up to here the instance still held sand and mirror twice each and water once; paint had
        // already gone when effect map 0 was cleared for the whole mesh.
        EXPECT_EQ(Refs(sand) + Refs(mirror) + Refs(water) + Refs(paint), 0u) << How(native);
    }
}

// The getters without "Override" in their names read the map from the subset's material. They
// report its name and kind even while the instance has an override in the same slot.
TEST_F(ShapeMaps, TheMaterialsOwnMapsIgnoreOverrides)
{
    GFXMaterial* own = Named<GFXMaterial>(kResourceTypeMaterial, "Own");
    // This material is created after the snapshot in SetUp, so its baseline is entered by hand;
    // otherwise TearDown would compare its count with 0.
    start[own]       = own->GetRefCount();
    for (bool native : {false, true})
    {
        Object* shape = TwoSubsets();
        InstanceOf(shape)->SetSubsetMaterial(0, blue);
        InstanceOf(shape)->SetSubsetMaterial(1, own);
        EXPECT_EQ(Run("getMeshSubsetMaterialNormalMap", {O(shape), 0}, native), SN("Water", 2)) << How(native);
        EXPECT_EQ(Run("getMeshSubsetMaterialEffectMap0", {O(shape), 0}, native), SN("Rock", 1)) << How(native);
        EXPECT_EQ(Run("getMeshSubsetMaterialSpecularMap", {O(shape), 0}, native), SN("", 0)) << "no resource";
        Run("overrideMeshSubsetMaterialNormalMap", {O(shape), 0, "Sand"}, native);
        EXPECT_EQ(Run("getMeshSubsetMaterialNormalMap", {O(shape), 0}, native), SN("Water", 2)) << "the override is not the material's";
        // Each kind of effect map, and a texture while the material shows the scene's colour.
        const struct { std::function<void()> set; const char* slot; Results got; } cases[] = {
            {[&] { own->SetEffectMap0RenderMap(mirror); }, "getMeshSubsetMaterialEffectMap0", SN("Mirror", 3)},
            {[&] { own->SetEffectMap0PixelMap(paint); }, "getMeshSubsetMaterialEffectMap0", SN("Paint", 5)},
            {[&] { own->SetEffectMap0TextureClip(water); }, "getMeshSubsetMaterialEffectMap0", SN("Water", 2)},
            {[&] { own->SetEffectMap0Movie(intro); }, "getMeshSubsetMaterialEffectMap0", SN("Intro", 4)},
            {[&] { own->SetEffectMap1Movie(intro); }, "getMeshSubsetMaterialEffectMap1", SN("Intro", 4)},
            {[&] { own->SetEffectMap1Texture(sand); }, "getMeshSubsetMaterialEffectMap1", SN("Sand", 1)},
            {[&] { own->SetSpecularMapTexture(sand); }, "getMeshSubsetMaterialSpecularMap", SN("Sand", 1)},
            {[&] { own->SetEffectMap0Texture(sand); }, "getMeshSubsetMaterialEffectMap0", SN("Sand", 1)},
        };
        // The setters run in table order and replace what the slot held. The last one leaves the
        // texture "Sand" in effect map 0, which the scene colour check below relies on.
        for (const auto& c : cases)
        {
            c.set();
            EXPECT_EQ(Run(c.slot, {O(shape), 1}, native), c.got) << How(native) << c.slot;
        }
        own->SetEffectMap0SceneColor(true);
        // Sand is still set in the slot, but while the scene's colour is shown the getter reports
        // no map at all.
        EXPECT_EQ(Run("getMeshSubsetMaterialEffectMap0", {O(shape), 1}, native), SN("", 0)) << How(native);
        // The material outlives the pass, and TearDown compares the counts while it is still
        // alive, so it has to let go of its maps here.
        own->ClearMaps();
        shape->GetShapeAttributes()->DestroyMeshInstance();
    }
}

TEST_F(ShapeMaps, NeutralResultsAndCopiesOfTheAttributes)
{
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    Object* empty = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
    Object* shape = TwoSubsets();
    InstanceOf(shape)->SetSubsetMaterial(0, red);
    const struct { const char* get; Results neutral; } getters[] = {
        {"getMeshSubsetMaterialName", Ss("")},
        {"compareMeshSubsetMaterial", Bs(false)},
        {"getMeshSubsetMaterialEffectMap0Override", SN("", 0)},
        {"getMeshSubsetMaterialEffectMap1Override", Ss("")},
        {"getMeshSubsetMaterialNormalMapOverride", Ss("")},
        {"getMeshSubsetMaterialSpecularMapOverride", Ss("")},
        {"getMeshSubsetMaterialEffectMap0", SN("", 0)},
        {"getMeshSubsetMaterialEffectMap1", SN("", 0)},
        {"getMeshSubsetMaterialNormalMap", SN("", 0)},
        {"getMeshSubsetMaterialSpecularMap", SN("", 0)},
    };
    for (bool native : {false, true})
        for (const auto& g : getters)
        {
            // An invalid handle, a light, no instance, an index past the tables, an entry without material.
            const std::vector<std::vector<Arg>> targets = {
                {Arg::RawHandle(0), 0, "Red"}, {O(light), 0, "Red"}, {O(empty), 0, "Red"}, {O(shape), 9, "Red"}, {O(shape), 1, "Red"}};
            // The targets all carry "Red" because the comparison needs a name; the other getters
            // are unaffected by the extra argument. Subset 0 does hold red, so a bad index that
            // fell back to it would show up as a wrong result.
            for (const auto& args : targets) EXPECT_EQ(Run(g.get, args, native), g.neutral) << How(native) << g.get;
        }
    // A copy of the shape's attributes takes the materials, with a reference each, and no override.
    Run("overrideMeshSubsetMaterialEffectMap0", {O(shape), 0, "Sand"}, true);
    Object* copy = TwoSubsets();
    ASSERT_TRUE(copy->GetShapeAttributes()->CopyFrom(*shape));
    EXPECT_EQ(InstanceOf(copy)->GetSubsetMaterial(0), red);
    // One reference from each shape. Sand stays at one because the copy did not take the override.
    EXPECT_EQ(Refs(red), 2u);
    EXPECT_EQ(Refs(sand), 1u);
    EXPECT_EQ(InstanceOf(copy)->GetOverrideCount(), 0u);
    shape->GetShapeAttributes()->DestroyMeshInstance();
    copy->GetShapeAttributes()->DestroyMeshInstance();
}

// Calls the native functions directly, because building the argument and result lists for a helper
// would itself allocate and spoil the measurement.
TEST_F(ShapeMaps, NameGettersAllocateNothingNatively)
{
    Object* shape = TwoSubsets();
    InstanceOf(shape)->SetSubsetMaterial(0, red);
    const NativeAPIFunction name    = FindNative("shape", "getMeshSubsetMaterialName");
    const NativeAPIFunction compare = FindNative("shape", "compareMeshSubsetMaterial");
    // The inputs serve both functions: the name getter reads the handle and the index, the
    // comparison also the name in the third slot.
    VekX::AIVariable in[3], out[2];
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandleObject, shape, false));
    in[1].SetNumber(0);
    in[2].SetString("Red");
    name(2, in, out); // the pool exists before the count starts
    {
        ScriptCallRunner::NoAllocationWatch watch;
        for (int i = 0; i < 10000; ++i)
        {
            name(2, in, out);
            if (i % 100 == 0) VekX::AIVariable::ResetStringPool(0); // the pool is emptied as each outermost call starts
            compare(3, in, out);
        }
        watch.Check();
    }
    // The comparison was the last to write out[0], so true shows that it still matched after the
    // string pool had been reset many times.
    EXPECT_TRUE(out[0].GetBoolean());
    shape->GetShapeAttributes()->DestroyMeshInstance();
}

// Shows the override on screen: both boxes share one material, so a change made to the material
// instead of the instance would turn both yellow.
TEST_F(ShapeMaps, AModelShowsSandOnOneOfTwoRockBoxes)
{
    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    const std::string onInit = "function Sandy.onInit()\n"
                               "  shape.overrideMeshSubsetMaterialEffectMap0(this.getObject(), 0, 'Sand')\n"
                               "end";
    AIModel* model = AIScriptKit::BuildModel(dir, AIScriptKit::ModelRecipe("Sandy", {}, {}, {}, {{"onInit", onInit}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());
    GFXMaterial* stone = Material(0xFFFFFFFF);
    stone->SetEffectMap0Texture(rock);
    Object* first  = Box(Vector3(-1.2f, 0, -5), 1.5f, stone);
    Object* second = Box(Vector3(1.2f, 0, -5), 1.5f, stone);
    // The rock is drawn brown (its red above its green above its blue), the sand yellow.
    auto rocky = [](const std::vector<int>& p) { return p[0] > p[1] + 40 && p[1] > p[2] + 20; };
    // Sand's 255, 255, 0 passes with room for small drawing differences. Rock's 128, 64, 32 fails
    // on the first comparison and passes the test above, as 128 > 104 and 64 > 52.
    auto sandy = [](const std::vector<int>& p) { return p[0] > 200 && p[1] > 200 && p[2] < 40; };
    ASSERT_EQ(View(), 1u);
    const std::vector<int> before = PixelOf(second);
    EXPECT_TRUE(rocky(PixelOf(first)) && rocky(before)) << ::testing::PrintToString(before);
    ASSERT_TRUE(first->CreateAIController());
    EXPECT_NE(first->GetAIController()->AddInstance(model), nullptr);
    // By the end of this update the model's onInit has run and set the override, so the next view
    // can show it.
    scene->Update(0.016f, 0);
    EXPECT_EQ(View(), 1u);
    EXPECT_TRUE(sandy(PixelOf(first))) << ::testing::PrintToString(PixelOf(first));
    EXPECT_EQ(PixelOf(second), before) << "the other box keeps the material's rock";
    scene->Clear();
    // The material still holds a reference to rock, which TearDown would otherwise count as a
    // leak.
    stone->ClearMaps();
    model->Release();
}
