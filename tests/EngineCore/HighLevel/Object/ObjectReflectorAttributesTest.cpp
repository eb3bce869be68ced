/*
 * Exercises an object's reflector attributes through the object that owns them: default values,
 * reference counts of the two render maps, the plane and box derived from the owner's transform,
 * the stored block in several versions, copying, and resource collection. The fixture makes a
 * fresh reflector object for a test and releases it afterwards. Stored blocks are built as bytes,
 * written to a temporary directory and read back through a File, and map names inside them resolve
 * to maps registered beforehand with the resource factory. A test that creates maps owns one
 * reference to them and must give it back itself.
 */
#include <gtest/gtest.h>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"
#include "support/LogCapture.h"
#include "support/ScopedDataPath.h"

namespace
{
typedef ObjectReflectorAttributes R;

// A render map that records the order in which its references are released.
class RecordingMap : public GFXRenderMap
{
public:
    // Keeps a reference to the caller's vector, so the vector must outlive the map: the last
    // Release still writes to it.
    RecordingMap(std::vector<int>& releases, int tag) : m_releases(releases), m_tag(tag) {}
    void Release() override
    {
        // Recorded before the reference is dropped, because after the delete the members can't be
        // read. A call is logged even when it isn't the last one.
        m_releases.push_back(m_tag);
        if (DropReference()) delete this;
    }

private:
    // Shared by several maps, so that the order of tags shows the order of releases between them.
    std::vector<int>& m_releases;
    int               m_tag;
};

class ObjectReflectorAttributesTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        // The base fixture comes up first and goes down last, so the object lives wholly within
        // the time the factory is available. If the assertion below fails, gtest skips the test
        // body but still runs TearDown.
        KernelObjectsTest::SetUp();
        object    = Factory().CreateObject(ObjectAttributes::kTypeReflector, 0);
        reflector = object->GetReflectorAttributes();
        ASSERT_NE(reflector, nullptr);
    }
    void TearDown() override
    {
        object->Release();
        KernelObjectsTest::TearDown();
    }
    // A render map known to the factory by its name, so that a block naming it finds it.
    static GFXRenderMap* NamedMap(const char* name)
    {
        return static_cast<GFXRenderMap*>(Kernel::GetInstance().GetResourceFactory()->NewResource(kResourceTypeRenderMap, String(name)));
    }
    // Wraps the content in a section, writes it to a file and loads it as the given version. The
    // check for the end of the file fails if the loader reads too little for that version, so a
    // wrong version threshold shows up even where the values happen to match.
    bool LoadBlock(R& target, const std::string& content, uint8_t version)
    {
        File file;
        if (!OpenBytes(file, dir, "block.bin", Bytes().Section(content))) return false;
        const bool ok = target.Load(file, version);
        EXPECT_TRUE(file.IsAtEnd()) << "version " << int(version);
        return ok;
    }

    Object* object    = nullptr;
    // Borrowed from the object and valid only as long as it lives; it isn't released separately.
    R*      reflector = nullptr;
    TempDir dir;
};

TEST_F(ObjectReflectorAttributesTest, Defaults)
{
    EXPECT_EQ(reflector->GetFlags(), 0u);
    EXPECT_EQ(reflector->GetReflectionMap(), nullptr);
    EXPECT_EQ(reflector->GetRefractionMap(), nullptr);
    const struct
    {
        const char* name;
        float       value, expected;
    } floats[] = {
        {"reflection max view distance", reflector->GetReflectionMaxViewDistance(), 1000.0f},
        {"refraction max view distance", reflector->GetRefractionMaxViewDistance(), 1000.0f},
        {"reflected objects max surface distance", reflector->GetReflectedObjectsMaxSurfaceDistance(), 1000.0f},
        {"reflection fog density", reflector->GetReflectionFogDensity(), 0.0f},
        {"refraction fog density", reflector->GetRefractionFogDensity(), 0.0f},
        {"reflection height fog level", reflector->GetReflectionHeightFogLevel(), 0.0f},
        {"refraction height fog level", reflector->GetRefractionHeightFogLevel(), 0.0f},
    };
    // Exact comparison is fine here, as 1000 and 0 have exact float representations. The name in
    // the message tells which row failed.
    for (const auto& f : floats) EXPECT_EQ(f.value, f.expected) << f.name;
    // The low byte is alpha, so 0x000000FF is opaque black.
    for (uint32_t c : {reflector->GetReflectionClearColor(), reflector->GetRefractionClearColor(), reflector->GetReflectionFogColor(),
                       reflector->GetRefractionFogColor()})
        EXPECT_EQ(c, 0x000000FFu);
}

TEST_F(ObjectReflectorAttributesTest, MapSettersCountReferencesAndTheDestructorReleasesReflectionFirst)
{
    GFXRenderMap* map1 = VEK_NEW(GFXRenderMap, kMemoryTagTextures);
    GFXRenderMap* map2 = VEK_NEW(GFXRenderMap, kMemoryTagTextures);
    // The test's own reference plus the reflector's makes 2.
    reflector->SetReflectionMap(map1);
    EXPECT_EQ(map1->GetRefCount(), 2u);
    reflector->SetReflectionMap(map1); // the map held: no change
    EXPECT_EQ(map1->GetRefCount(), 2u);
    // Replacing a map drops the reference to the old one (2 to 1) and takes one on the new one (1
    // to 2).
    reflector->SetReflectionMap(map2);
    EXPECT_EQ(map1->GetRefCount(), 1u);
    EXPECT_EQ(map2->GetRefCount(), 2u);
    // The same map in both slots is counted once per slot: test, reflection and refraction make 3.
    reflector->SetRefractionMap(map2);
    EXPECT_EQ(map2->GetRefCount(), 3u);
    reflector->SetRefractionMap(nullptr);
    EXPECT_EQ(map2->GetRefCount(), 2u);
    EXPECT_EQ(reflector->GetRefractionMap(), nullptr);
    // This is the last reference to the first map. The second map is still held by the reflection
    // slot until the fixture releases the object.
    map1->Release();
    map2->Release();

    // Destruction: the reflection map's reference goes before the refraction map's.
    std::vector<int> releases;
    Object*          other      = Factory().CreateObject(ObjectAttributes::kTypeReflector, 0);
    // Made with plain new because the overridden Release ends in delete this.
    RecordingMap*    reflection = new RecordingMap(releases, 1);
    RecordingMap*    refraction = new RecordingMap(releases, 2);
    other->GetReflectorAttributes()->SetReflectionMap(reflection);
    other->GetReflectorAttributes()->SetRefractionMap(refraction);
    // The test gives up its references in the order opposite to the one expected later. The object
    // now holds the last reference to both maps.
    refraction->Release();
    reflection->Release();
    // The two releases just made logged 2 and 1; clearing them leaves the log to the destructor
    // alone.
    releases.clear();
    other->Release();
    EXPECT_EQ(releases, (std::vector<int>{1, 2}));
}

TEST_F(ObjectReflectorAttributesTest, PlaneAndBox)
{
    object->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, 2.0f), Transform::kGlobalSpace);
    // The unrotated owner gives the normal (0, 0, -1), and d = -(normal . position) = -(-1 * 2) =
    // 2.
    Plane p = reflector->GetReflectionPlane();
    EXPECT_NEAR(p.a, 0.0f, 1e-6f);
    EXPECT_NEAR(p.b, 0.0f, 1e-6f);
    EXPECT_NEAR(p.c, -1.0f, 1e-6f);
    EXPECT_NEAR(p.d, 2.0f, 1e-6f);
    // Worked out: -1 * 1 + 2 = 1, in front; for the point at z = 3 it is -1 * 3 + 2 = -1, behind.
    EXPECT_GT(p.GetDistance(Vector3(5.0f, -3.0f, 1.0f)), 0.0f); // below z = 2: the front side
    EXPECT_LT(p.GetDistance(Vector3(0.0f, 0.0f, 3.0f)), 0.0f);

    // A zero rotation has no Z axis: the normal is zero, not "not a number".
    object->GetTransform().SetRotation(Quaternion(0.0f, 0.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    // The translation is still z = 2, yet d becomes 0 as well, since it is the product of the
    // position with a zero normal.
    p = reflector->GetReflectionPlane();
    EXPECT_EQ(p.a, 0.0f);
    EXPECT_EQ(p.b, 0.0f);
    EXPECT_EQ(p.c, 0.0f);
    EXPECT_EQ(p.d, 0.0f);

    // The owner's scale enters twice: once in the corners, once in the transform.
    object->GetTransform().SetRotation(Quaternion::Identity(), Transform::kGlobalSpace);
    object->GetTransform().SetTranslation(Vector3(0.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    // A corner at 1 becomes 2 in X by the first scaling and 4 by the second; in Y it becomes 3,
    // then 9. The surface is flat, so Z stays 0 whatever its scale.
    object->GetTransform().SetScale(Vector3(2.0f, 3.0f, 1.0f));
    BoundingBox box;
    ASSERT_TRUE(reflector->GetBoundingBox(box));
    EXPECT_NEAR(box.min.x, -4.0f, 1e-5f);
    EXPECT_NEAR(box.min.y, -9.0f, 1e-5f);
    EXPECT_NEAR(box.min.z, 0.0f, 1e-5f);
    EXPECT_NEAR(box.max.x, 4.0f, 1e-5f);
    EXPECT_NEAR(box.max.y, 9.0f, 1e-5f);
    EXPECT_NEAR(box.max.z, 0.0f, 1e-5f);
}

// The content of a block of the version, the values of each item by number.
std::string Block(uint8_t v, const std::string& reflectionMap, const std::string& refractionMap)
{
    // The write order is the layout itself: fields carry no names or tags, so moving a line here
    // shifts all that follows it.
    Bytes b;
    b.F32(200.0f);
    // The thresholds exclude the number named, so 32 is the first version with a separate
    // refraction distance, colours and fog densities. The refraction map starts at 28, the flags
    // and height fog levels at 34.
    if (v > 31)
    {
        b.F32(300.0f);
        b.U32(0x11223344u).U32(0x55667788u).U32(0x99AABBCCu).U32(0xDDEEFF00u); // stored alpha first
        b.F32(0.25f).F32(0.5f);
    }
    b.Str(reflectionMap);
    if (v > 27) b.Str(refractionMap);
    if (v > 33) b.U32(0x5u).F32(-1.0f).F32(-2.0f);
    return b;
}

TEST_F(ObjectReflectorAttributesTest, BlockByVersion)
{
    ScopedDataPath data(dir.Path() + "/");
    GFXRenderMap*  mirror = NamedMap("mirror");
    GFXRenderMap*  below  = NamedMap("below");
    // The rows cover the four layouts the thresholds give: 25 has neither refraction map nor fog,
    // 30 adds the map, 32 the second distance, colours and densities, 34 the flags and height
    // levels. 52 shares the layout of 34. Before 32 a single distance is stored and serves both
    // maps, hence 200 for refraction as well; from 32 on it reads its own 300.
    const struct
    {
        uint8_t  version;
        float    refractionDistance;
        uint32_t clearColor, flags;
        float    fogDensity, heightFog;
        bool     refractionMap;
    } cases[] = {
        {25, 200.0f, 0x000000FFu, 0u, 0.0f, 0.0f, false},
        {30, 200.0f, 0x000000FFu, 0u, 0.0f, 0.0f, true},
        {32, 300.0f, 0x11223344u, 0u, 0.25f, 0.0f, true},
        {34, 300.0f, 0x11223344u, 5u, 0.25f, -1.0f, true},
        {52, 300.0f, 0x11223344u, 5u, 0.25f, -1.0f, true},
    };
    for (const auto& c : cases)
    {
        // A new object per version, so that a field absent from an old layout shows its default
        // and not the value of the previous row.
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeReflector, 0);
        R*      r = o->GetReflectorAttributes();
        ASSERT_TRUE(LoadBlock(*r, Block(c.version, "mirror", "below"), c.version)) << int(c.version);
        EXPECT_EQ(r->GetReflectionMaxViewDistance(), 200.0f) << int(c.version);
        EXPECT_EQ(r->GetRefractionMaxViewDistance(), c.refractionDistance) << int(c.version);
        EXPECT_EQ(r->GetReflectionClearColor(), c.clearColor) << int(c.version);
        EXPECT_EQ(r->GetRefractionFogColor(), c.version > 31 ? 0xDDEEFF00u : 0x000000FFu) << int(c.version);
        EXPECT_EQ(r->GetReflectionFogDensity(), c.fogDensity) << int(c.version);
        EXPECT_EQ(r->GetFlags(), c.flags) << int(c.version);
        EXPECT_EQ(r->GetReflectionHeightFogLevel(), c.heightFog) << int(c.version);
        EXPECT_EQ(r->GetReflectionMap(), mirror) << int(c.version);
        EXPECT_EQ(r->GetRefractionMap(), c.refractionMap ? below : nullptr) << int(c.version);
        // This distance isn't part of any layout, so the default must survive the load.
        EXPECT_EQ(r->GetReflectedObjectsMaxSurfaceDistance(), 1000.0f) << int(c.version);
        o->Release();
    }
    EXPECT_EQ(mirror->GetRefCount(), 1u); // every reflector's reference went with it

    // A round trip keeps every stored field; the colour bytes go alpha, blue, green, red.
    reflector->SetReflectionMap(mirror);
    reflector->SetRefractionMap(below);
    // Uses bits above the low four, because the block stores the flags whole, whereas CopyFrom
    // takes only bits 0 to 3.
    reflector->SetFlags(0xF3u);
    reflector->SetReflectionMaxViewDistance(10.0f);
    reflector->SetRefractionMaxViewDistance(20.0f);
    reflector->SetReflectionClearColor(0x01020304u);
    reflector->SetRefractionClearColor(0x05060708u);
    reflector->SetReflectionFogColor(0x090A0B0Cu);
    reflector->SetRefractionFogColor(0x0D0E0F10u);
    reflector->SetReflectionFogDensity(0.1f);
    reflector->SetRefractionFogDensity(0.2f);
    reflector->SetReflectionHeightFogLevel(3.0f);
    reflector->SetRefractionHeightFogLevel(4.0f);
    reflector->SetReflectedObjectsMaxSurfaceDistance(7.0f); // not stored
    File out;
    ASSERT_TRUE(out.OpenForWrite(dir.File("reflector.bin").c_str()));
    ASSERT_TRUE(reflector->Save(out));
    ASSERT_TRUE(out.Close());
    const std::string saved = dir.ReadFile("reflector.bin");
    // Section length 4, two distances 8, four colours 16, two fog densities 8, the names with
    // their 4-byte lengths 10 and 9, then flags and two height levels 12: 67 bytes in total.
    ASSERT_EQ(saved.size(), 4u + 8 + 16 + 8 + (4 + 6) + (4 + 5) + 12);
    // Offset 12 is past the length and the two distances, so these are the bytes of the reflection
    // clear colour 0x01020304, lowest byte first.
    EXPECT_EQ(saved.substr(12, 4), std::string("\x04\x03\x02\x01", 4));

    Object* copy = Factory().CreateObject(ObjectAttributes::kTypeReflector, 0);
    R*      r    = copy->GetReflectorAttributes();
    File    in;
    ASSERT_TRUE(OpenBytes(in, dir, "again.bin", saved));
    ASSERT_TRUE(r->Load(in, Object::kRecordVersion));
    EXPECT_TRUE(in.IsAtEnd());
    EXPECT_EQ(r->GetFlags(), 0xF3u);
    EXPECT_EQ(r->GetReflectionMaxViewDistance(), 10.0f);
    EXPECT_EQ(r->GetRefractionMaxViewDistance(), 20.0f);
    EXPECT_EQ(r->GetReflectionClearColor(), 0x01020304u);
    EXPECT_EQ(r->GetRefractionClearColor(), 0x05060708u);
    EXPECT_EQ(r->GetReflectionFogColor(), 0x090A0B0Cu);
    EXPECT_EQ(r->GetRefractionFogColor(), 0x0D0E0F10u);
    // Exact although 0.1 has no exact float form: the same four bytes come back, with no
    // arithmetic in between.
    EXPECT_EQ(r->GetReflectionFogDensity(), 0.1f);
    EXPECT_EQ(r->GetRefractionFogDensity(), 0.2f);
    EXPECT_EQ(r->GetReflectionHeightFogLevel(), 3.0f);
    EXPECT_EQ(r->GetRefractionHeightFogLevel(), 4.0f);
    EXPECT_EQ(r->GetReflectionMap(), mirror);
    EXPECT_EQ(r->GetRefractionMap(), below);
    // The source had 7, but the copy keeps its default because the value never reached the file.
    EXPECT_EQ(r->GetReflectedObjectsMaxSurfaceDistance(), 1000.0f);
    copy->Release();
    mirror->Release();
    below->Release();
}

TEST_F(ObjectReflectorAttributesTest, MissingMapAndShortBlock)
{
    ScopedDataPath data(dir.Path() + "/");
    {
        LogCapture log;
        // A map that can't be found is a warning, not a failure: the load returns true, and
        // LoadBlock confirms that the fields after the names were still read.
        ASSERT_TRUE(LoadBlock(*reflector, Block(52, "nowhere", ""), 52));
        // Must stop the test here, since calling back() on an empty list is undefined.
        ASSERT_FALSE(log.Entries().empty());
        EXPECT_EQ(log.Entries().back().text, "Could not load render map : 'nowhere'");
        EXPECT_EQ(log.Entries().back().level, 'W');
        EXPECT_EQ(log.Entries().back().channel, 3u);
    }
    EXPECT_EQ(reflector->GetReflectionMap(), nullptr);
    EXPECT_EQ(reflector->GetRefractionMaxViewDistance(), 300.0f);

    // An empty block (older players wrote one) reads nothing past itself and changes nothing.
    Object* fresh = Factory().CreateObject(ObjectAttributes::kTypeReflector, 0);
    File    file;
    ASSERT_TRUE(OpenBytes(file, dir, "empty.bin", Bytes().Section("").F32(5.0f).Str("next")));
    // The 5 after the section is bait: a loader that ignored the section's length would take it as
    // the reflection distance.
    ASSERT_TRUE(fresh->GetReflectorAttributes()->Load(file, 52));
    // Only the section's 4-byte length has been consumed, so whatever comes next in the file is
    // still in place for its own reader.
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(fresh->GetReflectorAttributes()->GetReflectionMaxViewDistance(), 1000.0f);
    fresh->Release();
}

TEST_F(ObjectReflectorAttributesTest, CopyAndReferences)
{
    GFXRenderMap* mirror = NamedMap("mirror");
    GFXRenderMap* below  = NamedMap("below");
    reflector->SetReflectionMap(mirror);
    reflector->SetRefractionMap(below);
    reflector->SetFlags(0x0000000Au | 0x100u); // bits 1, 3 and one beyond the copied four
    reflector->SetReflectedObjectsMaxSurfaceDistance(5.0f);
    reflector->SetRefractionFogColor(0x12345678u);
    reflector->SetRefractionHeightFogLevel(-3.0f);

    Object* other  = Factory().CreateObject(ObjectAttributes::kTypeReflector, 0);
    R*      target = other->GetReflectorAttributes();
    // Bits 0 and 2 are ones the source lacks, so they must be cleared, not merged.
    target->SetFlags(0x5u | 0x200u);
    ASSERT_TRUE(target->CopyFrom(*object));
    // From 0x10A and 0x205: the low four bits A come from the source, 0x200 stays, 0x100 isn't
    // taken over, giving 0x20A.
    EXPECT_EQ(target->GetFlags(), 0xAu | 0x200u); // bits 0 to 3 copied, its own others kept
    EXPECT_EQ(target->GetReflectionMap(), mirror);
    EXPECT_EQ(target->GetRefractionMap(), below);
    // Held by the test, the source and the target. Copying shares the map and adds a reference; it
    // doesn't duplicate the map.
    EXPECT_EQ(mirror->GetRefCount(), 3u);
    // Copied between objects even though the stored block leaves it out.
    EXPECT_EQ(target->GetReflectedObjectsMaxSurfaceDistance(), 5.0f);
    EXPECT_EQ(target->GetRefractionFogColor(), 0x12345678u);
    EXPECT_EQ(target->GetRefractionHeightFogLevel(), -3.0f);
    other->Release();
    EXPECT_EQ(mirror->GetRefCount(), 2u);

    // References: only for every kind or render maps, the modified ones when asked, skip-model aside.
    below->AddFlags(Resource::kFlagModified);
    // Only one of the two maps is marked modified, so the rows that ask for modified resources can
    // be told from those that don't. The skip-model rows expect the same names as without it.
    const struct
    {
        uint32_t    filter;
        bool        onlyModified, skipModel;
        std::vector<std::string> names;
    } cases[] = {
        {kResourceTypeAll, false, false, {"mirror", "below"}},
        {kResourceTypeRenderMap, false, true, {"mirror", "below"}},
        {kResourceTypeAll, true, false, {"below"}},
        {kResourceTypeRenderMap, true, true, {"below"}},
        {kResourceTypeTexture, false, false, {}},
    };
    for (const auto& c : cases)
    {
        ResourceRefList list;
        // The result says whether something was added, so the texture filter, which matches
        // neither map, must return false.
        EXPECT_EQ(reflector->CollectResources(c.filter, list, c.onlyModified, c.skipModel), !c.names.empty()) << c.filter;
        // Repeating the call with the same list adds nothing, and the count checked next proves
        // that no duplicates went in.
        EXPECT_FALSE(reflector->CollectResources(c.filter, list, c.onlyModified, c.skipModel)) << "already listed";
        ASSERT_EQ(list.GetCount(), c.names.size()) << c.filter;
        for (uint32_t i = 0; i < list.GetCount(); ++i)
        {
            EXPECT_EQ(list.GetAt(i).kind, kResourceTypeRenderMap);
            // The order matters too: the reflection map is listed before the refraction map.
            EXPECT_EQ(std::string(list.GetAt(i).name.Chars()), c.names[i]);
        }
    }
    mirror->Release();
    below->Release();
}
}
