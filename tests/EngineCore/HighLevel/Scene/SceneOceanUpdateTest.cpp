/*
 * Tests what one frame does to the ocean: it places the reflector, advances the wave clock, moves
 * the grid after the camera, writes vertex heights, normals or colours, and hands the next wave
 * step to a worker thread. Tests mostly call UpdateOcean and compare a byte snapshot of the vertex
 * buffer, or values of the height field, with what they expect. The worker is held where a step
 * must stay pending and waited for where its results are read; otherwise the outcome would depend
 * on thread timing. The last fixture runs a few hundred frames with no hold at all.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <vector>
#include "../Object/ObjectTestSupport.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneOceanUpdaterThread.h"
#include "EngineCore/LowLevel/Core/IFFTransform.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/Quaternion.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"

namespace
{
GFXVertexBuffer* Vertices(const Scene& s) { return s.GetOceanMeshInstance()->GetMesh()->GetSubset(0)->GetVertexBuffer(); }

// A copy of the vertex bytes, to see what an update wrote.
std::vector<uint8_t> Snapshot(GFXVertexBuffer* b)
{
    // EXPECT rather than ASSERT, since an ASSERT macro returns without a value and compiles only
    // in a void function. The bytes are copied out before Unlock, so snapshots stay comparable
    // after further updates.
    EXPECT_TRUE(b->Lock(GFXVertexBuffer::kLockModeRead, 0, 0, 0));
    const uint8_t*       p = static_cast<const uint8_t*>(b->GetLockPointer());
    std::vector<uint8_t> bytes(p, p + size_t(b->GetVertexCount()) * b->GetStride());
    b->Unlock();
    return bytes;
}

// The buffer serves only for its layout here; the data come from the snapshot, so no lock is
// needed. memcpy reads the three floats whatever their alignment.
Vector3 ComponentOf(const std::vector<uint8_t>& bytes, GFXVertexBuffer* b, uint32_t v, uint32_t component)
{
    float f[3];
    std::memcpy(f, bytes.data() + size_t(v) * b->GetStride() + b->GetComponentOffset(component), sizeof(f));
    return Vector3(f[0], f[1], f[2]);
}

// Returns the four colour bytes as one integer in the machine's byte order. On a little-endian
// machine the byte stored last, the opacity, is the top one, as in 0x33605040.
uint32_t ColorOf(const std::vector<uint8_t>& bytes, GFXVertexBuffer* b, uint32_t v)
{
    uint32_t c;
    std::memcpy(&c, bytes.data() + size_t(v) * b->GetStride() + b->GetComponentOffset(GFXVertexBuffer::kComponentColor), 4);
    return c;
}

// Plants a known value that a later update either overwrites or leaves. Only y changes, 4 bytes
// after x, so the vertex keeps its place in the grid. The colour is skipped in a format without
// one; pass a normal only when the format has normals. The ASSERT ends this helper alone, not the
// test that called it.
void WriteVertex(GFXVertexBuffer* b, uint32_t v, float height, uint32_t color, const Vector3* normal = nullptr)
{
    ASSERT_TRUE(b->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    uint8_t* p = static_cast<uint8_t*>(b->GetLockPointer()) + size_t(v) * b->GetStride();
    std::memcpy(p + b->GetComponentOffset(GFXVertexBuffer::kComponentPosition) + 4, &height, 4);
    if (b->HasComponent(GFXVertexBuffer::kComponentColor)) std::memcpy(p + b->GetComponentOffset(GFXVertexBuffer::kComponentColor), &color, 4);
    if (normal)
    {
        const float n[3] = {normal->x, normal->y, normal->z};
        std::memcpy(p + b->GetComponentOffset(GFXVertexBuffer::kComponentNormal), n, sizeof(n));
    }
    b->Unlock();
}

class SceneOceanUpdateTest : public KernelObjectsTest
{
protected:
    void SetUp() override
    {
        KernelObjectsTest::SetUp();
        worker = Kernel::GetInstance().GetSceneOceanUpdaterThread();
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override
    {
        // The hold goes first, as a held worker keeps its job queued and the wait would not end.
        // The scene is cleared while the kernel still exists: as a fixture member it is destroyed
        // only after TearDown has returned.
        worker->SetHeld(false);
        worker->WaitUntilIdle();
        scene.Clear();
        Caps().vertexColorsBGRA = 0;
        HighQuality(false);
        KernelObjectsTest::TearDown();
    }
    static GFXDeviceCaps& Caps() { return Kernel::GetInstance().GetGFXDevice()->GetCapsForUpdate(); }
    static void HighQuality(bool on) { Caps().highQualityWater[0] = Caps().highQualityWater[1] = on ? 1 : 0; }
    // Adding the camera gives the scene a reference of its own, so the one from creation is
    // released at once. The returned pointer lives as long as the scene keeps the object.
    Object* AddCamera(const Vector3& at)
    {
        Object* camera = Factory().CreateObject(ObjectAttributes::kTypeCamera, 0);
        EXPECT_TRUE(scene.AddObject(camera));
        camera->Release();
        camera->GetTransform().SetTranslation(at, Transform::kGlobalSpace);
        scene.SetActiveCamera(camera);
        return camera;
    }
    static void Place(Object* o, const Vector3& at) { o->GetTransform().SetTranslation(at, Transform::kGlobalSpace); }
    // Lets the queued step finish: the frame thread's results are then the step's.
    void Settle() { worker->WaitUntilIdle(); }
    Vector3 ReflectorPosition() { return scene.GetOceanObject()->GetTransform().GetGlobalTranslation(); }

    SceneOceanUpdaterThread* worker = nullptr;
    Scene                    scene;
};

// Goes from no ocean, to an ocean without a camera, to a change of water mode. The mode decides
// the vertex format and whether there is a normal map, so a switch in either direction has to
// rebuild the ocean.
TEST_F(SceneOceanUpdateTest, WithoutOceanOrCameraNothingHappensButTheModeSwitch)
{
    const float clock = scene.GetOceanWaveClock();
    scene.UpdateOcean(1.0f);
    EXPECT_EQ(scene.GetOceanWaveClock(), clock) << "no ocean";

    ASSERT_TRUE(scene.CreateOcean(16, 1.0f, 4.0f));
    GFXTexture* foam = VEK_NEW(GFXTexture, kMemoryTagTextures);
    scene.SetOceanFoamMap(foam);
    scene.SetOceanPosition(Vector3(3.0f, 0.0f, 5.0f));
    scene.UpdateOcean(1.0f);
    EXPECT_EQ(scene.GetOceanWaveClock(), clock) << "no camera";
    EXPECT_EQ(ReflectorPosition(), Vector3(0.0f, 0.0f, 0.0f)) << "the reflector stays where it was made";
    // The thread starts with its first job, so a worker that is not running has never been given
    // one.
    EXPECT_FALSE(worker->IsRunning()) << "no step queued";

    // A changed water mode rebuilds the ocean even without a camera, keeping its foam map.
    HighQuality(true);
    scene.UpdateOcean(1.0f);
    ASSERT_TRUE(scene.HasOcean());
    EXPECT_EQ(Vertices(scene)->GetFormat(), 1u);
    EXPECT_NE(scene.GetOceanNormalMap(), nullptr);
    EXPECT_EQ(scene.GetOceanFoamMap(), foam);
    // One reference is this test's and one the scene's. A rebuild that lost or leaked a reference
    // would show as 1 or 3.
    EXPECT_EQ(foam->GetRefCount(), 2u);
    EXPECT_EQ(scene.GetOceanWaveClock(), clock);
    HighQuality(false);
    scene.UpdateOcean(1.0f);
    EXPECT_EQ(Vertices(scene)->GetFormat(), 6u);
    EXPECT_EQ(scene.GetOceanNormalMap(), nullptr);
    EXPECT_EQ(scene.GetOceanFoamMap(), foam);
    EXPECT_FALSE(worker->IsRunning());
    scene.Clear();
    EXPECT_EQ(foam->GetRefCount(), 1u);
    foam->Release();
}

TEST_F(SceneOceanUpdateTest, FramesPlaceTheReflectorAdvanceTheClockAndFollowTheCamera)
{
    ASSERT_TRUE(scene.CreateOcean(16, 1.0f, 4.0f));
    scene.SetOceanWavesMeanHeight(1.0f);
    scene.SetOceanReflectorBias(0.5f);
    scene.SetOceanWavesFrequency(0.5f);
    Object* camera = AddCamera(Vector3(5.3f, 10.0f, -3.7f));
    camera->GetCameraAttributes()->SetMaxViewDistance(640.0f);
    ObjectReflectorAttributes* reflector = scene.GetOceanObject()->GetReflectorAttributes();
    Quaternion                 facingUp, facingDown;
    facingUp.SetFromEulerAngles(-1.5707964f, 0.0f, 0.0f);
    facingDown.SetFromEulerAngles(1.5707964f, 0.0f, 0.0f);
    // A quarter turn about the x axis has only x and w, each about 0.7071 in size, and the two
    // directions differ in the sign of x. Comparing these two is enough to tell up from down.
    auto turnedLike = [&](const Quaternion& q) {
        const Quaternion& r = scene.GetOceanObject()->GetTransform().GetRotation();
        return std::fabs(r.x - q.x) < 1e-6f && std::fabs(r.w - q.w) < 1e-6f;
    };

    // Frame 1, the worker held: the reflector goes where the ocean is, the ocean then follows
    // the camera, and a step is queued.
    worker->SetHeld(true);
    float clock = scene.GetOceanWaveClock();
    scene.UpdateOcean(0.1f);
    // The height is the mean 1.0 plus the bias 0.5. x and z are those the ocean had before it
    // followed the camera in this same call, so the reflector trails the ocean by one frame.
    EXPECT_EQ(ReflectorPosition(), Vector3(0.0f, 1.5f, 0.0f));
    EXPECT_TRUE(turnedLike(facingUp)) << "camera above the mean height";
    EXPECT_EQ(reflector->GetRefractionMaxViewDistance(), 640.0f);
    EXPECT_EQ(reflector->GetReflectedObjectsMaxSurfaceDistance(), 9999.0f);
    // The clock advances by frame time times frequency: 0.1 * 0.5 = 0.05.
    EXPECT_FLOAT_EQ(scene.GetOceanWaveClock(), clock + 0.05f);
    // The ocean moves by whole steps of two units and stops short of the camera: 5.3 holds two
    // steps and gives 4, -3.7 holds one and gives -2.
    EXPECT_EQ(scene.GetOceanPosition(), Vector3(4.0f, 1.0f, -2.0f));
    EXPECT_TRUE(scene.IsOceanWaveStepPending());
    EXPECT_EQ(worker->GetQueuedJobCount(), 1u);

    // Frame 2, the step still pending: the reflector and the clock only; the mesh keeps its
    // heights and the ocean its place.
    const std::vector<uint8_t> before = Snapshot(Vertices(scene));
    Place(camera, Vector3(9.0f, -5.0f, 9.0f));
    scene.SetOceanReflectedObjectsMaxSurfaceDistance(50.0f);
    clock = scene.GetOceanWaveClock();
    scene.UpdateOcean(0.1f);
    // The reflector catches up with the place the ocean took in frame 1, while the ocean itself
    // does not follow the camera until the pending step is done.
    EXPECT_EQ(ReflectorPosition(), Vector3(4.0f, 1.5f, -2.0f));
    EXPECT_TRUE(turnedLike(facingDown)) << "camera below the mean height";
    EXPECT_EQ(reflector->GetReflectedObjectsMaxSurfaceDistance(), 50.0f);
    EXPECT_FLOAT_EQ(scene.GetOceanWaveClock(), clock + 0.05f);
    EXPECT_EQ(scene.GetOceanPosition(), Vector3(4.0f, 1.0f, -2.0f));
    EXPECT_EQ(Snapshot(Vertices(scene)), before);
    // Still one job: the pending flag keeps a second step of the same scene from being queued.
    EXPECT_EQ(worker->GetQueuedJobCount(), 1u);

    // The ocean follows in steps of two grid units.
    worker->SetHeld(false);
    // Each row starts where the last one left the ocean. In the final row z goes from 8 towards
    // -7.5, a distance of 15.5, which holds seven steps of two and ends at -6.
    const struct
    {
        Vector3 eye, ocean;
    } moves[] = {{{9.0f, 3.0f, 9.0f}, {8.0f, 1.0f, 8.0f}},
                 {{9.9f, 3.0f, 8.1f}, {8.0f, 1.0f, 8.0f}}, // less than two units: stays
                 {{10.0f, 3.0f, 8.0f}, {10.0f, 1.0f, 8.0f}},
                 {{-0.5f, 3.0f, -7.5f}, {0.0f, 1.0f, -6.0f}}};
    for (const auto& m : moves)
    {
        // With a step pending the ocean would keep its place, so each move first waits for the
        // step before.
        Settle();
        Place(camera, m.eye);
        scene.UpdateOcean(0.1f);
        EXPECT_EQ(scene.GetOceanPosition(), m.ocean) << m.eye.x << ", " << m.eye.z;
    }

    // Still waves: the height field, the mesh and the normal map stay as they were; no step.
    Settle();
    scene.SetOceanWavesFrequency(0.0f);
    const std::vector<uint8_t> still = Snapshot(Vertices(scene));
    std::vector<float>         field;
    for (uint32_t k = 0; k < 16 * 16; ++k) field.push_back(scene.GetOceanHeightTransform()->GetValue(k / 16, k % 16));
    clock = scene.GetOceanWaveClock();
    for (int frame = 0; frame < 3; ++frame) scene.UpdateOcean(0.1f);
    EXPECT_EQ(scene.GetOceanWaveClock(), clock);
    EXPECT_FALSE(scene.IsOceanWaveStepPending());
    EXPECT_EQ(worker->GetQueuedJobCount(), 0u);
    EXPECT_EQ(Snapshot(Vertices(scene)), still);
    for (uint32_t k = 0; k < 16 * 16; ++k) ASSERT_EQ(scene.GetOceanHeightTransform()->GetValue(k / 16, k % 16), field[k]);
}

TEST_F(SceneOceanUpdateTest, HeightsReadTheFieldAtTheCameraOffsetAndFadeWithDistance)
{
    const uint32_t n = 16;
    // Seeding std::rand before the ocean is made keeps whatever is drawn from it the same from run
    // to run.
    std::srand(11);
    ASSERT_TRUE(scene.CreateOcean(n, 1.0f, 4.0f));
    scene.SetOceanWavesAmplitude(3.0f);
    scene.SetOceanWavesMeanHeight(-1.0f);
    const Vector3 eye(-37.2f, 2.0f, 21.9f);
    AddCamera(eye);
    // The ocean goes to (-36, 20): the field is read from row 12 (-36 mod 16) and column 4.
    std::vector<float> field;
    for (uint32_t k = 0; k < n * n; ++k) field.push_back(scene.GetOceanHeightTransform()->GetValue(k / n, k % n));
    worker->SetHeld(true); // the step queued at the end must not change the field under the check
    scene.UpdateOcean(0.0f);
    ASSERT_EQ(scene.GetOceanPosition(), Vector3(-36.0f, -1.0f, 20.0f));

    GFXVertexBuffer*           vb    = Vertices(scene);
    const std::vector<uint8_t> bytes = Snapshot(vb);
    // Vertex positions are relative to the ocean, so the camera is brought into the same space:
    // -37.2 + 36 = -1.2, 2 + 1 = 3 and 21.9 - 20 = 1.9.
    const Vector3              local(eye.x + 36.0f, eye.y + 1.0f, eye.z - 20.0f);
    uint32_t                   faded = 0, near = 0;
    for (uint32_t i = 0; i < n; ++i)
        for (uint32_t j = 0; j < n; ++j)
        {
            const Vector3 p = ComponentOf(bytes, vb, n * i + j, GFXVertexBuffer::kComponentPosition);
            // Measured to the flat grid: the camera's height counts, the wave's own does not,
            // since that is what the distance helps to compute.
            const float   d = std::sqrt((local.x - p.x) * (local.x - p.x) + local.y * local.y + (local.z - p.z) * (local.z - p.z));
            // The fade ends at 0.75 * 16 = 12 units. The corner at (7.5, -7.5) is about 13.15 away
            // and must be flat.
            if (d >= 0.75f * n)
            {
                ASSERT_EQ(p.y, 0.0f) << "vertex " << i << ", " << j << " lies beyond the fade";
                ++faded;
                continue;
            }
            // A field value of 0.5 is the mean level. At d = 6 the fade is one half, so a value of
            // 0.9 gives 0.5 * 3 * 0.4 = 0.6. The index wraps round the field: vertex row 5 reads
            // field row (5 + 12) % 16 = 1.
            const float expected = (1.0f - d / (0.75f * n)) * 3.0f * (field[n * ((i + 12) % n) + (j + 4) % n] - 0.5f);
            ASSERT_NEAR(p.y, expected, 1e-5f) << "vertex " << i << ", " << j;
            near += expected != 0.0f;
        }
    // Both branches of the loop must have been taken, or one of the two rules would go untested.
    EXPECT_GT(faded, 0u);
    EXPECT_GT(near, 0u);
    worker->SetHeld(false);
}

TEST_F(SceneOceanUpdateTest, FarOrBrokenCameraPositionsAndAZeroUnitSize)
{
    ASSERT_TRUE(scene.CreateOcean(16, 1.0f, 4.0f));
    Object* camera = AddCamera(Vector3(3.0f, 2.0f, 3.0f));
    scene.UpdateOcean(0.1f);
    Settle();

    // Far away the offsets come out of the remainder at once; nothing outside the field is read.
    Place(camera, Vector3(-1e30f, 2.0f, 1e30f));
    scene.UpdateOcean(0.1f);
    // Near 1e30 neighbouring floats lie about 7.6e22 apart, so an offset of less than two units
    // vanishes and the ocean sits exactly on the camera.
    EXPECT_EQ(scene.GetOceanPosition().x, -1e30f);
    EXPECT_EQ(scene.GetOceanPosition().z, 1e30f);
    Settle();
    // 1e23 is more than that spacing, so x really changes, while z comes back close to the origin
    // in the same frame.
    Place(camera, Vector3(-1e30f + 1e23f, 2.0f, 5.0f));
    scene.UpdateOcean(0.1f);
    Settle();

    // A position that is not a number leaves the ocean and its heights alone; the next step
    // is still queued.
    const struct
    {
        const char* name;
        Vector3     eye;
        float       unitSize;
    } cases[] = {{"NaN camera", Vector3(NAN, 2.0f, 1.0f), 1.0f},
                 {"infinite camera", Vector3(1.0f, INFINITY, 1.0f), 1.0f},
                 {"zero unit size", Vector3(7.0f, 2.0f, 7.0f), 0.0f}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        if (c.unitSize != scene.GetOceanUnitSize())
        {
            ASSERT_TRUE(scene.CreateOcean(16, c.unitSize, 4.0f));
        }
        scene.SetOceanPosition(Vector3(4.0f, 0.0f, 6.0f));
        // Vertex 136 is row 8, column 8. Its height is set by hand, so that an update which still
        // wrote heights would show.
        WriteVertex(Vertices(scene), 17 * 8, 0.25f, 0x12345678u);
        const std::vector<uint8_t> before = Snapshot(Vertices(scene));
        Place(camera, c.eye);
        worker->SetHeld(true);
        scene.UpdateOcean(0.1f);
        EXPECT_EQ(scene.GetOceanPosition(), Vector3(4.0f, 0.0f, 6.0f));
        EXPECT_EQ(Snapshot(Vertices(scene)), before);
        EXPECT_TRUE(scene.IsOceanWaveStepPending());
        worker->SetHeld(false);
        Settle();
    }
}

TEST_F(SceneOceanUpdateTest, InteriorNormalsInHighQualityModeAndBordersKeptAsMade)
{
    HighQuality(true);
    const uint32_t n = 16;
    AddCamera(Vector3(0.0f, 4.0f, 0.0f));
    // Without energy the field is still: a flat grid, whose interior normals are (0, 1, 0).
    ASSERT_TRUE(scene.CreateOcean(n, 1.0f, 1e6f));
    // Of unit length (0.36 + 0.64 = 1) and tilted far from straight up, so a recomputed normal
    // cannot be mistaken for it.
    const Vector3 marker(0.6f, 0.0f, 0.8f);
    // Row 5, column 6 is interior; the others are two corners, one vertex of the first column and
    // one of the last row. A border vertex lacks a neighbour on at least one side, so no
    // difference can be taken across it.
    for (uint32_t v : {n * 5 + 6, 0u, n * 3, n - 1, n * n - 2}) WriteVertex(Vertices(scene), v, 0.0f, 0, &marker);
    scene.UpdateOcean(0.1f);
    std::vector<uint8_t> bytes = Snapshot(Vertices(scene));
    EXPECT_EQ(ComponentOf(bytes, Vertices(scene), n * 5 + 6, GFXVertexBuffer::kComponentNormal), Vector3(0.0f, 1.0f, 0.0f));
    for (uint32_t v : {0u, n * 3, n - 1, n * n - 2})
        EXPECT_EQ(ComponentOf(bytes, Vertices(scene), v, GFXVertexBuffer::kComponentNormal), marker) << "border vertex " << v;
    Settle();

    // With waves, each interior normal is the cross product of the normalised directions
    // along its row and its column.
    std::srand(5);
    ASSERT_TRUE(scene.CreateOcean(n, 1.0f, 4.0f));
    scene.SetOceanWavesAmplitude(4.0f);
    worker->SetHeld(true);
    scene.UpdateOcean(0.1f);
    GFXVertexBuffer* vb = Vertices(scene);
    bytes               = Snapshot(vb);
    auto at = [&](uint32_t i, uint32_t j) { return ComponentOf(bytes, vb, n * i + j, GFXVertexBuffer::kComponentPosition); };
    bool tilted = false;
    for (uint32_t i = 1; i + 1 < n; ++i)
        for (uint32_t j = 1; j + 1 < n; ++j)
        {
            // Each direction spans the neighbours on either side of the vertex. On a flat grid
            // they come to (0, 0, 1) and (1, 0, 0), whose cross product in this order is (0, 1,
            // 0); the other order would point down.
            Vector3 row = at(i, j + 1) - at(i, j - 1), column = at(i + 1, j) - at(i - 1, j);
            row.Normalize();
            column.Normalize();
            const Vector3 expected = Vector3::Cross(row, column);
            const Vector3 normal   = ComponentOf(bytes, vb, n * i + j, GFXVertexBuffer::kComponentNormal);
            ASSERT_NEAR(normal.x, expected.x, 1e-5f);
            ASSERT_NEAR(normal.y, expected.y, 1e-5f);
            ASSERT_NEAR(normal.z, expected.z, 1e-5f);
            ASSERT_GT(normal.y, 0.0f) << "facing up";
            tilted |= std::fabs(normal.y - 1.0f) > 1e-4f;
        }
    // Guards against waves so flat that a plain up vector would pass as a computed normal.
    EXPECT_TRUE(tilted);
    worker->SetHeld(false);
}

TEST_F(SceneOceanUpdateTest, InteriorColoursTakeTheFogColourWithFresnelAndDistanceOpacity)
{
    const uint32_t n = 16;
    Object*        camera = AddCamera(Vector3(0.0f, 10.0f, 0.0f));
    // Looking straight down: the viewing axis is the up axis, so the fresnel term is its bias.
    Quaternion down;
    down.SetFromEulerAngles(1.5707964f, 0.0f, 0.0f);
    camera->GetTransform().SetRotation(down, Transform::kGlobalSpace);
    const Vector3 axis = camera->GetTransform().GetGlobalZAxis();
    ASSERT_NEAR(axis.y, 1.0f, 1e-6f);
    // The centre vertex (8, 8) lies at (0.5, 0, 0.5): sqrt(100.5) from the camera.
    const uint32_t centre = n * 8 + 8;
    // The low three bytes are the fog colour, whose outer two change places for BGRA. The top byte
    // is the opacity, the fresnel bias 0.1 plus distance over maximum distance. In the last case
    // 10.02 / 5 is already above 1, so it is cut to 0xFF instead of overflowing. A maximum of 0
    // leaves the distance term out.
    const struct
    {
        const char* name;
        float       maxDistance;
        bool        bgra;
        uint32_t    expected;
    } cases[] = {
        {"RGBA", 100.0f, false, 0x33605040u}, // floor((0.1 + 0.1002494) x 255) = 51
        {"BGRA", 100.0f, true, 0x33405060u},
        {"no distance term", 0.0f, false, 0x19605040u}, // floor(0.1 x 255) = 25
        {"distance term clamped", 5.0f, false, 0xFF605040u},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        Settle();
        // A fresh ocean starts with white vertices, so the border check owes nothing to the
        // previous case. The byte order is switched after this, so the update itself has to take
        // it up.
        ASSERT_TRUE(scene.CreateOcean(n, 1.0f, 1e6f));
        scene.SetOceanSurfaceColorMaxDistance(c.maxDistance);
        Caps().vertexColorsBGRA = c.bgra ? 1 : 0;
        scene.UpdateOcean(0.1f);
        const std::vector<uint8_t> bytes = Snapshot(Vertices(scene));
        EXPECT_EQ(ColorOf(bytes, Vertices(scene), centre), c.expected);
        EXPECT_EQ(ColorOf(bytes, Vertices(scene), n * 8), 0xFFFFFFFFu) << "border colours stay as made";
        EXPECT_EQ(ColorOf(bytes, Vertices(scene), n * n - 1), 0xFFFFFFFFu);
    }

    // A flat amplitude leaves heights and colours alone, and still queues the next step.
    Settle();
    scene.SetOceanWavesAmplitude(0.0f);
    // The ocean of the last case is reused. The hand-written height and colour would be lost if
    // the update still wrote vertices at amplitude 0.
    WriteVertex(Vertices(scene), centre, 0.75f, 0x01020304u);
    const std::vector<uint8_t> before = Snapshot(Vertices(scene));
    worker->SetHeld(true);
    scene.UpdateOcean(0.1f);
    EXPECT_EQ(Snapshot(Vertices(scene)), before);
    EXPECT_TRUE(scene.IsOceanWaveStepPending());
    worker->SetHeld(false);
}

TEST_F(SceneOceanUpdateTest, SceneUpdateRunsTheOceanUnlessPaused)
{
    ASSERT_TRUE(scene.CreateOcean(8, 1.0f, 4.0f));
    AddCamera(Vector3(0.0f, 5.0f, 0.0f));
    scene.SetPaused(true);
    const float clock = scene.GetOceanWaveClock();
    scene.Update(1.0f, -1);
    EXPECT_EQ(scene.GetOceanWaveClock(), clock) << "a paused scene runs no ocean update";
    scene.SetPaused(false);
    scene.Update(1.0f, -1);
    EXPECT_FLOAT_EQ(scene.GetOceanWaveClock(), clock + 0.2f);
}

TEST_F(SceneOceanUpdateTest, SeveralScenesBesideTheWorkerForManyFrames)
{
    // Under the thread sanitizer this is the hand-over's test: the frame thread and the worker
    // share each ocean only through its pending flag and the ring's mutex.
    const uint32_t count = 3;
    // Three scenes with at most one pending step each fit in the worker's queue of four, so none
    // is turned away.
    std::vector<std::unique_ptr<Scene>> scenes;
    std::vector<Object*>                cameras;
    for (uint32_t s = 0; s < count; ++s)
    {
        scenes.emplace_back(new Scene());
        ASSERT_TRUE(scenes.back()->CreateOcean(16, 1.0f, 4.0f));
        scenes.back()->SetOceanWavesFrequency(1.0f);
        Object* camera = Factory().CreateObject(ObjectAttributes::kTypeCamera, 0);
        ASSERT_TRUE(scenes.back()->AddObject(camera));
        camera->Release();
        scenes.back()->SetActiveCamera(camera);
        cameras.push_back(camera);
    }
    for (int frame = 0; frame < 400; ++frame)
        for (uint32_t s = 0; s < count; ++s)
        {
            // Over the run x goes from 0 to 19.95, far enough for nine two-unit moves of the
            // ocean, so moving the grid and stepping the waves can overlap many times.
            Place(cameras[s], Vector3(float(frame) * 0.05f, 3.0f, float(s) * 10.0f));
            scenes[s]->Update(1.0f / 60.0f, -1);
        }
    Settle();
    for (auto& s : scenes)
    {
        EXPECT_FALSE(s->IsOceanWaveStepPending());
        s->Clear();
    }
}

class SceneOceanEndToEndTest : public KernelDeviceFixture
{
};

TEST_F(SceneOceanEndToEndTest, AMovingCameraOverAFewHundredFramesWithTheWorker)
{
    GFXDeviceCaps& caps       = kernel.GetGFXDevice()->GetCapsForUpdate();
    caps.oceanNormalMapFormat = GFXTexture::kFormatRGBA;
    caps.highQualityWater[0] = caps.highQualityWater[1] = 1;
    SceneOceanUpdaterThread* worker = kernel.GetSceneOceanUpdaterThread();
    LogCapture               log;
    {
        // The inner block ends the scene's life before the log is read, so errors logged while it
        // is torn down count too.
        Scene scene;
        ASSERT_TRUE(scene.CreateOcean(32, 1.0f, 8.0f));
        scene.SetOceanWavesFrequency(1.0f);
        Object* camera = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeCamera, 0);
        ASSERT_TRUE(scene.AddObject(camera));
        camera->Release();
        scene.SetActiveCamera(camera);

        const uint32_t n          = 32;
        uint32_t       pixelBytes = 0;
        // The mip levels are read one after another from the pixel pointer: 1024 + 256 + 64 + 16 +
        // 4 + 1 = 1365 pixels, 5460 bytes. The shift turns a side of 1 into 0, which ends the
        // loop.
        for (uint32_t side = n; side >= 1; side >>= 1) pixelBytes += side * side * 4;
        std::vector<std::vector<uint8_t>> normalMaps;
        std::vector<float>                heights;
        for (int frame = 0; frame < 300; ++frame)
        {
            camera->GetTransform().SetTranslation(Vector3(float(frame) * 0.1f, 4.0f, float(frame) * 0.03f), Transform::kGlobalSpace);
            // Every fiftieth frame waits for the worker, so that steps are sure to land.
            if (frame % 50 == 0)
            {
                worker->WaitUntilIdle();
                const uint8_t* pixels = scene.GetOceanNormalMapPixels();
                ASSERT_NE(pixels, nullptr);
                normalMaps.emplace_back(pixels, pixels + pixelBytes);
            }
            scene.Update(1.0f / 60.0f, -1);
            if (frame % 50 == 0) heights.push_back(scene.GetOceanHeight(float(frame) * 0.1f + 0.5f, float(frame) * 0.03f + 0.5f));
        }
        worker->WaitUntilIdle();
        uint32_t heightChanges = 0, mapChanges = 0;
        for (size_t k = 1; k < heights.size(); ++k) heightChanges += heights[k] != heights[k - 1];
        for (size_t k = 1; k < normalMaps.size(); ++k) mapChanges += normalMaps[k] != normalMaps[k - 1];
        // Frames 0, 50 and so on up to 250 give six samples and five comparisons, so one equal
        // pair is allowed.
        EXPECT_GE(heightChanges, 4u);
        EXPECT_GE(mapChanges, 4u);
        EXPECT_NE(scene.GetOceanNormalMap(), nullptr);
        scene.Clear();
    }
    for (const LogCapture::Entry& e : log.Entries()) EXPECT_NE(e.level, 'E') << e.text;
}
} // namespace
