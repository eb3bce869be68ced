/*
 * Tests a material's values, flag bits, map slots and parameter blocks, and the files it is saved
 * to and loaded from. The fixture prepares resource folders in a temporary directory; tests put
 * textures there or build material files with Bytes, then get the objects by name from the
 * factory. Each object obtained that way carries one reference that the test must release, so an
 * expected count is that one plus one for each holder. Flags are compared as raw bits, because
 * files store those same words. After changes to the maps, ExpectSlotsConsistent checks that kind
 * bits and resources still agree.
 */
#include <gtest/gtest.h>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"
#include "support/KernelDeviceFixture.h"

namespace
{
typedef GFXMaterial M;

// Builds material files byte by byte, little-endian, as older writers stored them.
struct Bytes
{
    std::string data;
    // Writes the 8-byte header: the tag in the form Str gives it, a length and the letters, and
    // then the version at offset 7.
    explicit Bytes(uint8_t version) { U32(3).Raw("NcX").U8(version); }
    Bytes& Raw(const std::string& s) { data += s; return *this; }
    Bytes& U8(uint8_t v) { data.push_back(char(v)); return *this; }
    Bytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    Bytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    // Stores the bit pattern of the float: 1.0f is 0x3F800000 and becomes 00 00 80 3F.
    Bytes& F32(float f) { uint32_t v; std::memcpy(&v, &f, 4); return U32(v); }
    // Colours are stored with the high byte first, unlike U32: 0x11223344 gives 11 22 33 44, where
    // U32 would give 44 33 22 11.
    Bytes& RGBA(uint32_t c) { return U8(uint8_t(c >> 24)).U8(uint8_t(c >> 16)).U8(uint8_t(c >> 8)).U8(uint8_t(c)); }
    Bytes& Str(const std::string& s) { return U32(uint32_t(s.size())).Raw(s); }
    // Emissive, ambient, diffuse and specular, in file order. All sixteen bytes differ, so a
    // swapped colour or byte shows up.
    Bytes& Colors() { return RGBA(0x01020304).RGBA(0x05060708).RGBA(0x090A0B0C).RGBA(0x0D0E0F10); }
    // A version-20 body up to and including the addressing and filtering modes.
    static Bytes V20(uint32_t flags, uint32_t flagsExt = 0)
    {
        // Leaves the body at 61 bytes. The caller appends one Str for each kind bit it has set, in
        // slot order, and then the Fresnel colour; cases that test damaged files leave some of
        // that out on purpose.
        Bytes b(20);
        b.U8(1).F32(1).F32(1).F32(1).F32(1).U32(flags).U32(flagsExt).Colors();
        b.U8(128).U8(255).U8(127).U8(0).U8(0).U8(0).F32(1).U8(0).U8(1);
        return b;
    }
};

// Gives each test a kernel, a device and a factory from the base fixture, together with a
// directory holding the texture and material folders that names are resolved in.
class GFXMaterialTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        // A failed ASSERT in the base SetUp only leaves that function, so it has to be asked for
        // here before its objects are used.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(dir.Path() + "/Resources/Textures");
        std::filesystem::create_directories(dir.Path() + "/Resources/Materials");
    }
    // Writes a 2 by 2 image with 3 bytes per pixel. The folder is put directly in front of
    // "Resources", so it needs its own trailing slash, as in "lvl/".
    void WriteTexture(const std::string& name, const std::string& folder = "")
    {
        std::filesystem::create_directories(dir.Path() + "/" + folder + "Resources/Textures");
        const uint8_t pixels[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_TRUE(ImageUtils::WriteTGA((dir.Path() + "/" + folder + "Resources/Textures/" + name + ".tga").c_str(), 2, 2, 3, pixels,
                                         false, false));
    }
    // Loads the texture, or finds it if it is already live; either way the caller gets a reference
    // to release.
    GFXTexture* Texture(const char* name)
    {
        return static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, String(name)));
    }
    // Makes a named resource without reading a file. The cast is unchecked, so T has to be the
    // class that belongs to kind.
    template <class T> T* New(uint32_t kind, const char* name)
    {
        return static_cast<T*>(factory->NewResource(kind, String(name)));
    }
    // Writes the file and gets the material through the factory. A live resource is found again by
    // its name, so a name may be used twice only if the earlier material was released in between,
    // as the loops below do.
    GFXMaterial* LoadFile(const std::string& name, const Bytes& bytes)
    {
        dir.WriteFile("Resources/Materials/" + name + ".mat", bytes.data);
        return static_cast<GFXMaterial*>(factory->GetResource(kResourceTypeMaterial, String(name.c_str())));
    }
    std::string Saved(const std::string& name) { return dir.ReadFile("Resources/Materials/" + name + ".mat"); }
    // Positions count from 1, as the capability constants do, while the flags array starts at 0.
    void SetCap(uint32_t position, bool on) { mesa->Device().GetCapsForUpdate().flags[position - 1] = on ? 1 : 0; }

    // Every slot holds a reference exactly when one of its kind bits is set, and at most one.
    static void ExpectSlotsConsistent(const GFXMaterial* m)
    {
        // For each slot, the first entry masks the main flags and the second the extended flags.
        // Movies and pixel maps are split unevenly: effect map 0 has its movie bit in the main
        // word, effect map 1 in the extended one. The scene colour bit is left out, because it
        // takes a slot without a resource.
        const uint32_t bits[M::kSlotCount][2] = {
            {M::kFlagEffectMap0Texture | M::kFlagEffectMap0TextureClip | M::kFlagEffectMap0RenderMap | M::kFlagEffectMap0Movie,
             M::kFlagExtEffectMap0PixelMap},
            {M::kFlagEffectMap1Texture | M::kFlagEffectMap1TextureClip | M::kFlagEffectMap1RenderMap,
             M::kFlagExtEffectMap1Movie | M::kFlagExtEffectMap1PixelMap},
            {M::kFlagNormalMapTexture | M::kFlagNormalMapTextureClip, 0},
            {M::kFlagSpecularMapTexture | M::kFlagSpecularMapTextureClip, 0}};
        for (uint32_t s = 0; s < M::kSlotCount; ++s)
        {
            // Counting the bits, where a test for non-zero would do for presence, also catches two
            // kinds claimed for one slot.
            const uint32_t set = __builtin_popcount(m->GetFlags() & bits[s][0]) + __builtin_popcount(m->GetFlagsExt() & bits[s][1]);
            EXPECT_LE(set, 1u) << s;
            EXPECT_EQ(set == 1, m->GetMapResource(M::Slot(s)) != nullptr) << s;
        }
    }
};
}

TEST_F(GFXMaterialTest, NewMaterialHasItsDefaults)
{
    GFXMaterial* m = New<GFXMaterial>(kResourceTypeMaterial, "fresh");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->IsSaveable());
    // The one main bit set is depth writing, 0x20, and the one extended bit is the depth pre-pass,
    // 0x1.
    EXPECT_EQ(m->GetFlags(), 0x20u);
    EXPECT_EQ(m->GetFlagsExt(), 0x1u);
    EXPECT_EQ(m->GetTextureAddressingMode(), 0);
    EXPECT_EQ(m->GetTextureFilteringMode(), 1);
    EXPECT_EQ(m->GetType(), 1);
    EXPECT_EQ(m->GetPriority(), 127);
    EXPECT_EQ(m->GetDepthOffset(), 0);
    EXPECT_EQ(m->GetShininess(), 128);
    EXPECT_EQ(m->GetOpacity(), 255);
    EXPECT_EQ(m->GetOpacityThreshold(), 0);
    // Colours hold alpha in the low byte, so this is opaque black; the Fresnel colour below is 0
    // in its alpha too.
    EXPECT_EQ(m->GetEmissive(), 0x000000FFu);
    EXPECT_EQ(m->GetAmbient(), 0x3F3F3FFFu);
    EXPECT_EQ(m->GetDiffuse(), 0x7F7F7FFFu);
    EXPECT_EQ(m->GetSpecular(), 0x000000FFu);
    EXPECT_EQ(m->GetFresnelColor(), 0u);
    for (uint32_t i = 0; i < M::kFloatCount; ++i) EXPECT_EQ(m->GetFloatParameter(i), 1.0f) << i;
    EXPECT_EQ(m->GetExtraByte(), 0);
    for (uint32_t s = 0; s < M::kSlotCount; ++s) EXPECT_EQ(m->GetMapResource(M::Slot(s)), nullptr);
    EXPECT_EQ(m->GetEffectMap0Params(), nullptr);
    EXPECT_EQ(m->GetEffectMap1Params(), nullptr);
    m->Release();
}

TEST_F(GFXMaterialTest, OutOfMemoryIsReported)
{
    LogCapture log;
    // The very next allocation fails, which is the material object itself, so Create has nothing
    // to return and must give null.
    Memory::FailNextAllocations(1);
    EXPECT_EQ(GFXMaterial::Create(), nullptr);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate material"));
}

TEST_F(GFXMaterialTest, FlagSettersKeepTheirPairsApart)
{
    GFXMaterial* m = New<GFXMaterial>(kResourceTypeMaterial, "flags");
    ASSERT_NE(m, nullptr);
    // Additive uses 0x40 in the main flags, sorting as translucent uses 0x40 in the extended ones.
    // Turning either on clears the other, so both are never set together; turning one off leaves
    // the other word alone.
    m->SetSortedAsTranslucent(true);
    EXPECT_EQ(m->GetFlagsExt() & 0x40, 0x40u);
    m->SetAdditive(true);
    EXPECT_EQ(m->GetFlags() & 0x40, 0x40u);
    EXPECT_EQ(m->GetFlagsExt() & 0x40, 0u);
    m->SetSortedAsTranslucent(true);
    EXPECT_EQ(m->GetFlags() & 0x40, 0u);
    m->SetAdditive(true);
    const uint32_t ext = m->GetFlagsExt();
    m->SetAdditive(false); // clears only its own bit
    EXPECT_EQ(m->GetFlags() & 0x40, 0u);
    EXPECT_EQ(m->GetFlagsExt(), ext);
    m->SetSortedAsTranslucent(true);
    const uint32_t flags = m->GetFlags();
    m->SetSortedAsTranslucent(false);
    EXPECT_EQ(m->GetFlags(), flags);
    EXPECT_EQ(m->GetFlagsExt() & 0x40, 0u);

    // The inverse form needs the plain Fresnel bit as well, so turning it on sets 0x80000000 and
    // 0x40000000. Turning it off removes only the upper bit, and plain Fresnel alpha stays on.
    m->SetInverseFresnelAlpha(true);
    EXPECT_EQ(m->GetFlags() & 0xC0000000u, 0xC0000000u);
    m->SetInverseFresnelAlpha(false);
    EXPECT_EQ(m->GetFlags() & 0xC0000000u, 0x40000000u);

    // Only mode 2 sets bit 0x10000. Mode 2 comes before modes 1 and 0 so that they have a set bit
    // to clear.
    struct { uint8_t mode; bool lightmap; } modes[] = {{2, true}, {1, false}, {2, true}, {0, false}, {3, false}};
    for (auto c : modes)
    {
        m->SetVertexColorMode(c.mode);
        EXPECT_EQ((m->GetFlags() & 0x10000) != 0, c.lightmap) << int(c.mode);
    }
    const uint32_t before = m->GetFlags() & ~0x30000000u;
    // The mode fills bits 28 and 29. The order starts with 3 so that going on to 1 must clear
    // 0x20000000; a setter that only added bits would stay at 3.
    for (uint8_t mode : {3, 1, 2, 0})
    {
        m->SetAlphaMode(mode);
        EXPECT_EQ(m->GetFlags() & 0x30000000u, uint32_t(mode) << 28);
        EXPECT_EQ(m->GetAlphaMode(), mode);
        EXPECT_EQ(m->GetFlags() & ~0x30000000u, before);
    }
    // Each simple setter is paired with its bit and the word holding it, and called through a
    // member pointer.
    struct { void (GFXMaterial::*set)(bool); uint32_t bit; bool ext; } bits[] = {
        {&M::SetWriteDepth, 0x20, false},       {&M::SetTwoSided, 0x80, false},     {&M::SetReceiveFog, 0x400, false},
        {&M::SetUseVertexColors, 0x800, false}, {&M::SetLit, 0x1000, false},        {&M::SetShadowReceiver, 0x2000, false},
        {&M::SetShadowCaster, 0x4000, false},   {&M::SetPerPixelLighting, 0x80000, false},
        {&M::SetExtraPass, 0x400000, false},    {&M::SetNormalMapUsesEffectUV, 0x800000, false},
        {&M::SetSpecularMapUsesEffectUV, 0x1000000, false}, {&M::SetToonLighting, 0x10, false},
        {&M::SetFresnelAlpha, 0x40000000, false}, {&M::SetDepthPrePass, 0x1, true}, {&M::SetVertexAlpha, 0x20, true}};
    for (auto c : bits)
    {
        // Everything that must not move: all main flags for a setter of the extended word,
        // otherwise the main flags without its own bit.
        const uint32_t otherFlags = c.ext ? m->GetFlags() : m->GetFlags() & ~c.bit;
        // The sequence on, off, on ends with the bit set, so the setters that follow run with more
        // and more neighbouring bits that they could wrongly clear.
        for (bool on : {true, false, true})
        {
            (m->*c.set)(on);
            EXPECT_EQ(((c.ext ? m->GetFlagsExt() : m->GetFlags()) & c.bit) != 0, on) << std::hex << c.bit;
        }
        EXPECT_EQ(c.ext ? m->GetFlags() : m->GetFlags() & ~c.bit, otherFlags) << std::hex << c.bit;
    }
    m->Release();
}

TEST_F(GFXMaterialTest, MapSettersHoldOneReferenceAndOneKindPerSlot)
{
    WriteTexture("a");
    WriteTexture("b");
    GFXMaterial*    m     = New<GFXMaterial>(kResourceTypeMaterial, "slots");
    MOVMovie*       movie = New<MOVMovie>(kResourceTypeMovie, "mov");
    GFXTextureClip* clip  = New<GFXTextureClip>(kResourceTypeTextureClip, "clip");
    GFXTexture*     a     = Texture("a");
    GFXTexture*     b     = Texture("b");
    ASSERT_TRUE(m && movie && clip && a && b);
    ASSERT_TRUE(clip->AddFrame(a));
    ASSERT_TRUE(clip->AddFrame(b));

    m->SetEffectMap0Movie(movie);
    // One reference is the test's own, the other belongs to the slot.
    EXPECT_EQ(movie->GetRefCount(), 2u);
    EXPECT_EQ(m->GetFlags() & 0x8000000, 0x8000000u);
    m->SetEffectMap0TextureClip(clip);
    EXPECT_EQ(movie->GetRefCount(), 1u);
    // The mask holds effect map 0's texture, clip, render map and movie bits; after the change
    // only the clip's 0x20000 may be left.
    EXPECT_EQ(m->GetFlags() & (0x1 | 0x20000 | 0x2000000 | 0x8000000), 0x20000u);
    EXPECT_EQ(m->GetFlagsExt() & 0x2, 0u);
    EXPECT_EQ(m->GetMapType(M::kSlotEffectMap0), kMapTypeTextureClip);
    const uint32_t clipRefs = clip->GetRefCount(), flags = m->GetFlags();
    // Setting the same clip again must neither add a reference nor release the one held; releasing
    // before adding could destroy an object on its last reference.
    m->SetEffectMap0TextureClip(clip);
    EXPECT_EQ(clip->GetRefCount(), clipRefs);
    EXPECT_EQ(m->GetFlags(), flags);
    ExpectSlotsConsistent(m);

    // The clip's frame at the time; a still map's first frame.
    clip->SetDuration(2.0f);
    // Two frames over 2 seconds last 1 second each, so time 0 shows a and time 1.5 shows b.
    EXPECT_EQ(m->GetEffectMap0(0.0f), a);
    EXPECT_EQ(m->GetEffectMap0(1.5f), b);
    m->SetNormalMapTextureClip(clip);
    m->SetSpecularMapTexture(b);
    // The normal and specular getters take no time, so a clip there gives its first frame.
    EXPECT_EQ(m->GetNormalMap(), a);
    EXPECT_EQ(m->GetSpecularMap(), b);
    // Replacing the texture by a clip gives back the slot's own reference to b and exchanges bit
    // 0x8 for 0x200000.
    m->SetSpecularMapTextureClip(clip);
    EXPECT_EQ(b->GetRefCount(), 2u); // the clip's and ours from Texture()
    EXPECT_EQ(m->GetFlags() & (0x8 | 0x200000), 0x200000u);

    m->SetEffectMap1Movie(movie);
    EXPECT_EQ(m->GetEffectMap1(0.0f), nullptr); // movies show nothing until they play
    EXPECT_EQ(m->GetFlagsExt() & 0x4, 0x4u);
    m->SetEffectMap1Texture(a);
    EXPECT_EQ(m->GetFlagsExt() & 0x4, 0u);
    EXPECT_EQ(movie->GetRefCount(), 1u);
    EXPECT_EQ(m->GetEffectMap1(0.0f), a);

    // The scene colour takes the slot without a resource.
    m->SetEffectMap0SceneColor(true);
    EXPECT_EQ(m->GetFlagsExt() & 0x10, 0x10u);
    EXPECT_EQ(m->GetMapResource(M::kSlotEffectMap0), nullptr);
    EXPECT_EQ(m->GetEffectMap0(0.0f), nullptr);
    EXPECT_EQ(m->GetFlags() & 0x20000, 0u);
    m->SetEffectMap0Texture(a);
    EXPECT_EQ(m->GetFlagsExt() & 0x10, 0u);
    // Null empties the slot and clears the kind bit with it.
    m->SetEffectMap0Texture(nullptr);
    EXPECT_EQ(m->GetFlags() & 0x1, 0u);
    ExpectSlotsConsistent(m);

    const uint32_t aRefs = a->GetRefCount();
    // Only effect map 1 still holds a directly, so one reference to it goes. The clip sat in the
    // normal and specular slots and falls back to the test's own reference.
    m->Release(); // the material's references go with it
    EXPECT_EQ(a->GetRefCount(), aRefs - 1);
    EXPECT_EQ(clip->GetRefCount(), 1u);
    // The casts give the list one common element type, which a range-based loop over braces needs.
    for (Resource* r : {static_cast<Resource*>(movie), static_cast<Resource*>(clip), static_cast<Resource*>(a),
                        static_cast<Resource*>(b)})
        r->Release();
}

TEST_F(GFXMaterialTest, RenderMapAndPixelMapGiveTheirTextures)
{
    GFXMaterial*  m      = New<GFXMaterial>(kResourceTypeMaterial, "targets");
    GFXRenderMap* render = New<GFXRenderMap>(kResourceTypeRenderMap, "rm");
    GFXPixelMap*  pixels = New<GFXPixelMap>(kResourceTypePixelMap, "pm");
    ASSERT_TRUE(m && render && pixels);
    m->SetEffectMap0RenderMap(render);
    m->SetEffectMap1PixelMap(pixels);
    EXPECT_EQ(m->GetFlags() & 0x2000000, 0x2000000u);
    EXPECT_EQ(m->GetFlagsExt() & 0x8, 0x8u);
    // Targets are not drawn from directly: the slot hands out the render map's colour texture or
    // the pixel map's texture.
    EXPECT_EQ(m->GetEffectMap0(0.0f), render->GetColorTexture());
    EXPECT_EQ(m->GetEffectMap1(0.0f), pixels->GetTexture());
    m->SetEffectMap0PixelMap(pixels);
    EXPECT_EQ(m->GetFlags() & 0x2000000, 0u);
    EXPECT_EQ(m->GetFlagsExt() & 0x2, 0x2u);
    // Replacing the render map released it at once, so only the test's reference is left.
    EXPECT_EQ(render->GetRefCount(), 1u);
    // One reference is the test's own and one belongs to each of the two slots, since a resource
    // may fill several slots.
    EXPECT_EQ(pixels->GetRefCount(), 3u);
    ExpectSlotsConsistent(m);
    m->Release();
    EXPECT_EQ(pixels->GetRefCount(), 1u);
    render->Release();
    pixels->Release();
}

TEST_F(GFXMaterialTest, ParameterBlocksFollowTheirFlags)
{
    GFXMaterial* m = New<GFXMaterial>(kResourceTypeMaterial, "blocks");
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->CreateEffectMap1Params());
    // Bit 0x100 stands for effect map 0's block and 0x200 for effect map 1's; each is set exactly
    // while its block exists.
    EXPECT_EQ(m->GetFlags() & 0x300, 0x200u);
    GFXMaterialMapParams* p = m->GetEffectMap1Params();
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->texGenMode, 0);
    EXPECT_EQ(p->waveFlags, 0);
    for (uint32_t i = 0; i < GFXMaterialMapParams::kRecordCount; ++i)
    {
        // A new block scales by 1 and has a base of 0 in its other records, all without amplitude.
        // A scale starting at 0 would collapse the texture coordinates.
        const bool scale = i == GFXMaterialMapParams::kRecordScaleU || i == GFXMaterialMapParams::kRecordScaleV;
        EXPECT_EQ(p->waves[i].base, scale ? 1.0f : 0.0f) << i;
        EXPECT_EQ(p->waves[i].amplitude, 0.0f);
        EXPECT_EQ(p->waves[i].type, 0);
    }
    // A second call succeeds without replacing the block, so values already set and pointers
    // already handed out stay good.
    ASSERT_TRUE(m->CreateEffectMap1Params()); // the existing block stays
    EXPECT_EQ(m->GetEffectMap1Params(), p);
    ASSERT_TRUE(m->CreateEffectMap0Params());
    EXPECT_EQ(m->GetFlags() & 0x300, 0x300u);
    // Freeing one block leaves the other and its bit in place.
    m->FreeEffectMap1Params();
    EXPECT_EQ(m->GetEffectMap1Params(), nullptr);
    EXPECT_EQ(m->GetFlags() & 0x300, 0x100u);
    m->FreeEffectMap0Params();
    EXPECT_EQ(m->GetFlags() & 0x300, 0u);
    m->Release();
}

TEST_F(GFXMaterialTest, IsEqualComparesValuesAndMapsWithFloatTolerance)
{
    GFXMaterial* a = New<GFXMaterial>(kResourceTypeMaterial, "eqA");
    GFXMaterial* b = New<GFXMaterial>(kResourceTypeMaterial, "eqB");
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(a->IsEqual(nullptr));
    EXPECT_TRUE(a->IsEqual(b));
    a->SetFloatParameter(0, 0.5f);
    // The tolerance lies between the two steps tried here: 1e-7 still counts as equal, 1e-5 does
    // not. Near 0.5 a float can hold the smaller step, so the two values really differ.
    b->SetFloatParameter(0, 0.5f + 1e-7f);
    EXPECT_TRUE(a->IsEqual(b));
    b->SetFloatParameter(0, 0.5f + 1e-5f);
    EXPECT_FALSE(a->IsEqual(b));
    // Each difference is undone before the next is made, so every check fails for one reason only.
    b->SetFloatParameter(0, 0.5f);
    b->SetExtraByte(3);
    EXPECT_FALSE(a->IsEqual(b));
    b->SetExtraByte(0);
    b->SetFresnelColor(1);
    EXPECT_FALSE(a->IsEqual(b));
    b->SetFresnelColor(0);
    // Blocks are compared by identity: two default blocks are still two blocks.
    a->CreateEffectMap0Params();
    b->CreateEffectMap0Params();
    EXPECT_FALSE(a->IsEqual(b));
    a->Release();
    b->Release();
}

TEST_F(GFXMaterialTest, CurrentFileRoundTripsWithColoursRedFirst)
{
    WriteTexture("t0");
    GFXMaterial* m = New<GFXMaterial>(kResourceTypeMaterial, "round");
    GFXTexture*  t = Texture("t0");
    ASSERT_TRUE(m && t);
    m->SetType(4);
    // Multiples of 0.25 are exact in binary, so they can be compared for equality after the round
    // trip.
    for (uint32_t i = 0; i < M::kFloatCount; ++i) m->SetFloatParameter(i, 0.25f * float(i + 1));
    m->SetDiffuse(0x11223344);
    m->SetFresnelColor(0x11223344);
    m->SetEmissive(0xA1A2A3A4);
    m->SetAmbient(0xB1B2B3B4);
    m->SetSpecular(0xC1C2C3C4);
    m->SetShininess(9);
    m->SetOpacity(200);
    m->SetPriority(3);
    m->SetDepthOffset(4);
    m->SetOpacityThreshold(5);
    m->SetExtraByte(6);
    m->SetTextureAddressingMode(2);
    m->SetTextureFilteringMode(4);
    m->SetAlphaMode(2);
    m->SetVertexAlpha(true);
    m->SetEffectMap0Texture(t);
    // Only effect map 1 gets a block, so the file has to show through the flags which block it
    // contains.
    ASSERT_TRUE(m->CreateEffectMap1Params());
    GFXMaterialMapParams* p = m->GetEffectMap1Params();
    p->texGenMode       = 5;
    p->waveFlags        = 0x9;
    p->OffsetV().type   = 3;
    p->OffsetV().phase  = 0.75f;
    p->ExtraWave().base = -2.0f;
    ASSERT_TRUE(m->Save());

    const std::string bytes = Saved("round");
    // The substr calls below reach up to byte 45, and substr throws if its start lies past the
    // end.
    ASSERT_GE(bytes.size(), 45u);
    EXPECT_EQ(uint8_t(bytes[7]), 20); // version
    // Emissive starts at 33: 8 bytes of header, 1 of type, 16 for four floats and 8 for the two
    // flag words. Diffuse is two colours further on, at 41, and the Fresnel colour ends the file.
    EXPECT_EQ(bytes.substr(33, 4), std::string("\xA1\xA2\xA3\xA4", 4));
    EXPECT_EQ(bytes.substr(41, 4), std::string("\x11\x22\x33\x44", 4));
    EXPECT_EQ(bytes.substr(bytes.size() - 4), std::string("\x11\x22\x33\x44", 4));

    GFXMaterial* copy = New<GFXMaterial>(kResourceTypeMaterial, "copy");
    ASSERT_NE(copy, nullptr);
    // The object was created under this name without a file, so the file is written now and Load
    // is called on the object itself.
    dir.WriteFile("Resources/Materials/copy.mat", bytes);
    ASSERT_TRUE(copy->Load());
    EXPECT_TRUE(copy->GetEffectMap1Params() != nullptr);
    EXPECT_EQ(copy->GetMapResource(M::kSlotEffectMap0), t); // the same texture, found by name
    // Equal flags also mean that the texture's kind bit and the block's bit were set again while
    // loading.
    EXPECT_EQ(copy->GetFlags(), m->GetFlags());
    EXPECT_EQ(copy->GetFlagsExt(), m->GetFlagsExt());
    EXPECT_EQ(copy->GetEmissive(), 0xA1A2A3A4u);
    EXPECT_EQ(copy->GetAmbient(), 0xB1B2B3B4u);
    EXPECT_EQ(copy->GetDiffuse(), 0x11223344u);
    EXPECT_EQ(copy->GetSpecular(), 0xC1C2C3C4u);
    EXPECT_EQ(copy->GetFresnelColor(), 0x11223344u);
    for (uint32_t i = 0; i < M::kFloatCount; ++i) EXPECT_EQ(copy->GetFloatParameter(i), 0.25f * float(i + 1));
    EXPECT_EQ(copy->GetType(), 4);
    EXPECT_EQ(copy->GetShininess(), 9);
    EXPECT_EQ(copy->GetOpacity(), 200);
    EXPECT_EQ(copy->GetPriority(), 3);
    EXPECT_EQ(copy->GetDepthOffset(), 4);
    EXPECT_EQ(copy->GetOpacityThreshold(), 5);
    EXPECT_EQ(copy->GetExtraByte(), 6);
    EXPECT_EQ(copy->GetTextureAddressingMode(), 2);
    EXPECT_EQ(copy->GetTextureFilteringMode(), 4);
    const GFXMaterialMapParams* q = copy->GetEffectMap1Params();
    EXPECT_EQ(q->texGenMode, 5);
    EXPECT_EQ(q->waveFlags, 0x9);
    EXPECT_EQ(q->waves[GFXMaterialMapParams::kRecordOffsetV].type, 3);
    EXPECT_EQ(q->waves[GFXMaterialMapParams::kRecordOffsetV].phase, 0.75f);
    // A field the test never changed must come through with its default too.
    EXPECT_EQ(q->waves[GFXMaterialMapParams::kRecordScaleU].base, 1.0f);
    EXPECT_EQ(q->waves[GFXMaterialMapParams::kRecordExtra].base, -2.0f);
    ASSERT_TRUE(copy->Save());
    // Saving the copy must give the same bytes, which also covers stored fields that are not
    // compared one by one above.
    EXPECT_EQ(Saved("copy"), bytes);
    copy->Release();
    m->Release();
    t->Release();
}

TEST_F(GFXMaterialTest, OlderFilesReadAsTheirVersionsStoredThem)
{
    // Versions 5 and 6: an ignored word or a type one less than meant; no blocks; shininess
    // and opacity as fractions; depth always written.
    GFXMaterial* v5 = LoadFile("v5", Bytes(5).U32(77).U32(0x100).Colors().F32(0.5f).F32(-1.0f).U8(1).U8(2));
    ASSERT_NE(v5, nullptr);
    EXPECT_EQ(v5->GetType(), 1);
    EXPECT_EQ(v5->GetFlags(), 0x20u); // write depth on, the block bit dropped
    EXPECT_EQ(v5->GetEffectMap0Params(), nullptr);
    // Fractions are scaled to 255 and cut, not rounded: 0.5 gives 127.5 and so 127. The opacity of
    // -1 is held at 0.
    EXPECT_EQ(v5->GetShininess(), 127);
    EXPECT_EQ(v5->GetOpacity(), 0);
    EXPECT_EQ(v5->GetAmbient(), 0x05060708u);
    EXPECT_EQ(v5->GetTextureAddressingMode(), 1);
    EXPECT_EQ(v5->GetTextureFilteringMode(), 2);
    v5->Release();

    GFXMaterial* v3 = LoadFile("v3", Bytes(3).U32(0).U32(0).Colors().F32(3.0f).F32(1.0f));
    ASSERT_NE(v3, nullptr);
    // A fraction of 3 is held at 255 and does not wrap around in the byte.
    EXPECT_EQ(v3->GetShininess(), 255);
    EXPECT_EQ(v3->GetTextureFilteringMode(), 1); // not stored before version 4
    v3->Release();

    struct TypeCase { uint8_t version; uint8_t stored; uint8_t type; };
    // Up to version 7 the stored type is one too low, so 0 means 1 and 2 means 3; from version 8
    // on it is taken as it stands.
    for (TypeCase c : {TypeCase{6, 0, 1}, TypeCase{7, 2, 3}, TypeCase{8, 2, 2}})
    {
        const std::string name = "t" + std::to_string(c.version);
        // The layout these versions share: a type byte, one flag word, the colours, two fractions
        // and the two modes.
        GFXMaterial* m = LoadFile(name, Bytes(c.version).U8(c.stored).U32(0).Colors().F32(0).F32(0).U8(0).U8(0));
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->GetType(), c.type) << name;
        m->Release();
    }

    // Effect intensity counts from version 19 on, and before it for distortion only.
    struct IntensityCase { uint8_t version; uint8_t type; float intensity; };
    for (IntensityCase c : {IntensityCase{18, 1, 1.0f}, IntensityCase{18, 5, 0.3f}, IntensityCase{14, 2, 1.0f},
                            IntensityCase{19, 1, 0.3f}, IntensityCase{19, 2, 0.3f}})
    {
        // Threshold, then extraByte (17 on), then extraFloat4 (16 on).
        Bytes f(c.version);
        // The first float is the effect intensity. These versions hold a single flag word, where
        // V20 writes two, and shininess and opacity are bytes here, no longer fractions.
        f.U8(c.type).F32(0.3f).F32(2).F32(3).F32(4).U32(0x400).Colors().U8(9).U8(8).U8(7).U8(6);
        // The version checks follow the order of the fields in the file, not the order in which
        // versions gained them: the byte from 17 stands before the float from 16.
        if (c.version >= 15) f.U8(5);
        if (c.version >= 17) f.U8(4);
        if (c.version >= 16) f.F32(0.5f);
        f.U8(0).U8(1);
        if (c.version >= 18) f.RGBA(0x11223344);
        const std::string name = "i" + std::to_string(c.version) + "_" + std::to_string(c.type);
        GFXMaterial* m = LoadFile(name, f);
        ASSERT_NE(m, nullptr) << name;
        // The 0.3 is present in every file. For version 18 and type 1 it is read past and the
        // intensity is 1; type 5 in the same version keeps it.
        EXPECT_FLOAT_EQ(m->GetEffectIntensity(), c.intensity) << name;
        EXPECT_EQ(m->GetFloatParameter(3), 4.0f);
        EXPECT_EQ(m->GetFlags(), 0x400u) << name; // no write depth added after version 11
        EXPECT_EQ(m->GetShininess(), 9);
        EXPECT_EQ(m->GetPriority(), 7);
        EXPECT_EQ(m->GetDepthOffset(), 6);
        // Fields that a version does not store keep the defaults of a new material.
        EXPECT_EQ(m->GetOpacityThreshold(), c.version >= 15 ? 5 : 0);
        EXPECT_EQ(m->GetExtraByte(), c.version >= 17 ? 4 : 0);
        EXPECT_EQ(m->GetFloatParameter(4), c.version >= 16 ? 0.5f : 1.0f);
        EXPECT_EQ(m->GetFresnelColor(), c.version >= 18 ? 0x11223344u : 0u);
        m->Release();
    }

    // Version 11 fractions at and beyond their ends; version 11 still forces depth writes.
    struct FractionCase { float value; uint8_t byte; };
    int n = 0;
    for (FractionCase c : {FractionCase{0.5f, 127}, FractionCase{-1.0f, 0}, FractionCase{3.0f, 255}, FractionCase{0.0f, 0},
                           FractionCase{1.0f, 255}})
    {
        const std::string name = "f" + std::to_string(n++);
        // Version 11 has a priority byte between the two fractions and the modes; the version 10
        // file in the next test has none.
        GFXMaterial* m = LoadFile(name, Bytes(11).U8(1).U32(0).Colors().F32(c.value).F32(c.value).U8(50).U8(0).U8(1));
        ASSERT_NE(m, nullptr) << name;
        EXPECT_EQ(m->GetShininess(), c.byte) << c.value;
        EXPECT_EQ(m->GetOpacity(), c.byte) << c.value;
        EXPECT_EQ(m->GetPriority(), 50);
        EXPECT_EQ(m->GetFlags(), 0x20u);
        m->Release();
    }
}

TEST_F(GFXMaterialTest, BlocksOfOlderVersionsAndTheirKeptFields)
{
    // Version 7 stores the five records only; version 9 adds the generation mode, 10 the flags.
    auto record = [](Bytes& b, uint8_t type, uint8_t kept8, uint16_t kept16, float base) {
        // One record takes 20 bytes: the type, a byte, a 16-bit word and four floats.
        b.U8(type).U8(kept8).U16(kept16).F32(base).F32(0.5f).F32(0.25f).F32(2.0f);
    };
    Bytes v7(7);
    // Bit 0x100 announces effect map 0's block alone; without it the reader would not expect the
    // records that follow.
    v7.U8(0).U32(0x100).Colors().F32(0).F32(1).U8(0).U8(0);
    // Type and base both carry the record's number, so reading type 3 from the ScaleV record and
    // base 4 from the extra one proves the order.
    for (int i = 0; i < 5; ++i) record(v7, uint8_t(i), uint8_t(0xA0 + i), uint16_t(0x1234 + i), float(i));
    GFXMaterial* m = LoadFile("b7", v7);
    ASSERT_NE(m, nullptr);
    ASSERT_NE(m->GetEffectMap0Params(), nullptr);
    EXPECT_EQ(m->GetEffectMap1Params(), nullptr);
    EXPECT_EQ(m->GetEffectMap0Params()->texGenMode, 0);
    EXPECT_EQ(m->GetEffectMap0Params()->waves[GFXMaterialMapParams::kRecordScaleV].type, 3);
    EXPECT_EQ(m->GetEffectMap0Params()->waves[GFXMaterialMapParams::kRecordExtra].base, 4.0f);
    // The block's 0x100 and the depth writing, 0x20, which files this old get while loading.
    EXPECT_EQ(m->GetFlags(), 0x120u);
    ASSERT_TRUE(m->Save());
    const std::string saved = Saved("b7");
    // The block follows the modes; each record's middle bytes come back as read.
    const size_t block = 8 + 1 + 16 + 8 + 16 + 2 + 4 + 4 + 2;
    // The parts add up to 61 bytes before the block. With the mode and wave flags (2), five
    // records of 20 and the Fresnel colour (4), the file has 167 bytes; the old form had no mode
    // or wave flags, but saving writes them.
    ASSERT_EQ(saved.size(), block + 2 + 5 * 20 + 4);
    for (int i = 0; i < 5; ++i)
    {
        const size_t at = block + 2 + size_t(i) * 20;
        EXPECT_EQ(uint8_t(saved[at + 1]), 0xA0 + i);
        // The 16-bit word is stored low byte first, so it is put together again before comparing.
        EXPECT_EQ(uint8_t(saved[at + 2]) | (uint8_t(saved[at + 3]) << 8), 0x1234 + i);
    }
    m->Release();

    Bytes v10(10);
    // Both block bits are set, and effect map 0's block comes first in the file. Different modes,
    // flags and bases show whether the two were mixed up.
    v10.U8(0).U32(0x300).Colors().F32(0).F32(1).U8(0).U8(0);
    v10.U8(6).U8(0x3);
    for (int i = 0; i < 5; ++i) record(v10, 1, 0, 0, 1.5f);
    v10.U8(2).U8(0x4);
    for (int i = 0; i < 5; ++i) record(v10, 2, 0, 0, 2.5f);
    m = LoadFile("b10", v10);
    ASSERT_NE(m, nullptr);
    ASSERT_TRUE(m->GetEffectMap0Params() && m->GetEffectMap1Params());
    EXPECT_EQ(m->GetEffectMap0Params()->texGenMode, 6);
    EXPECT_EQ(m->GetEffectMap0Params()->waveFlags, 0x3);
    EXPECT_EQ(m->GetEffectMap1Params()->texGenMode, 2);
    EXPECT_EQ(m->GetEffectMap1Params()->waveFlags, 0x4);
    EXPECT_EQ(m->GetEffectMap1Params()->waves[0].base, 2.5f);
    m->Release();
}

TEST_F(GFXMaterialTest, MapsLoadByKindAndMissingOnesLeaveTheirSlotsEmpty)
{
    // Names are looked up after the directory of the material being loaded.
    WriteTexture("e0", "lvl/");
    WriteTexture("nm", "lvl/");
    // The clip has no file of its own; it is live under its full name, and the material must find
    // that same object.
    GFXTextureClip* clip = New<GFXTextureClip>(kResourceTypeTextureClip, "lvl/specular");
    ASSERT_NE(clip, nullptr);
    std::filesystem::create_directories(dir.Path() + "/lvl/Resources/Materials");
    // Effect map 0 texture, effect map 1 texture (missing), normal texture, specular clip.
    dir.WriteFile("lvl/Resources/Materials/maps.mat",
                  Bytes::V20(0x1 | 0x2 | 0x4 | 0x200000).Str("e0").Str("gone").Str("nm").Str("specular").RGBA(0).data);
    LogCapture   log;
    GFXMaterial* m = static_cast<GFXMaterial*>(factory->GetResource(kResourceTypeMaterial, String("lvl/maps")));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->GetMapType(M::kSlotEffectMap0), kMapTypeTexture);
    ASSERT_NE(m->GetMapResource(M::kSlotEffectMap0), nullptr);
    // The file says only "e0"; the directory of "lvl/maps" was put in front for the lookup.
    EXPECT_EQ(m->GetMapResource(M::kSlotEffectMap0)->GetName(), String("lvl/e0"));
    EXPECT_EQ(m->GetMapType(M::kSlotEffectMap1), kMapTypeUnknown);
    EXPECT_EQ(m->GetMapType(M::kSlotNormalMap), kMapTypeTexture);
    EXPECT_EQ(m->GetMapResource(M::kSlotSpecularMap), clip);
    // The missing texture takes its kind bit with it, so the slot looks as if the file had never
    // named a map there.
    EXPECT_EQ(m->GetFlags() & 0x2, 0u);
    ExpectSlotsConsistent(m);
    bool warned = false;
    // The text has to match exactly here, and the entry must be a warning on channel 3.
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text == "Could not load texture : 'gone'") warned = e.channel == 3 && e.level == 'W';
    EXPECT_TRUE(warned);

    // Saving writes the names the maps are known by, and none for the empty slot.
    std::filesystem::create_directories(dir.Path() + "/Resources/Materials/lvl");
    // The material is written under Resources/Materials/lvl, not to the folder inside lvl that it
    // was loaded from, so that directory was created first.
    ASSERT_TRUE(m->Save());
    EXPECT_EQ(Saved("lvl/maps"), Bytes::V20(0x1 | 0x4 | 0x200000).Str("lvl/e0").Str("lvl/nm").Str("lvl/specular").RGBA(0).data);
    m->Release();

    // A movie whose file is missing waits for it and loads; one whose file holds no Theora
    // stream fails.
    dir.WriteFile("Resources/Movies/x.ogg", "not a movie");
    struct KindCase { uint32_t flags, ext; const char* message; };
    // Each case sets a single kind bit of effect map 0 and names "x", for which there is no usable
    // resource of that kind.
    for (KindCase c : {KindCase{0x20000, 0, "Could not load texture clip : 'x'"},
                       KindCase{0x2000000, 0, "Could not load render map : 'x'"},
                       KindCase{0x8000000, 0, "Could not load movie : 'x'"},
                       KindCase{0, 0x2, "Could not load pixel map : 'x'"}})
    {
        log.Clear();
        GFXMaterial* k = LoadFile("kind", Bytes::V20(c.flags, c.ext).Str("x").RGBA(0));
        // A map that fails to load costs only its slot; the material itself still loads.
        ASSERT_NE(k, nullptr) << c.message;
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        EXPECT_EQ(k->GetFlags() & c.flags, 0u);
        EXPECT_EQ(k->GetFlagsExt() & c.ext, 0u);
        ExpectSlotsConsistent(k);
        k->Release();
    }
    clip->Release();
}

TEST_F(GFXMaterialTest, DeviceSupportDecidesWhichMapsLoad)
{
    WriteTexture("e1");
    WriteTexture("nm");
    WriteTexture("sp");
    // The texture files all exist, so with both capabilities off the device alone is the reason
    // for the empty slots.
    SetCap(GFXDevice::kCapMultipleTextureUnits, false);
    SetCap(GFXDevice::kCapGeneratedFragmentPrograms, false);
    LogCapture   log;
    // The names are read either way, so the Fresnel colour after them is still found.
    GFXMaterial* m = LoadFile("nodev", Bytes::V20(0x2 | 0x4 | 0x8).Str("e1").Str("nm").Str("sp").RGBA(0x11223344));
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(log.Contains("Did not load texture 'e1' (multitexture not supported)"));
    EXPECT_EQ(log.Entries().size(), 1u); // normal and specular maps go silently
    // The mask 0xE covers the texture bits of effect map 1, the normal map and the specular map,
    // 0x2, 0x4 and 0x8.
    EXPECT_EQ(m->GetFlags() & 0xE, 0u);
    EXPECT_EQ(m->GetFresnelColor(), 0x11223344u);
    ExpectSlotsConsistent(m);
    m->Release();

    struct KindCase { uint32_t flags, ext; const char* message; };
    // These are the other kinds effect map 1 can have, each with its own message. The support
    // check comes before any lookup, so it does not matter that "x" does not exist.
    for (KindCase c : {KindCase{0x40000, 0, "Did not load texture clip 'x' (multitexture not supported)"},
                       KindCase{0x4000000, 0, "Did not load render map 'x' (multitexture not supported)"},
                       KindCase{0, 0x4, "Did not load movie 'x' (multitexture not supported)"},
                       KindCase{0, 0x8, "Did not load pixel map 'x' (multitexture not supported)"}})
    {
        log.Clear();
        GFXMaterial* k = LoadFile("kind", Bytes::V20(c.flags, c.ext).Str("x").RGBA(0));
        ASSERT_NE(k, nullptr);
        EXPECT_TRUE(log.Contains(c.message)) << c.message;
        k->Release();
    }
}

TEST_F(GFXMaterialTest, KindBitsWithoutReadableNamesLeaveSlotsEmpty)
{
    WriteTexture("e0");
    struct Case { const char* name; std::string bytes; };
    const Case cases[] = {
        // The file ends where effect map 1's name should be.
        {"short", Bytes::V20(0x1 | 0x2).Str("e0").data},
        // A name length beyond the data.
        {"long", Bytes::V20(0x1 | 0x2).Str("e0").U32(1000).Raw("abc").data},
        // Two kinds for one slot: the later name wins, one bit stays.
        {"two", Bytes::V20(0x1 | 0x20000 | 0x8000000).Str("nope").Str("e0").RGBA(0).data},
    };
    for (const Case& c : cases)
    {
        dir.WriteFile(std::string("Resources/Materials/") + c.name + ".mat", c.bytes);
        GFXMaterial* m = static_cast<GFXMaterial*>(factory->GetResource(kResourceTypeMaterial, String(c.name)));
        // Damage among the names does not reject the file: what was read before it stays, and the
        // remaining slots are left empty.
        ASSERT_NE(m, nullptr) << c.name;
        EXPECT_EQ(m->GetMapType(M::kSlotEffectMap1), kMapTypeUnknown) << c.name;
        ExpectSlotsConsistent(m);
        m->Release();
    }
}

TEST_F(GFXMaterialTest, DependenciesListEachMapUnderItsKind)
{
    WriteTexture("a");
    WriteTexture("b");
    GFXMaterial*    m     = New<GFXMaterial>(kResourceTypeMaterial, "deps");
    MOVMovie*       movie = New<MOVMovie>(kResourceTypeMovie, "mov");
    GFXTextureClip* clip  = New<GFXTextureClip>(kResourceTypeTextureClip, "clip");
    GFXTexture*     a     = Texture("a");
    GFXTexture*     b     = Texture("b");
    ASSERT_TRUE(m && movie && clip && a && b);
    clip->AddFrame(b);
    m->SetEffectMap1Movie(movie);

    ResourceRefList list;
    // The result tells whether the list grew. The second call finds the movie already listed, adds
    // nothing and returns false.
    EXPECT_TRUE(m->GetDependencies(kResourceTypeMovie, list, false));
    EXPECT_FALSE(m->GetDependencies(kResourceTypeMovie, list, false));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list[0].kind, kResourceTypeMovie);
    EXPECT_EQ(list[0].name, String("mov"));

    m->SetEffectMap0TextureClip(clip);
    m->SetNormalMapTexture(a);
    list.Free();
    // Textures come from the material's own slots and from inside the clip.
    EXPECT_TRUE(m->GetDependencies(kResourceTypeTexture, list, false));
    ASSERT_EQ(list.GetCount(), 2u);
    // The clip in effect map 0 is visited before the normal map, so its frame b comes ahead of a.
    EXPECT_EQ(list[0].name, String("b"));
    EXPECT_EQ(list[1].name, String("a"));
    list.Free();
    EXPECT_TRUE(m->GetDependencies(kResourceTypeAll, list, false));
    // Four entries: the clip, its frame b, the movie and the texture a.
    EXPECT_EQ(list.GetCount(), 4u);
    list.Free();
    EXPECT_FALSE(m->GetDependencies(kResourceTypeTexture, list, true)); // nothing modified

    // The scene colour replaces the clip without being a resource, so once the other two slots are
    // emptied there is nothing left to list.
    m->SetEffectMap0SceneColor(true);
    m->SetEffectMap1Movie(nullptr);
    m->SetNormalMapTexture(nullptr);
    EXPECT_FALSE(m->GetDependencies(kResourceTypeAll, list, false));
    EXPECT_EQ(list.GetCount(), 0u);
    m->Release();
    for (Resource* r : {static_cast<Resource*>(movie), static_cast<Resource*>(clip), static_cast<Resource*>(a),
                        static_cast<Resource*>(b)})
        r->Release();
}

TEST_F(GFXMaterialTest, ReloadDropsMapsAndBlocksAndKeepsWhatTheFileDoesNotHold)
{
    WriteTexture("a");
    GFXMaterial* m = LoadFile("re", Bytes(11).U8(2).U32(0).Colors().F32(0.5f).F32(1).U8(40).U8(0).U8(1));
    GFXTexture*  a = Texture("a");
    ASSERT_TRUE(m && a);
    m->SetDepthOffset(9);       // not in a version-11 file
    m->SetFresnelColor(0x55);   // nor this
    m->SetPriority(1);          // but this is
    m->SetEffectMap0Texture(a);
    m->CreateEffectMap0Params();
    m->SetEffectMap0SceneColor(false);
    // Taken after the scene colour was turned off, which left the texture in its slot: the reload
    // still finds a reference to release.
    const uint32_t refs = a->GetRefCount();
    ASSERT_TRUE(m->Reload());
    EXPECT_EQ(a->GetRefCount(), refs - 1);
    EXPECT_EQ(m->GetMapResource(M::kSlotEffectMap0), nullptr);
    EXPECT_EQ(m->GetEffectMap0Params(), nullptr);
    // The flags come from the file alone, apart from the forced depth writing, so the texture and
    // block bits are gone together with what they stood for.
    EXPECT_EQ(m->GetFlags(), 0x20u);
    // Values a version 11 file lacks stay as they were set and do not return to their defaults,
    // whereas the stored priority of 40 replaces the 1.
    EXPECT_EQ(m->GetDepthOffset(), 9);
    EXPECT_EQ(m->GetFresnelColor(), 0x55u);
    EXPECT_EQ(m->GetPriority(), 40);
    EXPECT_EQ(m->GetType(), 2);
    m->Release();
    a->Release();

    // A file with a foreign tag does not load.
    dir.WriteFile("Resources/Materials/bad.mat", std::string("\x03\0\0\0NcQ\x14", 8));
    // The length of 8 given above keeps the zero bytes in the string; without it the literal would
    // end at the first of them.
    EXPECT_EQ(factory->GetResource(kResourceTypeMaterial, String("bad")), nullptr);
}
