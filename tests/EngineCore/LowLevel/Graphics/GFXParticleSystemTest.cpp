/*
 * Checks particle system resources from setter rounding through saving and loading to what they
 * report as dependencies. Input files reach the loader in two ways: some are composed in memory
 * byte by byte and written into the fixture's resource folders, and one is written by the system's
 * own save. Systems and textures are reference counted, so each test gives back what it obtained,
 * and several assertions depend on the exact count. Files, directories and the factory come from
 * the kernel fixture, whose setup has to succeed before a test can write or fetch a resource.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <string>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

namespace
{
typedef GFXParticleSystem PS;
const float kPi = 3.14159265358979f;

// Particle system files of older versions, byte by byte, little-endian.
struct Bytes
{
    std::string data;
    // The header takes 8 bytes: a four-byte 3, the three tag characters it counts, then the
    // version. That puts the tag at indexes 4 to 6 and the version at index 7, positions that
    // other tests index directly.
    explicit Bytes(uint8_t version) { U32(3).Raw("NcX").U8(version); }
    // Returning the object lets calls be chained, and the chain's order is the byte order in the
    // file.
    Bytes& Raw(const std::string& s) { data += s; return *this; }
    Bytes& U8(uint8_t v) { data.push_back(char(v)); return *this; }
    // The low byte goes first by shifting, so the layout does not depend on the host: 0x1122
    // becomes 22 11. The wider writers build on this one.
    Bytes& U16(uint16_t v) { return U8(uint8_t(v)).U8(uint8_t(v >> 8)); }
    Bytes& U32(uint32_t v) { return U16(uint16_t(v)).U16(uint16_t(v >> 16)); }
    // Copies the bit pattern rather than converting the value, so 0.25f is stored as its four
    // float bytes and not as the integer 0.
    Bytes& F32(float f) { uint32_t v; std::memcpy(&v, &f, 4); return U32(v); }
    // The length prefix replaces a terminator, so an empty string is four zero bytes.
    Bytes& Str(const std::string& s) { return U32(uint32_t(s.size())).Raw(s); }
    // Versions 1 and 2: flags and shape, then (no shape parameters) the common body up to the
    // texture name.
    static Bytes Old(uint8_t version, uint32_t flags, uint8_t shape, const std::string& texture = "")
    {
        Bytes b(version);
        // The 50 is the maximum particle count that the old-version test reads back to prove that
        // the loader stayed aligned.
        b.U32(flags).U8(shape).U16(50);
        // Eleven consecutive values, 10 to 20, make a shift by even one byte visible. The last
        // one, 20, must come back as the second key.
        for (int i = 0; i < 11; ++i) b.U8(uint8_t(10 + i));
        for (int i = 0; i < 4; ++i) b.U32(0x11223344u * uint32_t(i + 1));
        for (int i = 0; i < 4; ++i) b.F32(float(i) * 0.5f);
        return b.Str(texture);
    }
};

class GFXParticleSystemTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        // A fatal assertion in the base setup only returns from that function, so without this
        // check the lines below would run on a fixture that is not ready.
        if (HasFatalFailure()) return;
        std::filesystem::create_directories(dir.Path() + "/Resources/Particles");
        std::filesystem::create_directories(dir.Path() + "/Resources/Textures");
    }
    void WriteTexture(const std::string& name)
    {
        // Two by two pixels of three bytes each make the 12 bytes. The contents are arbitrary, as
        // no test reads them back.
        const uint8_t pixels[4 * 3] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
        ASSERT_TRUE(ImageUtils::WriteTGA((dir.Path() + "/Resources/Textures/" + name + ".tga").c_str(), 2, 2, 3, pixels, false, false));
    }
    // Writes the file first, then asks the factory for it by name, so the whole loading path is
    // used. The result is null when the loader rejects the file; otherwise the caller must release
    // it. Each call uses a name of its own.
    PS* LoadFile(const std::string& name, const Bytes& bytes)
    {
        dir.WriteFile("Resources/Particles/" + name + ".par", bytes.data);
        return static_cast<PS*>(factory->GetResource(kResourceTypeParticle, String(name.c_str())));
    }
    PS* New(const char* name) { return static_cast<PS*>(factory->NewResource(kResourceTypeParticle, String(name))); }
};

TEST_F(GFXParticleSystemTest, ConstructorDefaults)
{
    PS* s = nullptr;
    ASSERT_TRUE(PS::Create(s));
    EXPECT_EQ(s->GetKind(), uint32_t(kResourceTypeParticle));
    EXPECT_TRUE(s->IsSaveable());
    EXPECT_EQ(s->GetFlags(), uint32_t(PS::kFlagStartAutomatically));
    EXPECT_EQ(s->GetTexture(), nullptr);
    EXPECT_EQ(s->GetShape(), 0);
    EXPECT_EQ(s->GetMaxParticleCount(), 128);
    EXPECT_EQ(s->GetInitialBurst(), 128);
    // The default 128 is not what this field's setter stores for 0.5, which truncates 127.5 to
    // 127. Setting one half therefore does not restore the default.
    EXPECT_EQ(s->GetEmissionRate(), 128);
    EXPECT_EQ(s->GetLifeTime(), 128);
    EXPECT_EQ(s->GetGravity(), 0);
    // The default keys lie at one and two thirds of the byte range: 255 / 3 = 85 and 2 x 85 = 170.
    EXPECT_EQ(s->GetFirstKey(), 85);
    EXPECT_EQ(s->GetSecondKey(), 170);
    EXPECT_EQ(s->GetColor(0), 0xFFFF22FFu);
    EXPECT_EQ(s->GetColor(1), 0xFF2222FFu);
    EXPECT_EQ(s->GetColor(2), 0x222222FFu);
    EXPECT_EQ(s->GetColor(3), 0x00000000u);
    EXPECT_FLOAT_EQ(s->GetSize(0), 0.1f);
    EXPECT_FLOAT_EQ(s->GetSize(1), 1.0f);
    EXPECT_FLOAT_EQ(s->GetSize(2), 0.5f);
    EXPECT_FLOAT_EQ(s->GetSize(3), 0.0f);
    EXPECT_EQ(s->GetRotationSpeed(), 0);
    EXPECT_EQ(s->GetSpinRandomness(), 0);
    EXPECT_EQ(s->GetCustomForceRandomness(), 128);
    EXPECT_FLOAT_EQ(s->GetEmissionDuration(), 1.0f);
    EXPECT_FLOAT_EQ(s->GetSoftDistance(), 0.5f);
    EXPECT_EQ(s->GetAtlasColumns(), 1);
    EXPECT_EQ(s->GetAtlasRows(), 1);
    EXPECT_EQ(s->GetDrawOrder(), 127);
    s->Release();
}

TEST_F(GFXParticleSystemTest, SettersStoreByTheirDomain)
{
    PS* s = nullptr;
    ASSERT_TRUE(PS::Create(s));
    // One input with the byte expected from each kind of setter. Fractions scale by 255 and signed
    // ones by 127, both cut toward zero: 0.999 gives 254.7 and 126.9, so 254 and 126, while -0.3
    // gives -38.1, so -38. The signed range ends at -127, not -128.
    struct Case { float in; uint8_t fraction; int8_t signedFraction; };
    const Case cases[] = {
        {0.5f, 127, 63},    // truncated, not rounded
        {1.7f, 255, 127},   // clamped high
        {-0.3f, 0, -38},    // a fraction clamps at 0, a signed one keeps its sign
        {-2.0f, 0, -127},
        {0.999f, 254, 126},
    };
    for (const Case& c : cases)
    {
        s->SetEmissionRate(c.in);
        s->SetLifeTime(c.in);
        s->SetGravity(c.in);
        s->SetSpeedDamping(c.in);
        EXPECT_EQ(s->GetEmissionRate(), c.fraction) << c.in;
        EXPECT_EQ(s->GetLifeTime(), c.fraction) << c.in;
        EXPECT_EQ(s->GetGravity(), c.signedFraction) << c.in;
        EXPECT_EQ(s->GetSpeedDamping(), c.signedFraction) << c.in;
    }
    // Both ends of the size scale clamp, to 0.1 and 32. The lower end is above zero, unlike the
    // times and the speed scale below.
    s->SetSizeScale(0.05f);
    EXPECT_FLOAT_EQ(s->GetSizeScale(), 0.1f);
    s->SetSizeScale(40.0f);
    EXPECT_FLOAT_EQ(s->GetSizeScale(), 32.0f);
    s->SetStartDelay(-1.0f);
    s->SetEmissionDuration(0.0f);
    s->SetInitialSpeedScale(-3.0f);
    EXPECT_EQ(s->GetStartDelay(), 0.0f);
    EXPECT_EQ(s->GetEmissionDuration(), 0.0f);
    EXPECT_EQ(s->GetInitialSpeedScale(), 0.0f);
    s->SetSoftDistance(50.0f);
    EXPECT_FLOAT_EQ(s->GetSoftDistance(), 32.0f);

    // Additive blending and flag 0x8000 exclude each other; the other bits are independent.
    s->SetFlag(PS::kFlagKept8000, true);
    // Each of the two flags is set while the other is on, so the exclusion is checked in both
    // directions: the flag set last wins.
    s->SetFlag(PS::kFlagAdditive, true);
    EXPECT_EQ(s->GetFlags() & (PS::kFlagAdditive | PS::kFlagKept8000), uint32_t(PS::kFlagAdditive));
    s->SetFlag(PS::kFlagKept8000, true);
    EXPECT_EQ(s->GetFlags() & (PS::kFlagAdditive | PS::kFlagKept8000), uint32_t(PS::kFlagKept8000));
    s->SetFlag(PS::kFlagObjectSpace, true);
    s->SetFlag(PS::kFlagStartAutomatically, false);
    // Compares the whole word, so it also proves that the default automatic start was cleared and
    // that setting an unrelated flag left 0x8000 alone.
    EXPECT_EQ(s->GetFlags(), uint32_t(PS::kFlagKept8000 | PS::kFlagObjectSpace));
    s->Release();
}

TEST_F(GFXParticleSystemTest, CreateReportsAllocationFailure)
{
    LogCapture log;
    PS*        s = nullptr;
    Memory::FailNextAllocations(1);
    EXPECT_FALSE(PS::Create(s));
    // Resets the failure counter so that no later allocation can be hit, whether or not the
    // creation used it up.
    Memory::FailNextAllocations(0);
    EXPECT_EQ(s, nullptr);
    EXPECT_TRUE(log.Contains("Not enough memory to allocate particle system"));
}

TEST_F(GFXParticleSystemTest, SavedFileReloadsIdenticalParameters)
{
    WriteTexture("spark");
    PS* s = New("smoke");
    ASSERT_NE(s, nullptr);
    GFXTexture* texture = static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, String("spark")));
    ASSERT_NE(texture, nullptr);
    s->SetTexture(texture);
    // Gives back the reference from the lookup. The system holds its own, so the texture stays
    // alive for the save and the comparisons below.
    texture->Release();
    s->SetFlag(PS::kFlagTerrainCollisions, true);
    s->SetShape(PS::kShapeSphere);
    for (uint32_t i = 0; i < 3; ++i) s->SetShapeParameter(i, 1.5f + float(i));
    s->SetMaxParticleCount(777);
    // The byte parameters from here to the second key all get different values, so two fields
    // swapped between writing and reading would show up as a mismatch.
    s->SetInitialBurst(0.1f);
    s->SetEmissionRate(0.2f);
    s->SetInitialSpeed(0.3f);
    s->SetInitialSpeedRandomness(0.4f);
    s->SetLifeTime(0.5f);
    s->SetLifeTimeRandomness(0.6f);
    s->SetGravity(-0.7f);
    s->SetGravityRandomness(0.8f);
    s->SetSpeedDamping(0.9f);
    s->SetFirstKey(0.15f);
    s->SetSecondKey(0.25f);
    s->SetColor(0, 0x11223344u);
    s->SetColor(3, 0xA1B2C3D4u);
    s->SetSize(2, 7.25f);
    s->SetSizeScale(3.0f);
    s->SetSizeRandomness(0.35f);
    s->SetRotationSpeed(0.45f);
    s->SetSpinRandomness(0.55f);
    s->SetInitialSpeedScale(2.5f);
    s->SetCustomForceRandomness(0.65f);
    s->SetStartDelay(0.75f);
    s->SetEmissionDuration(4.5f);
    s->SetSoftDistance(1.25f);
    s->SetAtlasSpeed(-2.0f);
    s->SetAtlasColumns(4);
    s->SetAtlasRows(3);
    s->SetDrawOrder(9);
    ASSERT_TRUE(s->Save());

    const std::string bytes = dir.ReadFile("Resources/Particles/smoke.par");
    // Guards the fixed indexes below: the sum is 42 bytes, up to and including colour 0.
    ASSERT_GE(bytes.size(), 8u + 4 + 1 + 12 + 2 + 11 + 4u);
    EXPECT_EQ(uint8_t(bytes[7]), PS::kFileVersion);
    // Colour 0 (0x11223344) follows the 8-byte header, flags, shape, parameters, count and 11 bytes: alpha first.
    const size_t color0 = 8 + 4 + 1 + 12 + 2 + 11;
    // The offset adds up to 38. The low byte of the colour comes first, so 0x11223344 is stored as
    // 44 33 22 11.
    EXPECT_EQ(bytes.substr(color0, 4), std::string("\x44\x33\x22\x11", 4));

    // A second object made outside the factory, so the values compared below come from the file
    // and not from the object that was saved.
    PS* r = nullptr;
    ASSERT_TRUE(PS::Create(r));
    // The name must be set before loading, since the load takes no argument and finds the file by
    // it.
    r->SetName(String("smoke"));
    ASSERT_TRUE(r->Load());
    // Expected values are read from the saved object, not repeated as literals, because the
    // setters have already truncated them to bytes.
    EXPECT_EQ(r->GetFlags(), s->GetFlags());
    EXPECT_EQ(r->GetShape(), s->GetShape());
    for (uint32_t i = 0; i < 3; ++i) EXPECT_EQ(r->GetShapeParameter(i), s->GetShapeParameter(i));
    EXPECT_EQ(r->GetMaxParticleCount(), 777);
    EXPECT_EQ(r->GetInitialBurst(), s->GetInitialBurst());
    EXPECT_EQ(r->GetEmissionRate(), s->GetEmissionRate());
    EXPECT_EQ(r->GetInitialSpeed(), s->GetInitialSpeed());
    EXPECT_EQ(r->GetInitialSpeedRandomness(), s->GetInitialSpeedRandomness());
    EXPECT_EQ(r->GetLifeTime(), s->GetLifeTime());
    EXPECT_EQ(r->GetLifeTimeRandomness(), s->GetLifeTimeRandomness());
    EXPECT_EQ(r->GetGravity(), s->GetGravity());
    EXPECT_EQ(r->GetGravityRandomness(), s->GetGravityRandomness());
    EXPECT_EQ(r->GetSpeedDamping(), s->GetSpeedDamping());
    EXPECT_EQ(r->GetFirstKey(), s->GetFirstKey());
    EXPECT_EQ(r->GetSecondKey(), s->GetSecondKey());
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(r->GetColor(i), s->GetColor(i)) << i;
        EXPECT_EQ(r->GetSize(i), s->GetSize(i)) << i;
    }
    EXPECT_EQ(r->GetSizeScale(), s->GetSizeScale());
    EXPECT_EQ(r->GetSizeRandomness(), s->GetSizeRandomness());
    EXPECT_EQ(r->GetRotationSpeed(), s->GetRotationSpeed());
    EXPECT_EQ(r->GetSpinRandomness(), s->GetSpinRandomness());
    EXPECT_EQ(r->GetInitialSpeedScale(), s->GetInitialSpeedScale());
    EXPECT_EQ(r->GetCustomForceRandomness(), s->GetCustomForceRandomness());
    EXPECT_EQ(r->GetStartDelay(), s->GetStartDelay());
    EXPECT_EQ(r->GetEmissionDuration(), s->GetEmissionDuration());
    EXPECT_EQ(r->GetSoftDistance(), s->GetSoftDistance());
    EXPECT_EQ(r->GetAtlasSpeed(), s->GetAtlasSpeed());
    EXPECT_EQ(r->GetAtlasColumns(), 4);
    EXPECT_EQ(r->GetAtlasRows(), 3);
    EXPECT_EQ(r->GetDrawOrder(), 9);
    EXPECT_EQ(r->GetSpareByte(), s->GetSpareByte());
    ASSERT_NE(r->GetTexture(), nullptr);
    EXPECT_EQ(r->GetTexture(), s->GetTexture()); // the factory's one texture, shared

    // The texture is the one dependency, reported once and only for the texture kind or all.
    ResourceRefList list;
    EXPECT_TRUE(r->GetDependencies(kResourceTypeAll, list, false));
    // Uses the same list again. The texture is already in it, so nothing is added and the call
    // returns false.
    EXPECT_FALSE(r->GetDependencies(kResourceTypeTexture, list, false));
    ASSERT_EQ(list.GetCount(), 1u);
    EXPECT_EQ(list.GetAt(0).kind, kResourceTypeTexture);
    EXPECT_STREQ(list.GetAt(0).name.Chars(), "spark");
    ResourceRefList meshesOnly, modifiedOnly;
    EXPECT_FALSE(r->GetDependencies(kResourceTypeMesh, meshesOnly, false));
    // With the last argument true, the texture is left out, as it was loaded from disk and not
    // changed since.
    EXPECT_FALSE(r->GetDependencies(kResourceTypeAll, modifiedOnly, true));
    // The counts are unsigned, so a sum of 0 means that both lists are empty.
    EXPECT_EQ(meshesOnly.GetCount() + modifiedOnly.GetCount(), 0u);
    list.Free();

    // An emitter reports its system, then what the system depends on.
    GFXParticleSystemInstance emitter;
    emitter.SetParticleSystem(s);
    ResourceRefList emitted;
    EXPECT_TRUE(emitter.GetDependencies(kResourceTypeAll, emitted, false));
    ASSERT_EQ(emitted.GetCount(), 2u);
    EXPECT_EQ(emitted.GetAt(0).kind, kResourceTypeParticle);
    EXPECT_STREQ(emitted.GetAt(0).name.Chars(), "smoke");
    EXPECT_EQ(emitted.GetAt(1).kind, kResourceTypeTexture);
    ResourceRefList textures;
    // Asking for textures alone leaves the system itself out, but the search still goes through it
    // to reach its texture.
    EXPECT_TRUE(emitter.GetDependencies(kResourceTypeTexture, textures, false));
    ASSERT_EQ(textures.GetCount(), 1u);
    EXPECT_EQ(textures.GetAt(0).kind, kResourceTypeTexture);
    emitted.Free();
    textures.Free();
    // The emitter lives until the end of the test, past the releases below, so it lets go of the
    // system first.
    emitter.SetParticleSystem(nullptr);
    r->Release();
    s->Release();
}

TEST_F(GFXParticleSystemTest, OldVersionsStartAutomaticallyAndTakeShapeParameters)
{
    // The two floats are the expected shape parameters. The old files store none, so the loader
    // has to supply them from the shape.
    struct Case { uint8_t version; uint8_t shape; uint32_t flags; float p0, p1; bool autoStart; };
    const Case cases[] = {
        {1, 0, 0, 0.0f, 0.0f, true},               // version 1 always starts automatically
        {2, 0, 0, 0.0f, 0.0f, false},
        {2, 1, 0, kPi / 8.0f, 0.0f, false},
        {2, 2, 0, -kPi / 2.0f, 50.0f, false},
        {2, 3, 0, -kPi / 2.0f, 7.0f, false},
        {2, 4, 0, -1.0f, 10.0f, false},
        {2, 5, PS::kFlagStartAutomatically, 0.0f, 0.0f, true},
        {2, 9, 0, 0.0f, 0.0f, false},              // an unknown shape keeps 0
    };
    int n = 0;
    for (const Case& c : cases)
    {
        const std::string name = "old" + std::to_string(n++);
        PS* s = LoadFile(name, Bytes::Old(c.version, c.flags, c.shape));
        ASSERT_NE(s, nullptr) << name;
        EXPECT_NEAR(s->GetShapeParameter(0), c.p0, 1e-6f) << name;
        EXPECT_EQ(s->GetShapeParameter(1), c.p1) << name;
        EXPECT_EQ(s->GetShapeParameter(2), 0.0f) << name;
        // Version 1 turns the flag on although the file stores 0, while version 2 takes it from
        // the stored flags.
        EXPECT_EQ(s->HasFlag(PS::kFlagStartAutomatically), c.autoStart) << name;
        // The count and the second key stand on either side of the eleven bytes. If the loader
        // tried to read shape parameters from these versions, both would be wrong.
        EXPECT_EQ(s->GetMaxParticleCount(), 50) << name;
        EXPECT_EQ(s->GetSecondKey(), 20) << name;
        // Fields of later versions keep their defaults.
        EXPECT_FLOAT_EQ(s->GetSizeScale(), 1.0f) << name;
        EXPECT_EQ(s->GetDrawOrder(), 127) << name;
        s->Release();
    }
}

TEST_F(GFXParticleSystemTest, TextureNameRules)
{
    WriteTexture("spark");
    // A name that does not load leaves the system without a texture, after the factory's message.
    LogCapture log;
    PS* s = LoadFile("missing", Bytes::Old(2, 0, 0, "nothere"));
    // An unresolved texture name does not fail the load; the system itself is still returned.
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetTexture(), nullptr);
    EXPECT_TRUE(log.ContainsSubstring("nothere"));
    s->Release();

    // A fresh load of an empty name holds none; a reload of an empty name keeps the held one.
    PS* e = LoadFile("empty", Bytes::Old(2, 0, 0, ""));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->GetTexture(), nullptr);
    GFXTexture* texture = static_cast<GFXTexture*>(factory->GetResource(kResourceTypeTexture, String("spark")));
    ASSERT_NE(texture, nullptr);
    e->SetTexture(texture);
    // One reference is the test's own from the lookup, the other belongs to the system.
    EXPECT_EQ(texture->GetRefCount(), 2u);
    // Loads again into the same object, whose file still has the empty name, so the texture set by
    // hand survives.
    ASSERT_TRUE(e->Load());
    EXPECT_EQ(e->GetTexture(), texture);
    // Reload drops it first.
    ASSERT_TRUE(e->Reload());
    EXPECT_EQ(e->GetTexture(), nullptr);
    // Only the test's reference is left, which shows that the reload released the texture and did
    // not just clear the pointer.
    EXPECT_EQ(texture->GetRefCount(), 1u);

    // A found texture replaces the held one; the system keeps exactly one reference.
    PS* f = LoadFile("found", Bytes::Old(2, 0, 0, "spark"));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->GetTexture(), texture);
    // The count is 2 and not 3: the reference gained by looking the name up during the load is the
    // one the system keeps.
    EXPECT_EQ(texture->GetRefCount(), 2u);
    f->Release();
    EXPECT_EQ(texture->GetRefCount(), 1u);
    texture->Release();
    e->Release();
}

TEST_F(GFXParticleSystemTest, TruncatedAndForeignFiles)
{
    // A wrong tag fails; a file cut short loads with zeros for what is missing.
    Bytes bad(12);
    // Index 5 is the middle tag character, so the tag reads "NQX" while its length and the version
    // stay valid. Only the tag can cause the rejection.
    bad.data[5] = 'Q';
    EXPECT_EQ(LoadFile("bad", bad.Raw("xyz")), nullptr);
    Bytes cut(12);
    // The data ends after the first shape parameter, 9 bytes past the header. Fields up to there
    // must keep their stored values.
    cut.U32(PS::kFlagAdditive).U8(1).F32(0.25f);
    PS* s = LoadFile("cut", cut);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->GetFlags(), uint32_t(PS::kFlagAdditive));
    EXPECT_EQ(s->GetShapeParameter(0), 0.25f);
    // The cut comes before the texture name, so the load ends up with no texture instead of
    // failing.
    EXPECT_EQ(s->GetTexture(), nullptr);
    s->Release();
}
} // namespace
