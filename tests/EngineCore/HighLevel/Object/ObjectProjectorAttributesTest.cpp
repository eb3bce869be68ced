/*
 * Exercises a projector attribute: its clamped settings, the projection matrix and frustum built
 * from them, the map it projects and its binary block. Setters that shape the projection rebuild
 * it and mark the owner's bounds out of date, while a move of the owner rebuilds only the frustum
 * from the projection already held. The map is a counted reference paired with a type, so many
 * checks follow reference counts through setters, copies and loads. Maps named in a block are
 * looked up through the kernel's resource factory, which is why the fixture registers a movie
 * class there before a test begins.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <functional>
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Vector2.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "ObjectTestSupport.h"
#include "RecordBytes.h"
#include "support/LogCapture.h"
#include "support/ScopedDataPath.h"

namespace
{
typedef ObjectProjectorAttributes P;

// A movie stand-in (resource kind 16): it reports what the test sets and counts the
// dependency queries it answers.
class MovieStandIn : public Resource
{
public:
    MovieStandIn() : Resource(kResourceTypeMovie) {}
    VEK_REFCOUNTED_RELEASE(MovieStandIn)
    bool Load() override { return true; }
    bool IsModified() const override { return modified; }
    // Ignores the requested type, so "track" can be added under a filter that does not name
    // sounds. The result is true only when the switch is on and AddUnique reports success.
    bool GetDependencies(uint32_t, ResourceRefList& list, bool) const override
    {
        ++dependencyQueries;
        return dependencyAdds && list.AddUnique(uint8_t(kResourceTypeSound), String("track"));
    }
    static Resource* Create() { return VEK_NEW(MovieStandIn, kMemoryTagResources); }

    bool        modified = false, dependencyAdds = false;
    // Mutable because the query that raises it is const; a test sets it back to zero before each
    // measurement.
    mutable int dependencyQueries = 0;
};

// Provides a projector attached to a live object, since marking bounds and following a move both
// need an owner.
class ObjectProjectorAttributesTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        factory = Kernel::GetInstance().GetResourceFactory();
        // Must be registered before a block naming a movie is loaded, as the factory makes the
        // missing movie through this function.
        factory->SetCreateFunction(kResourceTypeMovie, &MovieStandIn::Create);
        object    = Factory().CreateObject(ObjectAttributes::kTypeProjector, 0);
        projector = object->GetProjectorAttributes();
        ASSERT_NE(projector, nullptr);
    }
    void TearDown() override
    {
        // The object goes first because its projector may still hold a movie; only then is the
        // create function withdrawn and the kernel taken down.
        object->Release();
        factory->SetCreateFunction(kResourceTypeMovie, nullptr);
        KernelObjectsTest::TearDown();
    }
    // The default tolerance suits boxes a few units wide, whose corners come out of float matrix
    // work; callers with larger extents pass a wider one.
    static void ExpectBox(const BoundingBox& box, const Vector3& min, const Vector3& max, const char* what, float tolerance = 1e-3f)
    {
        EXPECT_NEAR(box.min.x, min.x, tolerance) << what;
        EXPECT_NEAR(box.min.y, min.y, tolerance) << what;
        EXPECT_NEAR(box.min.z, min.z, tolerance) << what;
        EXPECT_NEAR(box.max.x, max.x, tolerance) << what;
        EXPECT_NEAR(box.max.y, max.y, tolerance) << what;
        EXPECT_NEAR(box.max.z, max.z, tolerance) << what;
    }
    static void ExpectMatrix(const Matrix44& a, const Matrix44& b, const char* what)
    {
        for (int i = 0; i < 16; ++i) EXPECT_NEAR(a.m[i], b.m[i], 1e-5f) << what << ", element " << i;
    }
    // Tells whether a setter reached the owner: the flag is cleared by ComputeBoundingVolumes and
    // should be up again after a change of shape.
    bool BoundsOutOfDate() const { return (object->GetActivityFlags() & Object::kActivityBoundsOutOfDate) != 0; }

    ResourceFactory* factory   = nullptr;
    Object*          object    = nullptr;
    P*               projector = nullptr;
    TempDir          dir;
};

TEST_F(ObjectProjectorAttributesTest, Defaults)
{
    // A detached projector: nothing built, every plane (0, 1, 0, 0).
    P fresh;
    EXPECT_EQ(fresh.GetFlags(), 0u);
    EXPECT_EQ(fresh.GetClipMask(), 1u);
    EXPECT_EQ(fresh.GetDeviceByte(), 0u);
    EXPECT_EQ(fresh.GetMapType(), 0u);
    EXPECT_EQ(fresh.GetMap(), nullptr);
    const struct
    {
        const char* name;
        float       value, expected;
    } floats[] = {
        {"min clip distance", fresh.GetMinClipDistance(), 0.1f}, {"max clip distance", fresh.GetMaxClipDistance(), 50.0f},
        {"aspect ratio", fresh.GetAspectRatio(), 1.0f},          {"field of view", fresh.GetFieldOfView(), 0.5235988f},
        {"orthographic size", fresh.GetOrthographicSize(), 2.0f},
    };
    // Exact comparison is right here because the defaults are stored constants that have not
    // passed through any arithmetic.
    for (const auto& f : floats) EXPECT_EQ(f.value, f.expected) << f.name;
    EXPECT_EQ(fresh.GetColor(), 0x7F7F7F7Fu);
    ExpectMatrix(fresh.GetProjection(), Matrix44::Identity(), "projection");
    for (const Plane& p : fresh.GetFrustum().planes)
    {
        EXPECT_EQ(p.a, 0.0f);
        EXPECT_EQ(p.b, 1.0f);
        EXPECT_EQ(p.c, 0.0f);
        EXPECT_EQ(p.d, 0.0f);
    }
    BoundingBox box;
    // Even an unbuilt projector reports success, with a box collapsed to the origin, so callers
    // cannot use the result to detect that state.
    ASSERT_TRUE(fresh.GetBoundingBox(box));
    ExpectBox(box, Vector3(0, 0, 0), Vector3(0, 0, 0), "never built");
}

TEST_F(ObjectProjectorAttributesTest, SettersClampRebuildAndMarkTheBounds)
{
    // The cases run in order on one projector and each keeps what the earlier ones set. The 400
    // degree case is about 6.98 radians and is cut to 6.2831855. The far distance of 0.0005 is
    // stored as given although the near one then stands at 0.001, so the far setter does not
    // enforce their order.
    const struct
    {
        const char*                  name;
        std::function<void()>        set;
        std::function<float()>       get;
        float                        expected;
    } cases[] = {
        {"field of view 0", [&] { projector->SetFieldOfView(0.0f); }, [&] { return projector->GetFieldOfView(); }, 0.001f},
        {"field of view 400 degrees", [&] { projector->SetFieldOfView(400.0f * 0.017453292f); }, [&] { return projector->GetFieldOfView(); }, 6.2831855f},
        {"field of view 1", [&] { projector->SetFieldOfView(1.0f); }, [&] { return projector->GetFieldOfView(); }, 1.0f},
        {"min clip -5", [&] { projector->SetMinClipDistance(-5.0f); }, [&] { return projector->GetMinClipDistance(); }, 0.001f},
        // NaN never reaches the projection: the widest field of view, the nearest distance.
        {"field of view NaN", [&] { projector->SetFieldOfView(std::nanf("")); }, [&] { return projector->GetFieldOfView(); }, 6.2831855f},
        {"min clip NaN", [&] { projector->SetMinClipDistance(std::nanf("")); }, [&] { return projector->GetMinClipDistance(); }, 0.001f},
        {"max clip below the min", [&] { projector->SetMaxClipDistance(0.0005f); }, [&] { return projector->GetMaxClipDistance(); }, 0.0005f},
        {"max clip 30", [&] { projector->SetMaxClipDistance(30.0f); }, [&] { return projector->GetMaxClipDistance(); }, 30.0f},
        {"aspect", [&] { projector->SetAspectRatio(2.0f); }, [&] { return projector->GetAspectRatio(); }, 2.0f},
        {"orthographic size", [&] { projector->SetOrthographicSize(4.0f); }, [&] { return projector->GetOrthographicSize(); }, 4.0f},
        {"orthographic", [&] { projector->SetOrthographic(true); }, [&] { return projector->IsOrthographic() ? 1.0f : 0.0f; }, 1.0f},
    };
    for (const auto& c : cases)
    {
        // Clears the flag left by the previous case; without this the check after the setter would
        // pass even if that setter marked nothing.
        object->ComputeBoundingVolumes();
        ASSERT_FALSE(BoundsOutOfDate()) << c.name;
        c.set();
        EXPECT_EQ(c.get(), c.expected) << c.name;
        EXPECT_TRUE(BoundsOutOfDate()) << c.name;
        // The projection now is the one of the values held.
        Matrix44 expected;
        const float n = projector->GetMinClipDistance(), f = projector->GetMaxClipDistance(), a = projector->GetAspectRatio();
        // The orthographic case comes last, so the earlier cases take the perspective branch and
        // only that one reaches this branch.
        if (projector->IsOrthographic())
        {
            // The size is the full height and the aspect ratio widens it: size 4 and aspect 2 give
            // h = 2, hence x from -4 to 4 and y from -2 to 2.
            const float h = projector->GetOrthographicSize() * 0.5f;
            expected.SetOrthographicProjection(Vector2(-h * a, -h), Vector2(h * a, h), n, f, false);
        }
        else
            expected.SetPerspectiveProjection(projector->GetFieldOfView() * a, projector->GetFieldOfView(), n, f, false);
        ExpectMatrix(projector->GetProjection(), expected, c.name);
    }

    // Colour and device byte only store.
    object->ComputeBoundingVolumes();
    // Taken after the bounds were recomputed, so both the flag and the matrix show whether storing
    // a colour or a device byte disturbed anything.
    const Matrix44 before = projector->GetProjection();
    projector->SetColor(0x10203040u);
    projector->SetDeviceByte(7);
    EXPECT_EQ(projector->GetColor(), 0x10203040u);
    EXPECT_EQ(projector->GetDeviceByte(), 7u);
    EXPECT_FALSE(BoundsOutOfDate());
    ExpectMatrix(projector->GetProjection(), before, "colour and device byte");
}

TEST_F(ObjectProjectorAttributesTest, ProjectionAndBox)
{
    const float quarterPi = 0.7853982f;
    projector->SetFieldOfView(quarterPi);
    projector->SetMinClipDistance(1.0f);
    projector->SetMaxClipDistance(10.0f);
    BoundingBox box;
    ASSERT_TRUE(projector->GetBoundingBox(box));
    // The field of view acts as a half angle: tan(pi / 4) * 10 gives 10 units to either side at
    // the far plane. The projector looks down negative Z, so distances 1 and 10 appear as z from
    // -10 to -1.
    ExpectBox(box, Vector3(-10, -10, -10), Vector3(10, 10, -1), "perspective, aspect 1");

    projector->SetAspectRatio(2.0f);
    ASSERT_TRUE(projector->GetBoundingBox(box));
    // Doubling the aspect ratio halves the x side of the perspective box from 10 to 5 and leaves y
    // at 10.
    ExpectBox(box, Vector3(-5, -10, -10), Vector3(5, 10, -1), "perspective, aspect 2");

    projector->SetOrthographic(true);
    projector->SetOrthographicSize(2.0f);
    ASSERT_TRUE(projector->GetBoundingBox(box));
    // In orthographic mode the aspect ratio works the other way and widens x: half the size is 1,
    // times 2 gives 2, and the sides no longer depend on distance.
    ExpectBox(box, Vector3(-2, -1, -10), Vector3(2, 1, -1), "orthographic, size 2, aspect 2");

    // A move rebuilds the frustum from the owner's place and the projection kept.
    const Matrix44 projection = projector->GetProjection();
    // The global transform is brought up to date before the notification, so the frustum is placed
    // from the new position. The box that spanned -2 to 2 in x now spans 1 to 5.
    object->GetTransform().SetTranslation(Vector3(3.0f, 0.0f, 0.0f), Transform::kGlobalSpace);
    object->GetTransform().Update();
    object->NotifyTransformChanged();
    ExpectMatrix(projector->GetProjection(), projection, "kept projection");
    ASSERT_TRUE(projector->GetBoundingBox(box));
    ExpectBox(box, Vector3(1, -1, -10), Vector3(5, 1, -1), "moved");

    // Attaching builds both: a new projector object has its default frustum at once.
    Object* other = Factory().CreateObject(ObjectAttributes::kTypeProjector, 0);
    Matrix44 expected;
    expected.SetPerspectiveProjection(0.5235988f, 0.5235988f, 0.1f, 50.0f, false);
    ExpectMatrix(other->GetProjectorAttributes()->GetProjection(), expected, "attached");
    ASSERT_TRUE(other->GetProjectorAttributes()->GetBoundingBox(box));
    // Half the side of the far plane for the default settings, about 50 * 0.577 = 28.9. Errors
    // grow with the distance, hence the wider tolerance below.
    const float e = 50.0f * std::tan(0.5235988f);
    ExpectBox(box, Vector3(-e, -e, -50), Vector3(e, e, -0.1f), "attached", 1e-2f);
    other->Release();
}

TEST_F(ObjectProjectorAttributesTest, MapsAndCopy)
{
    // Both start with the test's own reference, so a count of 2 below means that the projector
    // holds one as well.
    GFXTexture*   texture = VEK_NEW(GFXTexture, kMemoryTagTextures);
    GFXRenderMap* map     = VEK_NEW(GFXRenderMap, kMemoryTagTextures);
    projector->SetMapTexture(texture);
    EXPECT_EQ(texture->GetRefCount(), 2u);
    // Setting the map already held must leave its count balanced, neither leaking a reference nor
    // dropping the last one midway.
    projector->SetMapTexture(texture);
    EXPECT_EQ(texture->GetRefCount(), 2u);
    EXPECT_EQ(projector->GetMapType(), kMapTypeTexture);
    projector->SetMapRenderMap(map);
    EXPECT_EQ(texture->GetRefCount(), 1u);
    EXPECT_EQ(map->GetRefCount(), 2u);
    EXPECT_EQ(projector->GetMapType(), kMapTypeRenderMap);
    EXPECT_EQ(projector->GetMap(), map);
    // A null map through any typed setter, here the pixel map one, has to reset the type too; a
    // type left behind would describe a map that is gone.
    projector->SetMapPixelMap(nullptr);
    EXPECT_EQ(projector->GetMap(), nullptr);
    EXPECT_EQ(projector->GetMapType(), kMapTypeUnknown);
    EXPECT_EQ(map->GetRefCount(), 1u);

    // A copy takes the map through the setter of its type and every other field.
    Resource* movie = MovieStandIn::Create();
    projector->SetMapMovie(movie);
    projector->SetFlags(0x6u);
    // The mask starts at 1, so adding bit 3 gives 1 | 8 = 9, the value expected in the copy.
    projector->SetClipMaskBit(3, true);
    projector->SetColor(0x11223344u);
    projector->SetDeviceByte(9);
    projector->SetFieldOfView(0.25f);
    projector->SetMinClipDistance(2.0f);
    projector->SetMaxClipDistance(20.0f);
    projector->SetAspectRatio(1.5f);
    projector->SetOrthographicSize(3.0f);
    Object* other  = Factory().CreateObject(ObjectAttributes::kTypeProjector, 0);
    P*      target = other->GetProjectorAttributes();
    // Gives the target a map of another type, so the copy has to release it; the texture's count
    // falling back to 1 proves that it did.
    target->SetMapTexture(texture);
    ASSERT_TRUE(target->CopyFrom(*object));
    EXPECT_EQ(target->GetMap(), movie);
    EXPECT_EQ(target->GetMapType(), kMapTypeMovie);
    // One reference each for the test, the source projector and the target.
    EXPECT_EQ(movie->GetRefCount(), 3u);
    EXPECT_EQ(texture->GetRefCount(), 1u);
    EXPECT_EQ(target->GetFlags(), 0x6u);
    EXPECT_EQ(target->GetClipMask(), 0x9u);
    EXPECT_EQ(target->GetColor(), 0x11223344u);
    EXPECT_EQ(target->GetDeviceByte(), 9u);
    EXPECT_EQ(target->GetFieldOfView(), 0.25f);
    EXPECT_EQ(target->GetMinClipDistance(), 2.0f);
    EXPECT_EQ(target->GetMaxClipDistance(), 20.0f);
    EXPECT_EQ(target->GetAspectRatio(), 1.5f);
    EXPECT_EQ(target->GetOrthographicSize(), 3.0f);
    ExpectMatrix(target->GetProjection(), projector->GetProjection(), "copied projection");
    // Both owners stand at the origin, so equal projections must yield equal planes.
    for (int i = 0; i < 6; ++i) EXPECT_EQ(target->GetFrustum().planes[i].d, projector->GetFrustum().planes[i].d) << i;

    // A source without a map releases the target's.
    projector->ReleaseMap();
    // The source has let go of the movie already, so the target holds the only reference besides
    // the test's until this copy drops it.
    ASSERT_TRUE(target->CopyFrom(*object));
    EXPECT_EQ(target->GetMap(), nullptr);
    EXPECT_EQ(target->GetMapType(), kMapTypeUnknown);
    EXPECT_EQ(movie->GetRefCount(), 1u);
    other->Release();
    for (Resource* r : std::initializer_list<Resource*>{texture, map, movie}) r->Release();
}

TEST_F(ObjectProjectorAttributesTest, References)
{
    ResourceRefList list;
    EXPECT_FALSE(projector->CollectResources(kResourceTypeAll, list, false, false)) << "no map";

    GFXTexture* texture = static_cast<GFXTexture*>(factory->NewResource(kResourceTypeTexture, String("Textures/light")));
    ASSERT_NE(texture, nullptr);
    projector->SetMapTexture(texture);
    // Filters that match everything or textures must find the map, while the render map filter
    // must not, which shows that the map's own type is what gets compared.
    for (uint32_t filter : {uint32_t(kResourceTypeAll), uint32_t(kResourceTypeTexture), uint32_t(kResourceTypeRenderMap)})
    {
        list.RemoveAll();
        const bool wanted = filter != kResourceTypeRenderMap;
        EXPECT_EQ(projector->CollectResources(filter, list, false, false), wanted) << filter;
        // Repeating the call on a filled list checks that the entry is not added twice; the count
        // below must still be 1.
        projector->CollectResources(filter, list, false, false);
        ASSERT_EQ(list.GetCount(), wanted ? 1u : 0u) << filter;
        if (wanted)
        {
            EXPECT_EQ(list.GetAt(0).kind, kResourceTypeTexture);
            EXPECT_EQ(std::string(list.GetAt(0).name.Chars()), "Textures/light");
        }
    }
    // Drops the test's reference; the projector keeps the texture alive until the movie replaces
    // it.
    texture->Release();

    // A movie: added when it reports itself modified, its dependencies always asked.
    MovieStandIn* movie = static_cast<MovieStandIn*>(factory->NewResource(kResourceTypeMovie, String("intro")));
    ASSERT_NE(movie, nullptr);
    projector->SetMapMovie(movie);
    const struct
    {
        bool     modified, dependencyAdds;
        uint32_t filter;
        bool     result;
        uint32_t count;
    } cases[] = {
        {false, false, kResourceTypeAll, false, 0}, {true, false, kResourceTypeAll, true, 1},
        {false, true, kResourceTypeAll, true, 1},   {true, true, kResourceTypeMovie, true, 2},
        {true, false, kResourceTypeSound, false, 0},
    };
    for (const auto& c : cases)
    {
        list.RemoveAll();
        movie->modified          = c.modified;
        movie->dependencyAdds    = c.dependencyAdds;
        movie->dependencyQueries = 0;
        EXPECT_EQ(projector->CollectResources(c.filter, list, true, false), c.result) << c.modified << c.dependencyAdds;
        EXPECT_EQ(list.GetCount(), c.count);
        // One query in each case, including those where the movie itself is not listed, so
        // dependencies are not skipped for an unmodified movie.
        EXPECT_EQ(movie->dependencyQueries, 1);
        if (c.modified && c.filter != kResourceTypeSound) { EXPECT_EQ(list.GetAt(0).kind, kResourceTypeMovie); }
    }
    // The projector still owns a reference, which is given up when TearDown releases the object.
    movie->Release();
}

// A block's content; the map name and the clip mask as given.
std::string Block(uint8_t mapType, const std::string& name, bool clipMask)
{
    Bytes b;
    // The fields in order are flags, near and far distance, aspect ratio, field of view,
    // orthographic size, colour, device byte, map type and map name. Flag bit 0x1 makes the
    // projector orthographic.
    b.U32(0x1u).F32(0.5f).F32(40.0f).F32(2.0f).F32(0.75f).F32(6.0f).U32(0x44332211u).U8(3).U8(mapType).Str(name);
    // Left out for records up to version 46, where loading must keep the default mask of 1.
    if (clipMask) b.U16(0x8u);
    return b;
}

TEST_F(ObjectProjectorAttributesTest, ARecordsFieldOfViewAndNearDistanceTakeTheSettersBounds)
{
    // The same limits as in the setters, but reached through Load: a file can hold 7 radians or
    // NaN just as a caller can pass them.
    const struct
    {
        float fieldOfView, nearDistance;
        float wantFieldOfView, wantNear;
    } cases[] = {
        {std::nanf(""), std::nanf(""), 6.2831855f, 0.001f},
        {0.0f, -1.0f, 0.001f, 0.001f},
        {7.0f, 0.0005f, 6.2831855f, 0.001f},
        {0.75f, 0.5f, 0.75f, 0.5f},
    };
    for (const auto& c : cases)
    {
        Bytes b;
        b.U32(0).F32(c.nearDistance).F32(40.0f).F32(1.0f).F32(c.fieldOfView).F32(2.0f).U32(0x7F7F7F7Fu).U8(0).U8(0).Str("").U16(1);
        File file;
        ASSERT_TRUE(OpenBytes(file, dir, "bounds.bin", Bytes().Section(b)));
        ASSERT_TRUE(projector->Load(file, Object::kRecordVersion));
        EXPECT_EQ(projector->GetFieldOfView(), c.wantFieldOfView) << c.fieldOfView;
        EXPECT_EQ(projector->GetMinClipDistance(), c.wantNear) << c.nearDistance;
        // Finite values throughout show that a NaN in the record was replaced before the matrix
        // and the planes were built, not after.
        for (int i = 0; i < 16; ++i) EXPECT_TRUE(std::isfinite(projector->GetProjection().m[i])) << c.fieldOfView << " " << i;
        for (const Plane& plane : projector->GetFrustum().planes) EXPECT_TRUE(std::isfinite(plane.d)) << c.fieldOfView;
    }
}

TEST_F(ObjectProjectorAttributesTest, BlockByVersion)
{
    // Puts name lookups under the temporary directory for the whole test, including the one for a
    // render map that must not be found.
    ScopedDataPath data(dir.Path() + "/");
    // Version 37 and older: no block at all.
    {
        File file;
        // The four bytes are there only to be left unread: success with the position still at 0
        // means that nothing was consumed.
        ASSERT_TRUE(OpenBytes(file, dir, "none.bin", Bytes().U32(99)));
        EXPECT_TRUE(projector->Load(file, 37));
        EXPECT_EQ(file.GetPosition(), 0u);
    }
    Resource*       clip  = factory->NewResource(kResourceTypeTextureClip, String("clip"));
    Resource*       rmap  = factory->NewResource(kResourceTypeRenderMap, String("target"));
    const struct
    {
        uint8_t     version, mapType;
        const char* name;
        Resource*   map; // null: looked up by the stand-in's kind (16) and made by it
        uint16_t    clipMask;
    } cases[] = {
        {40, 2, "clip", clip, 1},   {47, 3, "target", rmap, 8}, {52, 4, "Movies/intro", nullptr, 8},
        {52, 0, "", nullptr, 8},    {52, 3, "clip", nullptr, 8}, // a render map of that name does not exist
        {52, 7, "target", nullptr, 8}, // no kind of map: nothing looked up
    };
    // A new object for each case keeps a map or mask from an earlier record from hiding a field
    // that was not read.
    for (const auto& c : cases)
    {
        Object* o = Factory().CreateObject(ObjectAttributes::kTypeProjector, 0);
        P*      p = o->GetProjectorAttributes();
        File    file;
        ASSERT_TRUE(OpenBytes(file, dir, "block.bin", Bytes().Section(Block(c.mapType, c.name, c.version > 46))));
        ASSERT_TRUE(p->Load(file, c.version));
        // Reaching the end matters in the version 40 case too, where the block is two bytes
        // shorter because it carries no clip mask.
        EXPECT_TRUE(file.IsAtEnd());
        EXPECT_EQ(p->GetClipMask(), c.clipMask) << int(c.version);
        // The stored type is kept even when no map was found, so code using the projector must
        // test the map itself and not rely on the type.
        EXPECT_EQ(p->GetMapType(), c.mapType) << int(c.version);
        if (c.map) { EXPECT_EQ(p->GetMap(), c.map); }
        else if (c.mapType == kMapTypeMovie)
        {
            ASSERT_NE(p->GetMap(), nullptr);
            EXPECT_EQ(p->GetMap()->GetKind(), uint32_t(kResourceTypeMovie));
        }
        else
        {
            EXPECT_EQ(p->GetMap(), nullptr) << c.name;
            ResourceRefList list;
            EXPECT_FALSE(p->CollectResources(kResourceTypeAll, list, false, false)) << "a type without a map";
        }
        EXPECT_EQ(p->GetDeviceByte(), 3u);
        EXPECT_EQ(p->GetColor(), 0x44332211u);
        // Orthographic, size 6, aspect 2: the projection is rebuilt from the values read.
        Matrix44 expected;
        // Half of size 6 is 3, and aspect 2 widens it to 6; the near and far distances are the 0.5
        // and 40 in the block.
        expected.SetOrthographicProjection(Vector2(-6.0f, -3.0f), Vector2(6.0f, 3.0f), 0.5f, 40.0f, false);
        ExpectMatrix(p->GetProjection(), expected, "read");
        BoundingBox box;
        p->GetBoundingBox(box);
        ExpectBox(box, Vector3(-6, -3, -40), Vector3(6, 3, -0.5f), "read");
        o->Release();
    }
    // Back to the test's own reference, so the projector that loaded this clip gave up its hold
    // when its object was released.
    EXPECT_EQ(clip->GetRefCount(), 1u);

    // A round trip keeps every field; the colour goes alpha first.
    projector->SetMapRenderMap(static_cast<GFXRenderMap*>(rmap));
    projector->SetFlags(0x1Au);
    projector->SetClipMaskBit(5, true);
    projector->SetColor(0x0A0B0C0Du);
    projector->SetDeviceByte(200);
    projector->SetFieldOfView(0.3f);
    projector->SetMinClipDistance(0.2f);
    projector->SetMaxClipDistance(80.0f);
    projector->SetAspectRatio(1.25f);
    projector->SetOrthographicSize(5.0f);
    File out;
    ASSERT_TRUE(out.OpenForWrite(dir.File("projector.bin").c_str()));
    ASSERT_TRUE(projector->Save(out));
    ASSERT_TRUE(out.Close());
    const std::string saved = dir.ReadFile("projector.bin");
    // Section length 4, flags 4, five floats 20, colour 4, device byte and map type 2, name length
    // 4 plus the 6 letters of "target", clip mask 2: 46 bytes in all.
    ASSERT_EQ(saved.size(), 4u + 4 + 5 * 4 + 4 + 2 + (4 + 6) + 2);
    // The colour starts at 4 + 4 + 20 = 28, and the low byte of its value is written first.
    EXPECT_EQ(saved.substr(28, 4), std::string("\x0D\x0C\x0B\x0A", 4));
    Object* copy = Factory().CreateObject(ObjectAttributes::kTypeProjector, 0);
    P*      p    = copy->GetProjectorAttributes();
    File    in;
    ASSERT_TRUE(OpenBytes(in, dir, "again.bin", saved));
    ASSERT_TRUE(p->Load(in, Object::kRecordVersion));
    EXPECT_EQ(p->GetFlags(), 0x1Au);
    EXPECT_EQ(p->GetClipMask(), 0x21u);
    EXPECT_EQ(p->GetColor(), 0x0A0B0C0Du);
    EXPECT_EQ(p->GetDeviceByte(), 200u);
    EXPECT_EQ(p->GetFieldOfView(), 0.3f);
    EXPECT_EQ(p->GetMinClipDistance(), 0.2f);
    EXPECT_EQ(p->GetMaxClipDistance(), 80.0f);
    EXPECT_EQ(p->GetAspectRatio(), 1.25f);
    EXPECT_EQ(p->GetOrthographicSize(), 5.0f);
    EXPECT_EQ(p->GetMapType(), kMapTypeRenderMap);
    // Loading finds the render map by its name, and since it is still alive in the factory the
    // very same resource comes back.
    EXPECT_EQ(p->GetMap(), rmap);
    ExpectMatrix(p->GetProjection(), projector->GetProjection(), "round trip");
    copy->Release();
    projector->ReleaseMap();
    clip->Release();
    rmap->Release();

    // An empty block (older players wrote one) reads nothing past itself.
    File file;
    // The set bits after the empty section act as a marker: reading fields beyond the section
    // would pull them into the flags.
    ASSERT_TRUE(OpenBytes(file, dir, "empty.bin", Bytes().Section("").U32(0xFFFFFFFFu)));
    ASSERT_TRUE(projector->Load(file, 52));
    // Only the 4-byte length was consumed, and the fields keep the values from the round trip
    // above instead of returning to defaults.
    EXPECT_EQ(file.GetPosition(), 4u);
    EXPECT_EQ(projector->GetFlags(), 0x1Au);
}
}
