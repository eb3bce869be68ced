/*
 * Exercises GFXMeshInstance, which holds per-subset materials, overrides, colour and lightmap
 * coordinate buffers and culling index buffers on top of a shared mesh. A fixture builds small
 * meshes, materials and buffers whose contents follow from the vertex number, so a copied or
 * reloaded value can be checked by arithmetic. Most tests set state on an instance, then compare
 * its lists, state flags and the reference counts of what it holds. The record tests write or
 * hand-assemble bytes, load them under a given version and look at the resulting fields and log
 * lines. Helpers hand one reference to the caller, who releases it at the end.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/Object/RecordBytes.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Frustum.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXIndexBuffer.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

namespace
{
// The box frustum [lo, hi] with inward normals.
Frustum BoxFrustum(const Vector3& lo, const Vector3& hi)
{
    // Each plane holds a normal and a distance such that normal · point + distance is zero or more
    // inside. With hi.x = 10 the first plane gives -x + 10, which turns negative just past x = 10;
    // with lo.x = -10 the second gives x + 10, negative below -10.
    Frustum f;
    f.planes[0] = Plane(-1, 0, 0, hi.x);
    f.planes[1] = Plane(1, 0, 0, -lo.x);
    f.planes[2] = Plane(0, 1, 0, -lo.y);
    f.planes[3] = Plane(0, -1, 0, hi.y);
    f.planes[4] = Plane(0, 0, -1, hi.z);
    f.planes[5] = Plane(0, 0, 1, -lo.z);
    return f;
}

// Copies the four bytes out instead of casting the address, because a colour inside an interleaved
// vertex has no promised alignment. The buffer must have a colour component and the vertex must
// exist, as neither is checked here.
uint32_t ColorAt(const GFXVertexBuffer* buffer, uint32_t vertex)
{
    uint32_t c;
    std::memcpy(&c, buffer->GetData() + vertex * buffer->GetStride() + buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor), 4);
    return c;
}

// The base fixture supplies the active device, the resource factory and a directory for files. The
// objects these helpers make come back with a reference that belongs to the caller; attaching one
// to an instance adds another, so tests release their own separately.
class GFXMeshInstanceTest : public KernelDeviceFixture
{
protected:
    GFXDevice& Device() { return *GFXDevice::GetActive(); }
    // Capability positions count from 1 while the array starts at 0, so position 1 writes
    // flags[0]. Position 0 is not a valid argument, since the subtraction would wrap.
    void SetCap(uint32_t position, bool on) { Device().GetCapsForUpdate().flags[position - 1] = on ? 1 : 0; }

    // A buffer of the format whose vertex i has position (i, i + 1, i % 2) and, when the format
    // has them, coordinate sets (i, 0) and (0, i) and skin weights 255.
    GFXVertexBuffer* Vertices(uint8_t format, uint32_t count)
    {
        // Fills the buffer in place through a const_cast, because GetData hands out read-only
        // bytes. Each component is written only when the format has it, so one helper serves
        // plain, skinned and two-set formats alike.
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(format, 0, count, buffer));
        uint8_t* data = const_cast<uint8_t*>(buffer->GetData());
        for (uint32_t i = 0; i < count; ++i)
        {
            uint8_t*    v   = data + size_t(i) * buffer->GetStride();
            // Vertex 3, for example, gets position (3, 4, 1), first set (3, 0) and second set (0,
            // 3). The two sets differ in which half carries the number, so mixing them up shows.
            // The alternating z keeps three consecutive vertices off a single line, which gives
            // the culling tests triangles with area.
            const float p[3] = {float(i), float(i + 1), float(i % 2)}, t0[2] = {float(i), 0.0f}, t1[2] = {0.0f, float(i)};
            if (buffer->HasComponent(GFXVertexBuffer::kComponentPosition))
                std::memcpy(v + buffer->GetComponentOffset(GFXVertexBuffer::kComponentPosition), p, 12);
            if (buffer->HasComponent(GFXVertexBuffer::kComponentTexCoord0))
                std::memcpy(v + buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), t0, 8);
            if (buffer->HasComponent(GFXVertexBuffer::kComponentTexCoord1))
                std::memcpy(v + buffer->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord1), t1, 8);
            // Sets just the first weight byte to full influence; the other bytes of the component
            // stay as Create left them.
            if (buffer->HasComponent(GFXVertexBuffer::kComponentWeights))
                v[buffer->GetComponentOffset(GFXVertexBuffer::kComponentWeights)] = 255;
        }
        return buffer;
    }
    // Vertex i takes colors[i], and the vertex count is the size of the vector, so a test can make
    // a buffer that is deliberately shorter or longer than its subset. Format 3 is the colour
    // format that instances accept.
    GFXVertexBuffer* Colors(const std::vector<uint32_t>& colors, uint8_t format = 3)
    {
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(format, 0, uint32_t(colors.size()), buffer));
        for (uint32_t i = 0; i < colors.size(); ++i)
            std::memcpy(const_cast<uint8_t*>(buffer->GetData()) + i * buffer->GetStride() +
                            buffer->GetComponentOffset(GFXVertexBuffer::kComponentColor),
                        &colors[i], 4);
        return buffer;
    }
    GFXVertexBuffer* LightmapUVs(uint32_t count)
    {
        GFXVertexBuffer* buffer = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(7, 0, count, buffer));
        for (uint32_t i = 0; i < count; ++i)
        {
            // The second coordinate is the vertex number plus a half, so vertex 2 holds 2.5. The
            // mesh coordinates made by Vertices are whole numbers, which makes a lightmap value
            // recognisable wherever it ends up in a combined buffer.
            const float uv[2] = {0.25f, float(i) + 0.5f};
            // The fixed step of 8 relies on format 7 holding nothing but one pair of floats per
            // vertex.
            std::memcpy(const_cast<uint8_t*>(buffer->GetData()) + i * 8, uv, 8);
        }
        return buffer;
    }

    // A named mesh of subsets, each with its own buffer of the format.
    GFXMesh* Mesh(const char* name, std::vector<std::pair<uint8_t, uint32_t>> subsets, bool indexed = false)
    {
        // The mesh is created under a name so that the record tests can find it again: a saved
        // instance refers to its mesh by name, not by content.
        GFXMesh* mesh = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String(name)));
        for (auto& s : subsets)
        {
            GFXMeshSubset*   subset = mesh->AddSubset();
            GFXVertexBuffer* buffer = Vertices(s.first, s.second);
            subset->SetVertexBuffer(buffer);
            // The subset keeps its own reference, so the one from creation is given back here and
            // the buffer then lives as long as the subset holds it.
            buffer->Release();
            if (indexed)
            {
                GFXIndexBuffer* indices = nullptr;
                EXPECT_TRUE(GFXIndexBuffer::Create(2, 0, 0, s.second, indices));
                // Index i simply names vertex i, so six vertices give the triangles 0-1-2 and
                // 3-4-5. The counter is 16 bits wide like the indices, so an indexed subset must
                // have at most 65535 vertices for the loop to end.
                for (uint16_t i = 0; i < s.second; ++i) static_cast<uint16_t*>(const_cast<void*>(indices->GetData()))[i] = i;
                subset->SetIndexBuffer(indices);
                // Attaching an index buffer is paired with raising the indexed flag by hand; the
                // other flags are read first and kept.
                subset->SetFlags(subset->GetFlags() | GFXMeshSubset::kFlagIndexed);
                indices->Release();
            }
        }
        return mesh;
    }
    // One subset of the skinned format 2 with three vertices, tied to a skeleton of a single
    // joint. The joint has to be added before the bind poses are computed, and the mesh needs both
    // the skeleton and the skinned flag to count as skinned in these tests.
    GFXMesh* SkinnedMesh(const char* name)
    {
        GFXMesh*     mesh     = Mesh(name, {{2, 3}});
        GFXSkeleton* skeleton = static_cast<GFXSkeleton*>(factory->NewResource(kResourceTypeSkeleton, String("bones")));
        skeleton->AddJoint(String("hip"));
        skeleton->ComputeBindPoses();
        mesh->SetSkeleton(skeleton);
        mesh->SetFlags(mesh->GetFlags() | GFXMesh::kFlagSkinned);
        skeleton->Release();
        return mesh;
    }
    // Turns a mask of flags into calls of the matching setters, so the material reaches its state
    // the way callers would bring it there. Bits outside the five handled here are ignored.
    // Lightmap mode is chosen through vertex colour mode 2, after vertex colours have been
    // switched on.
    GFXMaterial* Material(const char* name, uint32_t flags = 0)
    {
        GFXMaterial* material = static_cast<GFXMaterial*>(factory->NewResource(kResourceTypeMaterial, String(name)));
        if (flags & GFXMaterial::kFlagShadowReceiver) material->SetShadowReceiver(true);
        if (flags & GFXMaterial::kFlagShadowCaster) material->SetShadowCaster(true);
        if (flags & GFXMaterial::kFlagVertexColors) material->SetUseVertexColors(true);
        if (flags & GFXMaterial::kFlagLightmapMode) material->SetVertexColorMode(2);
        if (flags & GFXMaterial::kFlagLit) material->SetLit(true);
        return material;
    }

    // Saves through a real file and reads it back as bytes. The file must be closed before it is
    // read, or buffered output could be missing. The instance is not const because saving may trim
    // it, as the round trip test shows. The result is that of Save, so callers can assert on it.
    bool SaveTo(GFXMeshInstance& instance, std::string& bytes)
    {
        File file;
        EXPECT_TRUE(file.OpenForWrite(dir.File("instance.bin").c_str()));
        const bool saved = instance.Save(file);
        EXPECT_TRUE(file.Close());
        bytes = dir.ReadFile("instance.bin");
        return saved;
    }
    // The record does not carry its own version, so the caller states which layout the bytes
    // follow. The same bytes under another version would be split into fields differently.
    bool LoadFrom(GFXMeshInstance& instance, const std::string& bytes, uint8_t version)
    {
        File file;
        EXPECT_TRUE(OpenBytes(file, dir, "in.bin", bytes));
        return instance.Load(file, version);
    }
};

TEST_F(GFXMeshInstanceTest, ConstructionMeshAndSkeletonInstance)
{
    // A fresh instance starts fully opaque, with bit 0 set in both masks and no state or display
    // flags. The load tests depend on these defaults too: a record too old to hold a mask leaves
    // it at 1.
    GFXMeshInstance instance;
    EXPECT_EQ(instance.GetOpacity(), 255);
    EXPECT_EQ(instance.GetLightMask(), 1);
    EXPECT_EQ(instance.GetProjectorMask(), 1);
    EXPECT_EQ(instance.GetStateFlags(), 0);
    EXPECT_EQ(instance.GetDisplayFlags(), 0u);

    GFXMesh* skinned = SkinnedMesh("skinned");
    GFXMesh* plain   = Mesh("plain", {{1, 3}});
    // Attaching a skinned mesh builds a skeleton instance from the mesh's skeleton and raises the
    // matching state flag.
    instance.SetMesh(skinned);
    ASSERT_NE(instance.GetSkeletonInstance(), nullptr);
    EXPECT_EQ(instance.GetSkeletonInstance()->GetSkeleton(), skinned->GetSkeleton());
    EXPECT_EQ(instance.GetSkeletonInstance()->GetJointCount(), 1u);
    EXPECT_TRUE(instance.GetStateFlags() & GFXMeshInstance::kStateSkeletonInstance);
    // One reference is the test's from creation and the other is the instance's.
    EXPECT_EQ(skinned->GetRefCount(), 2u);
    // Moving to a mesh without a skeleton has to remove the skeleton instance along with its flag,
    // otherwise joints of the former mesh would stay attached to the new one.
    instance.SetMesh(plain);
    EXPECT_EQ(instance.GetSkeletonInstance(), nullptr);
    EXPECT_FALSE(instance.GetStateFlags() & GFXMeshInstance::kStateSkeletonInstance);
    EXPECT_EQ(skinned->GetRefCount(), 1u);
    skinned->Release();
    plain->Release();
}

TEST_F(GFXMeshInstanceTest, AnotherMeshDropsWhatWasBuiltFromTheOldOne)
{
    // Format 9 carries a second coordinate set, which by itself is enough to make the instance
    // build a combined buffer. The mesh is indexed so that a culling index buffer can be built as
    // well, giving the instance two derived buffers to lose.
    GFXMesh* first  = Mesh("first", {{9, 6}}, true);
    GFXMesh* second = Mesh("second", {{1, 3}});
    GFXMeshInstance instance;
    instance.SetMesh(first);
    ASSERT_TRUE(instance.EnableSubsetFrustumCulling(0));
    GFXVertexBuffer* combined = instance.GetSubsetVertexBuffer(0); // a second set needs the copy
    ASSERT_EQ(combined, instance.GetBuiltSubsetVertexBuffer(0));
    // Both derived buffers describe the vertices of the first mesh, so changing the mesh must
    // discard them and clear the culling flag. The old combined pointer is not touched after this
    // call.
    instance.SetMesh(second);
    EXPECT_EQ(instance.GetBuiltSubsetVertexBuffer(0), nullptr);
    EXPECT_EQ(instance.GetSubsetCullIndexBuffer(0), nullptr);
    EXPECT_FALSE(instance.GetStateFlags() & GFXMeshInstance::kStateCullIndexBuffers);
    // Format 1 with no colours or lightmap needs no copy, so the subset's own buffer is handed out
    // directly.
    EXPECT_EQ(instance.GetSubsetVertexBuffer(0), second->GetSubset(0)->GetVertexBuffer());
    first->Release();
    second->Release();
}

TEST_F(GFXMeshInstanceTest, MaterialsLightmapAndOverrides)
{
    GFXMeshInstance instance;
    GFXTexture* lightmap = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    instance.SetLightmap(lightmap);
    EXPECT_TRUE(instance.GetStateFlags() & GFXMeshInstance::kStateLightmapChanged);

    // The material both receives and casts shadows, so one assignment moves both counters and one
    // replacement has to move both back.
    GFXMaterial* receiver = Material("receiver", GFXMaterial::kFlagShadowReceiver | GFXMaterial::kFlagShadowCaster);
    GFXMaterial* plain    = Material("plain");
    // Writing index 2 of an empty list grows it to three entries, with 0 and 1 left null.
    ASSERT_TRUE(instance.SetSubsetMaterial(2, receiver));
    EXPECT_EQ(instance.GetMaterialCount(), 3u);
    EXPECT_EQ(instance.GetSubsetMaterial(0), nullptr);
    EXPECT_EQ(instance.GetShadowReceiverCount(), 1);
    EXPECT_EQ(instance.GetShadowCasterCount(), 1u);
    EXPECT_TRUE(instance.SetSubsetMaterial(2, receiver));
    EXPECT_EQ(receiver->GetRefCount(), 2u) << "the same material is not counted twice";
    // Replacing a material must subtract the old one's shadow flags from the counters and release
    // it before the new one counts. The plain material adds nothing, so both counters return to
    // zero.
    EXPECT_TRUE(instance.SetSubsetMaterial(2, plain));
    EXPECT_EQ(instance.GetShadowReceiverCount(), 0);
    EXPECT_EQ(instance.GetShadowCasterCount(), 0u);
    EXPECT_EQ(receiver->GetRefCount(), 1u);

    // Overriding index 3 appends default records 0..3.
    ASSERT_TRUE(instance.OverrideDiffuse(3, 0x11223300u));
    ASSERT_EQ(instance.GetOverrideCount(), 4u);
    EXPECT_TRUE(instance.GetStateFlags() & GFXMeshInstance::kStateOverrides);
    for (uint32_t i = 0; i < 4; ++i)
    {
        const GFXMeshSubsetOverride* r = instance.FindSubsetOverride(i);
        EXPECT_EQ(r->effectMap0UVScale[0], 1.0f);
        EXPECT_EQ(r->effectMap0UVScale[1], 1.0f);
        EXPECT_EQ(r->effectMap1UVScale[0], 1.0f);
        EXPECT_EQ(r->effectMap1UVScale[1], 1.0f);
        EXPECT_EQ(r->opacityFactor, 0.0f);
    }
    // This pointer serves the checks that follow because the later calls address record 3, which
    // already exists, so the list does not grow underneath it.
    const GFXMeshSubsetOverride* r = instance.FindSubsetOverride(3);
    EXPECT_EQ(r->diffuse, 0x11223300u) << "stored";
    EXPECT_FALSE(r->overrideBits & GFXMeshSubsetOverride::kDiffuse) << "factor 0: the material's diffuse is used";
    // The low byte of the colour is the blend factor: 0x00 stores the colour but leaves the
    // override off, while 0x80 switches it on.
    instance.OverrideDiffuse(3, 0x11223380u);
    EXPECT_TRUE(r->overrideBits & GFXMeshSubsetOverride::kDiffuse);

    // A scale of (1, 1) equals the default and changes nothing, so it raises no override bit. It
    // takes one differing component, here 0.5, to raise it.
    instance.SetSubsetEffectMap0AdditionalUVScale(3, 1.0f, 1.0f);
    EXPECT_FALSE(r->overrideBits & GFXMeshSubsetOverride::kEffectMap0UVScale);
    instance.SetSubsetEffectMap0AdditionalUVScale(3, 1.0f, 0.5f);
    EXPECT_TRUE(r->overrideBits & GFXMeshSubsetOverride::kEffectMap0UVScale);
    instance.OverrideOpacity(3, 2.0f, 0.5f);
    EXPECT_EQ(r->opacity, 1.0f) << "clamped";
    EXPECT_TRUE(r->overrideBits & GFXMeshSubsetOverride::kOpacity);
    // Both floats become bytes after clamping to the range 0 to 1: 0.5 × 255 = 127.5 is cut to
    // 127, and 3.0 is first limited to 1 and gives 255.
    instance.OverrideShininess(3, 0.5f, 3.0f);
    EXPECT_EQ(r->shininess, 127);
    EXPECT_EQ(r->shininessFactor, 255);

    lightmap->Release();
    receiver->Release();
    plain->Release();
}

TEST_F(GFXMeshInstanceTest, MapOverridesSetKindAndBitOrClearBoth)
{
    GFXTexture*     texture   = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    GFXTextureClip* clip      = static_cast<GFXTextureClip*>(factory->CreateTemporaryResource(kResourceTypeTextureClip));
    GFXRenderMap*   renderMap = static_cast<GFXRenderMap*>(factory->CreateTemporaryResource(kResourceTypeRenderMap));
    MOVMovie*       movie     = static_cast<MOVMovie*>(factory->CreateTemporaryResource(kResourceTypeMovie));
    GFXPixelMap*    pixelMap  = static_cast<GFXPixelMap*>(factory->CreateTemporaryResource(kResourceTypePixelMap));
    ASSERT_TRUE(texture && clip && renderMap && movie && pixelMap);

    // The five setters of a map family differ in their parameter type, so each needs its own
    // member pointer type before the families can be put in one table.
    typedef bool (GFXMeshInstance::*TextureSetter)(uint32_t, GFXTexture*);
    typedef bool (GFXMeshInstance::*ClipSetter)(uint32_t, GFXTextureClip*);
    typedef bool (GFXMeshInstance::*RenderMapSetter)(uint32_t, GFXRenderMap*);
    typedef bool (GFXMeshInstance::*MovieSetter)(uint32_t, MOVMovie*);
    typedef bool (GFXMeshInstance::*PixelMapSetter)(uint32_t, GFXPixelMap*);
    // One row per kind of map. The slot indexes the record's maps and mapKinds arrays, and the bit
    // is the one that family owns in overrideBits; the rest are the setters and the getter to
    // drive through the same sequence.
    struct Family
    {
        const char*     name;
        uint32_t        slot;
        uint16_t        bit;
        TextureSetter   texture;
        ClipSetter      clip;
        RenderMapSetter renderMap;
        MovieSetter     movie;
        PixelMapSetter  pixelMap;
        GFXTexture* (GFXMeshInstance::*get)(uint32_t, float) const;
    };
    const Family families[] = {
        {"effect map 0", 0, GFXMeshSubsetOverride::kEffectMap0, &GFXMeshInstance::OverrideEffectMap0Texture,
         &GFXMeshInstance::OverrideEffectMap0TextureClip, &GFXMeshInstance::OverrideEffectMap0RenderMap,
         &GFXMeshInstance::OverrideEffectMap0Movie, &GFXMeshInstance::OverrideEffectMap0PixelMap,
         &GFXMeshInstance::GetSubsetEffectMap0Override},
        {"effect map 1", 1, GFXMeshSubsetOverride::kEffectMap1, &GFXMeshInstance::OverrideEffectMap1Texture,
         &GFXMeshInstance::OverrideEffectMap1TextureClip, &GFXMeshInstance::OverrideEffectMap1RenderMap,
         &GFXMeshInstance::OverrideEffectMap1Movie, &GFXMeshInstance::OverrideEffectMap1PixelMap,
         &GFXMeshInstance::GetSubsetEffectMap1Override},
        {"normal map", 2, GFXMeshSubsetOverride::kNormalMap, &GFXMeshInstance::OverrideNormalMapTexture,
         &GFXMeshInstance::OverrideNormalMapTextureClip, &GFXMeshInstance::OverrideNormalMapRenderMap,
         &GFXMeshInstance::OverrideNormalMapMovie, &GFXMeshInstance::OverrideNormalMapPixelMap,
         &GFXMeshInstance::GetSubsetNormalMapOverride},
        {"specular map", 3, GFXMeshSubsetOverride::kSpecularMap, &GFXMeshInstance::OverrideSpecularMapTexture,
         &GFXMeshInstance::OverrideSpecularMapTextureClip, &GFXMeshInstance::OverrideSpecularMapRenderMap,
         &GFXMeshInstance::OverrideSpecularMapMovie, &GFXMeshInstance::OverrideSpecularMapPixelMap,
         &GFXMeshInstance::GetSubsetSpecularMapOverride},
    };
    for (const Family& f : families)
    {
        GFXMeshInstance instance;
        // Asking for an override before there is a record yields null instead of failing.
        EXPECT_EQ((instance.*f.get)(0, 0.0f), nullptr) << f.name << ": no record";
        const GFXMeshSubsetOverride* r = nullptr;
        // Fetches the record anew at every step and checks that kind, pointer and bit agree: the
        // bit is set exactly when a map is present. The last check catches a setter that writes
        // into a neighbouring family's bit.
        auto check = [&](uint8_t kind, Resource* map, const char* what) {
            r = instance.FindSubsetOverride(0);
            ASSERT_NE(r, nullptr);
            EXPECT_EQ(r->mapKinds[f.slot], kind) << f.name << " " << what;
            EXPECT_EQ(r->maps[f.slot], map) << f.name << " " << what;
            EXPECT_EQ((r->overrideBits & f.bit) != 0, map != nullptr) << f.name << " " << what;
            EXPECT_EQ(r->overrideBits & ~f.bit, 0) << f.name << " touches only its own bit";
        };
        (instance.*f.clip)(0, clip);
        check(kMapTypeTextureClip, clip, "clip");
        (instance.*f.renderMap)(0, renderMap);
        check(kMapTypeRenderMap, renderMap, "render map");
        (instance.*f.movie)(0, movie);
        check(kMapTypeMovie, movie, "movie");
        (instance.*f.pixelMap)(0, pixelMap);
        check(kMapTypePixelMap, pixelMap, "pixel map");
        (instance.*f.texture)(0, texture);
        check(kMapTypeTexture, texture, "texture");
        // The getter is checked for the texture itself, since a plain texture needs no resolving
        // and must come back as the same pointer. The count of 2 is the test's reference plus that
        // of the record, so the earlier maps were replaced, not piled up.
        EXPECT_EQ((instance.*f.get)(0, 0.0f), texture) << f.name;
        EXPECT_EQ(texture->GetRefCount(), 2u) << f.name;
        (instance.*f.texture)(0, nullptr);
        // A null texture is the way to remove an override: kind, pointer and bit are all reset and
        // the reference is returned at once, while the instance is still alive.
        check(kMapTypeUnknown, nullptr, "none");
        EXPECT_EQ((instance.*f.get)(0, 0.0f), nullptr) << f.name;
        EXPECT_EQ(texture->GetRefCount(), 1u) << f.name;
    }
    for (Resource* r : std::vector<Resource*>{texture, clip, renderMap, movie, pixelMap})
    {
        EXPECT_EQ(r->GetRefCount(), 1u) << "every override reference given back";
        r->Release();
    }
}

TEST_F(GFXMeshInstanceTest, ColourAndLightmapBufferLists)
{
    GFXMeshInstance  instance;
    // Format 5 is not acceptable as a colour buffer. A refused buffer must leave the list
    // untouched, which is why the count is still 0 afterwards.
    GFXVertexBuffer* wrong  = Vertices(5, 3);
    GFXVertexBuffer* colors = Colors({1, 2, 3});
    GFXVertexBuffer* uvs    = LightmapUVs(3);
    EXPECT_FALSE(instance.SetSubsetVertexColorBuffer(0, wrong));
    EXPECT_EQ(instance.GetVertexColorBufferCount(), 0u);
    EXPECT_FALSE(instance.SetSubsetLightmapUVBuffer(0, colors)) << "lightmap coordinates are format 7 only";
    // Using index 1 makes a list of two entries, with entry 0 null. When entry 1 is cleared later
    // nothing but nulls would remain, so the list is emptied and the state flag falls with it.
    ASSERT_TRUE(instance.SetSubsetVertexColorBuffer(1, colors));
    EXPECT_EQ(instance.GetVertexColorBufferCount(), 2u);
    EXPECT_TRUE(instance.GetStateFlags() & GFXMeshInstance::kStateVertexColors);
    EXPECT_EQ(colors->GetRefCount(), 2u);
    instance.SetSubsetVertexColorBuffer(1, nullptr);
    EXPECT_EQ(instance.GetVertexColorBufferCount(), 0u) << "clearing the only buffer empties the list";
    EXPECT_FALSE(instance.GetStateFlags() & GFXMeshInstance::kStateVertexColors);
    EXPECT_EQ(colors->GetRefCount(), 1u);
    ASSERT_TRUE(instance.SetSubsetLightmapUVBuffer(0, uvs));
    EXPECT_TRUE(instance.GetStateFlags() & GFXMeshInstance::kStateLightmapUVs);
    wrong->Release();
    colors->Release();
    uvs->Release();
}

// The last 32-bit index would need a list of 2^32 entries: every per-subset list refuses it at
// once instead of appending entries until memory runs out.
TEST_F(GFXMeshInstanceTest, PerSubsetListsRefuseTheLastIndexAndGrowInOneStep)
{
    // Index 0xFFFFFFFF plus one wraps to 0 in 32 bits, so computing the needed list size would
    // give an empty list. The refusals must also leave no trace: the lists stay at zero entries
    // and the material gains no reference.
    GFXMeshInstance  instance;
    GFXVertexBuffer* colors   = Colors({1, 2, 3});
    GFXMaterial*     material = static_cast<GFXMaterial*>(factory->CreateTemporaryResource(kResourceTypeMaterial));
    ASSERT_NE(material, nullptr);
    EXPECT_FALSE(instance.OverrideEmissive(0xFFFFFFFFu, 0xFF0000FFu));
    EXPECT_EQ(instance.ReserveSubsetOverride(0xFFFFFFFFu), nullptr);
    EXPECT_FALSE(instance.SetSubsetMaterial(0xFFFFFFFFu, material));
    EXPECT_FALSE(instance.SetSubsetVertexColorBuffer(0xFFFFFFFFu, colors));
    EXPECT_EQ(instance.GetOverrideCount(), 0u);
    EXPECT_EQ(instance.GetMaterialCount(), 0u);
    EXPECT_EQ(instance.GetVertexColorBufferCount(), 0u);
    EXPECT_EQ(material->GetRefCount(), 1u);

    // A far index takes one allocation for the whole list.
    const uint32_t blocks = Memory::GetAllocationCount();
    ASSERT_TRUE(instance.OverrideEmissive(5000, 0xFF0000FFu));
    EXPECT_EQ(Memory::GetAllocationCount(), blocks + 1);
    EXPECT_EQ(instance.GetOverrideCount(), 5001u);
    colors->Release();
    material->Release();
}

TEST_F(GFXMeshInstanceTest, CombinedVertexBufferFormats)
{
    // Each case names a source format, what is attached to the instance and which device
    // capabilities are on, then the format expected of the buffer that is drawn. A lightmap set of
    // 0 means that no lightmap coordinates were copied.
    struct Case
    {
        const char* name;
        uint8_t     source;
        bool        colors, lightmap, multitexture, reversed;
        uint8_t     format;      // 0: the subset's own buffer is drawn
        uint8_t     lightmapSet; // where the lightmap coordinates went
    };
    // Sources 1 and 2 are plain and skinned; 9 and 10 are the same with a second coordinate set.
    // Lightmap coordinates take the first free set: set 1 for source 1, but set 2 for source 9,
    // whose own second set must survive. Without multitexturing the lightmap is passed over and
    // the colours are used, so source 1 with both gives format 15. The reversed capability turns
    // 15 into 18.
    const Case cases[] = {
        {"plain source, nothing to add", 1, false, false, true, false, 0, 0},
        {"colours", 1, true, false, true, false, 15, 0},
        {"colours, reversed order", 1, true, false, true, true, 18, 0},
        {"lightmap", 1, false, true, true, false, 8, 1},
        {"second set, lightmap", 9, false, true, true, false, 11, 2},
        {"second set alone", 9, false, false, true, false, 8, 0},
        {"skinned, colours", 2, true, false, true, false, 12, 0},
        {"skinned, lightmap", 2, false, true, true, false, 13, 1},
        {"skinned second set, lightmap", 10, false, true, true, false, 14, 2},
        {"skinned second set", 10, false, false, true, false, 13, 0},
        {"no multitexture, lightmap", 1, true, true, false, false, 15, 0},
        {"no multitexture, reversed", 1, true, false, false, true, 18, 0},
        {"no multitexture, skinned", 2, true, true, false, false, 12, 0},
    };
    GFXTexture* lightmap = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    for (const Case& c : cases)
    {
        // The device outlives each case, so both capabilities are written every time, including
        // when they are off; otherwise a setting would leak into the next case.
        SetCap(GFXDevice::kCapMultipleTextureUnits, c.multitexture);
        SetCap(GFXDevice::kCapAlternativeVertexFormats, c.reversed);
        GFXMesh*        mesh = Mesh("combined", {{c.source, 4}});
        GFXMeshInstance instance;
        instance.SetMesh(mesh);
        GFXVertexBuffer* own = mesh->GetSubset(0)->GetVertexBuffer();
        // The colour buffer is shorter than the subset: only what both hold is copied.
        GFXVertexBuffer* colors = Colors({0x11223344u, 0x55667788u, 0x99AABBCCu});
        GFXVertexBuffer* uvs    = LightmapUVs(4);
        // Everything that influences the format is attached before the buffer is requested,
        // because the request is what builds it.
        if (c.colors) instance.SetSubsetVertexColorBuffer(0, colors);
        if (c.lightmap)
        {
            instance.SetSubsetLightmapUVBuffer(0, uvs);
            instance.SetLightmap(lightmap);
        }
        GFXVertexBuffer* drawn = instance.GetSubsetVertexBuffer(0);
        if (!c.format)
        {
            EXPECT_EQ(drawn, own) << c.name;
        }
        else
        {
            // Stops the test if no copy was made, since the checks below read through component
            // offsets that the subset's own format may not have.
            ASSERT_NE(drawn, own) << c.name;
            EXPECT_EQ(drawn->GetFormat(), c.format) << c.name;
            EXPECT_EQ(drawn->GetTexCoordSetSelector(), c.lightmapSet) << c.name;
            ASSERT_EQ(drawn->GetVertexCount(), 4u) << c.name;
            float p[3];
            // Vertex 3 was written as (3, 4, 1). It lies beyond the three-entry colour buffer, so
            // finding its position proves that a short colour buffer does not cut short the
            // copying of the other components.
            std::memcpy(p, drawn->GetData() + 3 * drawn->GetStride() + drawn->GetComponentOffset(GFXVertexBuffer::kComponentPosition), 12);
            EXPECT_EQ(p[0], 3.0f) << c.name;
            EXPECT_EQ(p[1], 4.0f) << c.name;
            if (c.colors)
            {
                EXPECT_EQ(ColorAt(drawn, 1), 0x55667788u) << c.name;
                EXPECT_EQ(ColorAt(drawn, 3), 0u) << c.name << ": past the colour buffer";
            }
            if (own->HasComponent(GFXVertexBuffer::kComponentWeights))
            {
                EXPECT_EQ(drawn->GetData()[drawn->GetStride() + drawn->GetComponentOffset(GFXVertexBuffer::kComponentWeights)], 255) << c.name;
            }
            if (c.lightmapSet)
            {
                // The expected set number selects the component to read: 1 is the second
                // coordinate set and 2 the third. Vertex 2 must then hold 2 + 0.5 = 2.5.
                const uint32_t component = c.lightmapSet == 1 ? GFXVertexBuffer::kComponentTexCoord1 : GFXVertexBuffer::kComponentTexCoord2;
                float uv[2];
                std::memcpy(uv, drawn->GetData() + 2 * drawn->GetStride() + drawn->GetComponentOffset(component), 8);
                EXPECT_EQ(uv[1], 2.5f) << c.name;
            }
            if (c.lightmapSet == 2)
            {
                float second[2];
                // The source's second set for vertex 2 was (0, 2). Reading 2.0 here shows that the
                // lightmap went into a set of its own and did not overwrite it.
                std::memcpy(second, drawn->GetData() + 2 * drawn->GetStride() + drawn->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord1), 8);
                EXPECT_EQ(second[1], 2.0f) << c.name << ": the source's second set kept";
            }
        }
        colors->Release();
        uvs->Release();
        // Once the instance has let go of the mesh, the release below gives up the last reference,
        // and the next case can create a new mesh under the same name.
        instance.SetMesh(nullptr);
        mesh->Release();
    }
    lightmap->Release();
}

TEST_F(GFXMeshInstanceTest, ColoursAreExchangedRedForBlueWhenTheDeviceAsks)
{
    // Tells the instance that the device reads colours with blue first. This has to be set before
    // the combined buffer is requested, because the exchange happens while the colours are copied
    // into it.
    Device().GetCapsForUpdate().vertexColorsBGRA = 1;
    GFXMesh*        mesh = Mesh("bgra", {{1, 1}});
    GFXMeshInstance instance;
    instance.SetMesh(mesh);
    GFXVertexBuffer* colors = Colors({0x44332211u}); // bytes 11 22 33 44: red 0x11, blue 0x33
    instance.SetSubsetVertexColorBuffer(0, colors);
    // The bytes 11 22 33 44 become 33 22 11 44, which read as a little-endian word is 0x44112233.
    // Green and alpha keep their places.
    EXPECT_EQ(ColorAt(instance.GetSubsetVertexBuffer(0), 0), 0x44112233u);
    colors->Release();
    instance.SetMesh(nullptr);
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, FrustumCulling)
{
    GFXMesh* mesh = Mesh("cull", {{1, 6}, {1, 3}}, true);
    // Subset 1 has every vertex at the origin: no tree can be built for it.
    std::memset(const_cast<uint8_t*>(mesh->GetSubset(1)->GetVertexBuffer()->GetData()), 0, 3 * 32);
    GFXMeshInstance instance;
    instance.SetMesh(mesh);
    // A subset without a usable triangle tree is refused, and the refusal leaves neither a buffer
    // nor the state flag behind.
    EXPECT_FALSE(instance.EnableSubsetFrustumCulling(1));
    EXPECT_EQ(instance.GetSubsetCullIndexBuffer(1), nullptr);
    EXPECT_FALSE(instance.GetStateFlags() & GFXMeshInstance::kStateCullIndexBuffers) << "set only while a buffer exists";

    ASSERT_TRUE(instance.EnableSubsetFrustumCulling(0));
    // The buffer has room for every index of the subset, 6 here, but draws none until the first
    // update fills it. The index count is therefore the capacity and the draw count is what is
    // visible.
    GFXIndexBuffer* buffer = instance.GetSubsetCullIndexBuffer(0);
    ASSERT_NE(buffer, nullptr);
    EXPECT_EQ(buffer->GetIndexCount(), 6u);
    EXPECT_EQ(buffer->GetIndexSize(), 2);
    EXPECT_EQ(buffer->GetUsage(), 1);
    EXPECT_EQ(buffer->GetDrawCount(), 0u);
    EXPECT_TRUE(instance.GetStateFlags() & GFXMeshInstance::kStateCullIndexBuffers);
    ASSERT_NE(mesh->GetSubset(0)->GetTriangleTree(), nullptr);

    // The six vertices run from (0, 1, 0) to (5, 6, 1), so both triangles lie inside the box and
    // all 6 indices are written. The next box starts at 100 on each axis and contains neither.
    EXPECT_TRUE(instance.UpdateFrustumIndexBuffers(BoxFrustum(Vector3(-10, -10, -10), Vector3(10, 10, 10)), nullptr));
    EXPECT_EQ(buffer->GetDrawCount(), 6u);
    EXPECT_TRUE(instance.UpdateFrustumIndexBuffers(BoxFrustum(Vector3(100, 100, 100), Vector3(110, 110, 110)), nullptr));
    EXPECT_EQ(buffer->GetDrawCount(), 0u) << "the count restarts at each refill";
    // The update collects visible triangles from the subset's tree, so once the tree is gone it
    // cannot refill the buffer and reports false. This comes after the successful updates because
    // they need the tree.
    mesh->GetSubset(0)->DestroyTriangleTree();
    EXPECT_FALSE(instance.UpdateFrustumIndexBuffers(BoxFrustum(Vector3(-10, -10, -10), Vector3(10, 10, 10)), nullptr));

    // Turning culling off empties the whole list and clears the flag, so the cases below start
    // without any culling buffer.
    instance.DisableFrustumCulling();
    EXPECT_EQ(instance.GetCullIndexBufferCount(), 0u);
    EXPECT_FALSE(instance.GetStateFlags() & GFXMeshInstance::kStateCullIndexBuffers);

    // Skinned instances and subsets too large for 16-bit indices get nothing.
    GFXMesh* skinned = SkinnedMesh("skinnedcull");
    instance.SetMesh(skinned);
    EXPECT_FALSE(instance.EnableSubsetFrustumCulling(0));
    GFXMesh* large = Mesh("large", {{1, 65535}});
    instance.SetMesh(large);
    EXPECT_FALSE(instance.EnableSubsetFrustumCulling(0));
    EXPECT_EQ(instance.GetCullIndexBufferCount(), 0u);
    instance.SetMesh(nullptr);
    large->Release();
    skinned->Release();
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, ValidateBuffersRules)
{
    // The leading 0x80 is the alpha and the trailing FF the red, so changes to alpha and to the
    // colour part can be told apart in the results.
    const uint32_t opaqueRed = 0xFF0000FFu, dimRed = 0x800000FFu; // memory bytes R G B A
    struct Case
    {
        const char* name;
        uint32_t    flags;     // material flags; ~0u: no material
        uint8_t     type;
        uint32_t    vertices;  // of the colour buffer (the subset has 2)
        bool        keptColors;
        uint32_t    color;     // first colour after validation when kept
        bool        keptUVs;
    };
    const uint32_t mode1 = GFXMaterial::kFlagVertexColors, mode2 = GFXMaterial::kFlagVertexColors | GFXMaterial::kFlagLightmapMode;
    // Colours survive when their count matches the subset and the material uses them, or when the
    // type is 3, where alpha still matters. Mode 1 forces alpha to full unless the type is 3:
    // 0x800000FF becomes 0xFF0000FF. With type 3, switched-off colours and mode 2 both clear the
    // colour part and keep alpha, giving 0x80000000. Lightmap coordinates stay in mode 2 alone
    // among these cases.
    const Case cases[] = {
        {"count differs", mode1, 0, 3, false, 0, false},
        {"mode 1 takes opaque colours", mode1, 0, 2, true, 0xFF0000FFu | 0xFF000000u, false},
        {"mode 1, type 3 keeps alpha", mode1, 3, 2, true, dimRed, false},
        {"no vertex colours: dropped", 0, 0, 2, false, 0, false},
        {"no vertex colours, type 3: RGB cleared", 0, 3, 2, true, 0x80000000u, false},
        {"mode 2 keeps the lightmap coordinates", mode2, 3, 2, true, 0x80000000u, true},
        {"no material", ~0u, 0, 2, false, 0, false},
    };
    (void)opaqueRed;
    for (const Case& c : cases)
    {
        GFXMesh*        mesh = Mesh("validate", {{1, 2}});
        GFXMeshInstance instance;
        instance.SetMesh(mesh);
        GFXMaterial* material = nullptr;
        // The value with all bits set marks the case without a material. It must be caught here,
        // because Material would read it as a request for every flag.
        if (c.flags != ~0u)
        {
            material = Material("validated", c.flags);
            material->SetType(c.type);
            instance.SetSubsetMaterial(0, material);
        }
        std::vector<uint32_t> colors(c.vertices, dimRed);
        GFXVertexBuffer* buffer = Colors(colors);
        GFXVertexBuffer* uvs    = LightmapUVs(2);
        GFXTexture*      lightmap = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
        instance.SetSubsetVertexColorBuffer(0, buffer);
        instance.SetSubsetLightmapUVBuffer(0, uvs);
        instance.SetLightmap(lightmap);
        // Everything is attached first, because validation weighs the material, the colours and
        // the coordinates of a subset against each other.
        instance.ValidateBuffers();
        EXPECT_EQ(instance.GetSubsetVertexColorBuffer(0) != nullptr, c.keptColors) << c.name;
        EXPECT_EQ(instance.GetVertexColorBufferCount() != 0, c.keptColors) << c.name << ": list emptied";
        EXPECT_EQ((instance.GetStateFlags() & GFXMeshInstance::kStateVertexColors) != 0, c.keptColors) << c.name;
        if (c.keptColors)
        {
            // Validation rewrites the attached buffer in place, so the change is visible through
            // the test's own pointer. All entries began with the same colour, so vertex 1 can
            // stand for the others.
            EXPECT_EQ(ColorAt(buffer, 1), c.color) << c.name;
        }
        EXPECT_EQ(instance.GetSubsetLightmapUVBuffer(0) != nullptr, c.keptUVs) << c.name;
        EXPECT_EQ(instance.GetLightmap() != nullptr, c.keptUVs) << c.name << ": the lightmap goes with its coordinates";
        buffer->Release();
        uvs->Release();
        lightmap->Release();
        // Detaches the mesh and material so that the releases below end their lives before the
        // next case reuses the same names.
        instance.SetMesh(nullptr);
        instance.SetSubsetMaterial(0, nullptr);
        if (material) material->Release();
        mesh->Release();
    }
}

TEST_F(GFXMeshInstanceTest, RecordFieldsByVersion)
{
    // Records refer to meshes and materials by name. Both must exist before the loads below, which
    // look them up and are expected to return these very objects.
    GFXMesh*     mesh     = Mesh("Meshes/box", {{1, 2}});
    GFXMaterial* material = Material("Materials/wood", GFXMaterial::kFlagVertexColors);
    const std::string meshSection = Bytes().Section(Bytes().Str("Meshes/box"));
    // A material list is a count followed by one entry each: a presence byte, here 255, and then
    // the name.
    const std::string materials   = Bytes().Section(Bytes().U32(1).U8(255).Str("Materials/wood"));
    // A buffer record begins with an escape word and its version 2, then the vertex count 2,
    // stride 4 and format 3. After one more byte come the two colours themselves.
    auto colorRecord = [] { return Bytes().U32(0xFFFFFFFFu).U8(2).U32(2).U8(4).U8(3).U8(0).U32(0x010203FFu).U32(0x040506FFu).Get(); };
    const std::string colors = Bytes().Section(Bytes().U32(1).U8(255).Append(colorRecord()));
    // The same record layout with stride 8 and format 7, so each of the two vertices brings a pair
    // of floats.
    const std::string uvs = Bytes().Section(Bytes().U32(1).U8(255).U32(0xFFFFFFFFu).U8(2).U32(2).U8(8).U8(7).U8(0)
                                                .F32(0).F32(0).F32(1).F32(1));

    // Holds one hand-made record per layout and the values expected after loading it. A field that
    // is missing from an old layout must come out at the value a fresh instance has.
    struct Case
    {
        const char* name;
        uint8_t     version;
        std::string bytes;
        uint32_t    displayFlags;
        uint8_t     opacity;
        uint16_t    lightMask, projectorMask;
        bool        mesh, material, colors, uvs;
    };
    // Flags 0xFF reduce to 0x12 up to version 32, where just bits 0x02 and 0x10 are kept; version
    // 33 keeps all. The float opacity 0.5 gives 127.5, cut to 127, and a value that is not a
    // number gives 0. Version 23 reads lightmap coordinates, yet they are gone after loading,
    // because such old records are validated at load and this material is not in lightmap mode; at
    // 32 they stay. Later layouts insert the light mask and then the projector mask after the
    // opacity.
    const Case cases[] = {
        {"v1: a bare colour count only", 1, Bytes().U32(0), 0, 255, 1, 1, false, false, false, false},
        {"v3: flags, bare colour count", 3, Bytes().U32(0xFFu).U32(0), 0x12, 255, 1, 1, false, false, false, false},
        {"v4: materials, colours in a section", 4,
         Bytes().U32(0x2u).Append(materials).Section(Bytes().U32(0)), 0x2, 255, 1, 1, false, true, false, false},
        {"v9: opacity as a float, one float skipped", 9,
         Bytes().U32(0x10u).F32(0.5f).F32(7.0f).Append(meshSection).Append(materials).Append(colors), 0x10, 127, 1, 1, true, true,
         true, false},
        {"v10: an opacity that is no number", 10, Bytes().U32(0).U32(0xFFFFFFFFu).F32(0).Append(meshSection), 0, 0, 1, 1, true,
         false, false, false},
        {"v11: opacity byte, two bytes skipped", 11,
         Bytes().U32(0x1u).U8(200).U8(9).U8(9).Append(meshSection).Append(materials).Append(colors), 0, 200, 1, 1, true, true, true,
         false},
        {"v14: one byte skipped", 14, Bytes().U32(0).U8(100).U8(9).Append(meshSection).Append(materials).Append(colors), 0, 100, 1, 1,
         true, true, true, false},
        {"v23: lightmap coordinates", 23,
         Bytes().U32(0).U8(100).Append(meshSection).Append(materials).Append(colors).Append(uvs), 0, 100, 1, 1, true, true, true,
         false},
        {"v32: old flags kept only", 32,
         Bytes().U32(0xFFu).U8(1).Append(meshSection).Append(materials).Append(colors).Append(uvs), 0x12, 1, 1, 1, true, true, true,
         true},
        {"v33: all flags", 33, Bytes().U32(0xFFu).U8(1).Append(meshSection).Append(materials).Append(colors).Append(uvs), 0xFF, 1, 1, 1,
         true, true, true, true},
        {"v46: light mask", 46,
         Bytes().U32(0).U8(1).U16(0x30).Append(meshSection).Append(materials).Append(colors).Append(uvs), 0, 1, 0x30, 1, true, true,
         true, true},
        {"v52: projector mask", 52,
         Bytes().U32(0).U8(1).U16(0x30).U16(0x44).Append(meshSection).Append(materials).Append(colors).Append(uvs), 0, 1, 0x30, 0x44,
         true, true, true, true},
    };
    for (const Case& c : cases)
    {
        GFXMeshInstance instance;
        ASSERT_TRUE(LoadFrom(instance, c.bytes, c.version)) << c.name;
        EXPECT_EQ(instance.GetDisplayFlags(), c.displayFlags) << c.name;
        EXPECT_EQ(instance.GetOpacity(), c.opacity) << c.name;
        EXPECT_EQ(instance.GetLightMask(), c.lightMask) << c.name;
        EXPECT_EQ(instance.GetProjectorMask(), c.projectorMask) << c.name;
        // Comparing pointers proves that the name led to the existing object and not to a second
        // one with the same name.
        EXPECT_EQ(instance.GetMesh() == mesh, c.mesh) << c.name;
        EXPECT_EQ(instance.GetSubsetMaterial(0) == material, c.material) << c.name;
        EXPECT_EQ(instance.GetSubsetVertexColorBuffer(0) != nullptr, c.colors) << c.name;
        EXPECT_EQ(instance.GetSubsetLightmapUVBuffer(0) != nullptr, c.uvs) << c.name;
    }
    // Every instance of the loop has been destroyed by now, so counts of 1 show that loading left
    // no stray reference behind.
    EXPECT_EQ(material->GetRefCount(), 1u);
    EXPECT_EQ(mesh->GetRefCount(), 1u);
    material->Release();
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, RecordRoundTripsAndDropsEntriesPastTheSubsets)
{
    // The mesh has a single subset while two materials are set below, so material b sits past the
    // end and has nothing to apply to.
    GFXMesh*     mesh = Mesh("Meshes/pair", {{1, 2}});
    GFXMaterial* a    = Material("Materials/a", GFXMaterial::kFlagVertexColors | GFXMaterial::kFlagShadowCaster);
    GFXMaterial* b    = Material("Materials/b");
    GFXMeshInstance instance;
    instance.SetMesh(mesh);
    instance.SetSubsetMaterial(0, a);
    instance.SetSubsetMaterial(1, b);
    instance.SetDisplayFlags(0x41);
    instance.SetOpacity(77);
    instance.SetLightMask(6);
    instance.SetProjectorMask(9);
    // Both colours are already opaque and material a uses vertex colours, so the validation that
    // runs while saving leaves them unchanged and they can be compared exactly after loading.
    GFXVertexBuffer* colors = Colors({0xFF0000FFu, 0xFF00FF00u});
    instance.SetSubsetVertexColorBuffer(0, colors);
    std::string bytes;
    // Saving trims the instance itself and not just the bytes written: the list shrinks to one
    // entry and the reference to b is released.
    ASSERT_TRUE(SaveTo(instance, bytes));
    EXPECT_EQ(instance.GetMaterialCount(), 1u) << "entries past the subsets are dropped";
    EXPECT_EQ(b->GetRefCount(), 1u);

    GFXMeshInstance loaded;
    // The bytes follow the layout that Save writes, which is read here as version 52.
    ASSERT_TRUE(LoadFrom(loaded, bytes, 52));
    EXPECT_EQ(loaded.GetMesh(), mesh);
    EXPECT_EQ(loaded.GetMaterialCount(), 1u);
    EXPECT_EQ(loaded.GetSubsetMaterial(0), a);
    // The record stores names and not counters, so this value has to be worked out again from the
    // loaded material's flags.
    EXPECT_EQ(loaded.GetShadowCasterCount(), 1u);
    EXPECT_EQ(loaded.GetDisplayFlags(), 0x41u);
    EXPECT_EQ(loaded.GetOpacity(), 77);
    EXPECT_EQ(loaded.GetLightMask(), 6);
    EXPECT_EQ(loaded.GetProjectorMask(), 9);
    ASSERT_NE(loaded.GetSubsetVertexColorBuffer(0), nullptr);
    EXPECT_EQ(ColorAt(loaded.GetSubsetVertexColorBuffer(0), 1), 0xFF00FF00u);
    colors->Release();
    instance.SetMesh(nullptr);
    loaded.SetMesh(nullptr);
    a->Release();
    b->Release();
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, OldRecordsTurnVertexColoursOnForUnlitMaterials)
{
    GFXMesh* mesh = Mesh("Meshes/old", {{1, 1}});
    // A list of one colour record for the mesh's single vertex: count 1, stride 4, format 3 and
    // the colour 0xFF000010.
    const std::string colored = Bytes().Section(Bytes().U32(1).U8(255).U32(0xFFFFFFFFu).U8(2).U32(1).U8(4).U8(3).U8(0).U32(0xFF000010u));
    for (uint8_t version : {uint8_t(23), uint8_t(24)})
    {
        // Loading can change the material's own flags, so each version gets a new one; a shared
        // one would carry the flag from version 23 into the check for 24.
        GFXMaterial* material = Material("Materials/unlit");
        // Neither version holds the light or projector mask, so the mesh section follows the
        // opacity byte directly.
        const std::string bytes = Bytes().U32(0).U8(255).Append(Bytes().Section(Bytes().Str("Meshes/old")))
                                      .Append(Bytes().Section(Bytes().U32(1).U8(255).Str("Materials/unlit")))
                                      .Append(colored).Append(Bytes().Section(Bytes().U32(0)));
        GFXMeshInstance instance;
        ASSERT_TRUE(LoadFrom(instance, bytes, version));
        const bool turnedOn = (material->GetFlags() & GFXMaterial::kFlagVertexColors) != 0;
        // Version 23 is the last of the two layouts in which colours alone imply that the material
        // should use them. From 24 on the material's own setting is respected and the load leaves
        // it alone.
        EXPECT_EQ(turnedOn, version == 23) << "version " << int(version);
        EXPECT_FALSE(material->GetFlags() & GFXMaterial::kFlagLightmapMode);
        EXPECT_EQ(instance.GetSubsetVertexColorBuffer(0) != nullptr, true) << "version " << int(version);
        instance.SetMesh(nullptr);
        instance.SetSubsetMaterial(0, nullptr);
        material->Release();
    }
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, RecordFailuresAreLoggedAndTheLoadGoesOn)
{
    GFXMesh* mesh = Mesh("Meshes/two", {{1, 2}});
    // Must exist before the loads, as it gathers the messages they write.
    LogCapture log;
    // Makes a presence-free colour record with the stated number of opaque white colours. The
    // caller adds the presence byte in front and can so combine records for several subsets.
    auto colorRecord = [](uint32_t count) {
        Bytes b;
        b.U32(0xFFFFFFFFu).U8(2).U32(count).U8(4).U8(3).U8(0);
        for (uint32_t i = 0; i < count; ++i) b.U32(0xFFFFFFFFu);
        return b.Get();
    };
    // An unknown mesh; a material count far beyond what its section holds.
    const std::string bytes =
        Bytes().U32(0).U8(255).U16(1).U16(1)
            .Append(Bytes().Section(Bytes().Str("Meshes/nothing")))
            .Append(Bytes().Section(Bytes().U32(1000000000u).U8(255).U32(0).U8(255).Str("Materials/missing").U8(0)))
            .Get();
    // The material section claims a billion entries but holds three: an empty name, an unknown
    // name and an absent one. Reading stops where the section ends, so the list has 3 entries, all
    // without a material, and no memory is reserved for the claimed number.
    GFXMeshInstance instance;
    // Two empty lists, for colours and for lightmap coordinates, complete the record. The load
    // succeeds as a whole: names that lead nowhere are logged and skipped.
    ASSERT_TRUE(LoadFrom(instance, bytes + Bytes().Section(Bytes().U32(0)).Get() + Bytes().Section(Bytes().U32(0)).Get(), 52));
    EXPECT_TRUE(log.Contains("Trying to load a mesh instance with unknown mesh name"));
    EXPECT_TRUE(log.Contains("Null material name, discarding it."));
    EXPECT_TRUE(log.Contains("Invalid material 'Materials/missing', discarding it."));
    EXPECT_EQ(instance.GetMaterialCount(), 3u) << "the count is bounded by the section";
    EXPECT_EQ(instance.GetSubsetMaterial(1), nullptr);

    // An empty mesh name; colour entries of the wrong count, absent, for a subset the mesh
    // lacks, and damaged; a damaged lightmap coordinate record.
    log.Clear();
    // The mesh has one subset of 2 vertices. Entry 0 brings 3 colours and is cut to 2; entry 1 is
    // absent; entry 2 is well formed but has no subset to belong to; entry 3 claims 50 colours and
    // holds none. The coordinate list has one entry that likewise claims 50 and holds none.
    const std::string colored =
        Bytes().U32(0).U8(255).U16(1).U16(1)
            .Append(Bytes().Section(Bytes().Str("")))
            .Append(Bytes().Section(Bytes().U32(0)))
            .Append(Bytes().Section(Bytes().U32(4).U8(255).Append(colorRecord(3)).U8(0).U8(255).Append(colorRecord(2))
                                        .U8(255).U32(0xFFFFFFFFu).U8(2).U32(50).U8(4).U8(3).U8(0)))
            .Append(Bytes().Section(Bytes().U32(1).U8(255).U32(0xFFFFFFFFu).U8(2).U32(50).U8(8).U8(7).U8(0)))
            .Get();
    GFXMeshInstance withMesh;
    // The mesh is attached beforehand because the record has an empty mesh name. The loader must
    // leave it in place, and its subset is what the colour entries are measured against.
    withMesh.SetMesh(mesh);
    ASSERT_TRUE(LoadFrom(withMesh, colored, 52));
    EXPECT_TRUE(log.Contains("Trying to load a mesh instance with empty mesh name"));
    EXPECT_EQ(withMesh.GetMesh(), mesh) << "the mesh is left as it was";
    EXPECT_TRUE(log.Contains("Invalid mesh instance vertex colors : fixed (Meshes/two.msh)"));
    EXPECT_TRUE(log.Contains("Invalid mesh instance vertex colors : discarded (Meshes/two.msh)"));
    EXPECT_TRUE(log.Contains("Could not load mesh instance vertex colors (Meshes/two.msh)")) << "a record claiming more than it holds";
    ASSERT_NE(withMesh.GetSubsetVertexColorBuffer(0), nullptr);
    EXPECT_EQ(withMesh.GetSubsetVertexColorBuffer(0)->GetVertexCount(), 2u) << "resized to the subset";
    EXPECT_TRUE(log.Contains("Could not load mesh instance lightmap UVs."));
    EXPECT_EQ(withMesh.GetSubsetLightmapUVBuffer(0), nullptr);
    withMesh.SetMesh(nullptr);
    mesh->Release();
}

// A saved colour record damaged into an empty one that states a stride of 1: the loader grows
// it to the subset's 8 vertices, and what reads and rewrites it afterwards (the old records'
// colour analysis and validation at load, the combined buffer, validation at save) stays
// inside its block because its stride is its format's.
TEST_F(GFXMeshInstanceTest, AnEmptyColourRecordGrowsByItsFormatsStride)
{
    // With 8 vertices a stride of 1 would give a block of 8 bytes, while colours of 4 bytes each
    // need 32. A wrong stride would therefore let later passes run past the end of the block.
    GFXMesh*     mesh     = Mesh("Meshes/grown", {{1, 8}});
    GFXMaterial* material = Material("Materials/unlit", GFXMaterial::kFlagVertexColors);
    GFXMeshInstance written;
    written.SetMesh(mesh);
    written.SetSubsetMaterial(0, material);
    // The alpha of 0x80 is not full, so saving raises it to 0xFF. The damage below leaves these
    // colour bytes in the record and alters just the header in front of them.
    GFXVertexBuffer* colors = Colors(std::vector<uint32_t>(8, 0x800000FFu));
    written.SetSubsetVertexColorBuffer(0, colors);
    colors->Release();
    std::string saved;
    ASSERT_TRUE(SaveTo(written, saved));
    written.SetMesh(nullptr);

    // Escape, version 2, 8 vertices, stride 4, format 3: the count becomes 0, the stride 1.
    const std::string record = Bytes().U32(0xFFFFFFFFu).U8(2).U32(8).U8(4).U8(3).Get();
    // Locates the record by its header bytes, so the test does not depend on the length of the
    // sections in front of it.
    const size_t      at     = saved.find(record);
    ASSERT_NE(at, std::string::npos);
    std::string damaged = saved;
    // The replacement is as long as the header it replaces, 4 + 1 + 4 + 1 + 1 = 11 bytes, so the
    // enclosing section keeps its length and what follows stays in step.
    damaged.replace(at, record.size(), Bytes().U32(0xFFFFFFFFu).U8(2).U32(0).U8(1).U8(3).Get());
    // Version 23 lacks the light and projector masks that follow the opacity byte.
    const std::string older = damaged.substr(0, 5) + damaged.substr(9);

    for (uint8_t version : {uint8_t(23), uint8_t(52)})
    {
        LogCapture      log;
        GFXMeshInstance instance;
        ASSERT_TRUE(LoadFrom(instance, version == 23 ? older : damaged, version)) << "version " << int(version);
        EXPECT_TRUE(log.Contains("Invalid mesh instance vertex colors : fixed (Meshes/grown.msh)")) << "version " << int(version);
        GFXVertexBuffer* grown = instance.GetSubsetVertexColorBuffer(0);
        ASSERT_NE(grown, nullptr) << "version " << int(version);
        EXPECT_EQ(grown->GetVertexCount(), 8u) << "version " << int(version);
        // The stride has to come from format 3 and not from the damaged header, so 8 vertices
        // occupy 8 × 4 = 32 bytes.
        EXPECT_EQ(grown->GetStride(), 4u) << "version " << int(version);
        // Asking for the combined buffer makes the instance read the colour of each vertex, and
        // the save after it runs validation, which writes to them. These are the passes that
        // depend on the corrected stride.
        ASSERT_NE(instance.GetSubsetVertexBuffer(0), nullptr) << "version " << int(version);
        std::string again;
        EXPECT_TRUE(SaveTo(instance, again)) << "version " << int(version);
        // Grown with zeros, then made opaque by validation.
        for (uint32_t v = 0; v < 8; ++v) EXPECT_EQ(ColorAt(grown, v), 0xFF000000u) << "version " << int(version) << ", vertex " << v;
        instance.SetMesh(nullptr);
        instance.SetSubsetMaterial(0, nullptr);
    }
    written.SetSubsetMaterial(0, nullptr);
    material->Release();
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, CopyFromTakesTheListedValuesOnly)
{
    // The source gets something in nearly every part of its state, so that a part missing from the
    // copy is missing by rule and not because there was nothing to take.
    GFXMesh*     mesh     = Mesh("Meshes/copied", {{1, 2}});
    GFXMaterial* material = Material("Materials/m", GFXMaterial::kFlagShadowReceiver | GFXMaterial::kFlagVertexColors);
    GFXTexture*  lightmap = static_cast<GFXTexture*>(factory->CreateTemporaryResource(kResourceTypeTexture));
    GFXMeshInstance source;
    source.SetMesh(mesh);
    source.SetSubsetMaterial(0, material);
    source.SetDisplayFlags(0x12);
    source.SetOpacity(3);
    source.SetLightMask(4);
    source.SetProjectorMask(5);
    GFXVertexBuffer* colors = Colors({0x01020304u, 0x05060708u});
    GFXVertexBuffer* uvs    = LightmapUVs(2);
    source.SetSubsetVertexColorBuffer(0, colors);
    source.SetSubsetLightmapUVBuffer(0, uvs);
    source.SetLightmap(lightmap);
    source.OverrideDiffuse(0, 0xFFFFFFFFu);
    // This request also builds the source's combined buffer. Without it the later check that the
    // copy has none would prove nothing.
    ASSERT_NE(source.GetSubsetVertexBuffer(0), mesh->GetSubset(0)->GetVertexBuffer());

    GFXMeshInstance copy;
    ASSERT_TRUE(copy.CopyFrom(&source));
    EXPECT_EQ(copy.GetMesh(), mesh);
    EXPECT_EQ(copy.GetSubsetMaterial(0), material);
    // The counter follows from the copied material, so the copy must count its receivers just as
    // it would after a direct assignment.
    EXPECT_EQ(copy.GetShadowReceiverCount(), 1);
    EXPECT_EQ(copy.GetDisplayFlags(), 0x12u);
    EXPECT_EQ(copy.GetOpacity(), 3);
    EXPECT_EQ(copy.GetLightMask(), 4);
    EXPECT_EQ(copy.GetProjectorMask(), 5);
    ASSERT_NE(copy.GetSubsetVertexColorBuffer(0), nullptr);
    EXPECT_NE(copy.GetSubsetVertexColorBuffer(0), colors) << "a deep copy";
    // The low alpha of 0x05 arrives unchanged, which shows that copying takes the colours as they
    // are and does not run the validation that makes them opaque.
    EXPECT_EQ(ColorAt(copy.GetSubsetVertexColorBuffer(0), 1), 0x05060708u);
    ASSERT_NE(copy.GetSubsetLightmapUVBuffer(0), nullptr);
    EXPECT_NE(copy.GetSubsetLightmapUVBuffer(0), uvs);
    // Overrides and the lightmap are set on the source yet left out of the copy, as is the
    // combined buffer. The copy can build its own combined buffer from the duplicated colours when
    // it is asked for one.
    EXPECT_EQ(copy.GetOverrideCount(), 0u);
    EXPECT_EQ(copy.GetLightmap(), nullptr);
    EXPECT_EQ(copy.GetCullIndexBufferCount(), 0u);
    EXPECT_EQ(copy.GetBuiltSubsetVertexBuffer(0), nullptr);
    colors->Release();
    uvs->Release();
    lightmap->Release();
    copy.SetMesh(nullptr);
    copy.SetSubsetMaterial(0, nullptr);
    source.SetMesh(nullptr);
    source.SetSubsetMaterial(0, nullptr);
    material->Release();
    mesh->Release();
}

TEST_F(GFXMeshInstanceTest, DeviceCanAskForEveryCombinedBufferAtLoad)
{
    // Subset 0 has a second coordinate set and needs a combined buffer in any case; subset 1 is
    // plain and would normally be drawn from its own buffer.
    GFXMesh* mesh = Mesh("Meshes/early", {{9, 2}, {1, 2}});
    const std::string bytes = Bytes().U32(0).U8(255).U16(1).U16(1)
                                  .Append(Bytes().Section(Bytes().Str("Meshes/early")))
                                  .Append(Bytes().Section(Bytes().U32(0)))
                                  .Append(Bytes().Section(Bytes().U32(0)))
                                  .Append(Bytes().Section(Bytes().U32(0)));
    GFXMeshInstance lazy;
    ASSERT_TRUE(LoadFrom(lazy, bytes, 52));
    // By default loading builds nothing: the combined buffer waits for the first request for it.
    EXPECT_EQ(lazy.GetBuiltSubsetVertexBuffer(0), nullptr);
    // Changed between two loads of the same bytes, so any difference in the results comes from
    // this capability alone.
    Device().GetCapsForUpdate().buildsInstanceVertexBuffersAtLoad = 1;
    GFXMeshInstance early;
    ASSERT_TRUE(LoadFrom(early, bytes, 52));
    EXPECT_NE(early.GetBuiltSubsetVertexBuffer(0), nullptr);
    // A built buffer is present even for the plain subset, so under this capability the load
    // covers every subset of this mesh and not just those with something to add.
    EXPECT_NE(early.GetBuiltSubsetVertexBuffer(1), nullptr);
    lazy.SetMesh(nullptr);
    early.SetMesh(nullptr);
    mesh->Release();
}
} // namespace
