/*
 * Exercises a scene's lightmap manager: the textures it makes within the size limits, the entries
 * it keeps per object, the section it saves and loads, and the vertex colours it bakes from
 * ambient light and light objects. LightmapTest brings up the kernel, the device and the scene in
 * that order and takes them down again; its helpers add quads and lights whose results can be
 * worked out by hand. LightmapSection adds a temporary file, filled by hand or through Save and
 * read back with Load. Tests that vary the setup call Restart for a case, so a game, device limit
 * or entry cannot carry over. Run mode 0 is authoring, which keeps image bytes; run mode 1 is the
 * player, which does not.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneLightmapManager.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/CostRatio.h"
#include "support/GFXTestObjects.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"

namespace
{
typedef SceneLightmapManager LM;
typedef GFXVertexBuffer      VB;
typedef ObjectLightAttributes LA;

// A started kernel in a run mode, the device on Mesa and a scene whose shapes are one-subset
// quads in the XZ plane with normals up (+Y), each with a colour buffer and lightmap
// coordinates, drawn with a white material that uses vertex colours.
class LightmapTest : public ::testing::Test
{
protected:
    // The kernel comes first because the resource factory and the objects are taken from it. A
    // failing ASSERT leaves just this function, so a test that got here through Restart still runs
    // on.
    void Start(int runMode)
    {
        ASSERT_TRUE(kernel.Init(runMode));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        mesa.reset(new MesaDevice(false));
        ASSERT_TRUE(mesa->IsValid());
        // The test owns this reference and gives it back in TearDown.
        scene = VEK_NEW(Scene, kMemoryTagNone);
        ASSERT_NE(scene, nullptr);
        // Colours are packed as red, green, blue, alpha from the highest byte down, so this
        // ambient is black and a bake starts from nothing but the material's emissive.
        scene->SetAmbientColor(0x000000FF);
        // The manager belongs to the scene and is not released on its own; the pointer is good for
        // as long as this scene lives.
        lightmaps = scene->GetLightmapManager();
        ASSERT_NE(lightmaps, nullptr);
    }
    void SetUp() override { Start(1); }
    // Undoes Start in reverse: game, scene, then the test's own references to buffers, meshes and
    // materials, while the device still exists, and the kernel last. It leaves the member pointers
    // and vectors as they are, which Restart has to make up for.
    void TearDown() override
    {
        if (game)
        {
            // The kernel must stop pointing at the game before the last reference held here goes.
            kernel.SetCurrentGame(nullptr);
            game->Release();
        }
        // The scene may be null: a test that has released it itself sets the pointer to null, so
        // that it is not released twice.
        if (scene)
        {
            scene->Clear();
            scene->Release();
        }
        for (VB* b : buffers) b->Release();
        for (GFXMesh* m : meshes) m->Release();
        for (GFXMaterial* m : materials) m->Release();
        mesa.reset();
        kernel.Shutdown();
    }
    // Restarts the kernel in another run mode with a new scene.
    void Restart(int runMode)
    {
        // TearDown runs again at the end of the test. Without the resets below it would release
        // the same game, buffers, meshes and materials a second time, and the old scene too if
        // Start failed before making a new one.
        TearDown();
        scene = nullptr;
        game  = nullptr;
        buffers.clear();
        meshes.clear();
        materials.clear();
        Start(runMode);
    }

    // Creates a visible object at a place in the scene. The pointer returned is borrowed: it stays
    // good while the scene holds the object.
    Object* Add(uint32_t kinds, const Vector3& at = Vector3(0, 0, 0))
    {
        Object* o = kernel.GetObjectFactory()->CreateObject(kinds, 0);
        o->SetStateFlag(Object::kStateVisible, true);
        o->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        EXPECT_TRUE(scene->AddObject(o));
        // Gives up the creator's reference; from here on the scene's reference keeps the object
        // alive.
        o->Release();
        // The translation has to reach the global transform before a bake or a range check reads
        // it.
        o->UpdateGlobalTransform(true);
        return o;
    }
    // The creator's reference goes into the buffers list and is released in TearDown, so callers
    // can pass the result straight on without releasing it.
    VB* Buffer(uint8_t format, uint32_t count)
    {
        VB* b = nullptr;
        EXPECT_TRUE(VB::Create(format, 0, count, b));
        buffers.push_back(b);
        return b;
    }
    // With black emissive and white ambient and diffuse, the material neither adds to nor scales
    // the light, so the baked bytes are those of the lights alone.
    GFXMaterial* WhiteMaterial()
    {
        GFXMaterial* m = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
        materials.push_back(m);
        m->SetEmissive(0x000000FF);
        m->SetAmbient(0xFFFFFFFF);
        m->SetDiffuse(0xFFFFFFFF);
        // Required for baking: a subset whose material does not use vertex colours is refused.
        m->SetUseVertexColors(true);
        return m;
    }
    // A quad of side 2 around the shape's origin, normals up; colours start at 0x11223344
    // (bytes R, G, B, A in memory).
    Object* Quad(const Vector3& at = Vector3(0, 0, 0))
    {
        // Builds the mesh completely, bounds included, before a shape uses it; the instance's
        // material, colours and lightmap coordinates can be set only once SetMesh has given the
        // shape an instance.
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->CreateTemporaryResource(kResourceTypeMesh));
        meshes.push_back(mesh);
        VB* v = Buffer(1, 4);
        EXPECT_TRUE(v->Lock(VB::kLockModeWrite, 0, 0, 0));
        // The order of the corners matters to the bake tests: vertex 2 at (1, 0, 1) lies under the
        // point light, vertices 1 and 3 are its neighbours and vertex 0 is the far corner.
        const Vector3 corners[4] = {Vector3(-1, 0, -1), Vector3(1, 0, -1), Vector3(1, 0, 1), Vector3(-1, 0, 1)};
        for (uint32_t i = 0; i < 4; ++i)
        {
            // Inside the loop this name hides the parameter: corners are written relative to the
            // shape's origin, and the place in the scene is given to the object below.
            uint8_t* at = static_cast<uint8_t*>(v->GetLockPointer()) + i * v->GetStride();
            VB::WriteVector(at + v->GetComponentOffset(VB::kComponentPosition), corners[i]);
            VB::WriteVector(at + v->GetComponentOffset(VB::kComponentNormal), Vector3(0, 1, 0));
        }
        v->Unlock();
        GFXMeshSubset* subset = mesh->AddSubset();
        subset->SetVertexBuffer(v);
        // The subset's box comes from the vertices just written, and the mesh's volumes come from
        // the subset boxes, so the order of these two calls counts.
        subset->UpdateBoundingBox();
        mesh->UpdateBoundingVolumesFromSubsetBoxes();

        Object* o = Add(ObjectAttributes::kTypeShape, at);
        EXPECT_TRUE(o->GetShapeAttributes()->SetMesh(mesh));
        GFXMeshInstance* instance = o->GetShapeAttributes()->GetMeshInstance();
        instance->SetSubsetMaterial(0, WhiteMaterial());
        // The baked colours live in a buffer of their own, apart from positions and normals. Its
        // vertex count has to equal that of the mesh's buffer or the bake refuses the subset.
        VB* colors = Buffer(GFXMeshInstance::kColorFormat, 4);
        EXPECT_TRUE(colors->Lock(VB::kLockModeWrite, 0, 0, 0));
        for (uint32_t i = 0; i < 4; ++i)
        {
            // Four different values show which bytes a bake has written: red, green and blue are
            // replaced, while the 0x44 of alpha must still be there afterwards.
            const uint8_t start[4] = {0x11, 0x22, 0x33, 0x44};
            std::memcpy(static_cast<uint8_t*>(colors->GetLockPointer()) + i * colors->GetStride() +
                            colors->GetComponentOffset(VB::kComponentColor), start, 4);
        }
        colors->Unlock();
        EXPECT_TRUE(instance->SetSubsetVertexColorBuffer(0, colors));
        // The coordinates are left unwritten since no test samples the lightmap through them; what
        // counts is that the buffer is there, because saving drops the entry of a shape without
        // one.
        EXPECT_TRUE(instance->SetSubsetLightmapUVBuffer(0, Buffer(GFXMeshInstance::kLightmapUVFormat, 4)));
        o->ComputeBoundingVolumes();
        return o;
    }
    static GFXMeshInstance* Instance(Object* o) { return o->GetShapeAttributes()->GetMeshInstance(); }
    // Collects the R, G, B, A bytes vertex by vertex, 16 for a quad. It reads through GetData and
    // takes no lock, so it also works while a test holds a lock on the buffer.
    static std::vector<uint8_t> ColorBytes(Object* o)
    {
        VB* c = Instance(o)->GetSubsetVertexColorBuffer(0);
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < c->GetVertexCount(); ++i)
        {
            const uint8_t* at = c->GetData() + i * c->GetStride() + c->GetComponentOffset(VB::kComponentColor);
            out.insert(out.end(), at, at + 4);
        }
        return out;
    }
    static std::vector<uint8_t> Repeat(std::vector<uint8_t> rgba, uint32_t n)
    {
        std::vector<uint8_t> out;
        for (uint32_t i = 0; i < n; ++i) out.insert(out.end(), rgba.begin(), rgba.end());
        return out;
    }
    Object* Light(uint16_t type, const Vector3& at, uint32_t flags, uint32_t color = 0xFFFFFFFF)
    {
        Object* o = Add(ObjectAttributes::kTypeLight, at);
        LA*     l = o->GetLightAttributes();
        l->SetType(type);
        l->SetFlags(flags);
        // The colour is packed red first: 0x204060FF is red 32, green 64, blue 96.
        l->SetColor(color);
        return o;
    }
    // A point light whose scaled range is `range` (the range follows the object's scale).
    Object* PointLight(const Vector3& at, float range, uint32_t flags, uint32_t color = 0xFFFFFFFF)
    {
        Object* o = Light(LA::kLightTypePoint, at, flags, color);
        o->GetTransform().SetScale(Vector3(range, range, range));
        // The scaled range is read from the global transform, so the new scale has to be carried
        // over before the check.
        o->UpdateGlobalTransform(true);
        EXPECT_FLOAT_EQ(o->GetLightAttributes()->GetScaledRange(), range);
        return o;
    }
    void RunGame(uint32_t maxLightmapSize)
    {
        // Makes the game once and then changes just the option, so it can be called again in the
        // same test. Without this call no game is current, and the device's limit alone decides
        // the texture size.
        if (!game)
        {
            game = VEK_NEW(Game, kMemoryTagNone);
            kernel.SetCurrentGame(game);
        }
        game->SetOption(Game::kOptionMaxLightmapSize, maxLightmapSize, true);
    }
    std::vector<uint8_t> Gradient(uint32_t bytes)
    {
        std::vector<uint8_t> out(bytes);
        // Gives 3, 10, 17 and so on, wrapping after 255 at index 36 to 6 at index 37. Neighbouring
        // bytes differ, so an image read one byte off its place does not compare equal.
        for (uint32_t i = 0; i < bytes; ++i) out[i] = uint8_t(i * 7 + 3);
        return out;
    }

    // The kernel is one instance shared by the tests of the process, which is why it is
    // initialised and shut down around each of them.
    Kernel&                     kernel = Kernel::GetInstance();
    TempDir                     dir;
    ResourceFactory*            factory = nullptr;
    std::unique_ptr<MesaDevice> mesa;
    Scene*                      scene     = nullptr;
    LM*                         lightmaps = nullptr;
    Game*                       game      = nullptr;
    // One reference is held for each element of these three lists and released in TearDown.
    std::vector<VB*>            buffers;
    std::vector<GFXMesh*>       meshes;
    std::vector<GFXMaterial*>   materials;
};

// ---------------------------------------------------------------------------------------------
// Textures and the size limit

TEST_F(LightmapTest, TextureSizeFollowsDeviceAndGameLimits)
{
    struct Case
    {
        const char* name;
        bool        gameRuns;
        // The option is read only when gameRuns is set; deviceMax always applies.
        uint32_t    option, deviceMax;
        int         width, height; // 0: no lightmap texture on the mesh instance
    };
    // The image is 512 x 256, and each side is limited by itself, so the proportions may change: a
    // limit of 128 gives 128 x 128. For 300 the distance to 256 is 44 and to 512 it is 212, so 256
    // is taken. Of the game's and the device's limits the smaller one counts.
    const Case cases[] = {
        {"300: nearest power of two 256", true, 300, 2048, 256, 256},
        // 384 is as far from 256 as from 512: the lower one.
        {"384: a tie takes the lower", true, 384, 2048, 256, 256},
        {"1024 on a 2048 device: unchanged", true, 1024, 2048, 512, 256},
        {"a power of two stays", true, 128, 2048, 128, 128},
        {"the device below the option", true, 4096, 256, 256, 256},
        {"no game: the device's size", false, 0, 256, 256, 256},
        {"0: no lightmap texture", true, 0, 2048, 0, 0},
    };
    const std::vector<uint8_t> image = Gradient(512 * 256 * 3);
    for (const Case& c : cases)
    {
        // A fresh kernel drops the game of the case before; the case without a game depends on
        // that.
        Restart(1);
        // The limit has to be in place before SetLightmap, which sizes the texture.
        mesa->Device().GetCapsForUpdate().maxTextureSize = c.deviceMax;
        if (c.gameRuns) RunGame(c.option);
        Object* o = Quad();
        ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 512, 256, image.data())) << c.name;
        const LM::Lightmap* entry = lightmaps->GetLightmap(o->GetID());
        ASSERT_NE(entry, nullptr) << c.name;
        // The entry keeps the size the image was given with, even where the texture is made
        // smaller.
        EXPECT_EQ(entry->width, 512) << c.name;
        EXPECT_EQ(entry->height, 256) << c.name;
        ASSERT_NE(entry->texture, nullptr) << c.name;
        GFXTexture* shown = Instance(o)->GetLightmap();
        // With a limit of 0 the entry and its texture are still there, as checked above; the mesh
        // instance just does not show it.
        if (c.width == 0)
        {
            EXPECT_EQ(shown, nullptr) << c.name;
            continue;
        }
        // The instance shows the entry's own texture, not a second one made from it.
        ASSERT_EQ(shown, entry->texture) << c.name;
        EXPECT_EQ(shown->GetWidth(), c.width) << c.name;
        EXPECT_EQ(shown->GetHeight(), c.height) << c.name;
    }
}

TEST_F(LightmapTest, Format565IsExpandedBeforeTheTextureIsMade)
{
    Object*        o         = Quad();
    // Pure red, pure green, pure blue and a middle grey: 0x8410 holds 16 of 31 in red, 32 of 63 in
    // green and 16 of 31 in blue.
    const uint16_t pixels[4] = {0xF800, 0x07E0, 0x001F, 0x8410};
    ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB565, 4, 1, pixels));
    GFXTexture* texture = Instance(o)->GetLightmap();
    ASSERT_NE(texture, nullptr);
    const std::vector<uint8_t> rgba = ReadTextureRGBA(texture);
    ASSERT_EQ(rgba.size(), 16u);
    // The 5 or 6 bits move to the top of the byte and the low bits stay 0: red 31 becomes 31 x 8 =
    // 0xF8 rather than 0xFF, green 63 becomes 63 x 4 = 0xFC, and the grey gives 16 x 8 = 32 x 4 =
    // 0x80.
    const uint8_t expected[4][3] = {{0xF8, 0, 0}, {0, 0xFC, 0}, {0, 0, 0xF8}, {0x80, 0x80, 0x80}};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c) EXPECT_EQ(rgba[i * 4 + c], expected[i][c]) << "pixel " << i << " channel " << c;
}

// ---------------------------------------------------------------------------------------------
// Entries

TEST_F(LightmapTest, EntriesOnlyForShapesWithMesh)
{
    const std::vector<uint8_t> image = Gradient(4 * 4 * 3);
    Object* light   = Add(ObjectAttributes::kTypeLight);
    Object* noMesh  = Add(ObjectAttributes::kTypeShape);
    // Three ways to fail: no object under the identifier, an object without shape attributes, and
    // a shape without a mesh to show the lightmap on.
    const struct
    {
        const char* name;
        uint32_t    id;
    } refused[] = {{"missing", 0x7777}, {"not a shape", light->GetID()}, {"no mesh", noMesh->GetID()}};
    for (const auto& c : refused)
    {
        EXPECT_FALSE(lightmaps->SetLightmap(c.id, LM::kFormatRGB, 4, 4, image.data())) << c.name;
        // The count stays at 0 after each refusal, so a refused call leaves no empty entry behind.
        EXPECT_EQ(lightmaps->GetLightmapCount(), 0u) << c.name;
    }

    // Another format is refused, and the entry there stays.
    Object* o = Quad();
    ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 4, 4, image.data()));
    // The capture starts after the successful call, so the message found can only come from the
    // refused one.
    LogCapture log;
    // The two formats known are 0 for RGB and 1 for RGB565, which makes 2 the first unknown value.
    EXPECT_FALSE(lightmaps->SetLightmap(o->GetID(), 2, 4, 4, image.data()));
    EXPECT_TRUE(log.ContainsSubstring("unknown format 2"));
    EXPECT_NE(lightmaps->GetLightmap(o->GetID()), nullptr);
}

TEST_F(LightmapTest, ReplacingAndRemovingLeaveTheMeshItsTexture)
{
    const std::vector<uint8_t> image = Gradient(4 * 4 * 3);
    Object* o = Quad();
    ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 4, 4, image.data()));
    GFXTexture* first = lightmaps->GetLightmap(o->GetID())->texture;
    // The smaller image reads just the first 12 of the 48 bytes. It replaces the entry under the
    // same identifier, so the count stays at 1.
    ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 2, 2, image.data()));
    EXPECT_EQ(lightmaps->GetLightmapCount(), 1u);
    GFXTexture* second = lightmaps->GetLightmap(o->GetID())->texture;
    EXPECT_EQ(lightmaps->GetLightmap(o->GetID())->width, 2);
    // Replacing moves the mesh instance on to the new texture as well.
    EXPECT_EQ(Instance(o)->GetLightmap(), second);
    (void)first;

    // The entry and the mesh instance hold one reference each.
    EXPECT_EQ(second->GetRefCount(), 2u);
    // Removing drops the entry and its reference, 2 to 1, but does not take the texture away from
    // the mesh instance, which now keeps it alive alone.
    lightmaps->RemoveLightmap(o->GetID());
    EXPECT_EQ(lightmaps->GetLightmapCount(), 0u);
    EXPECT_EQ(Instance(o)->GetLightmap(), second);
    EXPECT_EQ(second->GetRefCount(), 1u);

    ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 4, 4, image.data()));
    GFXTexture* third = Instance(o)->GetLightmap();
    // Clearing the table treats the instance as removing a single entry does: the texture stays
    // shown with one reference.
    lightmaps->Clear();
    EXPECT_EQ(Instance(o)->GetLightmap(), third);
    EXPECT_EQ(third->GetRefCount(), 1u);
}

// A scene copy gives each copied shape its source's entry: the texture shared with one more
// reference, the kept image copied (authoring) and the mesh instance showing the texture; the
// copy's entry outlives the source scene.
TEST_F(LightmapTest, SceneCopiesShareTheTextureAndCopyTheImage)
{
    const std::vector<uint8_t> image = Gradient(3 * 2 * 3);
    // Authoring has an image to copy and the player has none, so both modes are needed to cover
    // the entry.
    for (int runMode : {0, 1})
    {
        Restart(runMode);
        Object* o = Quad();
        Quad(Vector3(5, 0, 0)); // no lightmap: no entry in the copy
        ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 3, 2, image.data()));
        const LM::Lightmap* original = lightmaps->GetLightmap(o->GetID());
        GFXTexture*         texture  = original->texture;
        ASSERT_NE(texture, nullptr);
        // Taken before the copy, so that the growth checked below is the copy's doing.
        const uint32_t references = texture->GetRefCount();

        Scene* copy = VEK_NEW(Scene, kMemoryTagNone);
        ASSERT_TRUE(copy->CopyFrom(*scene));
        LM* copied = copy->GetLightmapManager();
        ASSERT_EQ(copied->GetLightmapCount(), 1u);
        const LM::Lightmap* entry = copied->GetLightmap(o->GetID());
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->texture, texture);
        EXPECT_EQ(entry->format, uint32_t(LM::kFormatRGB));
        EXPECT_EQ(entry->width, 3);
        EXPECT_EQ(entry->height, 2);
        // Copied objects keep their identifiers, so the same identifier finds the twin in the copy
        // and the entry in its table.
        Object* twin = copy->GetObjectByID(o->GetID());
        ASSERT_NE(twin, nullptr);
        EXPECT_EQ(Instance(twin)->GetLightmap(), texture);
        EXPECT_GT(texture->GetRefCount(), references); // the copy's entry and instance hold it
        if (runMode == 0)
        {
            // 3 x 2 pixels of 3 bytes are 18 bytes.
            ASSERT_EQ(entry->pixelsSize, 18u);
            // The addresses must differ: were the image shared, clearing the source scene would
            // pull it away from the copy's entry.
            EXPECT_NE(entry->pixels, original->pixels);
            EXPECT_EQ(std::vector<uint8_t>(entry->pixels, entry->pixels + 18), image);
        }
        else
            EXPECT_EQ(entry->pixels, nullptr);

        // The source scene going away leaves the copy's texture and image whole.
        texture->AddRef();
        // From here on the source's objects and entries, and with them o and original, must not be
        // used; the identifiers and the copy's entry are what remains.
        scene->Clear();
        scene->Release();
        // Keeps Restart and TearDown from releasing the scene again.
        scene = nullptr;
        // One reference is the test's own, so at least one more has to come from the copy.
        EXPECT_GE(texture->GetRefCount(), 2u);
        if (runMode == 0) { EXPECT_EQ(std::vector<uint8_t>(entry->pixels, entry->pixels + 18), image); }
        // Clearing the copy must give back its entry's and its mesh instance's references; the
        // test's own reference keeps the texture alive so that the count can still be read.
        copy->Clear();
        EXPECT_EQ(texture->GetRefCount(), 1u); // only the test's own reference is left
        texture->Release();
        copy->Release();
    }
}

TEST_F(LightmapTest, AuthoringKeepsThePixelsAsGivenThePlayerNone)
{
    const std::vector<uint8_t> image = Gradient(3 * 2 * 3);
    for (int runMode : {0, 1})
    {
        Restart(runMode);
        Object* o = Quad();
        ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 3, 2, image.data()));
        Object* p = Quad();
        // 3 x 2 pixels of 2 bytes are 12 bytes, so only the first 12 of the 18 image bytes belong
        // to this lightmap.
        ASSERT_TRUE(lightmaps->SetLightmap(p->GetID(), LM::kFormatRGB565, 3, 2, image.data()));
        const LM::Lightmap* rgb = lightmaps->GetLightmap(o->GetID());
        const LM::Lightmap* packed = lightmaps->GetLightmap(p->GetID());
        if (runMode == 1)
        {
            EXPECT_EQ(rgb->pixels, nullptr);
            EXPECT_EQ(packed->pixels, nullptr);
            continue;
        }
        ASSERT_EQ(rgb->pixelsSize, 18u);
        EXPECT_EQ(std::vector<uint8_t>(rgb->pixels, rgb->pixels + 18), image);
        // The kept bytes are the packed ones as given: 12, not the 18 that the expanded image
        // would take.
        ASSERT_EQ(packed->pixelsSize, 12u);
        EXPECT_EQ(std::vector<uint8_t>(packed->pixels, packed->pixels + 12),
                  std::vector<uint8_t>(image.begin(), image.begin() + 12));
    }
}

// ---------------------------------------------------------------------------------------------
// The section

// Section bytes written by hand: entries {id, format, width, height, size, image bytes}
// (compressed from version 2 on unless `stored` gives a block's bytes of its own).
struct EntryBytes
{
    // The identifier of the object the entry belongs to; tables of cases put 0 here and fill it in
    // once the object exists.
    uint32_t             id;
    uint8_t              format;
    uint16_t             width, height;
    // Written as it stands and not derived from the image, so a test can declare a size that does
    // not fit the sides or the bytes that follow.
    uint32_t             size;
    // When empty, nothing follows the entry's fixed fields, not even a block length.
    std::vector<uint8_t> image;
    bool                 rawBlock = false; // version 2: image already is the block's stored bytes
};

// Open or Write prepares the section, Load reads it from the beginning into the current scene's
// manager, and Shown tells what a shape's mesh instance displays afterwards.
class LightmapSection : public LightmapTest
{
protected:
    File& Open()
    {
        // There is one file at a time: opening the next destroys the one before, so a reference
        // returned by an earlier Open or Write is no longer good.
        file.reset(new File);
        EXPECT_TRUE(file->OpenForWrite((dir.Path() + "/section.bin").c_str(), true, 4096));
        return *file;
    }
    File& Write(uint8_t version, uint32_t count, const std::vector<EntryBytes>& entries)
    {
        File& f = Open();
        // Beginning a section puts its 4-byte size in front of the content, so the version byte
        // stands at position 4 and the count at position 5.
        f.BeginWriteSection();
        f.WriteUInt8(version).WriteUInt32(count);
        for (const EntryBytes& e : entries)
        {
            // The fixed part of an entry is 4 + 1 + 2 + 2 + 4 = 13 bytes.
            f.WriteUInt32(e.id).WriteUInt8(e.format).WriteUInt16(e.width).WriteUInt16(e.height).WriteUInt32(e.size);
            if (e.image.empty()) continue;
            // Version 1 stores the image bytes bare, while later versions store a compressed
            // block. A raw block gets its length and bytes written by hand, so the reader meets a
            // block that does not decompress.
            if (version < 2) f.WriteBytes(e.image.data(), 1, uint32_t(e.image.size()));
            else if (e.rawBlock)
                f.WriteUInt32(uint32_t(e.image.size())).WriteBytes(e.image.data(), 1, uint32_t(e.image.size()));
            else f.WriteCompressed(e.image.data(), 1, uint32_t(e.image.size()));
        }
        f.EndWriteSection();
        return f;
    }
    // Loads the section the file holds, from its start.
    void Load(File& f)
    {
        f.SetPosition(0);
        ASSERT_TRUE(f.BeginReadSection());
        // Load is expected to succeed even when entries are unusable; which of them were taken
        // shows in the table alone.
        EXPECT_TRUE(lightmaps->Load(f));
        f.EndReadSection();
    }
    // An empty result means the shape shows no lightmap, which cannot be mixed up with a texture
    // that has pixels.
    std::vector<uint8_t> Shown(Object* o)
    {
        GFXTexture* t = Instance(o)->GetLightmap();
        return t ? ReadTextureRGBA(t) : std::vector<uint8_t>();
    }
    static std::vector<uint8_t> RGBA(const std::vector<uint8_t>& rgb)
    {
        std::vector<uint8_t> out;
        // Adds the opaque alpha that the texture reads back with; {3, 10, 17} becomes {3, 10, 17,
        // 255}. Bytes after the last whole pixel are ignored.
        for (size_t i = 0; i + 2 < rgb.size(); i += 3) out.insert(out.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
        return out;
    }

    std::unique_ptr<File> file;
};

TEST_F(LightmapSection, VersionsOneAndTwoReadTheirImageForms)
{
    for (uint8_t version : {1, 2})
    {
        Restart(1);
        Object* o = Quad();
        Object* p = Quad();
        const std::vector<uint8_t> a = Gradient(2 * 2 * 3), b = Gradient(2 * 1 * 2);
        // One entry per format: 2 x 2 RGB takes 12 bytes and 2 x 1 RGB565 takes 4. The second
        // entry also shows that the first image was read to its exact end.
        Load(Write(version, 2, {{o->GetID(), 0, 2, 2, 12, a}, {p->GetID(), 1, 2, 1, 4, b}}));
        EXPECT_EQ(lightmaps->GetLightmapCount(), 2u) << int(version);
        EXPECT_EQ(Shown(o), RGBA(a)) << int(version);
        EXPECT_FALSE(Shown(p).empty()) << int(version);
    }
}

// Entries that cannot be used are skipped with their bytes, so the next one is read at its
// place; a count beyond what the section holds reads only what is there.
TEST_F(LightmapSection, UnusableEntriesAreSkippedWithTheirBytes)
{
    const std::vector<uint8_t> good = Gradient(2 * 2 * 3);
    // Forty equal bytes stand for a stored block that cannot be decompressed into an image.
    const std::vector<uint8_t> garbage(40, 0xAB);
    struct Case
    {
        const char* name;
        uint8_t     version;
        EntryBytes  bad;
        // Null where the test makes no claim about the log.
        const char* warning;
    };
    // The declared size must fit format and sides: 2 x 2 RGB needs 12 bytes, so 8, which would
    // suit RGB565, is refused, as is 3 for 4 x 4, which needs 48. The last case is consistent in
    // itself, 1000 x 1000 x 3 = 3,000,000, so only the 40 stored bytes give it away.
    const Case cases[] = {
        {"format 2, one byte a pixel (raw)", 1, {0, 2, 4, 4, 16, std::vector<uint8_t>(16, 1)}, "unknown format 2"},
        {"format 2, one byte a pixel", 2, {0, 2, 4, 4, 16, std::vector<uint8_t>(16, 1)}, "unknown format 2"},
        {"size of the other format", 2, {0, 0, 2, 2, 8, std::vector<uint8_t>(8, 1)}, nullptr},
        {"size too small for the sides (raw)", 1, {0, 0, 4, 4, 3, std::vector<uint8_t>(3, 1)}, nullptr},
        {"a side of 0", 2, {0, 0, 0, 4, 12, std::vector<uint8_t>(12, 1)}, nullptr},
        {"a damaged compressed block", 2, {0, 0, 2, 2, 12, garbage, true}, nullptr},
        // 1,000,000 pixel bytes cannot come out of 40 stored bytes: nothing is allocated.
        {"a size the block cannot hold", 2, {0, 0, 1000, 1000, 3000000, garbage, true}, nullptr},
    };
    for (const Case& c : cases)
    {
        Restart(1);
        Object*    o   = Quad();
        Object*    p   = Quad();
        EntryBytes bad = c.bad;
        bad.id         = o->GetID();
        LogCapture log;
        // The good entry comes second on purpose: its pixels come out right only if the reader has
        // passed over exactly the bad entry's bytes.
        Load(Write(c.version, 2, {bad, {p->GetID(), 0, 2, 2, 12, good}}));
        EXPECT_EQ(lightmaps->GetLightmap(o->GetID()), nullptr) << c.name;
        EXPECT_EQ(Instance(o)->GetLightmap(), nullptr) << c.name;
        EXPECT_EQ(Shown(p), RGBA(good)) << c.name;
        if (c.warning) { EXPECT_TRUE(log.ContainsSubstring(c.warning)) << c.name; }
    }

    // A count of four billion over one entry.
    Restart(1);
    Object* o = Quad();
    // The loop over the entries has to end with the section's data and not with the count, and the
    // entry that is there must still be taken.
    Load(Write(2, 0xFFFFFFFFu, {{o->GetID(), 0, 2, 2, 12, good}}));
    EXPECT_EQ(lightmaps->GetLightmapCount(), 1u);
    // An image cut by the end of the section sets nothing.
    Restart(1);
    o = Quad();
    // The entry declares 4 x 4 x 3 = 48 bytes, which fits its sides, but the section ends after
    // 12.
    Load(Write(1, 1, {{o->GetID(), 0, 4, 4, 48, good}}));
    EXPECT_EQ(lightmaps->GetLightmapCount(), 0u);
}

TEST_F(LightmapSection, AuthoringSaveThenLoadGivesTheSameEntries)
{
    Restart(0);
    Object* o = Quad();
    Object* p = Quad();
    // 18 bytes for 3 x 2 RGB and 8 bytes for 2 x 2 RGB565.
    const std::vector<uint8_t> a = Gradient(3 * 2 * 3), b = Gradient(2 * 2 * 2);
    // Given in descending identifier: written ascending.
    ASSERT_TRUE(lightmaps->SetLightmap(p->GetID(), LM::kFormatRGB565, 2, 2, b.data()));
    ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 3, 2, a.data()));
    File& f = Open();
    f.BeginWriteSection();
    EXPECT_TRUE(lightmaps->Save(f));
    f.EndWriteSection();

    // Passes over the section's 4-byte size; version, count and the first entry's identifier
    // follow without gaps.
    f.SetPosition(4);
    uint8_t  version = 0;
    uint32_t count = 0, firstID = 0;
    f.ReadUInt8(version).ReadUInt32(count).ReadUInt32(firstID);
    EXPECT_EQ(version, 2);
    EXPECT_EQ(count, 2u);
    EXPECT_EQ(firstID, std::min(o->GetID(), p->GetID()));

    // Empties the table so that the entries checked below can only come from the file.
    lightmaps->Clear();
    Load(f);
    ASSERT_EQ(lightmaps->GetLightmapCount(), 2u);
    const LM::Lightmap* x = lightmaps->GetLightmap(o->GetID());
    const LM::Lightmap* y = lightmaps->GetLightmap(p->GetID());
    ASSERT_TRUE(x && y && x->pixels && y->pixels);
    EXPECT_EQ(x->format, 0u);
    EXPECT_EQ(x->width, 3);
    EXPECT_EQ(x->height, 2);
    EXPECT_EQ(std::vector<uint8_t>(x->pixels, x->pixels + x->pixelsSize), a);
    EXPECT_EQ(y->format, 1u);
    // The packed image comes back packed: its 8 bytes are those given, not an expanded form.
    EXPECT_EQ(std::vector<uint8_t>(y->pixels, y->pixels + y->pixelsSize), b);
    EXPECT_EQ(Shown(o), RGBA(a));
}

// A section's entries join the table at once; what it leaves is what setting each usable
// entry in turn leaves: the last image of a repeated identifier, an unusable entry leaving the
// one before it, refused objects without entry (also one that had an entry before the load),
// entries the section does not name kept.
TEST_F(LightmapSection, LoadingLeavesWhatSettingTheEntriesInTurnLeaves)
{
    const std::vector<uint8_t> before = Gradient(2 * 2 * 3), a1 = Gradient(3 * 2 * 3), a2 = {9, 8, 7};
    const std::vector<uint8_t> b = {1, 2, 3, 4}, d = {5, 6, 7};
    const std::vector<uint8_t> garbage(40, 0xAB);
    struct Entry
    {
        EntryBytes bytes;
        // Tells whether the entry's image can be read, not whether its object accepts it. Entries
        // for the removed object, the light, the bare shape and the missing identifier count as
        // usable, because SetLightmap refuses them by itself.
        bool       usable;
    };
    std::vector<uint32_t> ids;
    std::vector<Entry>    entries;
    // The same objects and entries before each run; pixels are kept (authoring) to be compared.
    auto setUp = [&]() {
        // Both runs start from a new scene, so nothing the load left can help the second run.
        Restart(0);
        Object* x     = Quad();
        Object* y     = Quad();
        Object* w     = Quad();
        Object* kept  = Quad();
        Object* gone  = Quad();
        Object* light = Add(ObjectAttributes::kTypeLight);
        Object* bare  = Add(ObjectAttributes::kTypeShape);
        for (Object* o : {w, kept, gone}) ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 2, 2, before.data()));
        // Read before the removal below, after which the object may be gone. Positions: 0 x, 1 y,
        // 2 w, 3 kept, 4 gone, 5 light, 6 bare, 7 no object.
        ids = {x->GetID(), y->GetID(), w->GetID(), kept->GetID(), gone->GetID(), light->GetID(), bare->GetID(), 0x7777};
        // The object leaves the scene after its lightmap was set, so an entry without an object is
        // waiting when the section names its identifier.
        scene->RemoveObject(gone, false);
        // Worked through: x gets 3 x 2, then 1 x 1, and the last entry with 8 instead of 12 bytes
        // changes nothing. y gets RGB565 and keeps it past the damaged block. w goes from 2 x 2 to
        // 1 x 1. gone loses its old entry, and light, bare and the missing object get none. With
        // kept, which is not named, four entries remain.
        entries = {
            {{ids[1], 1, 2, 1, 4, b}, true},
            {{ids[0], 0, 3, 2, 18, a1}, true},
            {{ids[4], 0, 1, 1, 3, d}, true},
            {{ids[1], 0, 2, 2, 12, garbage, true}, false},
            {{ids[5], 0, 1, 1, 3, d}, true},
            {{ids[2], 0, 1, 1, 3, d}, true},
            {{ids[0], 0, 1, 1, 3, a2}, true},
            {{ids[6], 0, 1, 1, 3, d}, true},
            {{ids[7], 0, 1, 1, 3, d}, true},
            {{ids[0], 0, 2, 2, 8, std::vector<uint8_t>(8, 1)}, false},
        };
    };
    // Puts the table and what the shapes display into one string for comparing the runs.
    // Identifiers are followed by position and not written out, so the two scenes need not number
    // their objects alike.
    auto state = [&]() {
        std::string text = std::to_string(lightmaps->GetLightmapCount());
        for (uint32_t id : ids)
        {
            const LM::Lightmap* entry = lightmaps->GetLightmap(id);
            text += " |";
            if (entry)
                text += std::to_string(entry->format) + " " + std::to_string(entry->width) + "x" + std::to_string(entry->height) + " " +
                        std::string(entry->pixels, entry->pixels + entry->pixelsSize);
            Object* o = scene->GetObjectByID(id);
            // Not every identifier leads to a shape with a mesh instance: some name a light, a
            // shape without a mesh or no object at all.
            if (o && o->GetShapeAttributes() && Instance(o) && Instance(o)->GetLightmap())
            {
                const std::vector<uint8_t> shown = Shown(o);
                text += " shows " + std::string(shown.begin(), shown.end());
            }
        }
        return text;
    };

    setUp();
    std::vector<EntryBytes> bytes;
    for (const Entry& e : entries) bytes.push_back(e.bytes);
    Load(Write(2, uint32_t(bytes.size()), bytes));
    const std::string loaded = state();
    EXPECT_EQ(lightmaps->GetLightmapCount(), 4u);
    // Width 1 is the later image of x; the 3 x 2 one came earlier in the section.
    EXPECT_EQ(lightmaps->GetLightmap(ids[0])->width, 1);
    EXPECT_EQ(lightmaps->GetLightmap(ids[1])->format, uint32_t(LM::kFormatRGB565));
    // The entry set before the load is gone too, since its object is no longer in the scene.
    EXPECT_EQ(lightmaps->GetLightmap(ids[4]), nullptr);

    setUp();
    // SetLightmap is handed no byte count and could not notice a short or damaged image, so the
    // unusable entries are left out here. Its result is ignored because some of the objects are
    // meant to be refused.
    for (const Entry& e : entries)
        if (e.usable) lightmaps->SetLightmap(e.bytes.id, e.bytes.format, e.bytes.width, e.bytes.height, e.bytes.image.data());
    EXPECT_EQ(loaded, state());
}

// Entries in descending identifier each went in front of all the others.
TEST_F(LightmapSection, LoadsInTheSameTimeWhateverTheOrderOfTheIdentifiers)
{
    RunGame(0); // no texture is made: the table's cost is what is measured
    // The shapes below share this one mesh, which keeps the setup of 20,000 objects small.
    GFXMesh*                mesh = Instance(Quad())->GetMesh();
    std::vector<EntryBytes> up;
    const uint32_t          n = 20000;
    for (uint32_t i = 0; i < n; ++i)
    {
        Object* o = Add(ObjectAttributes::kTypeShape);
        ASSERT_TRUE(o->GetShapeAttributes()->SetMesh(mesh));
        // One pixel of three bytes, so the entries and not the images make up the work.
        up.push_back({o->GetID(), 0, 1, 1, 3, {1, 2, 3}});
    }
    const std::vector<EntryBytes> down(up.rbegin(), up.rend());
    // Version 1 keeps decompression out of the measurement. Writing the file is outside the timed
    // call as well.
    File&                         ascending = Write(1, n, up);
    const double                  friendly  = CostRatio::Seconds([&] { Load(ascending); });
    EXPECT_EQ(lightmaps->GetLightmapCount(), n);
    // The second load has to start from an empty table like the first; otherwise it would replace
    // entries rather than insert them.
    lightmaps->Clear();
    // Writing replaces the file, so the ascending section must have been loaded by now. Putting
    // entries one by one in front of a sorted array would move 0 + 1 + ... + 19,999, about 200
    // million, where the ascending order moves none.
    File&        descending = Write(1, n, down);
    const double hostile    = CostRatio::Seconds([&] { Load(descending); });
    EXPECT_EQ(lightmaps->GetLightmapCount(), n);
    EXPECT_TRUE(CostRatio::Check("lightmap sections of 20,000 entries", friendly, hostile, 1.0));
}

TEST_F(LightmapSection, ThePlayerWritesEntriesWithoutImages)
{
    Object* o = Quad();
    const std::vector<uint8_t> a = Gradient(2 * 2 * 3);
    // The fixture starts in run mode 1, so the entry has a texture but no image bytes to write.
    ASSERT_TRUE(lightmaps->SetLightmap(o->GetID(), LM::kFormatRGB, 2, 2, a.data()));
    File& f = Open();
    f.BeginWriteSection();
    EXPECT_TRUE(lightmaps->Save(f));
    f.EndWriteSection();
    // Section size, version, count and one entry of 13 bytes with size 0.
    EXPECT_EQ(f.GetConstBuffer().GetSize(), 4u + 1 + 4 + 13);
    // The size field follows the identifier (4), format (1), width (2) and height (2), that is 9
    // bytes into the entry.
    f.SetPosition(4 + 1 + 4 + 9);
    // Starts at 1 so that a read that does nothing cannot pass for the expected 0.
    uint32_t size = 1;
    f.ReadUInt32(size);
    EXPECT_EQ(size, 0u);

    lightmaps->Clear();
    Load(f);
    // A size of 0 does not fit sides of 2 x 2, so a section saved by the player brings no entries
    // back.
    EXPECT_EQ(lightmaps->GetLightmapCount(), 0u);
}

TEST_F(LightmapSection, SavingDropsEntriesWhoseObjectShowsNoLightmap)
{
    Restart(0);
    const std::vector<uint8_t> a = Gradient(2 * 2 * 3);
    Object* kept = Quad();
    Object* gone = Quad();
    Object* noUV = Quad();
    for (Object* x : {kept, gone, noUV}) ASSERT_TRUE(lightmaps->SetLightmap(x->GetID(), LM::kFormatRGB, 2, 2, a.data()));
    // Taken now because the scene holds the object's reference, and the pointer may not be used
    // after the removal.
    const uint32_t goneID = gone->GetID();
    scene->RemoveObject(gone, false);
    // Without lightmap coordinates the shape can no longer show a lightmap, although it still has
    // its mesh and its entry.
    Instance(noUV)->SetSubsetLightmapUVBuffer(0, nullptr);
    File& f = Open();
    EXPECT_TRUE(lightmaps->Save(f));
    // Saving cleans the table itself, not just what goes into the file.
    EXPECT_EQ(lightmaps->GetLightmapCount(), 1u);
    EXPECT_NE(lightmaps->GetLightmap(kept->GetID()), nullptr);
    EXPECT_EQ(lightmaps->GetLightmap(goneID), nullptr);
    // Save was called here without beginning a section, so no size stands in front: the version is
    // at position 0 and the count at 1.
    f.SetPosition(1);
    uint32_t count = 0;
    f.ReadUInt32(count);
    EXPECT_EQ(count, 1u);
}

// ---------------------------------------------------------------------------------------------
// Baking vertex colours

// Every vertex of the quad with one colour (bytes R, G, B, then the untouched alpha 0x44).
std::vector<uint8_t> Uniform(int r, int g, int b)
{
    std::vector<uint8_t> out;
    for (int i = 0; i < 4; ++i) out.insert(out.end(), {uint8_t(r), uint8_t(g), uint8_t(b), 0x44});
    return out;
}
// The quad's vertices with (add1, add2, add3) added to every channel of vertices 1, 2, 3 of
// a black base; vertex 0 stays black.
std::vector<uint8_t> PerVertex(int add1, int add2, int add3)
{
    const int            adds[4] = {0, add1, add2, add3};
    std::vector<uint8_t> out;
    for (int a : adds) out.insert(out.end(), {uint8_t(a), uint8_t(a), uint8_t(a), 0x44});
    return out;
}

// Quarter turns about X that take a light's Z axis to -Y and to +Y.
const Quaternion kZDown(-0.70710678f, 0.0f, 0.0f, 0.70710678f);
// A directional light adds its colour where its Z axis runs the same way as the normal. This turn
// therefore lights the quads, whose normals are +Y, and the other one leaves them dark.
const Quaternion kZUp(0.70710678f, 0.0f, 0.0f, 0.70710678f);

TEST_F(LightmapTest, BakedBaseColourAndDirectionalLights)
{
    struct Case
    {
        const char*                name;
        // Both packed red first: emissive 0x10203000 is red 16, green 32, blue 48.
        uint32_t                   sceneAmbient, emissive;
        std::vector<uint32_t>      upLights; // colours of directional lights along the normals
        bool                       awayLight;
        std::vector<uint8_t>       expected;
        int                        tolerance = 0; // a turned light's axis is 1 - 6e-8 long
    };
    // Ambient 0x40 is 64, so the base is 64 + 16, 64 + 32, 64 + 48 = 80, 96, 112, and the light of
    // 32, 64, 96 brings it to 112, 160, 208. Sums stop at 255 channel by channel: 128 + 144 and
    // 128 + 240 saturate while blue stays at 128, and two reds of 200 give 255, not 400 - 256 =
    // 144.
    const Case cases[] = {
        // (255 / 255) x (64 / 255) x 255 = 64, plus the emissive.
        {"base colour", 0x40404040, 0x10203000, {}, false, Uniform(80, 96, 112)},
        {"emissive and ambient saturate", 0x80808080, 0x90F00000, {}, false, Uniform(255, 255, 128)},
        {"a light facing away adds nothing", 0x40404040, 0x10203000, {}, true, Uniform(80, 96, 112)},
        {"a light along the normals adds its colour", 0x40404040, 0x10203000, {0x204060FF}, false,
         Uniform(112, 160, 208), 1},
        {"two lights of red 200 saturate red", 0x000000FF, 0, {0xC8000000, 0xC8000000}, false, Uniform(255, 0, 0)},
    };
    for (const Case& c : cases)
    {
        Restart(1);
        // Has to follow Restart, which makes a new scene with black ambient.
        scene->SetAmbientColor(c.sceneAmbient);
        Object* o = Quad();
        Instance(o)->GetSubsetMaterial(0)->SetEmissive(c.emissive);
        for (uint32_t color : c.upLights)
        {
            Object* l = Light(LA::kLightTypeDirectional, Vector3(0, 5, 0), LA::kFlagActive, color);
            l->GetTransform().SetRotation(kZUp, Transform::kGlobalSpace);
            // The bake looks at the global Z axis, which follows the rotation only after this
            // update.
            l->UpdateGlobalTransform(true);
        }
        if (c.awayLight)
        {
            Object* l = Light(LA::kLightTypeDirectional, Vector3(0, 5, 0), LA::kFlagActive);
            l->GetTransform().SetRotation(kZDown, Transform::kGlobalSpace);
            l->UpdateGlobalTransform(true);
            // A light turned sideways would add nothing either, so this makes sure that it really
            // points against the normals.
            ASSERT_NEAR(l->GetTransform().GetGlobalZAxis().y, -1.0f, 1e-5f);
        }
        EXPECT_TRUE(lightmaps->ComputeMeshSubsetVertexColors(o->GetID(), 0)) << c.name;
        const std::vector<uint8_t> got = ColorBytes(o);
        ASSERT_EQ(got.size(), c.expected.size()) << c.name;
        for (size_t i = 0; i < got.size(); ++i) EXPECT_NEAR(got[i], c.expected[i], c.tolerance) << c.name << " byte " << i;
    }
}

// A white point light above vertex 2 (at (1, 0, 1)) of a black quad with a white material.
// The other corners lie sqrt(5) (vertices 1, 3) and 3 (vertex 0) from a light at height 1.
TEST_F(LightmapTest, BakedPointLights)
{
    struct Case
    {
        const char* name;
        // The height is also the distance to vertex 2, which lies straight below the light.
        float       height, range;
        uint32_t    flags;
        float       linear, quadratic, cutoff;
        std::vector<uint8_t> expected;
    };
    const uint32_t on = LA::kFlagActive;
    // Results are cut off, not rounded: 0.75 x 255 = 191.25 gives 191 and 0.25 x 255 = 63.75 gives
    // 63. At sqrt(5), 0.138 x 0.447 x 255 = 15.8 gives 15. The cut-off is compared with the
    // attenuation before n.l: 0.138 passes 0.1 although the product 0.062 would not. A value equal
    // to the cut-off, 0.5 in the last case, adds nothing.
    const Case cases[] = {
        // Half the range, n.l = 1: 1 - 0.5^2 = 0.75 of 255.
        {"half the range", 1, 2, on, 0, 0, 0, PerVertex(0, 191, 0)},
        {"half the range, squared fall-off", 1, 2, on | LA::kFlagSquaredFalloff, 0, 0, 0, PerVertex(0, 63, 0)},
        {"at the range", 2, 2, on, 0, 0, 0, PerVertex(0, 0, 0)},
        // 2 / (2 d^2 + 2 d): 0.5 under the light; 0.138 x n.l 0.447 at sqrt(5); 0.083 at 3, below
        // the cut-off. No range limit: vertices 1 and 3 lie beyond the range of 2.
        {"coefficients", 1, 2, on | LA::kFlagAttenuation, 2, 2, 0.1f, PerVertex(15, 127, 15)},
        {"coefficients at the cut-off", 1, 2, on | LA::kFlagAttenuation, 2, 2, 0.5f, PerVertex(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        Restart(1);
        Object* o = Quad();
        Object* l = PointLight(Vector3(1, c.height, 1), c.range, c.flags);
        l->GetLightAttributes()->SetAttenuation(c.linear, c.quadratic, c.cutoff);
        EXPECT_TRUE(lightmaps->ComputeMeshSubsetVertexColors(o->GetID(), 0)) << c.name;
        // Compared exactly, alpha included; the black base means the bytes are the light's
        // contribution alone.
        EXPECT_EQ(ColorBytes(o), c.expected) << c.name;
    }
}

// The light of the previous test, changed so that it may no longer reach the quad.
TEST_F(LightmapTest, BakingChoosesTheLights)
{
    struct Case
    {
        const char*                            name;
        // Runs after quad and light are in the scene and before their transforms are updated for
        // the bake.
        std::function<void(Object*, Object*)>  change; // (light, quad)
        bool                                   adds;
    };
    const Case cases[] = {
        {"as it is", [](Object*, Object*) {}, true},
        {"invisible", [](Object* l, Object*) { l->SetStateFlag(Object::kStateVisible, false); }, false},
        {"under an invisible parent",
         [this](Object* l, Object*) {
             // The light itself stays visible; being under a hidden group is enough to leave it
             // out.
             Object* g = Add(ObjectAttributes::kTypeGroup);
             g->SetStateFlag(Object::kStateVisible, false);
             l->SetParent(g, true);
         },
         false},
        {"clip mask apart from the light mask",
         [](Object* l, Object*) {
             // Moves the light from bit 0 to bit 3, which the quad's light mask as created does
             // not contain.
             l->GetLightAttributes()->SetClipMaskBit(0, false);
             l->GetLightAttributes()->SetClipMaskBit(3, true);
         },
         false},
        {"clip mask sharing a bit",
         [](Object* l, Object* q) {
             // Bit 3 is the value 0x8, so the masks share exactly this bit; the light's other bits
             // do no harm.
             l->GetLightAttributes()->SetClipMaskBit(3, true);
             Instance(q)->SetLightMask(0x8);
         },
         true},
        {"inactive", [](Object* l, Object*) { l->GetLightAttributes()->SetFlags(0); }, false},
        {"dynamic", [](Object* l, Object*) { l->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagDynamic); }, false},
        {"excluded", [](Object* l, Object*) { l->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagLightsNothing); }, false},
        {"black", [](Object* l, Object*) { l->GetLightAttributes()->SetColor(0x000000FFu); }, false},
        {"parent only, another parent",
         [this](Object* l, Object*) {
             // SetFlags replaces the whole set, as the inactive case relies on with 0, so
             // kFlagActive has to be given again with the flag under test.
             l->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagParentOnly);
             l->SetParent(Add(ObjectAttributes::kTypeGroup), true);
         },
         false},
        {"parent only, no parent",
         [](Object* l, Object*) { l->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagParentOnly); }, false},
        {"parent only, the quad",
         [](Object* l, Object* q) {
             // With this flag the light reaches the object that is its direct parent, here the
             // quad itself.
             l->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagParentOnly);
             l->SetParent(q, true);
         },
         true},
        {"below its parent, the quad elsewhere",
         [this](Object* l, Object*) {
             // The light's parent is a group that the quad does not belong to, so the quad is out
             // of its reach.
             l->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagBelowParent);
             l->SetParent(Add(ObjectAttributes::kTypeGroup), true);
         },
         false},
        {"below its parent, the quad below it too",
         [this](Object* l, Object* q) {
             // Light and quad become siblings under one group; the quad need not be the light's
             // parent or child for this flag.
             l->GetLightAttributes()->SetFlags(LA::kFlagActive | LA::kFlagBelowParent);
             Object* g = Add(ObjectAttributes::kTypeGroup);
             l->SetParent(g, true);
             q->SetParent(g, true);
         },
         true},
    };
    for (const Case& c : cases)
    {
        Restart(1);
        Object* o = Quad();
        Object* l = PointLight(Vector3(1, 1, 1), 2, LA::kFlagActive);
        c.change(l, o);
        // The quad goes before the light because in one case it is the light's parent, whose
        // global transform the light's builds on.
        o->UpdateGlobalTransform(true);
        l->UpdateGlobalTransform(true);
        // The bake succeeds even if no light reaches the quad; the colours are then written as
        // black and do not keep their starting values.
        EXPECT_TRUE(lightmaps->ComputeMeshSubsetVertexColors(o->GetID(), 0)) << c.name;
        EXPECT_EQ(ColorBytes(o), PerVertex(0, c.adds ? 191 : 0, 0)) << c.name;
    }
}

TEST_F(LightmapTest, FailedBakePreconditionsLeaveTheBuffersUntouched)
{
    struct Case
    {
        const char*                  name;
        std::function<void(Object*)> change;
        // 0 means that the test takes no lock on the buffer.
        uint8_t                      vertexLock, colorLock; // locks held when the bake runs
        bool                         bakes;
    };
    // A lock already held is accepted if it covers what the bake needs, reading for vertices and
    // writing for colours. Other modes on these buffers make it fail, as do a missing colour
    // buffer, a material without vertex colours and 5 colours for 4 vertices.
    const Case cases[] = {
        {"no colour buffers", [](Object* q) { Instance(q)->SetSubsetVertexColorBuffer(0, nullptr); }, 0, 0, false},
        {"material without vertex colours",
         [](Object* q) { Instance(q)->GetSubsetMaterial(0)->SetUseVertexColors(false); }, 0, 0, false},
        {"unequal vertex counts",
         [this](Object* q) { Instance(q)->SetSubsetVertexColorBuffer(0, Buffer(GFXMeshInstance::kColorFormat, 5)); },
         0, 0, false},
        {"vertices locked for writing", [](Object*) {}, VB::kLockModeWrite, 0, false},
        {"vertices locked for reading and writing", [](Object*) {}, VB::kLockModeReadWrite, 0, false},
        {"colours locked for reading", [](Object*) {}, 0, VB::kLockModeRead, false},
        {"vertices already locked for reading", [](Object*) {}, VB::kLockModeRead, 0, true},
        {"colours already locked for writing", [](Object*) {}, 0, VB::kLockModeWrite, true},
    };
    for (const Case& c : cases)
    {
        Restart(1);
        Object* o = Quad();
        PointLight(Vector3(1, 1, 1), 2, LA::kFlagActive);
        c.change(o);
        // Both buffers are fetched after the change, which may have replaced the colour buffer or
        // taken it away; colors can be null from here on.
        VB*                  vertices = Instance(o)->GetMesh()->GetSubset(0)->GetVertexBuffer();
        VB*                  colors   = Instance(o)->GetSubsetVertexColorBuffer(0);
        const std::vector<uint8_t> before(vertices->GetData(), vertices->GetData() + 4 * vertices->GetStride());
        if (c.vertexLock) { ASSERT_TRUE(vertices->Lock(c.vertexLock, 0, 0, 0)) << c.name; }
        if (c.colorLock) { ASSERT_TRUE(colors->Lock(c.colorLock, 0, 0, 0)) << c.name; }
        // Taken with the locks in place, right before the bake, so a difference afterwards can
        // only come from the bake.
        const std::vector<uint8_t> colorsBefore = colors ? ColorBytes(o) : std::vector<uint8_t>();

        EXPECT_EQ(lightmaps->ComputeMeshSubsetVertexColors(o->GetID(), 0), c.bakes) << c.name;
        // The vertex buffer is only read, so it must be unchanged whether the bake succeeds or
        // not.
        EXPECT_EQ(std::vector<uint8_t>(vertices->GetData(), vertices->GetData() + 4 * vertices->GetStride()), before)
            << c.name;
        // A successful bake replaces the starting colours: black plus 191 at vertex 2. A refused
        // one must not have written even part of them.
        if (colors) { EXPECT_EQ(ColorBytes(o), c.bakes ? PerVertex(0, 191, 0) : colorsBefore) << c.name; }
        // Locks held before stay; the bake's own are gone.
        EXPECT_EQ(vertices->GetLockMode(), c.vertexLock) << c.name;
        if (colors) { EXPECT_EQ(colors->GetLockMode(), c.colorLock) << c.name; }
        vertices->Unlock();
        if (colors) colors->Unlock();
    }

    // Not a shape's subset: a missing object, a subset beyond the mesh.
    Restart(1);
    Object* o = Quad();
    EXPECT_FALSE(lightmaps->ComputeMeshSubsetVertexColors(0x7777, 0));
    // The quad has the single subset 0, so 1 is the first index beyond it.
    EXPECT_FALSE(lightmaps->ComputeMeshSubsetVertexColors(o->GetID(), 1));
    // The starting colours from Quad are still there, so neither refused call wrote anything.
    EXPECT_EQ(ColorBytes(o), Uniform(0x11, 0x22, 0x33));
}

} // namespace
