// Sound and animation banks given to objects by scripts (the object package), and the scene's
// sectorisation and reverb level (the scene package).
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <functional>
#include <limits>
#include <lua.hpp>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Scene/SceneSectorManager.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/HighLevel/Terrain/Terrain.h"
#include "EngineCore/HighLevel/Terrain/TerrainChunkTree.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeleton.h"
#include "EngineCore/LowLevel/Graphics/GFXSkeletonInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

using ScriptCallRunner::Arg;
using ScriptCallRunner::Result;
using ScriptCallRunner::Results;

namespace
{
// The trailing space lets the result stand directly before an entry name or a further word in a
// failure message.
const char* How(bool native) { return native ? "native " : "Lua "; }
// Whole result lists, so a call that returns nothing, or one value too many, fails the comparison
// just as a wrong boolean does.
const Results kTrue = {Result::Boolean(true)}, kFalse = {Result::Boolean(false)};

// The Mesa window's renderer and scene, with a current game whose script host has the object
// and scene packages open.
class BanksAndSectors : public RendererSceneFixture
{
protected:
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        // A fatal assertion in the base setup returns from that function alone. Without this check
        // the lines below would run on a kernel and scene that may not have been set up.
        if (HasFatalFailure()) return;
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("object")));
        ASSERT_TRUE(host->OpenPackage(FindPackage("scene")));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even when SetUp failed, hence the null checks on scene and
        // game. The order matters: the scene is cleared first so its objects let go of banks and
        // meshes, then the test's own references go, then the game stops being current before its
        // reference is released, and the base fixture comes last because the steps before it still
        // use the scene and kernel.
        if (scene) scene->Clear();
        for (Resource* r : held) r->Release();
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        RendererSceneFixture::TearDown();
    }
    Results Run(const char* package, const char* entry, std::vector<Arg> args, bool native)
    {
        // The flag picks the route into the same entry: false goes through Lua, true through the
        // native function. Tests loop over both and expect equal results unless they say
        // otherwise.
        return ScriptCallRunner::Run(*host, package, ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    static Arg O(Object* o) { return Arg::Handle(AIScriptHost::kHandleObject, o); }
    // Not static like O, because it reads the fixture's scene at the time of the call. Passed
    // where an object is wanted, it serves as a handle of the wrong kind.
    Arg S() { return Arg::Handle(AIScriptHost::kHandleScene, scene); }
    // A resource of the factory under that name, held until the end of the test.
    template <typename T>
    T* Named(uint32_t kind, const char* name)
    {
        Resource* r = factory->NewResource(kind, String(name));
        EXPECT_NE(r, nullptr);
        // The reference from the factory is kept here and given back in TearDown, so tests compare
        // reference counts with a base read beforehand, not with fixed numbers.
        held.push_back(r);
        // The cast is unchecked, so T has to fit the kind that was passed. Named<Resource> fits
        // both bank kinds, which lets one test body handle either.
        return static_cast<T*>(r);
    }
    // A clip of the bank under index 0 whose channel moves along x between the two frames.
    static void AddClip(AnimBank* bank, const char* channel, uint32_t first, uint32_t last)
    {
        // The ASSERT macros return without a value, so this helper has to return void and hands
        // its result over through the bank.
        AnimClip* clip = nullptr;
        ASSERT_TRUE(AnimClip::Create(clip));
        ASSERT_TRUE(clip->AddChannelByName(String(channel)));
        // Channels are looked up by a key computed from the name, so the same string has to be
        // used here as in the line that added the channel.
        AnimChannel* c = clip->FindChannel(AnimClip::ComputeChannelKey(String(channel)));
        ASSERT_NE(c, nullptr);
        c->AddTrack(1);
        c->GetTrack(1)->SetType(1);
        // The two keys hold different positions on purpose: with equal ones the joint would stand
        // still and the end to end test could see no movement.
        c->GetTrack(1)->InsertKey(first, Vector3(0, 0, 0));
        c->GetTrack(1)->InsertKey(last, Vector3(2, 0, 0));
        // Derived data is refreshed after the keys it depends on: first the track's flag, then the
        // clip's range. Keys at 10 and 40 give the range 10 to 40 that the layer test expects to
        // find.
        c->GetTrack(1)->UpdateConstantFlag();
        clip->UpdateKeyFrameRange();
        ASSERT_TRUE(bank->SetClip(0, clip));
        // Gives back the reference from Create once the bank has the clip. Releasing before
        // SetClip would hand the bank a clip that may already be gone.
        clip->Release();
    }

    // A quad 1 unit wide skinned whole to the joint "Hips" at its middle.
    GFXMesh* SkinnedQuad()
    {
        GFXSkeleton* rig = Named<GFXSkeleton>(kResourceTypeSkeleton, "Skeletons/Quad");
        EXPECT_TRUE(rig->AddJoint(String("Hips")));
        rig->GetJointAt(0).parentKey = 0xFFFFFFFFu; // a root
        // Comes after the joint has been added and made a root, since bind poses depend on the
        // joint hierarchy.
        rig->ComputeBindPoses();
        GFXMesh*         mesh   = Mesh();
        GFXMeshSubset*   subset = mesh->AddSubset();
        GFXVertexBuffer* quad   = nullptr;
        EXPECT_TRUE(GFXVertexBuffer::Create(2, 0, 6, quad));
        // Two triangles of three corners each, sharing the diagonal from (-0.5, -0.5) to (0.5,
        // 0.5). That makes 6 vertices, written out in full instead of being shared through an
        // index buffer.
        const float xy[6][2] = {{-0.5f, -0.5f}, {0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, -0.5f}, {0.5f, 0.5f}, {-0.5f, 0.5f}};
        for (uint32_t v = 0; v < 6; ++v)
        {
            // Vertices lie one stride apart, so vertex 2 begins at twice the stride. The offset of
            // each component is asked from the buffer, which keeps the test independent of the
            // vertex layout.
            uint8_t*      vertex      = const_cast<uint8_t*>(quad->GetData()) + size_t(v) * quad->GetStride();
            const float   position[3] = {xy[v][0], xy[v][1], 0.0f}, facing[3] = {0.0f, 0.0f, 1.0f};
            // The first of the four influences has the full byte weight of 255 and the others 0,
            // so the whole quad follows one joint. Index 0 counts within the subset's own joint
            // list, where "Hips" is the first entry added below.
            const uint8_t full[4]     = {255, 0, 0, 0}, first[4] = {0, 0, 0, 0};
            std::memcpy(vertex + quad->GetComponentOffset(GFXVertexBuffer::kComponentPosition), position, sizeof position);
            std::memcpy(vertex + quad->GetComponentOffset(GFXVertexBuffer::kComponentNormal), facing, sizeof facing);
            std::memcpy(vertex + quad->GetComponentOffset(GFXVertexBuffer::kComponentWeights), full, sizeof full);
            std::memcpy(vertex + quad->GetComponentOffset(GFXVertexBuffer::kComponentIndices), first, sizeof first);
        }
        quad->LimitInfluences(4);
        subset->SetVertexBuffer(quad);
        quad->Release();
        // The box is computed from the vertex positions, so the filled buffer has to be attached
        // first.
        subset->UpdateBoundingBox();
        subset->SetFlags(subset->GetFlags() | GFXMeshSubset::kFlagSkinned);
        // This first entry of the subset's joint list is what the index 0 in each vertex refers
        // to. The name has to match the joint added to the skeleton above.
        EXPECT_TRUE(subset->AddJointByName(String("Hips")));
        mesh->SetSkeleton(rig);
        return mesh;
    }

    Game*                  game = nullptr;
    AIScriptHost*          host = nullptr;
    // Holds one reference per entry, released in TearDown after the scene is cleared.
    std::vector<Resource*> held;
};

// What each bank entry acts on.
struct BankKind
{
    // The name of the entry in the object package, used both for the call and for the trace of a
    // failing round.
    const char*                            entry;
    uint32_t                               resourceType;
    uint32_t                               stateBit;
    std::function<Resource*(const Object&)> bankOf; // the controller's bank; null without controller
};
// Each lambda returns the bank as a plain Resource pointer, so sound and animation banks can be
// compared in the same way. The controller is tested first because an object without a bank has
// none.
const BankKind kBankKinds[] = {
    {"setSoundBank", kResourceTypeSoundBank, Object::kStateHasSoundController,
     [](const Object& o) -> Resource* { return o.GetSoundController() ? o.GetSoundController()->GetSoundBank() : nullptr; }},
    {"setAnimBank", kResourceTypeAnimBank, Object::kStateHasAnimController,
     [](const Object& o) -> Resource* { return o.GetAnimController() ? o.GetAnimController()->GetAnimBank() : nullptr; }},
};
} // namespace

TEST_F(BanksAndSectors, BanksByNameUnderTheRunningModelsFolder)
{
    AIModel* model = static_cast<AIModel*>(AIModel::Create());
    // The part before the slash is the folder put in front of plain names: while this model runs,
    // "Steps" means "Hero/Steps".
    model->SetName(String("Hero/Runner"));
    AIInstance instance;
    instance.SetModel(model);
    for (const BankKind& kind : kBankKinds)
    {
        Resource* hero = Named<Resource>(kind.resourceType, "Hero/Steps");
        Resource* sfx  = Named<Resource>(kind.resourceType, "Sfx/Steps");
        for (bool native : {false, true})
        {
            SCOPED_TRACE(std::string(How(native)) + kind.entry);
            // Read anew in each round. The count stands at base while no controller holds the bank
            // and at base + 1 while this object's controller does.
            const uint32_t base = hero->GetRefCount();
            Object*        o    = Add(0, Vector3(0, 0, -5));
            auto controlled = [&] { return o->TestStateFlag(kind.stateBit); };
            // The stack is given a pointer to a local instance, so each Push needs its Pop before
            // the test ends. A running instance is what gives the entry a model folder to put in
            // front.
            ASSERT_TRUE(AIInstanceStack::Push(&instance));

            EXPECT_EQ(Run("object", kind.entry, {O(o), "Steps"}, native), kTrue);
            EXPECT_TRUE(controlled());
            EXPECT_EQ(kind.bankOf(*o), hero) << "the model's folder in front";
            EXPECT_EQ(hero->GetRefCount(), base + 1);
            EXPECT_EQ(Run("object", kind.entry, {O(o), "Sfx/Steps"}, native), kTrue);
            EXPECT_EQ(kind.bankOf(*o), sfx) << "a name with a folder as it is";
            EXPECT_EQ(hero->GetRefCount(), base) << "the first bank given back";
            EXPECT_EQ(sfx->GetRefCount(), base + 1);
            EXPECT_EQ(Run("object", kind.entry, {O(o), "Sfx/Steps"}, native), kTrue);
            // Setting the bank the object already has must not add a reference: a new one taken
            // without giving back the old would show here as base + 2.
            EXPECT_EQ(sfx->GetRefCount(), base + 1) << "the same bank again";
            EXPECT_EQ(Run("object", kind.entry, {O(o), ""}, native), kTrue);
            EXPECT_FALSE(controlled());
            EXPECT_EQ(sfx->GetRefCount(), base);

            // Names that load nothing remove the controller and the bank it held.
            const struct
            {
                Arg         name;
                const char* line;
            } refused[] = {{"Missing", "Could not load resource 'Hero/Missing'"},
                           {"../x", "Refused resource name '../x': it leads outside the data directory"}};
            for (const auto& r : refused)
            {
                // A good bank is set before each refused name. Without it there would be no
                // controller to remove and no reference to give back, and the checks below would
                // pass without showing anything.
                ASSERT_EQ(Run("object", kind.entry, {O(o), "Steps"}, native), kTrue);
                // Opened after the setup call, so it captures the refused call alone.
                LogCapture log;
                EXPECT_EQ(Run("object", kind.entry, {O(o), r.name}, native), kFalse) << r.name.text;
                // The two messages also show the name that was tried: "Missing" got the model's
                // folder and is reported as 'Hero/Missing', while "../x" already has a slash and
                // is reported as given.
                EXPECT_TRUE(log.ContainsSubstring(r.line)) << r.name.text;
                EXPECT_FALSE(controlled()) << r.name.text;
                EXPECT_EQ(hero->GetRefCount(), base) << r.name.text;
            }
            AIInstanceStack::Pop();

            // Handles that name no object.
            const uint32_t nothing = host->RegisterHandle(AIScriptHost::kHandleObject, nullptr, false);
            // Covers a missing handle, zero, a handle registered for a null object, a number 50
            // beyond that one, a handle of the scene kind and a plain string. The bank's name is a
            // valid one, so the refusal can come from the handle alone.
            for (const Arg& h : {Arg::Nil(), Arg::RawHandle(0), Arg::RawHandle(nothing), Arg::RawHandle(nothing + 50), S(), Arg("x")})
                EXPECT_EQ(Run("object", kind.entry, {h, "Sfx/Steps"}, native), kFalse);
            // A refused handle must not leave a reference behind on the bank named in the call.
            EXPECT_EQ(sfx->GetRefCount(), base);
            // The next round adds a fresh object, so it starts without a controller and with the
            // counts back at base.
            scene->RemoveObject(o, false);
        }
    }
    // The instance is a local that outlives the model's release, so it lets go of the model first.
    instance.SetModel(nullptr);
    model->Release();
}

TEST_F(BanksAndSectors, AnAnimationBankSetsTheFirstLayersRangeOnce)
{
    AnimBank* walk  = Named<AnimBank>(kResourceTypeAnimBank, "Walk");
    AnimBank* empty = Named<AnimBank>(kResourceTypeAnimBank, "Empty");
    // The clip has to be in the bank before a script sets it, because the layer's range is taken
    // over when the bank is set. No instance is pushed in this test, so "Walk" is looked up
    // without a folder.
    AddClip(walk, "Root", 10, 40);
    for (bool native : {false, true})
    {
        Object* o = Add(0, Vector3(0, 0, -5));
        ASSERT_EQ(Run("object", "setAnimBank", {O(o), "Walk"}, native), kTrue);
        // Kept as a reference and read again after each later call. That works because changing
        // from one bank to another keeps the same controller, and with it the layer.
        const AnimBlendLayer& layer = o->GetAnimController()->GetLayer(0);
        EXPECT_EQ(layer.keyFrameBegin, 10u) << How(native);
        EXPECT_EQ(layer.keyFrameEnd, 40u) << How(native);
        EXPECT_EQ(layer.cursor, 10.0f) << How(native);
        // The same bank again leaves the cursor where it moved; a bank without clips leaves the
        // range.
        o->GetAnimController()->SetPlaybackCursor(0, 25.0f);
        // The cursor was moved to 25, inside the range 10 to 40. If setting the same bank ran the
        // first-time setup again, it would jump back to 10.
        ASSERT_EQ(Run("object", "setAnimBank", {O(o), "Walk"}, native), kTrue);
        EXPECT_EQ(layer.cursor, 25.0f) << How(native);
        ASSERT_EQ(Run("object", "setAnimBank", {O(o), "Empty"}, native), kTrue);
        // The new bank does replace the old one; with no clip to read a range from, the layer
        // keeps 10 to 40 and its cursor at 25.
        EXPECT_EQ(o->GetAnimController()->GetAnimBank(), empty) << How(native);
        EXPECT_EQ(layer.keyFrameBegin, 10u) << How(native);
        EXPECT_EQ(layer.keyFrameEnd, 40u) << How(native);
        EXPECT_EQ(layer.cursor, 25.0f) << How(native);
        scene->RemoveObject(o, false);
    }
}

TEST_F(BanksAndSectors, SectorizeRebuildsTheTreeAndPlacesEverything)
{
    ASSERT_TRUE(scene->SetName(String("Sectors")));
    SceneSectorManager* sectors = scene->GetSectorManager();
    ASSERT_NE(sectors, nullptr);
    // Picks out the sectorisation lines, so other messages logged during the call don't disturb
    // the count. Each one found must be on channel 0.
    auto logged = [&](const LogCapture& log) {
        std::vector<std::string> lines;
        for (const auto& e : log.Entries())
            if (e.text.find("sectorized") != std::string::npos)
            {
                EXPECT_EQ(e.channel, 0u);
                lines.push_back(e.text);
            }
        return lines;
    };
    // A function and not a fixed string, because each sectorisation can change the number of
    // sectors. It has to be called after the run: with 3 sectors the line ends in "(3 sectors)".
    auto wanted = [&] { return "Scene 'Sectors' successfully sectorized (" + std::to_string(sectors->GetSectorCount()) + " sectors)"; };
    // A box wholly inside another, each as Min/Max corners.
    auto holds = [](const BoundingBox& outer, const BoundingBox& inner) {
        // Touching faces count as inside, since a shape may lie exactly on the border of its
        // sector.
        return outer.min.x <= inner.min.x && outer.min.y <= inner.min.y && outer.min.z <= inner.min.z && outer.max.x >= inner.max.x &&
               outer.max.y >= inner.max.y && outer.max.z >= inner.max.z;
    };
    for (bool native : {false, true})
    {
        // Without objects or terrain (the fixture's camera is no shape): still rebuilt and logged.
        scene->Clear();
        // The name is part of the logged line, so it is set again after Clear.
        ASSERT_TRUE(scene->SetName(String("Sectors")));
        {
            LogCapture log;
            EXPECT_TRUE(Run("scene", "sectorize", {S()}, native).empty());
            // Comparing with a list of one line also fails when the message is logged twice.
            EXPECT_EQ(logged(log), std::vector<std::string>({wanted()})) << How(native);
        }
        // Two shapes far apart, and a terrain of four chunks.
        Object* left  = Box(Vector3(-200, 0, -5), 2);
        Object* right = Box(Vector3(200, 10, -5), 2);
        ASSERT_TRUE(scene->CreateTerrain());
        Terrain* terrain = scene->GetTerrain();
        for (uint32_t c = 0; c < 4; ++c)
        {
            int32_t index = -1;
            ASSERT_TRUE(terrain->AddChunk(index));
            TerrainChunk& chunk = *terrain->GetChunk(uint32_t(index));
            // Lays the chunks out two by two, 32 units apart. For c = 3 both x and z are 32, so
            // the box runs from (32, 0, 32) to (64, 1, 64) and the object sits at its middle, (48,
            // 0, 48).
            const float   x = 32.0f * float(c % 2), z = 32.0f * float(c / 2);
            chunk.SetBox(BoundingBox(Vector3(x, 0, z), Vector3(x + 32, 1, z + 32)));
            chunk.GetObject()->GetTransform().SetTranslation(Vector3(x + 16, 0, z + 16), Transform::kGlobalSpace);
            chunk.GetObject()->UpdateGlobalTransform(true);
        }
        // Built once all four chunks have their boxes and positions, because the nodes checked
        // further down take their bounds from them.
        terrain->BuildDefaultTree();
        {
            LogCapture log;
            Run("scene", "sectorize", {S()}, native);
            EXPECT_EQ(logged(log), std::vector<std::string>({wanted()})) << How(native);
        }
        ASSERT_GT(sectors->GetSectorCount(), 1u) << How(native);
        for (Object* o : {left, right})
        {
            const int32_t sector = o->GetSectorIndex();
            // A negative index means not placed. This check and the next are fatal because the
            // index is used to fetch the sector right after.
            ASSERT_GE(sector, 0) << How(native);
            ASSERT_LT(uint32_t(sector), sectors->GetSectorCount()) << How(native);
            EXPECT_TRUE(holds(sectors->GetSector(uint32_t(sector))->box, o->GetBoundingBox())) << How(native);
        }
        // One sector around everything would pass the containment checks above, so different
        // indices are what shows that the space was really divided. The two shapes stand 400 units
        // apart along x.
        EXPECT_NE(left->GetSectorIndex(), right->GetSectorIndex()) << How(native) << "far apart";
        TerrainChunkTree& tree = terrain->GetChunkTree();
        for (uint32_t n = 0; n < tree.GetNodeCount(); ++n)
        {
            const TerrainChunkTreeNode* node = tree.GetNode(n);
            // Nodes without an object have nothing that could carry a sector index, so they are
            // skipped.
            if (!node || !node->object) continue;
            ASSERT_GE(node->object->GetSectorIndex(), 0) << How(native) << "terrain node " << n;
            // Compares the node's own box, which covers its part of the terrain, with the sector
            // given to the node's object.
            EXPECT_TRUE(holds(sectors->GetSector(uint32_t(node->object->GetSectorIndex()))->box, node->box)) << How(native) << n;
        }

        // An object added later is placed by the next frame, whose transform refresh
        // recomputes its bounds.
        Object* late = Place(ObjectAttributes::kTypeShape, Vector3(-200, 0, -5));
        // Starts from "not placed", so an index of 0 or more afterwards must come from the frame
        // below.
        late->SetSectorIndex(-1);
        late->InvalidateBoundingVolumes(true, false);
        scene->Update(0.016f, -1);
        ASSERT_EQ(renderer->Render(scene, true), 1u);
        EXPECT_GE(late->GetSectorIndex(), 0) << How(native);
    }

    // A handle that names no scene logs nothing.
    const uint32_t sceneless = host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false);
    for (bool native : {false, true})
        for (const Arg& h : {Arg::Nil(), Arg::RawHandle(sceneless), Arg::Handle(AIScriptHost::kHandleObject, camera)})
        {
            // A new capture for each call keeps one handle's messages from being counted against
            // the next.
            LogCapture log;
            EXPECT_TRUE(Run("scene", "sectorize", {h}, native).empty());
            EXPECT_TRUE(logged(log).empty()) << How(native);
        }
}

TEST_F(BanksAndSectors, TheReverbLevelIsStoredAsGivenFromLuaOnly)
{
    SceneMusicPlayer* music = scene->GetMusicPlayer();
    ASSERT_NE(music, nullptr);
    // The values -3 and 7 are there to catch clamping: a level limited to the span from 0 to 1
    // would come back as 0 and 1.
    for (double level : {0.5, -3.0, 7.0})
    {
        EXPECT_TRUE(Run("scene", "setSoundReverbLevel", {S(), level}, false).empty());
        EXPECT_EQ(music->GetReverbLevel(), float(level));
    }
    Run("scene", "setSoundReverbLevel", {S(), std::numeric_limits<double>::quiet_NaN()}, false);
    // NaN is unequal even to itself, so an equality check could not be used.
    EXPECT_TRUE(std::isnan(music->GetReverbLevel()));
    // Replaces the NaN with a value that can be compared again. 0.25 is exact in binary, so the
    // equality checks below hold without a tolerance.
    Run("scene", "setSoundReverbLevel", {S(), 0.25}, false);
    // Handles that name no scene change nothing.
    const uint32_t sceneless = host->RegisterHandle(AIScriptHost::kHandleScene, nullptr, false);
    // The 9 differs from the stored 0.25, so a handle wrongly accepted would show in the level.
    for (const Arg& h : {Arg::Nil(), Arg::RawHandle(sceneless), Arg::Handle(AIScriptHost::kHandleObject, camera)})
        Run("scene", "setSoundReverbLevel", {h, 9}, false);
    EXPECT_EQ(music->GetReverbLevel(), 0.25f);
    // No native function carries it.
    EXPECT_EQ(FindNative("scene", "setSoundReverbLevel"), nullptr);
    // The music player, which hands the level to the device, still runs in a paused scene.
    scene->SetPaused(true);
    const uint32_t updates = music->GetUpdateCount();
    scene->Update(0.016f, -1);
    scene->Update(0.016f, -1);
    // One update of the player for each of the two scene updates, counted from the value read
    // after pausing.
    EXPECT_EQ(music->GetUpdateCount(), updates + 2);
    EXPECT_EQ(music->GetReverbLevel(), 0.25f);
}

// ---- end to end: a handler gives a skinned shape its animation bank, another takes it away

TEST_F(BanksAndSectors, AHandlersAnimationBankMovesASkinnedShape)
{
    AnimBank* walk = Named<AnimBank>(kResourceTypeAnimBank, "Walk");
    // The channel has the name of the quad's joint, which is how the clip's movement reaches that
    // joint.
    AddClip(walk, "Hips", 0, 60);
    GFXMaterial* white = Material(0xFFFFFFFF);
    // Drawn from both sides, so the picture does not depend on which way the triangles are wound.
    white->SetTwoSided(true);
    Object* quad = Shape(Vector3(0, 0, -4), SkinnedQuad(), white);
    GFXSkeletonInstance* joints = quad->GetShapeAttributes()->GetMeshInstance()->GetSkeletonInstance();
    ASSERT_NE(joints, nullptr);
    // Gives the joint a defined pose before anything animates it.
    joints->ResetPose(); // the bind pose
    scene->SetActiveCamera(camera);

    std::filesystem::create_directories(dir.File("Resources/AIModels"));
    // The model's name has no folder, so "Walk" in the handler is looked up as it stands. The
    // handlers pass this.getObject(), the object that carries the instance, here the quad.
    AIModel* model = AIScriptKit::BuildModel(
        dir, AIScriptKit::ModelRecipe("Walker", {}, {}, {},
                                      {{"onInit", "function Walker.onInit() object.setAnimBank(this.getObject(), 'Walk') end"},
                                       {"onStop", "function Walker.onStop() object.setAnimBank(this.getObject(), '') end"}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(quad->CreateAIController());
    AIInstance* instance = quad->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    // Gives back the test's own reference; the instance goes on using the model.
    model->Release();

    // One frame: the scene's update, then the picture, all of its pixels.
    auto frame = [&] {
        scene->Update(0.1f, -1);
        EXPECT_EQ(renderer->Render(scene, true), 1u);
        std::vector<int> pixels;
        for (int y = 0; y < kSize; ++y)
            for (int x = 0; x < kSize; ++x)
            {
                // The components of all pixels go into one flat list, row by row, so two pictures
                // can be compared with a single ==.
                const std::vector<int> p = Pixel(x, y);
                pixels.insert(pixels.end(), p.begin(), p.end());
            }
        // Joint 0 is "Hips". Its position is copied into the pair, so later frames can't change
        // what an earlier one recorded.
        return std::make_pair(joints->GetJointState(0).localPosition, pixels);
    };
    const auto first = frame();
    EXPECT_NE(std::count(first.second.begin(), first.second.end(), 255), 0) << "the quad is drawn";
    ASSERT_TRUE(quad->TestStateFlag(Object::kStateHasAnimController)) << "onInit gave it the bank";
    // The declarators are initialised from left to right, so second is the earlier frame. These
    // two are compared because the first frame also ran onInit and may not show plain playback
    // yet.
    auto second = frame(), third = frame();
    EXPECT_NE(second.first.x, third.first.x) << "the joint moves from frame to frame";
    EXPECT_NE(second.second, third.second) << "and the picture with it";

    ASSERT_TRUE(instance->CallHandler("onStop", 0, nullptr));
    EXPECT_FALSE(quad->TestStateFlag(Object::kStateHasAnimController));
    // Both frames are taken after the controller has gone and compared with each other, not with
    // the third. The pose need not return to the bind pose; it just has to stop changing.
    auto still = frame(), stillLater = frame();
    EXPECT_EQ(still.first.x, stillLater.first.x) << "the pose stops changing";
    EXPECT_EQ(still.second, stillLater.second);
    // Takes the camera out of use before TearDown clears the scene.
    scene->SetActiveCamera(nullptr);
}
