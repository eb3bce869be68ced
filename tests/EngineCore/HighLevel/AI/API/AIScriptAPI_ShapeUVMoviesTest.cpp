/*
 * Exercises the script entries that slide, scale and turn a mesh subset's effect map UVs, and
 * those that play, pause, stop, query and colour-key the movie of effect map 0. The table-driven
 * tests send the same calls through two adapters, picked by a native flag, then read the override
 * record or the movie flags directly. The closing tests give a box or quad a small AI model, call
 * its handlers and judge the outcome by rendered pixels. The fixture owns the movies until
 * teardown and steps the player by hand, so the order of steps and views decides which picture is
 * seen.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"
#include "support/AIScriptKit.h"
#include "support/OggTheoraWriter.h"
#include "AIScriptAPI_ShapeFixture.h"

namespace
{
const double kNaN      = std::numeric_limits<double>::quiet_NaN();
const double kInfinity = std::numeric_limits<double>::infinity();

// The name of a UV entry: set or get, effect map 0 or 1, Offset, Scale or Rotation.
std::string UV(const char* verb, int map, const char* what)
{
    // UV("set", 0, "Offset") gives "setMeshSubsetMaterialEffectMap0AdditionalUVOffset". An unknown
    // verb or tail is not caught here; it surfaces when the entry is looked up or run.
    return std::string(verb) + "MeshSubsetMaterialEffectMap" + std::to_string(map) + "AdditionalUV" + what;
}
// The name of a movie entry of effect map 0: "play", "pause", "stop" or a getter's tail.
std::string PlayEntry(const char* verb) { return std::string(verb) + "MeshSubsetMaterialEffectMap0Movie"; }
std::string MovieGetter(const char* what) { return std::string("getMeshSubsetMaterialEffectMap0Movie") + what; }
// The order matters twice: the getter comparison lists the movie's own values in this order, and
// the allocation test expects the last entry, the cursor, to be what its output slot ends up
// holding.
const char* const kMovieGetters[] = {"BufferingProgress", "PlaybackProgress", "PlaybackCursor"};
const char* const kKeyEntry       = "setMeshSubsetMaterialEffectMap0MovieTransparentColor";

// A movie red for its first second and green for its second, 32 x 32 at 25 frames a second.
OggTheoraMovie RedThenGreen()
{
    OggTheoraMovie clip;
    clip.width   = 32;
    clip.height  = 32;
    clip.frames  = 50;
    // Colours are 0xRRGGBB. Frame 24 is the last red one and frame 25, at 25 / 25 = 1 s, the first
    // green one; the 50 frames last 2 s. The tests below count their steps against that switch.
    clip.picture = [](uint32_t frame, uint32_t, uint32_t) { return frame < 25 ? 0xFF0000u : 0x00FF00u; };
    return clip;
}

// The colour checks leave wide margins because Theora is lossy and the pixels also pass through
// rendering. Each expects at least three components, in the order red, green, blue.
bool Red(const std::vector<int>& p) { return p[0] > 180 && p[1] < 70 && p[2] < 70; }
bool Green(const std::vector<int>& p) { return p[0] < 70 && p[1] > 180 && p[2] < 70; }
bool Blue(const std::vector<int>& p) { return p[0] < 70 && p[1] < 70 && p[2] > 180; }
bool Black(const std::vector<int>& p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; }

// Shapes whose subsets' materials show movies in effect map 0, with the movie player stepped
// by hand.
class ShapeUVMovies : public ShapePackageTest
{
protected:
    // The base fixture must be set up first, since the kernel is used right after it. Auto-start
    // is turned off before a test loads or steps anything, so that playback advances by the
    // explicit StepMovies calls.
    void SetUp() override
    {
        ShapePackageTest::SetUp();
        // A fatal assertion in the base SetUp returns from that function alone, so the failure has
        // to be checked here before the kernel is touched.
        if (HasFatalFailure()) return;
        kernel.GetFileManager()->SetAutoStart(false);
        player = &kernel.GetMOVMovieManager()->GetPlayer();
        player->SetAutoStart(false);
    }
    void TearDown() override
    {
        // The scene may be missing when setup stopped early. It is emptied before the movies lose
        // the test's references, and the base teardown comes last because it still has materials
        // to release.
        if (scene) scene->Clear();
        // The materials hold their own references until the fixture releases them.
        for (MOVMovie* m : movies) m->Release();
        ShapePackageTest::TearDown();
    }

    // A movie resource that never opened a file.
    MOVMovie* Unopened(const char* name)
    {
        // The reference from CreateResource belongs to the movies list and is given back in
        // TearDown, so a test must not release the returned pointer itself.
        MOVMovie* movie = MOVMovie::CreateResource();
        movie->SetName(String(name));
        movies.push_back(movie);
        return movie;
    }
    // A movie opened from a complete file of the movies folder.
    MOVMovie* Opened(const char* name, const OggTheoraMovie& clip)
    {
        const std::vector<uint8_t> bytes = WriteOggTheora(clip);
        // The file has to exist before Load runs. Nothing passes the path to the movie; it is
        // found from the resource's name, so the file name and the name given to Unopened must
        // agree.
        dir.WriteFile(std::string("Resources/Movies/") + name + ".ogg", std::string(bytes.begin(), bytes.end()));
        MOVMovie* movie = Unopened(name);
        // EXPECT is used because a fatal ASSERT cannot return from a function that has a result. A
        // failed load therefore still hands the movie back, and the test goes on with it.
        EXPECT_TRUE(movie->Load()) << name;
        return movie;
    }
    // A material that shows the movie as its effect map 0, over white.
    GFXMaterial* Showing(MOVMovie* movie)
    {
        GFXMaterial* material = Material(0xFFFFFFFF);
        material->SetEffectMap0Movie(movie);
        return material;
    }
    // A 4 x 4 texture whose left half is `left` and right half `right` (0xRRGGBBAA).
    GFXTexture* Halves(uint32_t left, uint32_t right)
    {
        std::vector<uint8_t> texels(4 * 4 * 4);
        // i % 4 is the texel's column, so columns 0 and 1 take the left colour and 2 and 3 the
        // right, in every row. The shifts 24, 16, 8 and 0 write red, green, blue and alpha in that
        // byte order: 0xFF0000FF becomes FF 00 00 FF.
        for (size_t i = 0; i < 16; ++i)
            for (int k = 0; k < 4; ++k) texels[4 * i + k] = uint8_t(((i % 4) < 2 ? left : right) >> (24 - 8 * k));
        GFXTexture* texture = GFXTexture::CreateResource();
        textures.push_back(texture);
        // The pixel data is four rows of four texels at 4 bytes, 64 bytes in all. The texture is
        // put on the fixture's list before this check, so it is tracked even if creation fails.
        EXPECT_TRUE(texture->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, texels.data(), uint32_t(texels.size()),
                                    GFXTexture::kFormatRGBA, 1));
        return texture;
    }

    // Borrowed from the kernel's movie manager; the fixture never deletes it.
    MOVPlayerThread*       player = nullptr;
    // One reference per movie made by Unopened or Opened, released in TearDown after the scene is
    // cleared.
    std::vector<MOVMovie*> movies;
};
} // namespace

TEST_F(ShapeUVMovies, UVTransformsStoreAsGivenAndSetTheirActiveBits)
{
    // Each row after the ones before it, on subset 0, whose record also holds an emissive
    // override (bit 0x2) that no row touches.
    struct Row
    {
        int                 map;
        const char*         what;
        std::vector<Arg>    values;
        std::vector<double> stored;
        // The whole bit field expected after the row, not just the bit it changes, so a store that
        // disturbs a neighbour's bit fails as well.
        uint16_t            bits;
    };
    const double degree = double(0.017453292f);
    // Read together, the rows show which bit follows which value: for effect map 0, 0x0800 is the
    // offset, 0x1000 the scale and 0x2000 the rotation; for effect map 1, 0x4000 is the offset and
    // 0x8000 the scale. A bit is set while its value differs from neutral by more than the
    // tolerance, so 2e-6 sets the offset bit and returning to 0 clears it. Because bits carry over
    // from row to row, moving or removing a row changes what later rows must expect.
    const Row    rows[] = {
        {0, "Rotation", {0.5, 0.5, 90}, {0.5, 0.5, 1.5707964}, 0x2002}, // the float 0x3FC90FDB, radians
        {0, "Rotation", {0.5, 0.5, 0}, {0.5, 0.5, 0}, 0x0002},
        {0, "Rotation", {0.25, 0.75, -30}, {0.25, 0.75, double(-30.0f * 0.017453292f)}, 0x2002},
        {0, "Scale", {1, 1}, {1, 1}, 0x2002},
        {0, "Scale", {1.5, 1}, {1.5, 1}, 0x3002},
        // 1 + 5e-7 lies within 1e-6 of 1: stored, bit cleared.
        {0, "Scale", {1 + 5e-7, 1}, {1 + 5e-7, 1}, 0x2002},
        {0, "Offset", {0, 2e-6}, {0, 2e-6}, 0x2802},
        {0, "Offset", {0, 0}, {0, 0}, 0x2002},
        {1, "Offset", {0.25, -3}, {0.25, -3}, 0x6002},
        {1, "Scale", {2, 0.5}, {2, 0.5}, 0xE002},
        // Effect map 1's rotation has no bit.
        {1, "Rotation", {0, 0, 45}, {0, 0, 45 * degree}, 0xE002},
        {1, "Offset", {0, 0}, {0, 0}, 0xA002},
        {1, "Scale", {1, 1}, {1, 1}, 0x2002},
        // Stored as given, NaN and infinities included.
        {0, "Offset", {kNaN, kInfinity}, {kNaN, kInfinity}, 0x2802},
    };
    for (bool native : {false, true})
    {
        // Each adapter gets a new shape, because the table assumes that nothing but the emissive
        // override is active when its first row runs.
        Object*          shape    = Subsets(2);
        GFXMeshInstance* instance = InstanceOf(shape);
        ASSERT_TRUE(instance->OverrideEmissive(0, 0xFF0000FF));
        for (const Row& r : rows)
        {
            // Every setter takes the shape's handle, the subset index and then two or three
            // numbers; the matching getter takes the first two arguments alone.
            std::vector<Arg> args = {O(shape), 0};
            args.insert(args.end(), r.values.begin(), r.values.end());
            Run(UV("set", r.map, r.what), args, native);
            Results stored;
            for (double v : r.stored) stored.push_back(Result::Number(v));
            EXPECT_EQ(Run(UV("get", r.map, r.what), {O(shape), 0}, native), stored) << How(native) << r.map << r.what;
            EXPECT_EQ(instance->FindSubsetOverride(0)->overrideBits, r.bits) << How(native) << r.map << r.what;
        }
        // Every row wrote to the record that OverrideEmissive had made, so no second one may
        // appear.
        EXPECT_EQ(instance->GetOverrideCount(), 1u) << How(native);
        // 45 degrees is the float 0.7853982 (0x3F490FDB).
        EXPECT_EQ(instance->FindSubsetOverride(0)->effectMap1UVRotation[2], 0.7853982f);
    }
}

TEST_F(ShapeUVMovies, RecordsGrowToTheIndexAndGettersNeverMakeOne)
{
    // The neutral results are what a getter returns without a record, and also what a new record
    // holds for values that were never stored. That lets one table serve both checks below.
    struct Getter
    {
        int         map;
        const char* what;
        Results     neutral;
    };
    const Getter getters[] = {{0, "Offset", Ns({0, 0})}, {0, "Scale", Ns({1, 1})}, {0, "Rotation", Ns({0, 0, 0})},
                              {1, "Offset", Ns({0, 0})}, {1, "Scale", Ns({1, 1})}, {1, "Rotation", Ns({0, 0, 0})}};
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    for (bool native : {false, true})
    {
        Object*          shape    = Subsets(2);
        GFXMeshInstance* instance = InstanceOf(shape);
        // An instance never given a record, an invalid handle and a light: neutral results.
        for (const Arg& target : {O(shape), Arg::RawHandle(0), O(light)})
            for (const Getter& g : getters)
                EXPECT_EQ(Run(UV("get", g.map, g.what), {target, 0}, native), g.neutral) << How(native) << g.map << g.what;
        // A getter that made a record on demand would still return the right numbers, so the count
        // is the check that exposes it.
        EXPECT_EQ(instance->GetOverrideCount(), 0u) << How(native) << "the getters made no record";

        // A store at index 3 makes records 0 to 3; 0 to 2 read the defaults and 4 the neutral
        // results, without a record.
        Run(UV("set", 1, "Offset"), {O(shape), 3, 0.5, 0.25}, native);
        // The mesh has two subsets, yet index 3 is accepted and the records below it are filled in
        // to keep the list addressable by index: 3 + 1 = 4.
        ASSERT_EQ(instance->GetOverrideCount(), 4u) << How(native);
        for (int index = 0; index <= 4; ++index)
            for (const Getter& g : getters)
            {
                // Of the five indices and six getters, just this one pair reads back the stored
                // 0.5 and 0.25. The other values in record 3 must still be neutral, so storing an
                // offset leaves its neighbours alone.
                const bool stored = index == 3 && g.map == 1 && std::string(g.what) == "Offset";
                EXPECT_EQ(Run(UV("get", g.map, g.what), {O(shape), index}, native), stored ? Ns({0.5, 0.25}) : g.neutral)
                    << How(native) << index << " " << g.map << g.what;
            }
        // Reading index 4, one past the last record, must not have grown the list.
        EXPECT_EQ(instance->GetOverrideCount(), 4u) << How(native);

        // -1 and NaN name subset 0; 5,000 on a mesh of two subsets stores nothing.
        Run(UV("set", 0, "Scale"), {O(shape), -1, 2, 3}, native);
        EXPECT_EQ(Run(UV("get", 0, "Scale"), {O(shape), 0}, native), Ns({2, 3})) << How(native);
        Run(UV("set", 0, "Offset"), {O(shape), kNaN, 4, 5}, native);
        EXPECT_EQ(Run(UV("get", 0, "Offset"), {O(shape), 0}, native), Ns({4, 5})) << How(native);
        // A shape without records is needed here, since on the earlier one a refused store could
        // not be told from a list that already held four.
        Object* fresh = Subsets(2);
        for (const Getter& g : getters)
        {
            // The values differ from neutral, so a setter has no reason to skip them as defaults;
            // the index alone must cause the refusal. Rotation is recognised by its three results.
            const std::vector<Arg> values = g.neutral.size() == 3 ? std::vector<Arg>{0, 0, 90} : std::vector<Arg>{2, 2};
            std::vector<Arg>       args   = {O(fresh), 5000};
            args.insert(args.end(), values.begin(), values.end());
            Run(UV("set", g.map, g.what), args, native);
        }
        EXPECT_EQ(InstanceOf(fresh)->GetOverrideCount(), 0u) << How(native) << "past the subsets and 1,024: refused";
    }
}

TEST_F(ShapeUVMovies, PlayPauseAndStopReachTheSubsetsMovie)
{
    for (bool native : {false, true})
    {
        // Subset 0 shows Intro from its material; subset 1 has the same material and a movie
        // override Clip. A second shape shows a texture in subset 0 and Intro in subset 1.
        MOVMovie*    intro    = Unopened("Intro");
        MOVMovie*    clip     = Unopened("Clip");
        // White on both sides: only the presence of a texture matters in this test, not its
        // picture.
        GFXTexture*  white    = Halves(0xFFFFFFFF, 0xFFFFFFFF);
        GFXMaterial* shows    = Showing(intro);
        GFXMaterial* textured = Material(0xFFFFFFFF);
        textured->SetEffectMap0Texture(white);
        Object*          shape    = Subsets(2);
        GFXMeshInstance* instance = InstanceOf(shape);
        instance->SetSubsetMaterial(0, shows);
        instance->SetSubsetMaterial(1, shows);
        // The override wins over the material's movie for this subset, which is why calls on
        // subset 1 must move Clip's flags and leave Intro's alone.
        ASSERT_TRUE(instance->OverrideEffectMap0Movie(1, clip));
        Object* other = Subsets(2);
        InstanceOf(other)->SetSubsetMaterial(0, textured);
        InstanceOf(other)->SetSubsetMaterial(1, shows);
        Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
        // The starting state that the table builds on. Both 0x01 and 0x40 are set in a movie that
        // was never played.
        ASSERT_EQ(intro->GetMovieFlags(), 0x41u);

        struct Row
        {
            const char*           what;
            // Runs just before the row's call and may be empty. Its effect stays for the rows
            // after it, as does that of the call itself.
            std::function<void()> before;
            const char*           verb;
            Arg                   target;
            int                   subset;
            uint32_t              intro, clip; // flags after the row
            bool                  movie;       // whether the row reaches a movie
        };
        // The flags are cumulative. Intro goes 0x41, play to 0x00, pause to 0x01, play to 0x00,
        // stop to 0x03, and play to 0x02, because play drops 0x01 but not the pending rewind 0x02.
        // No picture is fetched between rows, so 0x02 stays. The last four rows reach no movie and
        // must leave 0x02 and 0x03 as they were.
        const Row rows[] = {
            {"play clears 0x01 and 0x40", nullptr, "play", O(shape), 0, 0x00, 0x41, true},
            {"pause sets 0x01", nullptr, "pause", O(shape), 0, 0x01, 0x41, true},
            {"subset 1 reaches Clip, not Intro", nullptr, "play", O(shape), 1, 0x01, 0x00, true},
            {"stop sets 0x01 and 0x02", nullptr, "stop", O(shape), 1, 0x01, 0x03, true},
            {"play again", nullptr, "play", O(shape), 0, 0x00, 0x03, true},
            {"stop", nullptr, "stop", O(shape), 0, 0x03, 0x03, true},
            {"play leaves the rewind to the next fetch", nullptr, "play", O(shape), 0, 0x02, 0x03, true},
            {"the other shape's Intro is the same movie", nullptr, "pause", O(other), 1, 0x03, 0x03, true},
            {"a texture override leaves the material's movie",
             [&] { ASSERT_TRUE(instance->OverrideEffectMap0Texture(0, white)); }, "play", O(shape), 0, 0x02, 0x03, true},
            {"a texture in the material and no movie override", nullptr, "stop", O(other), 0, 0x02, 0x03, false},
            {"an index without a material", nullptr, "stop", O(shape), 2, 0x02, 0x03, false},
            {"an invalid handle", nullptr, "stop", Arg::RawHandle(0), 0, 0x02, 0x03, false},
            {"a light", nullptr, "stop", O(light), 0, 0x02, 0x03, false},
        };
        for (const Row& r : rows)
        {
            if (r.before) r.before();
            Run(PlayEntry(r.verb), {r.target, r.subset}, native);
            // Both movies are checked after every row, so a call that lands on the wrong one is
            // caught even when the right one also changed.
            EXPECT_EQ(intro->GetMovieFlags(), r.intro) << How(native) << r.what;
            EXPECT_EQ(clip->GetMovieFlags(), r.clip) << How(native) << r.what;
            // A movie that never opened reads 0 three times; no movie at all reads -1.
            for (const char* g : kMovieGetters)
                EXPECT_EQ(Run(MovieGetter(g), {r.target, r.subset}, native), Ns({r.movie ? 0.0 : -1.0})) << How(native) << r.what << g;
            if (!r.movie)
            {
                // The tolerance 0.5 would set a key if a movie were reached. With none, the
                // combined flags stay 0x02 | 0x03 = 0x03.
                Run(kKeyEntry, {r.target, r.subset, 1, 1, 1, 0.5}, native);
                EXPECT_EQ(intro->GetMovieFlags() | clip->GetMovieFlags(), 0x03u) << How(native) << r.what << ": no key";
            }
        }
        // The shapes of this pass go before the next adapter builds its own set with new movies,
        // whose flags start again at 0x41.
        scene->Clear();
    }
}

TEST_F(ShapeUVMovies, KeyColourBytesWrapAndANegativeToleranceClearsTheKey)
{
    for (bool native : {false, true})
    {
        MOVMovie* intro = Unopened("Intro");
        MOVMovie* clip  = Unopened("Clip");
        Object*   shape = Subsets(2);
        InstanceOf(shape)->SetSubsetMaterial(0, Showing(intro));
        InstanceOf(shape)->SetSubsetMaterial(1, Showing(clip));
        struct Row
        {
            std::vector<Arg> rgbt;
            bool             keyed;
            // Laid out as red, green, blue and tolerance, one byte each from the top.
            uint32_t         key; // when keyed
        };
        // Components are multiplied by 255, cut to whole numbers and held to a byte: 0.04 gives
        // 10.2 and so 0x0A, 0.5 gives 127.5 and so 0x7F, 2 gives 510 and so 0xFF, -1 gives 0. The
        // two rows that clear the key, with a negative and a NaN tolerance, each follow a row that
        // set one, so there is a key to remove.
        const Row rows[] = {
            {{0, 1, 0, 0.04}, true, 0x00FF000Au},
            {{2, -1, 200, 0}, true, 0xFF000000u}, // 200 x 255 reads as a negative 16-bit number: 0
            {{0, 0, 1, 0}, true, 0x0000FF00u},    // tolerance 0 keys
            {{1, 1, 1, -1}, false, 0},
            {{0.5, 0, 0, 2}, true, 0x7F0000FFu},
            {{1, 1, 1, kNaN}, false, 0},
        };
        for (const Row& r : rows)
        {
            std::vector<Arg> args = {O(shape), 0};
            args.insert(args.end(), r.rgbt.begin(), r.rgbt.end());
            Run(kKeyEntry, args, native);
            EXPECT_EQ((intro->GetMovieFlags() & MOVMovie::kFlagColorKey) != 0, r.keyed) << How(native) << r.key;
            // The colour is compared just for keyed rows; the test says nothing about what
            // GetColorKey holds once the key is cleared.
            if (r.keyed) { EXPECT_EQ(intro->GetColorKey(), r.key) << How(native); }
        }
        EXPECT_EQ(clip->GetMovieFlags(), 0x41u) << "the other subset's movie is untouched";
        scene->Clear();
    }
}

TEST_F(ShapeUVMovies, MovieGettersGiveTheMoviesOwnValuesAndClearingTheKeyMakesEveryPixelOpaque)
{
    MOVMovie* intro = Opened("Intro", RedThenGreen());
    Object*   shape = Subsets(2);
    InstanceOf(shape)->SetSubsetMaterial(0, Showing(intro));
    // Takes the movie's own values once and then expects the same three from both adapters. The
    // player does not run in between, so the values cannot drift during the comparison.
    auto compare = [&](const char* when) {
        const Results own = Ns({intro->GetBufferingProgress(), intro->GetPlaybackProgress(), intro->GetPlaybackCursor()});
        for (bool native : {false, true})
        {
            Results got;
            for (const char* g : kMovieGetters) got.push_back(Run(MovieGetter(g), {O(shape), 0}, native).at(0));
            EXPECT_EQ(got, own) << How(native) << when;
        }
    };
    compare("before playing");
    EXPECT_EQ(intro->GetBufferingProgress(), 1.0f) << "a complete file";
    Run(PlayEntry("play"), {O(shape), 0}, true);
    // 25 steps of 0.04 s make 1 s, which brings playback to the switch from red to green. The
    // pictures converted after this are the ones that a green key can act on.
    for (int i = 0; i < 25; ++i) player->StepMovies(0.04f);
    compare("after 1 s");
    const float cursor = float(Run(MovieGetter("PlaybackCursor"), {O(shape), 0}, false).at(0).number);
    // The cursor may lag or lead by a frame, 1 / 25 = 0.04 s, with a little added for rounding in
    // the 25 float steps.
    EXPECT_NEAR(cursor, 1.0f, intro->GetFrameInterval() + 1e-4f);

    // Green keyed with a tolerance: the next converted frame has transparent pixels; clearing
    // through either adapter leaves every pixel opaque.
    for (bool native : {false, true})
    {
        // Paused, the next fetch uploads the picture that waits, so the next step converts one.
        Run(PlayEntry("pause"), {O(shape), 0}, native);
        // The call matters as well as its result: fetching takes the waiting picture, and the next
        // line confirms that none is left. If one were still waiting, the pixels examined below
        // could date from before the key was set.
        ASSERT_NE(intro->GetFrame(), nullptr);
        ASSERT_FALSE(intro->IsConverted());
        Run(kKeyEntry, {O(shape), 0, 0, 1, 0, 0.3}, native);
        Run(PlayEntry("play"), {O(shape), 0}, native);
        // One step of one frame's length converts a picture while the key is in force.
        player->StepMovies(0.04f);
        ASSERT_TRUE(intro->IsConverted()) << How(native);
        const uint8_t* pixels = intro->GetPixels();
        size_t         clear  = 0;
        // Pixels are four bytes with alpha last, so starting at 3 and moving by 4 visits the alpha
        // bytes only.
        for (uint64_t i = 3; i < intro->GetPixelBufferSize(); i += 4) clear += pixels[i] == 0;
        EXPECT_GT(clear, 0u) << How(native);
        // The two passes clear the key by different means, -1 in the first and NaN in the second;
        // both must count as no key.
        Run(kKeyEntry, {O(shape), 0, 0, 1, 0, native ? kNaN : -1.0}, native);
        EXPECT_EQ(intro->GetMovieFlags() & MOVMovie::kFlagColorKey, 0u) << How(native);
        // The player has not stepped since the key was cleared, so this shows that clearing
        // repairs the alpha of the picture already converted and does not wait for the next one.
        size_t opaque = 0;
        for (uint64_t i = 3; i < intro->GetPixelBufferSize(); i += 4) opaque += pixels[i] == 255;
        EXPECT_EQ(opaque, intro->GetPixelBufferSize() / 4) << How(native);
    }
}

TEST_F(ShapeUVMovies, UVAndMovieEntriesAllocateNothingOnceTheRecordExists)
{
    MOVMovie* intro = Opened("Intro", RedThenGreen());
    Object*   shape = Subsets(2);
    InstanceOf(shape)->SetSubsetMaterial(0, Showing(intro));
    // The handle is registered once, ahead of the measured runs, and shared by the Lua chunk and
    // the native calls below.
    const uint32_t h = host->RegisterHandle(AIScriptHost::kHandleObject, shape, false);
    SetGlobalHandle("hShape", h);
    // The setters and getters run in the same loop, and values they return are summed into n. The
    // index is 0 throughout, so after the first pass every store finds its record in place.
    ScriptCallRunner::LuaChunk chunk(host->GetLuaState(), R"(
        local n = 0
        for i = 1, 10000 do
          shape.setMeshSubsetMaterialEffectMap0AdditionalUVOffset(hShape, 0, 0.5, 0)
          shape.setMeshSubsetMaterialEffectMap0AdditionalUVScale(hShape, 0, 2, 1)
          shape.setMeshSubsetMaterialEffectMap0AdditionalUVRotation(hShape, 0, 0.5, 0.5, 45)
          shape.setMeshSubsetMaterialEffectMap1AdditionalUVOffset(hShape, 0, 0.5, 0)
          shape.setMeshSubsetMaterialEffectMap1AdditionalUVScale(hShape, 0, 2, 1)
          shape.setMeshSubsetMaterialEffectMap1AdditionalUVRotation(hShape, 0, 0.5, 0.5, 45)
          local u, v = shape.getMeshSubsetMaterialEffectMap0AdditionalUVOffset(hShape, 0)
          local su, sv = shape.getMeshSubsetMaterialEffectMap0AdditionalUVScale(hShape, 0)
          local cu, cv, a = shape.getMeshSubsetMaterialEffectMap0AdditionalUVRotation(hShape, 0)
          local u1, v1 = shape.getMeshSubsetMaterialEffectMap1AdditionalUVOffset(hShape, 0)
          local su1, sv1 = shape.getMeshSubsetMaterialEffectMap1AdditionalUVScale(hShape, 0)
          local cu1, cv1, a1 = shape.getMeshSubsetMaterialEffectMap1AdditionalUVRotation(hShape, 0)
          n = n + u + su + a + u1 + su1 + a1
            + shape.getMeshSubsetMaterialEffectMap0MovieBufferingProgress(hShape, 0)
            + shape.getMeshSubsetMaterialEffectMap0MoviePlaybackProgress(hShape, 0)
            + shape.getMeshSubsetMaterialEffectMap0MoviePlaybackCursor(hShape, 0)
        end
        return n)");
    ScriptCallRunner::ExpectSecondRunAllocatesNothing(chunk); // the first run makes the record
    // Names are built and looked up before the watch begins, since making the strings may itself
    // allocate. The list holds 2 maps x 3 values x 2 verbs = 12 UV entries and then the 3 movie
    // getters.
    std::vector<NativeAPIFunction> natives;
    for (int map : {0, 1})
        for (const char* what : {"Offset", "Scale", "Rotation"})
            for (const char* verb : {"set", "get"}) natives.push_back(FindNative("shape", UV(verb, map, what).c_str()));
    for (const char* g : kMovieGetters) natives.push_back(FindNative("shape", MovieGetter(g).c_str()));
    for (NativeAPIFunction f : natives) ASSERT_NE(f, nullptr);
    // Sized for the widest entries: a rotation setter takes handle, index and three numbers, and
    // its getter returns three. The narrower entries are given the same five inputs.
    VekX::AIVariable in[5], out[3];
    in[0].SetHandle(h);
    in[1].SetNumber(0.0f);
    for (int i = 2; i < 5; ++i) in[i].SetNumber(0.5f);
    // Only the calls themselves run between here and Check, so an allocation can be laid to them.
    ScriptCallRunner::NoAllocationWatch watch;
    for (int i = 0; i < 10000; ++i)
        for (NativeAPIFunction f : natives) f(5, in, out);
    watch.Check();
    // The playback cursor getter is last in the list, so its result is what remains in the first
    // output after the final round. This also shows that the calls did real work.
    EXPECT_EQ(out[0].GetNumber(), intro->GetPlaybackCursor());
}

TEST_F(ShapeUVMovies, AModelSlidesTheTextureOfABoxHalfAWidth)
{
    // The second handler stores a zero offset, so the test covers both applying the slide and
    // taking it back.
    AIModel* model = AIScriptKit::BuildObjectHandlerModel(dir, "Slide",
        {{"onSlide", "shape.setMeshSubsetMaterialEffectMap0AdditionalUVOffset(o, 0, 0.5, 0)"},
         {"onBack", "shape.setMeshSubsetMaterialEffectMap0AdditionalUVOffset(o, 0, 0, 0)"}});
    ASSERT_NE(model, nullptr);
    GFXMaterial* material = Material(0xFFFFFFFF);
    material->SetEffectMap0Texture(Halves(0xFF0000FF, 0x0000FFFF));
    Object* box = Box(Vector3(0.0f, 0.0f, -4.0f), 2.0f, material);
    ASSERT_EQ(View(), 1u);
    // The texture changes colour at u = 0.5. A point halfway into the left side has u = 0.25 and
    // is red; after the slide it samples 0.25 + 0.5 = 0.75, in the blue half.
    EXPECT_TRUE(Red(PixelOf(box, -0.5f))) << ::testing::PrintToString(PixelOf(box, -0.5f));
    EXPECT_TRUE(Blue(PixelOf(box, 0.5f))) << ::testing::PrintToString(PixelOf(box, 0.5f));
    ASSERT_TRUE(box->CreateAIController());
    AIInstance* instance = box->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->CallHandler("onSlide", 0, nullptr));
    // Pixels come from the last view, so the scene has to be drawn again after a handler before
    // its effect can be read.
    ASSERT_EQ(View(), 1u);
    EXPECT_TRUE(Blue(PixelOf(box, -0.5f))) << "blue where red was: " << ::testing::PrintToString(PixelOf(box, -0.5f));
    ASSERT_TRUE(instance->CallHandler("onBack", 0, nullptr));
    ASSERT_EQ(View(), 1u);
    EXPECT_TRUE(Red(PixelOf(box, -0.5f))) << ::testing::PrintToString(PixelOf(box, -0.5f));
    // The scene goes first, and with it the box that runs the model, before the test gives up its
    // own reference to the model.
    scene->Clear();
    model->Release();
}

// Two small opaque unlit quads of six plain vertices and one material are drawn as one batch;
// a handler that turns the first one's effect map 1 half a turn swaps the map's halves on it
// all the same, and on it alone.
TEST_F(ShapeUVMovies, AModelTurnsTheSecondMapOfABatchedQuadHalfATurn)
{
    AIModel* model = AIScriptKit::BuildObjectHandlerModel(dir, "Turn",
        {{"onTurn", "shape.setMeshSubsetMaterialEffectMap1AdditionalUVRotation(o, 0, 0.5, 0.5, 180)"},
         {"onBack", "shape.setMeshSubsetMaterialEffectMap1AdditionalUVRotation(o, 0, 0.5, 0.5, 0)"}});
    ASSERT_NE(model, nullptr);
    // Modulate: white effect map 0 times effect map 1, red on the left and blue on the right.
    // Effect map 0 has no alpha channel, so the quad is opaque.
    const std::vector<uint8_t> whiteTexels(4 * 4 * 3, 0xFF);
    // The RGB texels take 3 bytes, hence the buffer of 4 x 4 x 3 = 48 bytes, unlike the
    // four-channel textures that Halves makes.
    GFXTexture*                white = GFXTexture::CreateResource();
    textures.push_back(white);
    ASSERT_TRUE(white->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, whiteTexels.data(), uint32_t(whiteTexels.size()),
                              GFXTexture::kFormatRGB, 1));
    GFXMaterial* material = Material(0xFFFFFFFF);
    material->SetType(2);
    material->SetEffectMap0Texture(white);
    material->SetEffectMap1Texture(Halves(0xFF0000FF, 0x0000FFFF));

    // Two triangles facing the camera, u running left to right across the quad.
    GFXVertexBuffer* vertices = nullptr;
    ASSERT_TRUE(GFXVertexBuffer::Create(1, 0, 6, vertices));
    // Each row is x, y, u, v. The quad spans -1 to 1, u grows with x and v is 0 at the top edge.
    const float corners[6][4] = {{-1, -1, 0, 1}, {1, -1, 1, 1}, {1, 1, 1, 0}, {-1, -1, 0, 1}, {1, 1, 1, 0}, {-1, 1, 0, 0}};
    ASSERT_TRUE(vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0));
    uint8_t* data = static_cast<uint8_t*>(vertices->GetLockPointer());
    for (int i = 0; i < 6; ++i)
    {
        // Stride and component offsets are asked of the buffer, so the loop does not depend on how
        // the vertex is laid out.
        uint8_t*    at          = data + size_t(i) * vertices->GetStride();
        const float position[3] = {corners[i][0], corners[i][1], 0.0f}, normal[3] = {0.0f, 0.0f, 1.0f};
        std::memcpy(at + vertices->GetComponentOffset(GFXVertexBuffer::kComponentPosition), position, sizeof(position));
        std::memcpy(at + vertices->GetComponentOffset(GFXVertexBuffer::kComponentNormal), normal, sizeof(normal));
        // u and v sit side by side at positions 2 and 3 of the row, so one copy takes both.
        std::memcpy(at + vertices->GetComponentOffset(GFXVertexBuffer::kComponentTexCoord0), &corners[i][2], 2 * sizeof(float));
    }
    vertices->Unlock();
    GFXMesh*       mesh   = Mesh();
    GFXMeshSubset* subset = mesh->AddSubset();
    subset->SetVertexBuffer(vertices);
    // The subset goes on using the buffer after this, through the reference it took when the
    // buffer was set; the test drops just its own.
    vertices->Release();
    subset->SetPrimitiveType(GFXMeshSubset::kPrimitiveTriangleList);
    // Needs the vertex buffer already filled and attached, since the box is worked out from the
    // vertices.
    subset->UpdateBoundingBox();
    // The quads are 2 wide and centred at -1.1 and 1.1, which leaves a gap of 0.2 between them, so
    // neither covers the pixels read from the other. They share mesh and material, which lets them
    // be batched.
    Object* quad  = Shape(Vector3(-1.1f, 0.0f, -4.0f), mesh, material);
    Object* other = Shape(Vector3(1.1f, 0.0f, -4.0f), mesh, material);
    renderer->SetRuntimeBatching(1);

    EXPECT_EQ(ViewDraws(), 1u) << "the two quads make one batch";
    // Both quads are still listed separately although one draw covers them, so the single draw
    // above cannot come from one of them being left out.
    ASSERT_EQ(renderer->GetOpaqueList().GetCount(), 2u);
    EXPECT_TRUE(Red(PixelOf(quad, -0.5f))) << ::testing::PrintToString(PixelOf(quad, -0.5f));
    EXPECT_TRUE(Blue(PixelOf(quad, 0.5f))) << ::testing::PrintToString(PixelOf(quad, 0.5f));
    EXPECT_TRUE(Red(PixelOf(other, -0.5f))) << ::testing::PrintToString(PixelOf(other, -0.5f));
    ASSERT_TRUE(quad->CreateAIController());
    AIInstance* instance = quad->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->CallHandler("onTurn", 0, nullptr));
    ASSERT_EQ(View(), 1u);
    // Half a turn about (0.5, 0.5) takes u = 0.25 to 0.75. It flips v too, which does not show
    // because each half has one colour from top to bottom. As the first test shows, this rotation
    // sets no active bit, so drawing must notice it by other means than the bits.
    EXPECT_TRUE(Blue(PixelOf(quad, -0.5f))) << "blue where red was: " << ::testing::PrintToString(PixelOf(quad, -0.5f));
    EXPECT_TRUE(Red(PixelOf(quad, 0.5f))) << "red where blue was: " << ::testing::PrintToString(PixelOf(quad, 0.5f));
    EXPECT_TRUE(Red(PixelOf(other, -0.5f))) << "the other quad unturned: " << ::testing::PrintToString(PixelOf(other, -0.5f));
    ASSERT_TRUE(instance->CallHandler("onBack", 0, nullptr));
    // The quad's record still exists with an angle of 0; having one must not by itself keep the
    // quad out of the batch.
    EXPECT_EQ(ViewDraws(), 1u) << "batched again without the turn";
    EXPECT_TRUE(Red(PixelOf(quad, -0.5f))) << ::testing::PrintToString(PixelOf(quad, -0.5f));
    scene->Clear();
    model->Release();
}

TEST_F(ShapeUVMovies, AModelPausesPlaysAndStopsTheMovieOfABox)
{
    AIModel* model = AIScriptKit::BuildObjectHandlerModel(dir, "Remote",
        {{"onPause", "shape.pauseMeshSubsetMaterialEffectMap0Movie(o, 0)"},
         {"onPlay", "shape.playMeshSubsetMaterialEffectMap0Movie(o, 0)"},
         {"onStop", "shape.stopMeshSubsetMaterialEffectMap0Movie(o, 0)"}});
    ASSERT_NE(model, nullptr);
    MOVMovie* movie = Opened("Intro", RedThenGreen());
    Object*   box   = Box(Vector3(0.0f, 0.0f, -4.0f), 2.0f, Showing(movie));
    ASSERT_TRUE(box->CreateAIController());
    AIInstance* instance = box->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    // Frames of 0.1 s: the player's step, then the view.
    auto play = [&](int frames) {
        for (int i = 0; i < frames; ++i)
        {
            player->StepMovies(0.1f);
            ASSERT_EQ(View(), 1u);
        }
    };
    ASSERT_EQ(View(), 1u); // the first fetch starts the movie
    play(1);
    EXPECT_TRUE(Red(PixelOf(box))) << ::testing::PrintToString(PixelOf(box));
    ASSERT_TRUE(instance->CallHandler("onPause", 0, nullptr));
    // 15 frames are 1.5 s. Had the movie kept running, it would have passed the switch at 1 s and
    // shown green, so red proves the pause.
    play(15);
    EXPECT_TRUE(Red(PixelOf(box))) << "paused: " << ::testing::PrintToString(PixelOf(box));
    ASSERT_TRUE(instance->CallHandler("onPlay", 0, nullptr));
    // 11 frames add 1.1 s to the 0.1 s played before the pause, which gives 1.2 s, inside the
    // green second.
    play(11);
    EXPECT_TRUE(Green(PixelOf(box))) << "after 1.2 s of playing: " << ::testing::PrintToString(PixelOf(box));
    ASSERT_TRUE(instance->CallHandler("onStop", 0, nullptr));
    // A view without a player step: the fetch made while drawing carries out the rewind that stop
    // asked for.
    ASSERT_EQ(View(), 1u);
    EXPECT_TRUE(Black(PixelOf(box))) << "rewound and cleared: " << ::testing::PrintToString(PixelOf(box));
    ASSERT_TRUE(instance->CallHandler("onPlay", 0, nullptr));
    // A single frame of 0.1 s shows red only if playback began again at 0; resuming from 1.2 s
    // would show green.
    play(1);
    EXPECT_TRUE(Red(PixelOf(box))) << "from its start: " << ::testing::PrintToString(PixelOf(box));
    scene->Clear();
    model->Release();
}
