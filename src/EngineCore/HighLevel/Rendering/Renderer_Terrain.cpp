// The terrain's passes: the chunk tree's visible nodes, drawn with one shared chunk material
// rewritten per node before the opaque pass, and the vegetation layers after the transparent
// pass. The terrain has already chosen the nodes and filled the layers' instance lists for
// this view (Terrain::Render); these passes pick the lights, projectors, lightmap transform
// and level of detail of each node and instance.
#include <cmath>
#include <cstring>
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Rendering/Renderer.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterialMapParams.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"

namespace
{
typedef GFXMaterial          M;
typedef GFXMaterialMapParams MP;
typedef TerrainVegetationLayer V;

// The chunk material.
constexpr uint8_t  kChunkShininess       = 127;
constexpr uint8_t  kChunkMaterialType    = 1;
constexpr uint8_t  kChunkAddressingClamp = 1;
constexpr uint8_t  kChunkVertexColorMode = 2; // the vertex colours hold the baked lighting
// How close to 1 a node's u scale must be for its effect map to be used without a transform.
constexpr float    kUnitScaleTolerance   = 1e-6f;
// All four components are switched on together, because a node's transform always writes both
// offsets and both scales.
constexpr uint8_t  kAllUVComponents      = MP::kWaveOffsetU | MP::kWaveOffsetV | MP::kWaveScaleU | MP::kWaveScaleV;
// Vegetation layer flags beside the hidden one.
constexpr uint8_t  kLayerInReflections   = 0x04;
// Tested separately from the reflection bit: a layer with both bits set appears in both kinds of
// map, one with neither only in ordinary views.
constexpr uint8_t  kLayerInRefractions   = 0x08;
// DrawGeometry's pass mask (not read by the device) and line width.
constexpr int32_t  kColorPasses          = 15;
constexpr float    kLineWidth            = 1.0f;
constexpr float    kTinyDistance         = 1e-6f;
constexpr float    kTinyW                = 1e-6f;

// Also returns null for an instance without a mesh, so callers that got a result may use GetMesh()
// without another test.
GFXMeshInstance* MeshInstanceOf(const Object* object)
{
    const ObjectShapeAttributes* shape = object ? object->GetShapeAttributes() : nullptr;
    GFXMeshInstance*             mi    = shape ? shape->GetMeshInstance() : nullptr;
    return mi && mi->GetMesh() ? mi : nullptr;
}

// Box size over distance times the camera's size factor, in [0, 1].
float ScreenSize(float size, float distance, float factor)
{
    // A size of 10 at distance 40 with factor 2 gives 10 / 40 * 2 = 0.5. A distance too small to
    // divide by gives 0.
    const float s = (distance < kTinyDistance ? 0.0f : size / distance) * factor;
    // Written as a negated comparison so that a NaN also ends as 0, which a plain s <= 0 test
    // would let through.
    if (!(s > 0.0f)) return 0.0f;
    return s >= 1.0f ? 1.0f : s;
}

// Tells the draw loops whether a subset needs tangents. A null material counts as having no normal
// map.
bool UsesNormalMap(const GFXMaterial* material)
{
    return material && (material->GetFlags() & M::kFlagNormalMapTexture);
}
}

// Chooses the fog switches per chunk from the renderer's fog settings. Only the case of height fog
// alone looks at the box; as soon as distance fog is on, every chunk gets the same switches.
void Renderer::SetupChunkFogSwitches(const BoundingBox& box)
{
    if (m_heightFog && !m_distanceFog)
    {
        // Height fog only: a chunk wholly above the fog level gets none.
        const uint8_t below = box.min.y < m_heightFogLevel ? 1 : 0;
        // The comparison is strict: with the fog level at 10, a box whose lowest point is 8 gets
        // fog, while one starting at 10 or 12 gets none.
        m_device->SetFogOn(below);
        m_device->SetFogSwitches(below, 0, 0);
        return;
    }
    m_device->SetFogOn((m_distanceFog || m_heightFog) ? 1 : 0);
    m_device->SetFogSwitches(m_heightFog, m_distanceFog, (m_combinedFog && m_heightFog && m_distanceFog) ? 1 : 0);
}

// Binds the chunk material once, then for each visible node rewrites its textures and transform,
// sets lights, projectors and fog from the node's box, and draws the mesh's subsets. The order
// matters: node values must be in the material before the subset loop draws with it. Returns 1
// even when there is nothing to draw.
uint32_t Renderer::DrawTerrain(Object* camera, bool main)
{
    Terrain*     terrain  = m_scene ? m_scene->GetTerrain() : nullptr;
    GFXMaterial* material = m_helperMaterial4;
    // The camera is required here, unlike in the vegetation pass, because its position is read
    // without a further test.
    if (!terrain || !m_device || !camera || !material) return 1;

    m_device->SetColorWriteEnabled(true);
    m_device->SetDepthState(true, true);
    m_device->GetBoneMatrices().RemoveAll(false);

    const uint32_t flags = terrain->GetFlags();
    // Only a starting value: the node loop sets per-pixel lighting again for each chunk.
    material->SetPerPixelLighting(true);
    material->SetUseVertexColors(true);
    material->SetVertexColorMode(kChunkVertexColorMode);
    material->SetNormalMapUsesEffectUV(true);
    material->SetEmissive(terrain->GetMaterialColor(0));
    material->SetAmbient(terrain->GetMaterialColor(1));
    material->SetDiffuse(terrain->GetMaterialColor(2));
    material->SetSpecular(terrain->GetMaterialColor(3));
    material->SetShininess(kChunkShininess);
    material->SetType(kChunkMaterialType);
    material->SetTextureAddressingMode(kChunkAddressingClamp);
    material->SetTextureFilteringMode(terrain->GetTextureFilteringMode());
    m_device->SetMaterial(material);

    ObjectCameraAttributes* attributes = camera->GetCameraAttributes();
    // Without camera attributes the factor is 0, which makes every chunk's screen size 0 as well.
    const float             factor     = attributes ? attributes->GetProjectionFactor() : 0.0f;
    const Vector3           eye        = camera->GetTransform().GetGlobalTranslation();
    const SceneSectorManager* sectors  = m_scene->GetSectorManager();
    // -1 stands for no sector: either the scene has no sector manager or the eye lies outside all
    // of its sectors.
    const int32_t cameraSector = sectors && sectors->ContainsPoint(eye) ? sectors->GetSectorAtPoint(eye) : -1;

    const TerrainChunkTree& tree    = terrain->GetChunkTree();
    const auto&             visible = tree.GetVisibleNodes();
    for (uint32_t i = 0; i < visible.GetCount(); ++i)
    {
        const TerrainVisibleNode& record = visible[i];
        // A record that names no node of the tree, or a leaf whose chunk is past the chunk
        // table, is left out rather than read beyond either table.
        const TerrainChunkTreeNode* node = record.node >= 0 ? tree.GetNode(uint32_t(record.node)) : nullptr;
        if (!node || (node->chunk >= 0 && uint32_t(node->chunk) >= terrain->GetChunkCount())) continue;
        Object* object = record.object;
        // A record may carry no object, so the null test has to come before the sector and frustum
        // tests that use it.
        if (!object || !PassesSectorTest(object, cameraSector) || !IsObjectInFrustum(object)) continue;
        GFXMeshInstance* instance = MeshInstanceOf(object);
        if (!instance) continue;
        GFXMesh*           mesh = instance->GetMesh();
        const BoundingBox& box  = object->GetBoundingBox();
        // The size is the box's diagonal. A 30 by 0 by 40 box has a diagonal of 50; seen from 200
        // away with factor 1 it gives 0.25, which later picks the index buffer.
        const float s = ScreenSize((box.max - box.min).GetLength(), (box.GetCenter() - eye).GetLength(), factor);
        // Reached only for a node that passed the tests above, so a view in which no chunk is
        // drawn leaves the setting alone. It is also left alone while queries are in flight.
        if (attributes && !attributes->AreQueriesInFlight()) attributes->SetDynamicOccluders(true);

        const Vector3 at = object->GetTransform().GetGlobalTranslation();
        // Only the object's translation is used; any rotation or scale it has is not applied to
        // the chunk. That is what allows the inverse to be a plain negation of the offsets.
        Matrix44      world = Matrix44::Identity(), inverse = Matrix44::Identity();
        world.m[12] = at.x, world.m[13] = at.y, world.m[14] = at.z;
        inverse.m[12] = -at.x, inverse.m[13] = -at.y, inverse.m[14] = -at.z;
        m_device->SetWorldMatrix(world, &inverse);
        SetupChunkFogSwitches(box);

        // Lights and projectors add up on the device, so both sets are emptied per node before
        // those touching this box are added. Lights depend on a terrain flag, projectors do not.
        m_device->ClearLights();
        if (flags & Terrain::kFlagDynamicLights) AddLightsForBox(box.min, box.max);
        m_device->ClearProjectors();
        m_device->SetProjectorsPresent(AddProjectorsForBox(box.min, box.max) ? 1 : 0);

        // The record's textures have fixed places: 0 is the effect map, 1 the normal map and 2 the
        // lightmap. The first two go into the material, the lightmap is bound to the device per
        // subset.
        GFXTexture* lightmap = record.textures[2];
        material->SetEffectMap0Texture(record.textures[0]);
        material->SetNormalMapTexture(record.textures[1]);
        const float* uv = record.textureTransform; // offset u, offset v, scale u, scale v
        // The parameters are created the first time they are needed and reused by later nodes. If
        // creation fails, the chunk is still drawn, without its effect map transform.
        if (material->GetEffectMap0Params() || material->CreateEffectMap0Params())
        {
            MP* params = material->GetEffectMap0Params();
            // The u scale alone decides. At 1.0 the flags are cleared, so a transform left by the
            // previous node is switched off; at 0.25 all four values are written and enabled.
            if (std::fabs(uv[2] - 1.0f) < kUnitScaleTolerance)
                params->waveFlags = 0;
            else
            {
                // Each modifier is reset to its default before its base is set, so no other field
                // keeps a value from an earlier use of the shared material.
                params->OffsetU() = WaveModifier();
                params->OffsetV() = WaveModifier();
                params->ScaleU()  = WaveModifier();
                params->ScaleV()  = WaveModifier();
                params->OffsetU().base = uv[0];
                params->OffsetV().base = uv[1];
                params->ScaleU().base  = uv[2];
                params->ScaleV().base  = uv[3];
                params->waveFlags      = kAllUVComponents;
            }
        }
        // The lightmap stage's transform (the device's texture-coordinate modifiers).
        if ((flags & Terrain::kFlagLightmapUVTransform) && lightmap)
            m_device->SetTextureCoordinateModifiers(uv[0], uv[1], uv[2], uv[3]);
        // Per-pixel lighting needs both a main view and the terrain's flag, so secondary views
        // draw chunks without it.
        material->SetPerPixelLighting(main && (flags & Terrain::kFlagPerPixelLighting));

        for (uint32_t k = 0; k < mesh->GetSubsetCount(); ++k)
        {
            GFXMeshSubset* subset = mesh->GetSubset(k);
            if (!subset) continue;
            // Tangents are built on demand, before the tangent buffer is read for binding below.
            // The test is repeated per node because each node brings its own normal map.
            if (UsesNormalMap(material) && !subset->GetTangentBuffer()) subset->ComputeTangents();
            m_device->SetPrimitiveType(subset->GetPrimitiveType());
            m_device->SetVertexBuffer(subset->GetVertexBuffer());
            m_device->SetIndexBuffer(subset->GetLODIndexBuffer(s));
            m_device->SetColorBuffer(nullptr);
            m_device->SetTangentBuffer(subset->GetTangentBuffer());
            // Lightmap coordinates come from the chunk's own vertex buffer, and are bound only
            // together with a lightmap.
            m_device->SetLightmapCoordinateBuffer(lightmap ? subset->GetVertexBuffer() : nullptr);
            m_device->SetLightmapTexture(lightmap);
            m_device->DrawGeometry(false, false, kColorPasses, 1.0f, 0.0f, kLineWidth);
        }
        // Back to offset 0 and scale 1, so this node's transform does not carry over to the next
        // node or to later passes.
        if (flags & Terrain::kFlagLightmapUVTransform) m_device->SetTextureCoordinateModifiers(0.0f, 0.0f, 1.0f, 1.0f);
    }
    // The material outlives the pass, so it must not go on pointing at the last node's textures.
    material->SetEffectMap0Texture(nullptr);
    material->SetNormalMapTexture(nullptr);
    // The last chunk's streams stay out of the opaque pass: its items bind no lightmap
    // texture or tangents of their own when they have none.
    m_device->SetLightmapTexture(nullptr);
    m_device->SetLightmapCoordinateBuffer(nullptr);
    m_device->SetTangentBuffer(nullptr);
    return 1;
}

// Walks the terrain's vegetation layers and draws each either as one batch of quads or as repeated
// meshes, depending on its kind. Returns 1 in every case.
uint32_t Renderer::DrawVegetation(Object* camera, bool main)
{
    (void)main;
    if (!m_device) return 1;
    // This state is set before the terrain is looked up, so it is in place afterwards even for a
    // scene without terrain or vegetation.
    const Matrix44 identity = Matrix44::Identity();
    m_device->SetWorldMatrix(identity, &identity);
    m_device->SetColorWriteEnabled(true);
    m_device->SetFogOn(m_heightFog ? 0 : 1);
    m_device->SetFogValue(&GFXFogSettings::heightFog, m_heightFog ? 1 : 0);
    Terrain* terrain = m_scene ? m_scene->GetTerrain() : nullptr;
    if (!terrain || terrain->GetVegetationLayerCount() == 0) return 1;
    m_device->SetAmbientColor(m_scene->GetAmbientColor());

    for (uint32_t l = 0; l < terrain->GetVegetationLayerCount(); ++l)
    {
        TerrainVegetationLayer* layer = terrain->GetVegetationLayer(l);
        if (!layer || (layer->flags & V::kFlagHidden)) continue;
        if (m_renderingReflection && !(layer->flags & kLayerInReflections)) continue;
        if (m_renderingRefraction && !(layer->flags & kLayerInRefractions)) continue;
        // The render list holds exactly its count of records: n never reaches past them.
        const uint32_t count = layer->GetRenderList().GetCount();
        // Only the last n records are used, and those are the nearest ones. With 500 records and a
        // limit of 200, first is 300 and records 300 to 499 are drawn.
        const uint32_t n     = count < layer->maxVisibleInstances ? count : layer->maxVisibleInstances;
        const uint32_t first = count - n;

        if (layer->kind == V::kKindBillboards)
        {
            m_device->SetDepthState(true, true);
            m_device->SetWorldMatrix(identity, &identity);
            // When the device refuses to begin, the layer is skipped without the matching end
            // call.
            if (!m_device->BeginVegetationQuads()) continue;
            m_vegetationQuads.RemoveAll(false);
            if (n > 0) m_vegetationQuads.Reserve(n);
            // The capacity is checked again after Reserve, so if the memory was not obtained the
            // layer draws nothing. It also ensures that n is above 0 before element 0 is addressed
            // below.
            if (n > 0 && m_vegetationQuads.GetCapacity() >= n)
            {
                // The device's record is the layer's: a matrix of 16 floats, then the colour.
                const auto& list = layer->GetRenderList();
                for (uint32_t k = first; k < count; ++k)
                {
                    GFXVegetationInstance quad;
                    std::memcpy(quad.matrix.m, list[k].matrix, sizeof(quad.matrix.m));
                    quad.color = list[k].color;
                    m_vegetationQuads.Add(quad);
                }
                m_device->DrawVegetationQuads(&m_vegetationQuads[0], m_vegetationQuads.GetCount(), layer->GetTexture(),
                                              layer->drawingParameter, layer->swayAmplitude, layer->swaySpeed,
                                              layer->textureFilteringMode);
            }
            // Pairs with the successful begin above, and so runs even when no quads were
            // submitted.
            m_device->EndVegetationQuads();
        }
        else if (layer->kind == V::kKindModels)
        {
            m_device->SetDepthState(true, true);
            DrawVegetationMeshes(camera, *layer, first, n);
        }
    }
    return 1;
}

// Draws count records of the layer's list, starting at first, with the mesh of the model's default
// object. Subsets form the outer loop, so material and vertex buffer are bound once per subset,
// while matrix, lights, projectors and index buffer change per instance.
void Renderer::DrawVegetationMeshes(Object* camera, TerrainVegetationLayer& layer, uint32_t first, uint32_t count)
{
    const ObjectModel* model  = layer.GetObjectModel();
    Object*            object = model ? model->GetDefaultObject() : nullptr;
    // The default object must be a shape, since the mesh instance comes from its shape attributes.
    // Otherwise the layer draws nothing.
    if (!object || !(object->GetKindFlags() & ObjectAttributes::kTypeShape)) return;
    GFXMeshInstance* instance = MeshInstanceOf(object);
    if (!instance) return;
    GFXMesh* mesh = instance->GetMesh();

    const ObjectCameraAttributes* attributes = camera ? camera->GetCameraAttributes() : nullptr;
    const float   factor  = attributes ? attributes->GetProjectionFactor() : 0.0f;
    const Vector3 eye     = camera ? camera->GetTransform().GetGlobalTranslation() : Vector3::Zero();
    const BoundingSphere& sphere  = mesh->GetBoundingSphere();
    // The byte is mapped to 0..1, so 255 is fully opaque and 51 gives 0.2. All instances of the
    // layer share this opacity.
    const float           opacity = float(instance->GetOpacity()) / 255.0f;
    const bool ownBuffers = m_device->GetCaps().instanceVertexBuffers != 0;
    const auto& list      = layer.GetRenderList();

    for (uint32_t k = 0; k < mesh->GetSubsetCount(); ++k)
    {
        GFXMeshSubset* subset = mesh->GetSubset(k);
        if (!subset) continue;
        GFXMaterial* material = instance->GetSubsetMaterial(k);
        if (!material) material = m_defaultMaterial;
        SetupSkinning(mesh, instance, k);
        if (UsesNormalMap(material) && !subset->GetTangentBuffer()) subset->ComputeTangents();
        m_device->SetMaterial(material);
        // The device's capability decides between the instance's own vertex buffer and the one
        // shared through the mesh subset.
        m_device->SetVertexBuffer(ownBuffers ? instance->GetSubsetVertexBuffer(k) : subset->GetVertexBuffer());
        m_device->SetPrimitiveType(subset->GetPrimitiveType());
        m_device->SetColorBuffer(nullptr);
        m_device->SetTangentBuffer(nullptr);
        m_device->SetLightmapCoordinateBuffer(nullptr);
        m_device->SetLightmapTexture(nullptr);
        // The default material may be null too, hence the second test. An unlit material skips the
        // light search for every instance of this subset.
        const bool lit = material && (material->GetFlags() & M::kFlagLit);

        // The nearest instances come last in the list: drawn first.
        for (uint32_t j = count; j-- > 0;)
        {
            Matrix44 world;
            // With first at 300 and count at 200, j runs from 199 down to 0 and reads records 499
            // to 300. A count of 0 never enters the loop.
            std::memcpy(world.m, list[first + j].matrix, sizeof(world.m));
            m_device->SetWorldMatrix(world, &world);
            const float   w     = world.m[15];
            // The translation is divided by the matrix's w: an x of 10 with w at 2 moves the
            // centre by 5. A w near zero gives scale 0, which leaves the centre at the sphere's
            // own.
            const float   scale = std::fabs(w) < kTinyW ? 0.0f : 1.0f / w;
            const Vector3 c     = sphere.center + Vector3(world.m[12], world.m[13], world.m[14]) * scale;
            const Vector3 v     = world.TransformVector(Vector3(0.0f, 0.0f, sphere.radius));
            // The box spans c - v/2 to c + v/2 whichever way the instance turns v.
            const Vector3 a = c - v * 0.5f, b = c + v * 0.5f;
            const Vector3 lo(std::fmin(a.x, b.x), std::fmin(a.y, b.y), std::fmin(a.z, b.z));
            const Vector3 hi(std::fmax(a.x, b.x), std::fmax(a.y, b.y), std::fmax(a.z, b.z));
            m_device->ClearLights();
            if (lit) AddLightsForBox(lo, hi);
            m_device->ClearProjectors();
            m_device->SetProjectorsPresent(AddProjectorsForBox(lo, hi) ? 1 : 0);
            // The sphere's diameter serves as the size here: with v of length 3, a distance of 60
            // and factor 1, the result is 6 / 60 = 0.1.
            const float s = ScreenSize(2.0f * v.GetLength(), (c - eye).GetLength(), factor);
            m_device->SetIndexBuffer(subset->GetLODIndexBuffer(s));
            m_device->DrawGeometry(false, false, kColorPasses, opacity, 0.0f, kLineWidth);
        }
    }
    // Takes the last instance's lights and projectors off the device, so the next layer or pass
    // does not start with them.
    m_device->ClearLights();
    m_device->ClearProjectors();
    m_device->SetProjectorsPresent(0);
}
