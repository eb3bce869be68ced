// The terrain chunk pass, the vegetation pass and the scene surface pass of a view, on Mesa:
// what reaches the device at each draw (watched at the GL draw calls), the pixels drawn, and
// the state the passes leave.
#include <gtest/gtest.h>
#include <chrono>
#include <cmath>
#include <functional>
#include <thread>
#include <vector>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Core/Timer.h"
#include "EngineCore/LowLevel/Core/Vector4.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterialMapParams.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Graphics/ConstantSnapshot.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "DrawWatch.h"
#include "RendererSceneFixture.h"
#include "../Scene/SectorTreeBytes.h"

namespace
{
typedef ObjectAttributes      OA;
typedef ObjectLightAttributes L;
typedef GFXMaterial           M;

// What one draw saw of the device.
struct Seen
{
    // Pointers are borrowed and are compared, not released. The flags and numbers are copied at
    // the draw, because a pass may change the material and the device again before the view
    // returns.
    GFXMaterial*    material;
    uint32_t        materialFlags;
    uint8_t         uvFlags;        // the material's effect-map-0 components
    float           uv[4];          // their bases: offset u, offset v, scale u, scale v
    uint8_t         lightmapFlags;  // the device's lightmap coordinate modifiers
    float           lightmap[4];    // offset u, offset v, scale u, scale v
    // The sum over the device's light lists, so a light held by two lists counts twice. The tests
    // compare it with zero and not with an exact number.
    uint32_t        lights;
    uint8_t         fog, heightFog, distanceFog, combinedFog;
    GFXIndexBuffer* indices;
    Matrix44        world;
    uint32_t        ambient;
};
} // namespace

// Shared ground for the three passes. A test builds its scene through the helpers, edits the
// records or settings by hand, then runs a view under a DrawWatch that calls Look() at each draw.
// An empty result therefore means that nothing was drawn, and the expectations are made on the
// copied Seen values.
class TerrainPass : public RendererSceneFixture
{
protected:
    void TearDown() override
    {
        // The references that the tests put into models and buffers are given back first, before
        // the base fixture takes down its own part. Anything pushed into either list must carry a
        // reference of its own.
        for (ObjectModel* m : models) m->Release();
        for (GFXIndexBuffer* b : buffers) b->Release();
        RendererSceneFixture::TearDown();
    }
    // A terrain of one flat chunk 4 below the camera, from 16 to 48 in front of it, 32 wide;
    // its visible list filled for the camera.
    Terrain* FlatTerrain()
    {
        // This helper returns a value, and gtest's ASSERT macros only compile in functions
        // returning void, so the helpers use EXPECT. A failure here is recorded, but the function
        // still runs on.
        EXPECT_TRUE(scene->CreateTerrain());
        Terrain* t     = scene->GetTerrain();
        int32_t  index = -1;
        EXPECT_TRUE(t->AddChunk(index));
        TerrainChunk& chunk = *t->GetChunk(uint32_t(index));
        chunk.SetBox(BoundingBox(Vector3(-16.0f, -5.0f, -48.0f), Vector3(16.0f, -3.0f, -16.0f)));
        // The translation is the centre of the box set above: x (-16 + 16) / 2 = 0, y (-5 - 3) / 2
        // = -4, z (-48 - 16) / 2 = -32. Change both together, since the pixel tests take the
        // ground to be at y = -4.
        chunk.GetObject()->GetTransform().SetTranslation(Vector3(0.0f, -4.0f, -32.0f), Transform::kGlobalSpace);
        chunk.GetObject()->UpdateGlobalTransform(true);
        EXPECT_TRUE(chunk.GetGeometry().SetSize(2));
        // The tree is built once the chunk has its box, place and geometry, and the visible list
        // is filled from the tree after that. The count of one then confirms that Record() has an
        // entry to return.
        t->BuildDefaultTree();
        Refresh(t);
        EXPECT_EQ(t->GetChunkTree().GetVisibleNodes().GetCount(), 1u);
        return t;
    }
    void Refresh(Terrain* t)
    {
        // The projection is brought up to date before the terrain gathers what this camera sees.
        // The list made here is what later views draw from, so a test can edit a record and find
        // the edit still in force at the draw.
        camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
        Array<Object*> cameras;
        cameras.Add(camera);
        t->Render(cameras);
    }
    // A reference into the visible list, so writing to it changes what the pass will draw. It
    // needs a list with at least one entry, which FlatTerrain() provides.
    TerrainVisibleNode& Record(Terrain* t) { return t->GetChunkTree().GetVisibleNodes()[0]; }
    // A uniform RGBA texture without mipmaps.
    GFXTexture* Uniform(uint32_t color)
    {
        std::vector<uint8_t> texels(4 * 4 * 4);
        // The colour is written as 0xRRGGBBAA and is taken apart from the top byte down. For
        // 0xFF0000FF the shifts 24, 16, 8 and 0 give FF, 00, 00, FF, which is opaque red.
        for (size_t i = 0; i < 16; ++i)
            for (int k = 0; k < 4; ++k) texels[4 * i + k] = uint8_t(color >> (24 - 8 * k));
        GFXTexture* texture = GFXTexture::CreateResource();
        EXPECT_TRUE(texture->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, texels.data(), uint32_t(texels.size()),
                                    GFXTexture::kFormatRGBA, 1));
        textures.push_back(texture);
        return texture;
    }
    Object* DirectionalLight()
    {
        Object* o = Add(OA::kTypeLight, Vector3(0.0f, 10.0f, 0.0f));
        o->GetLightAttributes()->SetType(L::kLightTypeDirectional);
        o->GetLightAttributes()->SetFlags(L::kFlagActive | L::kFlagDynamic);
        o->GetLightAttributes()->SetColor(0xFFFFFFFF);
        o->ComputeBoundingVolumes();
        return o;
    }
    // The device as the draw sees it.
    Seen Look() const
    {
        // Zeroed first, so a draw without a material reports a null pointer and no flags, and the
        // light count below starts from 0.
        Seen s = {};
        s.material = d->GetMaterial();
        if (s.material)
        {
            s.materialFlags = s.material->GetFlags();
            // A material may have no parameter record for this map. uvFlags then stays 0, the same
            // value as a record with its components switched off, so the tests cannot tell the two
            // apart.
            if (const GFXMaterialMapParams* p = s.material->GetEffectMap0Params())
            {
                s.uvFlags = p->waveFlags;
                const float uv[4] = {p->waves[GFXMaterialMapParams::kRecordOffsetU].base,
                                     p->waves[GFXMaterialMapParams::kRecordOffsetV].base,
                                     p->waves[GFXMaterialMapParams::kRecordScaleU].base,
                                     p->waves[GFXMaterialMapParams::kRecordScaleV].base};
                for (int k = 0; k < 4; ++k) s.uv[k] = uv[k];
            }
        }
        const GFXTexCoordModifiers& m = d->GetTextureCoordinateModifiers();
        s.lightmapFlags = m.flags;
        // The record keeps scale u, scale v, offset u, offset v.
        s.lightmap[0] = m.waves[2].base, s.lightmap[1] = m.waves[3].base;
        // The indices are crossed on purpose, so that lightmap[] has the same order as uv[] and as
        // a record's textureTransform, and a test can compare them element by element.
        s.lightmap[2] = m.waves[0].base, s.lightmap[3] = m.waves[1].base;
        // Light lists are numbered from 1, so the loop includes kLightListCount itself.
        for (uint32_t list = 1; list <= GFXDevice::kLightListCount; ++list) s.lights += d->GetLightList(list).GetCount();
        s.fog         = d->GetFogOn();
        s.heightFog   = d->GetFog().heightFog;
        s.distanceFog = d->GetFog().distanceFog;
        s.combinedFog = d->GetFog().option3;
        s.indices     = d->GetIndexBuffer();
        s.world       = d->GetWorldMatrix();
        s.ambient     = d->GetAmbientColor();
        return s;
    }
    // One view of the camera, with what each draw saw.
    std::vector<Seen> WatchedView()
    {
        std::vector<Seen> seen;
        // The callback runs during the draw calls, while the pass's state is still on the device.
        // Looking after View() would show what the passes left behind instead.
        DrawWatch         watch([&] { seen.push_back(Look()); });
        EXPECT_EQ(View(), 1u);
        return seen;
    }
    // The window pixel where a world point lands.
    std::vector<int> PixelAt(const Vector3& p)
    {
        // Clip space is divided by w and moved from -1..1 to 0..kSize, so a point straight ahead
        // lands at kSize / 2. Y is not flipped, so rows count upwards from the bottom as in GL.
        // The point must lie in front of the camera, and the matrix is the one of the camera's
        // last update, so call this after a view.
        const Vector4 clip = camera->GetCameraAttributes()->GetViewProjection().TransformVector4(Vector4(p.x, p.y, p.z, 1.0f));
        const int x = int((clip.x / clip.w * 0.5f + 0.5f) * float(kSize));
        const int y = int((clip.y / clip.w * 0.5f + 0.5f) * float(kSize));
        return Pixel(x, y);
    }

    std::vector<ObjectModel*>    models;
    std::vector<GFXIndexBuffer*> buffers;
};

TEST_F(TerrainPass, AFlatChunkWithARedColourTextureDrawsRed)
{
    Terrain* t = FlatTerrain();
    // White emissive: the chunk shows its colour texture as it is.
    t->SetMaterialColour0(0xFFFFFFFF);
    // Slot 0 of a record is the colour texture. Slot 1 is the normal map and slot 2 the lightmap,
    // as the tests below use them.
    Record(t).textures[0] = Uniform(0xFF0000FF);
    ASSERT_EQ(View(), 1u);
    const std::vector<int> ground = PixelAt(Vector3(0.0f, -4.0f, -30.0f));
    EXPECT_NEAR(ground[0], 255, 8);
    EXPECT_NEAR(ground[1], 0, 8);
    EXPECT_NEAR(ground[2], 0, 8);
    // The ground point mirrored above the camera's height. It shows that the red came from the
    // chunk and not from a clear colour or a full-screen draw.
    const std::vector<int> sky = PixelAt(Vector3(0.0f, 4.0f, -30.0f));
    EXPECT_NEAR(sky[0], 0, 8) << "above the terrain: the background";
}

TEST_F(TerrainPass, TheTerrainFlagsChooseLightsPerPixelLightingAndTheLightmapTransform)
{
    Terrain* t = FlatTerrain();
    DirectionalLight();
    GFXTexture*    lightmap = Uniform(0xFFFFFFFF);
    GFXRenderMap*  map      = GFXRenderMap::CreateResource();
    const uint32_t none     = 0;
    // The two per-pixel rows differ only in the target: the flag reaches the material in the main
    // view and is dropped when the camera draws into a render map. The directional light exists in
    // all rows, so the unlit ones show that the pass withholds it unless the dynamic-lights flag
    // is set.
    struct Case
    {
        const char* name;
        uint32_t    flags;
        bool        main;
        bool        withLightmap;
        bool        perPixel;
        bool        lit;
        uint8_t     lightmapFlags; // at the draw
    } cases[] = {
        {"flags 0", none, true, true, false, false, 0},
        {"per-pixel, main view", Terrain::kFlagPerPixelLighting, true, false, true, false, 0},
        {"per-pixel, render-map view", Terrain::kFlagPerPixelLighting, false, false, false, false, 0},
        {"dynamic lights", Terrain::kFlagDynamicLights, true, false, false, true, 0},
        {"lightmap transform", Terrain::kFlagLightmapUVTransform, true, true, false, false, 15},
        // Nothing is set before a chunk without a lightmap: the earlier transform is still there.
        {"lightmap transform, no lightmap", Terrain::kFlagLightmapUVTransform, true, false, false, false, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        t->SetFlags(c.flags);
        // A null render map makes this the main view.
        camera->GetCameraAttributes()->SetRenderMap(c.main ? nullptr : map);
        Record(t).textures[2]           = c.withLightmap ? lightmap : nullptr;
        const float transform[4]        = {0.25f, 0.5f, 0.5f, 0.25f};
        for (int k = 0; k < 4; ++k) Record(t).textureTransform[k] = transform[k];
        // A transform left on the device beforehand is undone after the chunk under 0x2.
        d->SetTextureCoordinateModifiers(0.75f, 0.0f, 1.0f, 1.0f);
        // 0xFF matches neither expected value, so the test also fails if the callback is never
        // run.
        uint8_t after = 0xFF;
        std::vector<Seen> seen;
        {
            DrawWatch watch([&] { seen.push_back(Look()); });
            ASSERT_EQ(View([&] { after = d->GetTextureCoordinateModifiers().flags; }), 1u);
        }
        ASSERT_FALSE(seen.empty());
        const Seen& chunk = seen[0];
        // Confirms that the first draw is the chunk. Without it the checks below could pass on
        // some other draw's state.
        ASSERT_EQ(chunk.material, renderer->GetHelperMaterial4());
        EXPECT_EQ((chunk.materialFlags & M::kFlagPerPixelLighting) != 0, c.perPixel);
        EXPECT_EQ(chunk.lights > 0, c.lit);
        // The lightmapFlags column is compared only for rows with the transform flag. In the other
        // rows the modifiers are judged by the value found after the terrain instead.
        if (c.flags & Terrain::kFlagLightmapUVTransform)
        {
            EXPECT_EQ(chunk.lightmapFlags, c.lightmapFlags);
            if (c.withLightmap)
            {
                for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(chunk.lightmap[k], transform[k]) << k;
            }
            EXPECT_EQ(after, 0) << "(0, 0), (1, 1) after every chunk";
        }
        else
            EXPECT_EQ(after, 1) << "no lightmap transform is set without flag 0x2";
    }
    // The camera is pointed away from the map before the test gives up its own reference.
    camera->GetCameraAttributes()->SetRenderMap(nullptr);
    map->Release();
}

TEST_F(TerrainPass, AUnitScaleUSwitchesTheColourTransformOff)
{
    Terrain* t = FlatTerrain();
    // The order is offset u, offset v, scale u, scale v. Scale u alone is the switch: the first
    // row has offsets and a scale v of 0.5, yet nothing is turned on. In the second row all four
    // components are on, although offset v is 0. The device's lightmap modifiers differ here, as
    // they flag each component by its own value.
    struct Case
    {
        const char* name;
        float       transform[4];
        uint8_t     flags;
    } cases[] = {
        {"scale u 1, offset not 0", {0.5f, 0.5f, 1.0f, 0.5f}, 0},
        {"quarter", {0.5f, 0.0f, 0.5f, 0.5f}, 15},
        {"own textures", {0.0f, 0.0f, 1.0f, 1.0f}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        for (int k = 0; k < 4; ++k) Record(t).textureTransform[k] = c.transform[k];
        const std::vector<Seen> seen = WatchedView();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].uvFlags, c.flags);
        if (c.flags)
        {
            for (int k = 0; k < 4; ++k) EXPECT_FLOAT_EQ(seen[0].uv[k], c.transform[k]) << k;
        }
    }
}

TEST_F(TerrainPass, TheChunkMaterialTakesTheTerrainsValuesAndIsEmptiedAfter)
{
    Terrain* t = FlatTerrain();
    // Four different colours, so that two swapped slots would show. Index 0 ends up as emissive, 1
    // as ambient, 2 as diffuse and 3 as specular.
    const uint32_t colors[4] = {0x102030FF, 0x405060FF, 0x708090FF, 0xA0B0C0FF};
    for (uint32_t i = 0; i < 4; ++i) t->SetMaterialColor(i, colors[i]);
    t->SetTextureFilteringMode(3);
    Record(t).textures[0] = Uniform(0xFF0000FF);
    Record(t).textures[1] = Uniform(0x8080FFFF);
    // The pointers are kept now because the material's slots are empty again once the view is
    // over, so its maps can only be read during the draw.
    GFXTexture* colour = Record(t).textures[0];
    GFXTexture* normal = Record(t).textures[1];
    GFXTexture *drawnColour = nullptr, *drawnNormal = nullptr;
    {
        DrawWatch watch([&] {
            // Keeps the first draw made with the chunk material. Later draws and draws with other
            // materials are passed over, so they cannot overwrite the result.
            if (drawnColour || d->GetMaterial() != renderer->GetHelperMaterial4()) return;
            drawnColour = d->GetMaterial()->GetEffectMap0(0.0f);
            drawnNormal = d->GetMaterial()->GetNormalMap();
        });
        ASSERT_EQ(View(), 1u);
    }
    EXPECT_EQ(drawnColour, colour);
    EXPECT_EQ(drawnNormal, normal);
    // The colours and modes stay on the shared material after the view, while its two texture
    // slots are cleared. That is why these values can be read here and the textures could not.
    const GFXMaterial* m = renderer->GetHelperMaterial4();
    EXPECT_EQ(m->GetEmissive(), colors[0]);
    EXPECT_EQ(m->GetAmbient(), colors[1]);
    EXPECT_EQ(m->GetDiffuse(), colors[2]);
    EXPECT_EQ(m->GetSpecular(), colors[3]);
    EXPECT_EQ(m->GetShininess(), 127);
    EXPECT_EQ(m->GetType(), 1);
    EXPECT_EQ(m->GetTextureAddressingMode(), 1);
    EXPECT_EQ(m->GetTextureFilteringMode(), 3);
    EXPECT_NE(m->GetFlags() & M::kFlagVertexColors, 0u);
    EXPECT_NE(m->GetFlags() & M::kFlagLightmapMode, 0u);
    EXPECT_NE(m->GetFlags() & M::kFlagNormalMapUsesEffectUV, 0u);
    EXPECT_EQ(m->GetMapType(GFXMaterial::kSlotEffectMap0), kMapTypeUnknown);
    EXPECT_EQ(m->GetMapType(GFXMaterial::kSlotNormalMap), kMapTypeUnknown);
}

TEST_F(TerrainPass, RecordsAreSkippedOutsideTheTablesTheFrustumOrWithoutAMesh)
{
    Terrain*                t  = FlatTerrain();
    ObjectCameraAttributes* ca = camera->GetCameraAttributes();
    // A control: the chunk is drawn while nothing is altered. Without it the empty results below
    // would prove nothing, and for the same reason each change is undone before the next.
    ASSERT_GT(WatchedView().size(), 0u);

    // The pass alone (a main view first collects its queries, which ends their flight).
    for (bool inFlight : {true, false})
    {
        // Cleared in each round, so that a true value afterwards can only come from DrawTerrain.
        // The pass marks the camera as having dynamic occluders when no queries are in flight, and
        // leaves the mark alone while some are.
        ca->SetDynamicOccluders(false);
        ca->SetQueriesInFlight(inFlight);
        d->BeginScene(true, true, true);
        EXPECT_EQ(renderer->DrawTerrain(camera, true), 1u);
        d->EndScene();
        EXPECT_EQ(ca->HasDynamicOccluders(), !inFlight) << (inFlight ? "queries in flight" : "none in flight");
    }
    ca->SetQueriesInFlight(false);

    // A record naming a node past the tree, and a leaf whose chunk is past the chunk table.
    const int32_t node = Record(t).node;
    // The node count is one past the last valid index, so it is the smallest index that must be
    // refused. The -1 below covers the other end of the range.
    Record(t).node     = int32_t(t->GetChunkTree().GetNodeCount());
    EXPECT_TRUE(WatchedView().empty());
    Record(t).node = -1;
    EXPECT_TRUE(WatchedView().empty());
    Record(t).node = node;
    TerrainChunkTreeNode* leaf = t->GetChunkTree().GetNode(uint32_t(node));
    ASSERT_NE(leaf, nullptr);
    const int32_t chunk = leaf->chunk;
    // The terrain has a single chunk, so index 7 names nothing in its table while the node itself
    // stays valid.
    leaf->chunk         = 7;
    EXPECT_TRUE(WatchedView().empty());
    leaf->chunk = chunk;

    // Behind the camera.
    camera->GetTransform().SetRotation(Quaternion(0.0f, 1.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    camera->UpdateGlobalTransform(true);
    EXPECT_TRUE(WatchedView().empty());
    camera->GetTransform().SetRotation(Quaternion(0.0f, 0.0f, 0.0f, 1.0f), Transform::kGlobalSpace);
    camera->UpdateGlobalTransform(true);
    ASSERT_GT(WatchedView().size(), 0u);

    // Without a mesh, or without an object.
    Object* object = Record(t).object;
    Record(t).object = nullptr;
    EXPECT_TRUE(WatchedView().empty());
    Record(t).object = object;
    GFXMeshInstance* instance = object->GetShapeAttributes()->GetMeshInstance();
    GFXMesh*         mesh     = instance->GetMesh();
    // A reference of the test's own keeps the mesh alive while the instance holds none. It is
    // given back after the mesh has been put back.
    mesh->AddRef();
    instance->SetMesh(nullptr);
    EXPECT_TRUE(WatchedView().empty());
    instance->SetMesh(mesh);
    mesh->Release();
}

// The scene's sector tree (see SectorTreeBytes.h): the camera at the origin lies in sector 4,
// whose set holds sectors 0, 1 and 4; both 4 and 5 (x -50 to 0) are in view.
TEST_F(TerrainPass, TheCameraSectorsSetLeavesChunksOut)
{
    Terrain*            t       = FlatTerrain();
    SceneSectorManager& sectors = *scene->GetSectorManager();
    File                file;
    ASSERT_TRUE(OpenBytes(file, dir, "sectors.bin", SectorTreeBytes::Section({{4, {0, 1, 4}}})));
    sectors.Clear();
    ASSERT_TRUE(sectors.Load(file, 42));
    Object* chunk = Record(t).object;
    // Sector 4 is in the camera sector's set and is drawn. Sector 5 is missing from the set and is
    // left out. An object with sector -1 belongs to no sector and is not filtered.
    struct Case
    {
        int32_t sector;
        bool    drawn;
    } cases[] = {{4, true}, {5, false}, {-1, true}};
    for (const Case& c : cases)
    {
        // The index is written onto the object without moving it, so its position and the frustum
        // result stay the same in all cases and the sector alone decides.
        chunk->SetSectorIndex(c.sector);
        EXPECT_EQ(WatchedView().empty(), !c.drawn) << "sector " << c.sector;
        // In view all the same: the set alone leaves sector 5 out.
        EXPECT_EQ(renderer->IsObjectInFrustum(chunk), 1u) << "sector " << c.sector;
    }
}

TEST_F(TerrainPass, TheLevelOfDetailFollowsTheScreenSize)
{
    Terrain*       t      = FlatTerrain();
    GFXMeshSubset* subset = Record(t).object->GetShapeAttributes()->GetMeshInstance()->GetMesh()->GetSubset(0);
    GFXIndexBuffer* base  = subset->GetIndexBuffer();
    ASSERT_NE(base, nullptr);
    GFXIndexBuffer* coarse = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(base->GetIndexSize(), 0, 0, base->GetIndexCount(), coarse));
    buffers.push_back(coarse);
    // The coarse buffer gets the same indices as the base one, so both levels draw the same shape.
    // Only the buffer pointer seen at the draw tells which level was chosen.
    ASSERT_TRUE(coarse->CopyIndices(base, 0, 0, 0, nullptr));
    // The chunk's box diagonal over its distance, times the camera's factor.
    const BoundingBox& box  = Record(t).object->GetBoundingBox();
    // The camera stands at the origin, so the length of the box centre is its distance. For a
    // chunk 32 by 32 whose centre is 32 ahead and 4 below, the ratio is about 45.3 / 32.2, or 1.4,
    // before the projection factor.
    const float        size = (box.max - box.min).GetLength() / box.GetCenter().GetLength() *
                       camera->GetCameraAttributes()->GetProjectionFactor();
    ASSERT_GT(size, 0.0f);
    // Capping at 1 before halving keeps the switch value at 0.5 or less, below the size seen, so
    // the base buffer must be used. The second half of the test takes 1.5, above that cap, and
    // must get the coarse one.
    subset->AddLODIndexBuffer(coarse, std::fmin(size, 1.0f) * 0.5f);
    std::vector<Seen> seen = WatchedView();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].indices, base) << "seen larger than the switch value";
    subset->RemoveLODIndexBuffer(0);
    subset->AddLODIndexBuffer(coarse, 1.5f);
    seen = WatchedView();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].indices, coarse);
}

TEST_F(TerrainPass, FogSwitchesOfAChunk)
{
    FlatTerrain(); // flat at -4
    // With height fog alone, a chunk at -4 is fogged only if it reaches below the level: -4 is not
    // enough, -3.5 is. As soon as distance fog is on too, height fog stays on even for a level of
    // -10, far below the chunk. The combined switch needs all three bits, so 7 sets it and 5 does
    // not.
    struct Case
    {
        const char* name;
        uint8_t     sceneFlags; // 1 distance, 2 height, 4 combined
        float       level;
        uint8_t     fog, height, distance, combined;
    } cases[] = {
        {"height only, lowest point at the level", 2, -4.0f, 0, 0, 0, 0},
        {"height only, chunk reaching below", 2, -3.5f, 1, 1, 0, 0},
        {"distance only", 1, 0.0f, 1, 0, 1, 0},
        {"height and distance", 3, -10.0f, 1, 1, 1, 0},
        {"combined", 7, -10.0f, 1, 1, 1, 1},
        {"combined without height", 5, 0.0f, 1, 0, 1, 0},
        {"none", 0, 0.0f, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scene->SetFogFlags(c.sceneFlags);
        scene->SetHeightFogLevel(c.level);
        const std::vector<Seen> seen = WatchedView();
        ASSERT_FALSE(seen.empty());
        EXPECT_EQ(seen[0].fog, c.fog);
        EXPECT_EQ(seen[0].heightFog, c.height);
        EXPECT_EQ(seen[0].distanceFog, c.distance);
        EXPECT_EQ(seen[0].combinedFog, c.combined);
    }
}

// ---- vegetation ----

namespace
{
// A render-list record of an unrotated instance at the place, of the size.
TerrainVegetationLayer::RenderEntry Entry(const Vector3& at, float size = 1.0f, uint32_t color = 0xFFFFFFFF)
{
    TerrainVegetationLayer::RenderEntry e = {};
    // The size is a uniform scale on the diagonal, and the place goes into elements 12 to 14. The
    // world matrix seen at a draw has the same layout, which is why a test reads z from m[14].
    e.matrix[0] = e.matrix[5] = e.matrix[10] = size;
    e.matrix[12] = at.x, e.matrix[13] = at.y, e.matrix[14] = at.z;
    e.matrix[15] = 1.0f;
    e.color      = color;
    return e;
}
} // namespace

// The render lists are filled by hand, so a test decides exactly which instances the pass finds
// and in what order. View() draws the whole scene, while Vegetation() runs this pass by itself.
class VegetationPass : public TerrainPass
{
protected:
    // A terrain without chunks whose only layer is of that kind and shown everywhere.
    TerrainVegetationLayer* Layer(uint8_t kind)
    {
        if (!scene->GetTerrain()) { EXPECT_TRUE(scene->CreateTerrain()); }
        Terrain* t     = scene->GetTerrain();
        int32_t  index = -1;
        EXPECT_TRUE(t->AddVegetationLayer(index));
        TerrainVegetationLayer* layer = t->GetVegetationLayer(uint32_t(index));
        layer->kind                   = kind;
        layer->flags                  = kLayerEverywhere;
        // Above the number of records the tests add, so the limit plays no part until a test
        // lowers it.
        layer->maxVisibleInstances    = 1000;
        layer->drawingParameter       = 0.0f;
        layer->textureFilteringMode   = 4; // the test textures have no mipmaps
        if (kind == TerrainVegetationLayer::kKindBillboards) t->SetVegetationLayerTexture(uint32_t(index), Uniform(0xFFFFFFFF));
        return layer;
    }
    // A model layer whose default object shows a unit box (no subset material).
    GFXMeshInstance* Model(TerrainVegetationLayer* layer)
    {
        GFXMesh* mesh = Mesh();
        EXPECT_TRUE(GFXMeshGenerator::GetInstance().BuildBox(mesh->AddSubset(), Vector3(1.0f, 1.0f, 1.0f), Vector3(0.0f, 0.0f, 0.0f)));
        mesh->UpdateBoundingVolumes();
        ObjectModel* model = kernel.GetObjectModelFactory()->NewModel(OA::kTypeShape);
        EXPECT_NE(model, nullptr);
        models.push_back(model);
        EXPECT_TRUE(model->GetDefaultObject()->GetShapeAttributes()->SetMesh(mesh));
        // The model goes to layer 0, so Layer() must have been called first and the layer must be
        // the terrain's first one.
        scene->GetTerrain()->SetVegetationLayerModel(0, model);
        (void)layer;
        // This is the instance of the model's default object, so a material set on it afterwards
        // shows up in the next pass. It is borrowed: the model in models keeps it alive.
        return model->GetDefaultObject()->GetShapeAttributes()->GetMeshInstance();
    }
    // The draws of the vegetation pass alone, in a view of the current frame's kind.
    std::vector<Seen> Vegetation()
    {
        std::vector<Seen> seen;
        d->BeginScene(true, true, true);
        {
            // The inner block ends the watch before the scene is closed, so only draws of the pass
            // itself are recorded.
            DrawWatch watch([&] { seen.push_back(Look()); });
            EXPECT_EQ(renderer->DrawVegetation(camera, true), 1u);
        }
        d->EndScene();
        return seen;
    }
    // Bit 0x04 lets the layer into reflections and 0x08 into refractions. An ordinary view needs
    // neither.
    static constexpr uint8_t kLayerEverywhere = 0x04 | 0x08;
};

TEST_F(VegetationPass, TheLastInstancesUpToTheLimitAreDrawnAsOneBlock)
{
    TerrainVegetationLayer* layer = Layer(TerrainVegetationLayer::kKindBillboards);
    // Records 0 to 199 stand left of the view's centre, 200 to 299 right of it.
    for (uint32_t k = 0; k < 300; ++k) layer->GetRenderList().Add(Entry(Vector3(k < 200 ? -3.0f : 3.0f, -1.0f, -10.0f), 2.0f));
    layer->maxVisibleInstances = 100;
    ASSERT_EQ(View(), 1u);
    EXPECT_GT(drawCalls, 0u);
    EXPECT_EQ(drawnVertices, 600u) << "100 quads of six vertices";
    const std::vector<int> left = PixelAt(Vector3(-3.0f, 0.0f, -10.0f)), right = PixelAt(Vector3(3.0f, 0.0f, -10.0f));
    EXPECT_LT(left[0], 8) << "records 0 to 199 are not drawn";
    EXPECT_GT(right[0], 247);
    EXPECT_GT(right[2], 247);

    // A record block shorter than the limit is drawn as far as it goes.
    layer->GetRenderList().RemoveAll(false);
    for (uint32_t k = 0; k < 3; ++k) layer->GetRenderList().Add(Entry(Vector3(3.0f, -1.0f, -10.0f), 2.0f));
    ASSERT_EQ(View(), 1u);
    // Three quads of six vertices. The counter covers the latest view alone, or it would still
    // include the 600 from before.
    EXPECT_EQ(drawnVertices, 18u);
}

TEST_F(VegetationPass, MeshesFromTheLastRecordBackwardsEachWithItsOwnDetailAndLights)
{
    TerrainVegetationLayer* layer    = Layer(TerrainVegetationLayer::kKindModels);
    GFXMeshInstance*        instance = Model(layer);
    GFXMesh*                mesh     = instance->GetMesh();
    // With a limit of 2 the last two records are drawn, from the end: -5 first, then -10. Record 0
    // at -30 is left out.
    const float             zs[3]    = {-30.0f, -10.0f, -5.0f};
    for (float z : zs) layer->GetRenderList().Add(Entry(Vector3(0.0f, 0.0f, z)));
    layer->maxVisibleInstances = 2;

    // A coarser index buffer for anything seen smaller than 3/4 of the nearest instance.
    GFXMeshSubset*  subset = mesh->GetSubset(0);
    ASSERT_TRUE(subset->CreateDefaultIndexBuffer());
    GFXIndexBuffer* base   = subset->GetIndexBuffer();
    GFXIndexBuffer* coarse = nullptr;
    ASSERT_TRUE(GFXIndexBuffer::Create(base->GetIndexSize(), 0, 0, base->GetIndexCount(), coarse));
    buffers.push_back(coarse);
    ASSERT_TRUE(coarse->CopyIndices(base, 0, 0, 0, nullptr));
    camera->GetCameraAttributes()->UpdateProjection(1.0f, 0);
    // The sphere's diameter over its distance, times the camera's factor. The instance stands at z
    // = -5, so the centre's own z is subtracted from 5. The projection is updated just before,
    // because the factor read here must be the one the pass will use.
    const float nearest = 2.0f * mesh->GetBoundingSphere().radius / (5.0f - mesh->GetBoundingSphere().center.z) *
                          camera->GetCameraAttributes()->GetProjectionFactor();
    ASSERT_LT(nearest, 1.0f);
    // The instance at -10 is twice as far away and is seen at about half of nearest. That is below
    // 0.75 of it and takes the coarse buffer, while the instance at -5 stays above and keeps the
    // base one.
    subset->AddLODIndexBuffer(coarse, 0.75f * nearest);

    DirectionalLight();
    ASSERT_EQ(View(), 1u); // the view's visible lights stay for the passes called alone below
    // Changed after the view, so this value can reach the device only through the vegetation pass
    // called next.
    scene->SetAmbientColor(0x112233FF);
    std::vector<Seen> seen = Vegetation();
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_FLOAT_EQ(seen[0].world.m[14], -5.0f) << "record 2 first";
    EXPECT_FLOAT_EQ(seen[1].world.m[14], -10.0f);
    EXPECT_EQ(seen[0].indices, base);
    EXPECT_EQ(seen[1].indices, coarse) << "half the nearest one's size";
    for (const Seen& s : seen)
    {
        EXPECT_EQ(s.material, renderer->GetDefaultMaterial());
        EXPECT_EQ(s.lights, 0u) << "the default material takes no lights";
        EXPECT_EQ(s.ambient, 0x112233FFu);
    }

    // The same scene and light as before with only the subset's material replaced, so the lights
    // that now appear are due to the material being lit.
    GFXMaterial* lit = Material(0xFFFFFFFF);
    lit->SetLit(true);
    instance->SetSubsetMaterial(0, lit);
    seen = Vegetation();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(seen[0].material, lit);
    EXPECT_GT(seen[0].lights, 0u);
}

TEST_F(VegetationPass, HiddenLayersAndLayersLeftOutOfReflectionsOrRefractionsDrawNothing)
{
    TerrainVegetationLayer* layer = Layer(TerrainVegetationLayer::kKindBillboards);
    layer->GetRenderList().Add(Entry(Vector3(0.0f, -1.0f, -10.0f), 2.0f));
    // The first row has no bits at all and is still drawn, as 0x4 and 0x8 count only in their own
    // kind of view. The hidden row carries both of them, and 0x2 still wins.
    struct Case
    {
        const char* name;
        uint8_t     flags;
        bool        reflection, refraction, drawn;
    } cases[] = {
        {"shown", 0x00, false, false, true},
        {"hidden", 0x02 | kLayerEverywhere, false, false, false},
        {"reflection without 0x4", 0x08, true, false, false},
        {"reflection with 0x4", 0x04, true, false, true},
        {"refraction without 0x8", 0x04, false, true, false},
        {"refraction with 0x8", 0x08, false, true, true},
    };
    TakeScene();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        layer->flags = c.flags;
        // Both switches are set in each round, so no row inherits the previous row's kind of view.
        renderer->SetRenderingReflection(c.reflection);
        renderer->SetRenderingRefraction(c.refraction);
        EXPECT_EQ(Vegetation().empty(), !c.drawn);
    }
}

// ---- the scene surface ----

class SurfacePass : public TerrainPass
{
protected:
    void SetUp() override
    {
        TerrainPass::SetUp();
        // A fatal failure in the base SetUp() only leaves that function. Without this check the
        // ocean would be created in a scene that may not exist.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(scene->CreateOcean(64, 4.0f, 4.0f));
        scene->SetOceanWavesMeanHeight(-1.0f);
        // Borrowed from the ocean's object, so it is valid only as long as the scene keeps that
        // ocean.
        reflector = scene->GetOceanObject() ? scene->GetOceanObject()->GetReflectorAttributes() : nullptr;
        ASSERT_NE(reflector, nullptr);
    }
    // A render map whose colour texture is uniform.
    GFXRenderMap* Map(uint32_t color)
    {
        GFXRenderMap* map = GFXRenderMap::CreateResource();
        EXPECT_TRUE(map && map->Resize(4, 4));
        GFXTexture* texture = map->GetColorTexture();
        EXPECT_NE(texture, nullptr);
        // The texture's own pixel size decides how many channels are written. With three bytes the
        // alpha is dropped, so 0xFF0000FF is stored as FF 00 00.
        const int bytes = texture->GetBytesPerPixel();
        std::vector<uint8_t> texels;
        for (int i = 0; i < 16; ++i)
            for (int k = 0; k < bytes; ++k) texels.push_back(uint8_t(color >> (24 - 8 * k)));
        EXPECT_TRUE(texture->UpdatePixels(texels.data(), 0, 0, 0, 0, 1));
        return map;
    }
    // Takes over the caller's references: after the call the reflector's hold on the maps is what
    // keeps them alive. Passing null takes a map away.
    void SetMaps(GFXRenderMap* reflection, GFXRenderMap* refraction)
    {
        reflector->SetReflectionMap(reflection);
        reflector->SetRefractionMap(refraction);
        if (reflection) reflection->Release();
        if (refraction) refraction->Release();
    }
    // The surface pass alone; seen holds each draw.
    void Surface(std::vector<Seen>* seen = nullptr, std::vector<std::pair<uint32_t, uint32_t>>* stages = nullptr)
    {
        d->BeginScene(true, true, true);
        {
            DrawWatch watch([&] {
                if (seen) seen->push_back(Look());
                // Stage 0 carries the reflection and stage 1 the refraction. The GL names are read
                // at the draw, as the bindings may change afterwards.
                GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
                if (stages && context)
                    stages->push_back({context->GetTextureStage(0).texture, context->GetTextureStage(1).texture});
            });
            EXPECT_EQ(renderer->DrawOceanSurface(camera, true), 1u);
        }
        d->EndScene();
    }

    // Moves the frame clock on, so that a refreshed time stamp differs from an earlier one.
    void AdvanceClock()
    {
        Timer* timer = kernel.GetFrameTimer();
        ASSERT_NE(timer, nullptr);
        const float before = timer->GetElapsed();
        // The exact comparison is intended, since any change of the clock will do. The timer moves
        // only when updated, so the loop sleeps and updates until the value differs.
        while (timer->GetElapsed() == before)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            timer->Update();
        }
    }

    ObjectReflectorAttributes* reflector = nullptr;
};

TEST_F(SurfacePass, AFlatPatchWithFresnelBiasOneShowsItsRedReflection)
{
    SetMaps(Map(0xFF0000FF), Map(0x00FF00FF));
    // A bias of 1 makes the surface pure reflection, so the green refraction map must not show.
    // The surface colour is blue with alpha 0, which gives it no weight, so the blue channel must
    // stay dark as well.
    scene->SetOceanFresnelBias(1.0f);
    scene->SetOceanReflectionNoiseScale(0.0f);
    scene->SetOceanRefractionNoiseScale(0.0f);
    scene->SetOceanSurfaceColor(0x0000FF00);
    ASSERT_EQ(View(), 1u);
    const std::vector<int> water = PixelAt(Vector3(0.0f, -1.0f, -20.0f));
    EXPECT_NEAR(water[0], 255, 8);
    EXPECT_NEAR(water[1], 0, 8);
    EXPECT_NEAR(water[2], 0, 8);
}

TEST_F(SurfacePass, NeverIntoTheReflectorsMapsAndWithTheirTexturesOtherwise)
{
    GFXRenderMap* reflection = Map(0xFF0000FF);
    GFXRenderMap* refraction = Map(0x00FF00FF);
    // Read before SetMaps() gives away the test's references to the maps.
    const uint32_t reflectionImage = reflection->GetColorTexture()->GetDeviceImage();
    const uint32_t refractionImage = refraction->GetColorTexture()->GetDeviceImage();
    SetMaps(reflection, refraction);
    TakeScene();
    for (int which = 0; which < 2; ++which)
    {
        renderer->SetRenderingReflection(which == 0);
        renderer->SetRenderingRefraction(which == 1);
        std::vector<Seen> seen;
        Surface(&seen);
        EXPECT_TRUE(seen.empty()) << (which ? "refraction map" : "reflection map");
    }
    renderer->SetRenderingReflection(0);
    renderer->SetRenderingRefraction(0);
    std::vector<std::pair<uint32_t, uint32_t>> stages;
    Surface(nullptr, &stages);
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages[0].first, reflectionImage);
    EXPECT_EQ(stages[0].second, refractionImage);

    // A reflector without maps: neither texture.
    SetMaps(nullptr, nullptr);
    stages.clear();
    Surface(nullptr, &stages);
    // The surface is still drawn without maps. The two stages must then hold no texture, which
    // also shows that the textures of the earlier draw were not left bound.
    ASSERT_FALSE(stages.empty());
    EXPECT_EQ(stages[0].first, 0u);
    EXPECT_EQ(stages[0].second, 0u);
}

TEST_F(SurfacePass, TheSurfaceMaterialAndItsFog)
{
    // The material receives fog if ocean flag 0x1 is set and the density is not 0, whatever the
    // scene's fog flags are. The device's fog switch instead needs the ocean flag and some scene
    // fog, and ignores the density. The distance switch follows the scene even while fog is off
    // for the ocean. Combined fog needs distance and height too, so 6 leaves it off.
    struct Case
    {
        const char* name;
        uint16_t    oceanFlags;
        uint8_t     sceneFog; // 1 distance, 2 height, 4 combined
        float       density;
        bool        receives;
        uint8_t     fog, height, distance, combined;
    } cases[] = {
        {"fogged ocean, distance fog", 0x1, 1, 0.5f, true, 1, 0, 1, 0},
        {"fogged ocean, density 0", 0x1, 1, 0.0f, false, 1, 0, 1, 0},
        {"ocean without fog", 0x0, 1, 0.5f, false, 0, 0, 1, 0},
        {"all three", 0x1, 7, 0.5f, true, 1, 1, 1, 1},
        {"combined height fog without distance", 0x1, 6, 0.5f, true, 1, 1, 0, 0},
        {"no scene fog", 0x1, 0, 0.5f, true, 0, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        scene->SetOceanFlags(c.oceanFlags);
        scene->SetFogFlags(c.sceneFog);
        scene->SetFogDensity(c.density);
        // The pass sets the material up anew: what was changed in between does not stay.
        renderer->GetSurfaceMaterial()->SetType(7);
        renderer->GetSurfaceMaterial()->SetEmissive(0xFFFFFFFF);
        std::vector<Seen> seen;
        DrawWatch watch([&] { seen.push_back(Look()); });
        ASSERT_EQ(View(), 1u);
        ASSERT_FALSE(seen.empty());
        // The surface is expected to be the last draw of the view, which the next check confirms
        // by its material.
        const Seen& s = seen.back();
        ASSERT_EQ(s.material, renderer->GetSurfaceMaterial());
        EXPECT_EQ((s.materialFlags & M::kFlagReceiveFog) != 0, c.receives);
        EXPECT_EQ(s.fog, c.fog);
        EXPECT_EQ(s.heightFog, c.height);
        EXPECT_EQ(s.distanceFog, c.distance);
        EXPECT_EQ(s.combinedFog, c.combined);
        EXPECT_EQ(s.lights, 0u);
        const GFXMaterial* m = renderer->GetSurfaceMaterial();
        EXPECT_EQ(m->GetType(), 0);
        EXPECT_EQ(m->GetEmissive(), 0x000000FFu);
        EXPECT_EQ(m->GetAmbient(), 0x000000FFu);
        EXPECT_EQ(m->GetDiffuse(), 0x808080FFu);
        EXPECT_EQ(m->GetSpecular(), 0x808080FFu);
        EXPECT_NE(m->GetFlags() & M::kFlagWriteDepth, 0u);
        EXPECT_NE(m->GetFlags() & M::kFlagVertexColors, 0u);
        EXPECT_EQ(m->GetFlags() & M::kFlagLightmapMode, 0u) << "vertex-colour mode 1";
        EXPECT_EQ(m->GetAlphaMode(), 3);
    }
}

TEST_F(SurfacePass, TheDeviceTakesTheOceansValuesInOrderWithScrollingByTheClock)
{
    scene->SetOceanPosition(Vector3(3.0f, -1.0f, 7.0f));
    scene->SetOceanDepthAttenuationFactor(4.0f);
    // The bytes become fractions of 255: 0x33 is 0.2, 0x66 is 0.4, 0x99 is 0.6 and 0xCC is 0.8.
    // The alpha is the colour's weight, and the shader gets 1 - 0.8 = 0.2.
    scene->SetOceanSurfaceColor(0x336699CC);
    scene->SetOceanNormalMapTiling(2.0f);
    scene->SetOceanFoamMapTiling(5.0f);
    scene->SetOceanNormalMapScrollingSpeed(0.1f, 0.0f);
    scene->SetOceanFoamMapScrollingSpeed(0.0f, 0.5f);
    scene->SetOceanWavesAmplitude(4.0f);
    scene->SetOceanReflectionNoiseScale(0.2f);
    scene->SetOceanRefractionNoiseScale(0.3f);
    scene->SetOceanFresnelPower(3.0f);
    scene->SetOceanFresnelBias(0.5f);
    scene->SetOceanSurfaceColorMaxDistance(7.0f);
    ObjectCameraAttributes* ca = camera->GetCameraAttributes();
    ca->SetMinViewDistance(0.5f);
    ca->SetMaxViewDistance(200.0f);
    GFXMeshInstance* instance = scene->GetOceanMeshInstance();
    TakeScene();

    // The scroll is speed times clock: 0.1 * 20 = 2 for the normal map and 0.5 * 20 = 10 for the
    // foam. At 86400 seconds the clock is back at 0, so both offsets are 0 and not 8640 and 43200.
    // The constants hold the negated values.
    struct Case
    {
        const char* name;
        float       clock;
        float       normalScroll[2], foamScroll[2];
    } cases[] = {
        {"20 s", 20.0f, {2.0f, 0.0f}, {0.0f, 10.0f}},
        {"the clock wrapped after a day", 86400.0f, {0.0f, 0.0f}, {0.0f, 0.0f}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        d->UpdateDeviceTime(c.clock);
        // The stamp is read before the clock moves on, so a stamp refreshed by the pass must be
        // strictly greater. Without that step both could fall on the same time.
        const float stamp = instance->GetTimeStamp();
        AdvanceClock();
        d->BeginScene(true, true, true);
        // Made before the draw, so that it is in place when the pass sets its constants. They are
        // then read while the scene is still open. The first argument of Get() chooses the vertex
        // (false) or the fragment (true) constants.
        ConstantSnapshot constants;
        ASSERT_EQ(renderer->DrawOceanSurface(camera, true), 1u);
        EXPECT_GT(instance->GetTimeStamp(), stamp) << "the time stamp is refreshed";
        float v[4];
        // Vertex constants 64.. and fragment constants 5.. of the ocean pair.
        ASSERT_TRUE(constants.Get(false, 64, v));
        EXPECT_FLOAT_EQ(v[0], 3.0f) << "centre x";
        EXPECT_FLOAT_EQ(v[1], -1.0f) << "mean height";
        EXPECT_FLOAT_EQ(v[2], 7.0f) << "centre z";
        EXPECT_FLOAT_EQ(v[3], 0.5f) << "2 / amplitude";
        ASSERT_TRUE(constants.Get(false, 65, v));
        EXPECT_FLOAT_EQ(v[0], 2.0f);
        EXPECT_FLOAT_EQ(v[1], 5.0f);
        ASSERT_TRUE(constants.Get(false, 66, v));
        EXPECT_NEAR(v[0], -c.normalScroll[0], 1e-5f);
        EXPECT_NEAR(v[1], -c.normalScroll[1], 1e-5f);
        ASSERT_TRUE(constants.Get(false, 67, v));
        EXPECT_NEAR(v[0], -c.foamScroll[0], 1e-5f);
        EXPECT_NEAR(v[1], -c.foamScroll[1], 1e-5f);
        ASSERT_TRUE(constants.Get(true, 6, v));
        EXPECT_NEAR(v[0], 0.2f, 1e-5f);
        EXPECT_NEAR(v[1], 0.4f, 1e-5f);
        EXPECT_NEAR(v[2], 0.6f, 1e-5f);
        EXPECT_NEAR(v[3], 0.2f, 1e-5f) << "1 - the surface colour's weight";
        ASSERT_TRUE(constants.Get(true, 7, v));
        EXPECT_FLOAT_EQ(v[0], 3.0f);
        EXPECT_FLOAT_EQ(v[1], 0.5f);
        EXPECT_FLOAT_EQ(v[2], 7.0f);
        ASSERT_TRUE(constants.Get(true, 8, v));
        EXPECT_FLOAT_EQ(v[0], 0.2f);
        EXPECT_FLOAT_EQ(v[1], 0.3f);
        ASSERT_TRUE(constants.Get(true, 9, v));
        EXPECT_FLOAT_EQ(v[0], 1.0f / 0.5f) << "the camera's near distance";
        // The far value is the reciprocal of the depth range, 200 - 0.5 = 199.5, and not of the
        // far distance itself.
        EXPECT_FLOAT_EQ(v[2], 1.0f / 199.5f) << "and far distance";
        EXPECT_FLOAT_EQ(v[3], 0.25f) << "1 / depth attenuation";
        d->EndScene();
    }
}
