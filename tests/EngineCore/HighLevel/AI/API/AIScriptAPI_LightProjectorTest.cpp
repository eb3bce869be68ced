/*
 * Checks the light and projector script packages on real scene objects, with entries run both from
 * Lua and as native calls. Calls go through the fixture's Light and Projector helpers, and the
 * tests then compare the object's attributes with the values the scripts should have stored or
 * read. Further tests count references on projector maps, step a movie by hand, watch for
 * allocations and render frames to see what a handler's call does to a pixel. Resources made
 * through Named are released by the fixture, while a model built in a test is released by that
 * test. Many tables are sequences, where each row starts from the state the row before it left.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <limits>
#include <lua.hpp>
#include <map>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIInstanceStack.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Rendering/RendererSceneFixture.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"
#include "support/AIScriptKit.h"
#include "support/LogCapture.h"
#include "support/OggTheoraWriter.h"
#include "support/ScriptCallRunner.h"
#include "PackageLookup.h"

namespace
{
typedef ObjectLightAttributes     L;
typedef ObjectProjectorAttributes P;
typedef ScriptCallRunner::Arg     Arg;
typedef ScriptCallRunner::Result  Result;
typedef ScriptCallRunner::Results Results;

// Passed as a script number to pin down what the entries store when the argument is no usable
// value.
const double kNaN  = std::numeric_limits<double>::quiet_NaN();
// Colour channels are kept as bytes and read back as multiples of this step, so 0.5 written as
// byte 127 reads as about 0.498.
const float  kByte = 1.0f / 255.0f; // the float 0x3B808081

Results Ns(std::initializer_list<double> values)
{
    Results r;
    for (double v : values) r.push_back(Result::Number(v));
    return r;
}
Results Bs(bool b) { return Results{Result::Boolean(b)}; }
const char* How(bool native) { return native ? "native " : "Lua "; }

// Results as numbers within a relative tolerance of the wanted ones.
bool Near(const Results& got, std::initializer_list<double> wanted, double tolerance = 1e-5)
{
    // The count is compared first, so the loop below can index the results without a further
    // check.
    if (got.size() != wanted.size()) return false;
    size_t i = 0;
    for (double w : wanted)
    {
        const Result& r = got[i++];
        // The tolerance is relative for wanted values above 1 and absolute below: with 1e-4, a
        // wanted 360 may be off by 0.036 and a wanted 0.001 by 0.0001.
        if (r.type != Result::kNumber || std::fabs(r.number - w) > tolerance * std::max(1.0, std::fabs(w))) return false;
    }
    return true;
}

// The Mesa window's renderer and scene with a current game whose script host has the light
// and projector packages open.
class LightsAndProjectors : public RendererSceneFixture
{
protected:
    // Builds on the renderer fixture, so the kernel, scene, camera and factory are already there
    // when the game is made.
    void SetUp() override
    {
        RendererSceneFixture::SetUp();
        // A fatal failure in the base setup only returns from the base function. Without this test
        // the code below would go on with a half-built fixture.
        if (HasFatalFailure()) return;
        // With automatic starting off for both the file manager and the movie player, a movie's
        // clock advances only when a test calls StepMovies, which keeps the clock values exact.
        kernel.GetFileManager()->SetAutoStart(false);
        kernel.GetMOVMovieManager()->GetPlayer().SetAutoStart(false);
        game = VEK_NEW(Game, kMemoryTagNone);
        kernel.SetCurrentGame(game);
        host = game->GetScriptHost();
        ASSERT_TRUE(host->OpenPackage(FindPackage("light")));
        ASSERT_TRUE(host->OpenPackage(FindPackage("projector")));
    }
    // The scene goes first, so its objects give up their maps and materials before the resources
    // are released, newest first. The base teardown comes last because everything here still needs
    // the kernel. The null checks cover a setup that stopped early.
    void TearDown() override
    {
        if (scene) scene->Clear();
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) (*it)->Release();
        kernel.SetCurrentGame(nullptr);
        if (game) game->Release();
        RendererSceneFixture::TearDown();
    }

    // Packs one call for ScriptCallRunner. The arguments are taken by value and moved on, so a
    // caller may pass a temporary list or keep its own copy.
    Results Run(const char* package, const std::string& entry, std::vector<Arg> args, bool native)
    {
        return ScriptCallRunner::Run(*host, package, ScriptCallRunner::Call{entry, std::move(args)}, native);
    }
    Results Light(const std::string& entry, std::vector<Arg> args, bool native) { return Run("light", entry, std::move(args), native); }
    Results Projector(const std::string& entry, std::vector<Arg> args, bool native)
    {
        return Run("projector", entry, std::move(args), native);
    }
    static Arg O(Object* o) { return Arg::Handle(AIScriptHost::kHandleObject, o); }

    // A resource the factory knows under the name, released at the end.
    template <typename T>
    T* Named(uint32_t kind, const char* name)
    {
        // The cast below is unchecked, so the caller must pass a kind that belongs to T. The
        // reference from NewResource is kept in owned and released in TearDown; callers must not
        // release it themselves.
        Resource* r = factory->NewResource(kind, String(name));
        EXPECT_NE(r, nullptr) << name;
        if (r) owned.push_back(r);
        return static_cast<T*>(r);
    }
    // A texture of the name of one colour (0xRRGGBBAA).
    GFXTexture* Texture(const char* name, uint32_t rgba)
    {
        GFXTexture* t = Named<GFXTexture>(kResourceTypeTexture, name);
        std::vector<uint8_t> texels(4 * 4 * 4);
        // Byte i % 4 of each texel is cut from the top of the word downwards: 0xFF000080 would
        // give FF, 00, 00, 80, which is the order of the RGBA format asked for below.
        for (size_t i = 0; i < texels.size(); ++i) texels[i] = uint8_t(rgba >> (24 - 8 * (i % 4)));
        EXPECT_TRUE(t && t->Create(4, 4, 1, GFXTexture::kUsageStatic, 0, 0, texels.data(), uint32_t(texels.size()), GFXTexture::kFormatRGBA, 1));
        return t;
    }
    // A movie of the name opened from a complete file of the movies folder, 32 x 32, grey.
    MOVMovie* Movie(const char* name)
    {
        OggTheoraMovie clip;
        clip.width  = 32;
        clip.height = 32;
        clip.frames = 50;
        const std::vector<uint8_t> bytes = WriteOggTheora(clip);
        // The file has to exist before Load() is called. Its name and the resource's must match:
        // "Intro" is written as Resources/Movies/Intro.ogg.
        dir.WriteFile(std::string("Resources/Movies/") + name + ".ogg", std::string(bytes.begin(), bytes.end()));
        MOVMovie* movie = Named<MOVMovie>(kResourceTypeMovie, name);
        EXPECT_TRUE(movie && movie->Load()) << name;
        return movie;
    }

    Game*                  game = nullptr;
    AIScriptHost*          host = nullptr;
    // Kept in order of creation; TearDown walks it backwards, and the map test uses it to check
    // the reference count of each named resource.
    std::vector<Resource*> owned;
};
} // namespace

// ---- light

TEST_F(LightsAndProjectors, LightColourFlagsAndType)
{
    for (bool native : {false, true})
    {
        // Each pass adds a fresh light, so the native run does not start from values the Lua run
        // stored.
        Object* o     = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
        L*      light = o->GetLightAttributes();
        // Colour: bytes by the wrapping conversion, alpha 255, the whole word replaced.
        const struct { double r, g, b; uint32_t word; std::initializer_list<double> read; } colors[] = {
            {1, 0.5, 0, 0xFF7F00FFu, {1, 127 * kByte, 0}},
            {2, -1, 200, 0xFF0000FFu, {1, 0, 0}}, // 200 x 255 reads as a negative 16-bit number
            {-200, 0.25, 1, 0xFF3FFFFFu, {1, 63 * kByte, 1}},
        };
        // Red is the top byte and alpha the lowest. 0.5 x 255 = 127.5 is cut to 0x7F, and 2 x 255
        // = 510 is held at 255. -200 x 255 = -51000 wraps to 14536 in 16 bits, which is again held
        // at 255, so a large negative input reads back as full red.
        for (const auto& c : colors)
        {
            Light("setColor", {O(o), c.r, c.g, c.b}, native);
            EXPECT_EQ(light->GetColor(), c.word) << How(native) << c.r;
            EXPECT_TRUE(Near(Light("getColor", {O(o)}, native), c.read)) << How(native) << c.r;
        }

        // Active and dynamic change only their own bits.
        light->SetFlags(0x238);
        // The rows build on each other from 0x238, with active as bit 0x4 and dynamic as bit 0x1:
        // 0x238, 0x23C, 0x23D, 0x239 and back to 0x238. The other bits stay set throughout, which
        // shows that neither switch rewrites the whole word.
        const struct { const char* entry; bool on; uint32_t flags; } switches[] = {
            {"setActive", true, 0x23C}, {"setDynamic", true, 0x23D}, {"setActive", false, 0x239}, {"setDynamic", false, 0x238},
        };
        for (const auto& s : switches)
        {
            Light(s.entry, {O(o), Arg::Bool(s.on)}, native);
            EXPECT_EQ(light->GetFlags(), s.flags) << How(native) << s.entry << s.on;
            EXPECT_EQ(Light("isActive", {O(o)}, native), Bs((s.flags & L::kFlagActive) != 0)) << How(native);
            EXPECT_EQ(Light("isDynamic", {O(o)}, native), Bs((s.flags & L::kFlagDynamic) != 0)) << How(native);
        }
        // The type is set directly on the attributes, and the script must read back the same
        // number as the constant.
        for (uint16_t type : {L::kLightTypePoint, L::kLightTypeDirectional})
        {
            light->SetType(type);
            EXPECT_EQ(Light("getType", {O(o)}, native), Ns({double(type)})) << How(native);
        }
    }
}

// One table serves both packages, as they are expected to treat the bit number alike.
TEST_F(LightsAndProjectors, ClipMaskBitsTakeTheNumbersLowByteAndBitsFrom16NameNothing)
{
    // The masks run on from a starting value of 0x1. 259 has the low byte 3, so it clears and sets
    // bit 3, and 256 has the low byte 0, so it clears bit 0. -1 and NaN act on bit 0 as well: -1
    // takes 0x9 to 0x8, and NaN takes 0x8 back to 0x9. 16, 20 and 200 leave the mask as it is.
    const struct { Arg bit; bool on; uint16_t mask; } bits[] = {
        {3, true, 0x9}, {20, true, 0x9}, {20, false, 0x9}, {200, true, 0x9}, {-1, false, 0x8}, {259, false, 0x0},
        {259, true, 0x8}, {kNaN, true, 0x9}, {15, true, 0x8009}, {16, false, 0x8009}, {256, false, 0x8008},
    };
    // These are read against the final mask 0x8008, where only bits 3 and 15 are set. -1 and NaN
    // read bit 0, which the last write cleared, so they give false.
    const struct { Arg bit; bool set; } reads[] = {{3, true}, {259, true}, {15, true}, {0, false}, {20, false}, {-1, false},
                                                   {16, false}, {200, false}, {kNaN, false}};
    for (const char* package : {"light", "projector"})
        for (bool native : {false, true})
        {
            const bool isLight = std::string(package) == "light";
            Object*    o       = Add(isLight ? ObjectAttributes::kTypeLight : ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
            // Reads the mask from the attributes on every call, so the check does not go through
            // the script getter that is tested further down.
            auto       mask    = [&] { return isLight ? o->GetLightAttributes()->GetClipMask() : o->GetProjectorAttributes()->GetClipMask(); };
            // The table's first row assumes a new object's mask of 1. An ASSERT is used because
            // every later row would be wrong with another start.
            ASSERT_EQ(mask(), 1u) << package;
            for (const auto& b : bits)
            {
                Run(package, "setClipMaskBit", {O(o), b.bit, Arg::Bool(b.on)}, native);
                EXPECT_EQ(mask(), b.mask) << package << " " << How(native) << b.bit.number;
            }
            for (const auto& r : reads)
                EXPECT_EQ(Run(package, "getClipMaskBit", {O(o), r.bit}, native), Bs(r.set)) << package << " " << How(native) << r.bit.number;
        }
}

// Calls each entry with targets that are no light and checks the answers. A real light stands by
// in the scene to show that no setter reached it.
TEST_F(LightsAndProjectors, LightEntriesWithoutALightGiveNeutralResults)
{
    Object* o     = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    L*      light = o->GetLightAttributes();
    light->SetType(L::kLightTypePoint);
    // 0x5 is active and dynamic together, so a stray setActive or setDynamic with false would
    // clear a bit and show up below.
    light->SetFlags(0x5);
    Object* projector = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
    for (bool native : {false, true})
        for (const Arg& target : {O(camera), O(projector), Arg::RawHandle(0), Arg::Nil()})
        {
            // getType answers nil here, while the other getters give false or zeros, so a script
            // can tell "no light" from any real type.
            EXPECT_EQ(Light("getType", {target}, native), Results{Result::Nil()}) << How(native);
            EXPECT_EQ(Light("isActive", {target}, native), Bs(false)) << How(native);
            EXPECT_EQ(Light("isDynamic", {target}, native), Bs(false)) << How(native);
            EXPECT_EQ(Light("getColor", {target}, native), Ns({0, 0, 0})) << How(native);
            EXPECT_EQ(Light("getClipMaskBit", {target, 0}, native), Bs(false)) << How(native);
            // The values differ from what the bystander holds where that is known: false against
            // its set flags, and bit 0 cleared against its mask of 1.
            Light("setActive", {target, Arg::Bool(false)}, native);
            Light("setDynamic", {target, Arg::Bool(false)}, native);
            Light("setColor", {target, 0, 0, 0}, native);
            Light("setClipMaskBit", {target, 0, Arg::Bool(false)}, native);
            EXPECT_EQ(light->GetFlags(), 0x5u);
            EXPECT_EQ(light->GetColor(), L::kDefaultColor);
            EXPECT_EQ(light->GetClipMask(), 1u);
        }
}

// ---- projector

TEST_F(LightsAndProjectors, ProjectorColourAndOpacityKeepEachOther)
{
    for (bool native : {false, true})
    {
        // A fresh projector per pass, because the first checks read its untouched colour and
        // opacity.
        Object* o = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
        P*      p = o->GetProjectorAttributes();
        // A new projector: 0x7F7F7F7F.
        EXPECT_EQ(Projector("getColor", {O(o)}, native), Ns({127 * kByte, 127 * kByte, 127 * kByte})) << How(native);
        EXPECT_EQ(Projector("getOpacity", {O(o)}, native), Ns({127 * kByte})) << How(native);
        // The opacity is the lowest byte and the colour the three above it, each row starting from
        // the last word. 100 x 255 = 25500 still fits 16 bits and is held at 255, while 200 x 255
        // does not fit and ends as 0. In the last row 0.25 gives 0x3F, -1 gives 0, and the opacity
        // of 0 from the row before remains.
        const struct { const char* entry; std::vector<Arg> values; uint32_t word; } rows[] = {
            {"setOpacity", {0.5}, 0x7F7F7F7Fu},
            {"setColor", {1, 0, 0}, 0xFF00007Fu}, // the opacity stays
            {"setOpacity", {2}, 0xFF0000FFu},     // the colour stays
            {"setOpacity", {200}, 0xFF000000u},   // 200 x 255 reads as a negative 16-bit number
            {"setColor", {0.25, -1, 100}, 0x3F00FF00u},
        };
        for (const auto& r : rows)
        {
            // The object handle goes in front of the row's own values, one for the opacity or
            // three for the colour.
            std::vector<Arg> args = {O(o)};
            args.insert(args.end(), r.values.begin(), r.values.end());
            Projector(r.entry, args, native);
            EXPECT_EQ(p->GetColor(), r.word) << How(native) << r.entry;
        }
        // Four different bytes, so a getter that mixed up channels would be caught: 0x80 is 128,
        // 0xFF is 255, 0x40 is 64 and 0x7F is 127.
        p->SetColor(0x80FF407Fu);
        EXPECT_EQ(Projector("getColor", {O(o)}, native), Ns({128 * kByte, 1, 64 * kByte})) << How(native);
        EXPECT_EQ(Projector("getOpacity", {O(o)}, native), Ns({127 * kByte})) << How(native);
    }
}

// Each row is checked for four things: the stored value, the value read back, the bounds flags in
// the hierarchy, and the rebuilt projection and frustum.
TEST_F(LightsAndProjectors, ProjectorFrustumSettersBoundRebuildAndFlagUpward)
{
    for (bool native : {false, true})
    {
        Object* parent = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
        Object* o      = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
        Object* child  = Add(ObjectAttributes::kTypeShape, Vector3(0, 0, -5));
        o->SetParent(parent, true);
        // The projector sits between a parent and a child, so the test can tell which way the
        // out-of-date flag travels.
        child->SetParent(o, true);
        P* p = o->GetProjectorAttributes();
        // Scripts pass the field of view in degrees, and the attributes hold radians between 0.001
        // and a full turn: 45 is stored as about 0.785 and 400 as 6.2831855. NaN ends at the upper
        // limit for the field of view but at the lower limit of 0.001 for the near distance.
        const struct { const char* set; Arg value; const char* get; float stored; double read; } rows[] = {
            {"setFieldOfView", 0, "getFieldOfView", 0.001f, 0.0572958},
            {"setFieldOfView", 400, "getFieldOfView", 6.2831855f, 360},
            {"setFieldOfView", 45, "getFieldOfView", 45 * 0.017453292f, 45},
            {"setFieldOfView", kNaN, "getFieldOfView", 6.2831855f, 360},
            {"setMinClipDistance", -1, "getMinClipDistance", 0.001f, 0.001},
            {"setMinClipDistance", 2, "getMinClipDistance", 2.0f, 2},
            {"setMinClipDistance", kNaN, "getMinClipDistance", 0.001f, 0.001},
            {"setMaxClipDistance", -1, "getMaxClipDistance", -1.0f, -1}, // below the near one: as given
            {"setMaxClipDistance", 30, "getMaxClipDistance", 30.0f, 30},
        };
        auto flagged = [](Object* x) { return (x->GetActivityFlags() & Object::kActivityBoundsOutOfDate) != 0; };
        for (const auto& r : rows)
        {
            // The flags are cleared and checked first; a flag left from the previous row would
            // make the later test pass without the setter.
            for (Object* x : {parent, o, child}) x->ComputeBoundingVolumes();
            ASSERT_FALSE(flagged(parent) || flagged(o) || flagged(child)) << r.set;
            p->SetFieldOfView(0.3f); // a projection the row must change
            p->SetMinClipDistance(0.5f);
            p->SetMaxClipDistance(20.0f);
            // The three direct setters above are expected to flag the bounds too, so the volumes
            // are computed once more before the script call that is being tested.
            for (Object* x : {parent, o, child}) x->ComputeBoundingVolumes();
            const Matrix44 before = p->GetProjection();
            const Plane    far    = p->GetFrustum().planes[4];
            Projector(r.set, {O(o), r.value}, native);
            // Picks the attribute getter that matches the row by its script name, so the stored
            // float is compared apart from the script's own conversion.
            const float stored = std::string(r.get) == "getFieldOfView"       ? p->GetFieldOfView()
                                 : std::string(r.get) == "getMinClipDistance" ? p->GetMinClipDistance()
                                                                               : p->GetMaxClipDistance();
            EXPECT_EQ(stored, r.stored) << How(native) << r.set << " " << r.value.number;
            EXPECT_TRUE(Near(Projector(r.get, {O(o)}, native), {r.read}, 1e-4)) << How(native) << r.set << " " << r.value.number;
            // Both the projector and its parent must be marked, as the parent's bounds enclose the
            // projector's. The child keeps its bounds, because its own volume does not depend on
            // the projector's frustum.
            EXPECT_TRUE(flagged(o) && flagged(parent)) << How(native) << r.set;
            EXPECT_FALSE(flagged(child)) << How(native) << r.set;
            // The projection and the frustum are the ones of the values now held.
            Matrix44 expected;
            // The matrix is built anew from the values now held, with the horizontal angle as
            // field of view times aspect ratio. A setter that stored its value but skipped the
            // rebuild would leave the old matrix and fail here.
            expected.SetPerspectiveProjection(p->GetFieldOfView() * p->GetAspectRatio(), p->GetFieldOfView(), p->GetMinClipDistance(),
                                              p->GetMaxClipDistance(), false);
            for (int i = 0; i < 16; ++i) EXPECT_FLOAT_EQ(p->GetProjection().m[i], expected.m[i]) << How(native) << r.set << i;
            bool changed = false;
            // The match above is not enough by itself; this shows that the row's value differs
            // from the baseline and really moved the projection.
            for (int i = 0; i < 16; ++i) changed |= p->GetProjection().m[i] != before.m[i];
            EXPECT_TRUE(changed) << How(native) << r.set;
            const Plane& now = p->GetFrustum().planes[4];
            // This also covers the NaN rows and the far distance of -1, which lies below the near
            // one: the plane must still come out as a finite number.
            EXPECT_TRUE(std::isfinite(now.d)) << How(native) << r.set;
            if (std::string(r.set) == "setMaxClipDistance") { EXPECT_NE(now.d, far.d) << How(native) << "the far plane moved"; }
        }
    }
}

// Sets maps by name and type number and follows the reference counts, so that a map that is
// replaced, set twice or cleared neither leaks a reference nor loses one.
TEST_F(LightsAndProjectors, ProjectorMapsByNameAndTypeHoldOneReference)
{
    GFXTexture*     tex    = Texture("Tex", 0xFFFFFFFF);
    GFXTextureClip* anim   = Named<GFXTextureClip>(kResourceTypeTextureClip, "Anim");
    GFXRenderMap*   mirror = Named<GFXRenderMap>(kResourceTypeRenderMap, "Mirror");
    MOVMovie*       intro  = Named<MOVMovie>(kResourceTypeMovie, "Intro");
    GFXPixelMap*    paint  = Named<GFXPixelMap>(kResourceTypePixelMap, "Paint");
    GFXTexture*     levels = Texture("Levels/Tex", 0xFFFFFFFF);
    ASSERT_TRUE(tex && anim && mirror && intro && paint && levels);
    std::map<Resource*, uint32_t> start;
    // Taken while only the owners in this test hold the resources. Later counts are compared as
    // differences from these, so the creation reference does not matter.
    for (Resource* r : owned) start[r] = r->GetRefCount();
    struct Row
    {
        const char* what;
        Arg         name, type;
        Resource*   map; // held after the row
        uint8_t     mapType;
    };
    // The rows are one sequence, and the rows that change nothing rely on it: types 6 and 0 must
    // leave the pixel map set before them. 257 has the low byte 1 and acts as a texture. The
    // number 7 becomes the text "7", a single character, and so clears the map.
    const Row rows[] = {
        {"texture", "Tex", 1, tex, 1},
        {"the same texture again", "Tex", 1, tex, 1},
        {"texture clip", "Anim", 2, anim, 2},
        {"render map", "Mirror", 3, mirror, 3},
        {"movie", "Intro", 4, intro, 4},
        {"the empty name clears a movie", "", 4, nullptr, 0},
        {"movie again", "Intro", 4, intro, 4},
        {"one character clears, whatever the type", "a", 1, nullptr, 0},
        {"pixel map", "Paint", 5, paint, 5},
        {"type 6 changes nothing", "Tex", 6, paint, 5},
        {"type 0 changes nothing", "Tex", 0, paint, 5},
        {"257 is a texture", "Tex", 257, tex, 1},
        {"a missing name leaves the map", "Missing", 1, tex, 1},
        {"a name of no kind is the empty name", Arg::Nil(), 1, nullptr, 0},
        {"a number is its text", 7, 1, nullptr, 0},
    };
    for (bool native : {false, true})
    {
        Object* o = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
        P*      p = o->GetProjectorAttributes();
        for (const Row& r : rows)
        {
            // A new capture per row, so the message expected for the missing name cannot come from
            // an earlier row.
            LogCapture log;
            Projector("setMap", {O(o), r.name, r.type}, native);
            EXPECT_EQ(p->GetMap(), r.map) << How(native) << r.what;
            EXPECT_EQ(p->GetMapType(), r.mapType) << How(native) << r.what;
            // The projector holds one reference on its map and none on anything else.
            for (Resource* res : owned)
                EXPECT_EQ(res->GetRefCount() - start[res], res == r.map ? 1u : 0u) << How(native) << r.what << " " << res->GetName().Chars();
            if (std::string(r.what).find("missing") != std::string::npos) { EXPECT_FALSE(log.Entries().empty()) << How(native); }
        }
        // The projector stays in the scene after the pass, so its map is dropped here; otherwise
        // the counts of the next pass could start one too high.
        p->ReleaseMap();
    }

    // Inside a model named Levels/Boss a name without '/' is looked up in the model's folder.
    Object*  o     = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
    AIModel* model = static_cast<AIModel*>(AIModel::Create());
    model->SetName(String("Levels/Boss"));
    AIInstance instance;
    instance.SetModel(model);
    // The lookup uses the instance on top of this stack. The instance is a local variable, so it
    // must be popped again before the test ends.
    ASSERT_TRUE(AIInstanceStack::Push(&instance));
    for (bool native : {false, true})
    {
        // The map is cleared in each pass so that the result of the Lua pass cannot satisfy the
        // native one.
        o->GetProjectorAttributes()->ReleaseMap();
        Projector("setMap", {O(o), "Tex", 1}, native);
        // Both "Tex" and "Levels/Tex" exist, so the plain name could match either; the result must
        // be the one from the model's folder.
        EXPECT_EQ(o->GetProjectorAttributes()->GetMap(), levels) << How(native);
        EXPECT_EQ(levels->GetRefCount() - start[levels], 1u) << How(native);
    }
    // Taken down in reverse: the instance leaves the stack, gives up the model, and only then does
    // the test release its own reference to the model.
    AIInstanceStack::Pop();
    instance.SetModel(nullptr);
    model->Release();
    o->GetProjectorAttributes()->ReleaseMap();
}

// Follows the movie flags through stop, play and pause. As the checks show, 0x01 is set while the
// movie is halted and 0x02 while a rewind is pending: stop sets both, pause only the first.
TEST_F(LightsAndProjectors, ProjectedMovieStopsPausesAndPlays)
{
    MOVMovie*   intro = Movie("Intro");
    GFXTexture* tex   = Texture("Tex", 0xFFFFFFFF);
    MOVPlayerThread& player = kernel.GetMOVMovieManager()->GetPlayer();
    for (bool native : {false, true})
    {
        Object* o = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
        Projector("setMap", {O(o), "Intro", 4}, native);
        ASSERT_EQ(o->GetProjectorAttributes()->GetMap(), intro);
        intro->GetFrame(); // the first fetch starts it; its texture comes with the first picture
        player.StepMovies(0.5f);
        Projector("stopMapMovie", {O(o)}, native);
        EXPECT_EQ(intro->GetMovieFlags(), 0x03u) << How(native);
        Projector("playMapMovie", {O(o)}, native);
        // Play removes 0x01 but leaves the pending rewind from the stop. The next GetFrame()
        // carries it out, which clears 0x02 and puts the clock at 0.
        EXPECT_EQ(intro->GetMovieFlags(), 0x02u) << How(native) << "rewound at the next fetch";
        intro->GetFrame();
        EXPECT_EQ(intro->GetMovieFlags(), 0x00u) << How(native);
        EXPECT_EQ(intro->GetClock(), 0.0f) << How(native) << "from its start";
        player.StepMovies(0.3f);
        Projector("pauseMapMovie", {O(o)}, native);
        EXPECT_EQ(intro->GetMovieFlags(), 0x01u) << How(native);
        // This step falls in the pause and must not count: the clock reads 0.3 at the end, not
        // 0.6.
        player.StepMovies(0.3f);
        Projector("playMapMovie", {O(o)}, native);
        EXPECT_EQ(intro->GetMovieFlags(), 0x00u) << How(native) << "no rewind";
        intro->GetFrame();
        EXPECT_FLOAT_EQ(intro->GetClock(), 0.3f) << How(native) << "resumed where it paused";

        // A projector of a texture, and one without a map: the movie is not reached.
        Object* textured = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
        textured->GetProjectorAttributes()->SetMapTexture(tex);
        Object* bare = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
        // The movie is running with flags 0x00 at this point, so a stop or pause that reached it
        // through the wrong projector would set a bit.
        for (Object* x : {textured, bare})
            for (const char* entry : {"stopMapMovie", "pauseMapMovie", "playMapMovie"})
            {
                Projector(entry, {O(x)}, native);
                EXPECT_EQ(intro->GetMovieFlags(), 0x00u) << How(native) << entry;
            }
        EXPECT_EQ(textured->GetProjectorAttributes()->GetMap(), tex);
        EXPECT_EQ(bare->GetProjectorAttributes()->GetMapType(), 0u);
        Projector("stopMapMovie", {O(o)}, native); // leaves the next loop a stopped movie
        intro->GetFrame();
        // Removes this pass's projectors, so the next pass begins with no earlier projector still
        // holding the movie.
        scene->Clear();
    }
}

// The projector counterpart of the light test: targets that are no projector give zeros or false,
// and a real projector standing by keeps all its values.
TEST_F(LightsAndProjectors, ProjectorEntriesWithoutAProjectorGiveNeutralResults)
{
    Object* o = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
    P*      p = o->GetProjectorAttributes();
    // The texture really exists, so a setMap that does nothing does so because of its target and
    // not because the name was not found.
    Texture("Tex", 0xFFFFFFFF);
    Object* light = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    // Kept so the loop can show that no distance or angle setter caused a rebuild on the
    // bystander.
    const Matrix44 projection = p->GetProjection();
    for (bool native : {false, true})
        for (const Arg& target : {O(light), O(camera), Arg::RawHandle(0)})
        {
            EXPECT_EQ(Projector("getColor", {target}, native), Ns({0, 0, 0})) << How(native);
            for (const char* getter : {"getOpacity", "getFieldOfView", "getMinClipDistance", "getMaxClipDistance"})
                EXPECT_EQ(Projector(getter, {target}, native), Ns({0})) << How(native) << getter;
            EXPECT_EQ(Projector("getClipMaskBit", {target, 0}, native), Bs(false)) << How(native);
            Projector("setColor", {target, 0, 0, 0}, native);
            Projector("setOpacity", {target, 0}, native);
            for (const char* setter : {"setFieldOfView", "setMinClipDistance", "setMaxClipDistance"}) Projector(setter, {target, 5}, native);
            Projector("setMap", {target, "Tex", 1}, native);
            Projector("setClipMaskBit", {target, 0, Arg::Bool(false)}, native);
            EXPECT_EQ(p->GetColor(), P::kDefaultColor);
            EXPECT_EQ(p->GetFieldOfView(), P::kDefaultFieldOfView);
            EXPECT_EQ(p->GetMaxClipDistance(), 50.0f);
            EXPECT_EQ(p->GetMap(), nullptr);
            EXPECT_EQ(p->GetClipMask(), 1u);
            for (int i = 0; i < 16; ++i) EXPECT_EQ(p->GetProjection().m[i], projection.m[i]);
        }
}

// Script entries like these may run for many objects in each frame, so both adapters are checked
// over 10000 rounds.
TEST_F(LightsAndProjectors, GettersAndSettersAllocateNothing)
{
    Object*        light     = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -5));
    Object*        projector = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, -5));
    // The handles are registered once, outside the measured code, and handed to Lua as light
    // userdata globals. The loops then measure only the entries themselves.
    const uint32_t hl        = host->RegisterHandle(AIScriptHost::kHandleObject, light, false);
    const uint32_t hp        = host->RegisterHandle(AIScriptHost::kHandleObject, projector, false);
    lua_State*     lua       = host->GetLuaState();
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(hl)));
    lua_setglobal(lua, "hLight");
    lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(hp)));
    lua_setglobal(lua, "hProjector");
    // i % 16 keeps the bit number between 0 and 15, so each write names a real bit. As 16 is even,
    // an even bit always meets an even i and is set, while an odd bit is always cleared.
    ScriptCallRunner::LuaChunk chunk(lua, R"(
        local n = 0
        for i = 1, 10000 do
          local r, g, b = light.getColor(hLight)
          light.setClipMaskBit(hLight, i % 16, i % 2 == 0)
          projector.setOpacity(hProjector, 0.5)
          n = n + r + g + b
        end
        return n)");
    ScriptCallRunner::ExpectSecondRunAllocatesNothing(chunk);
    const NativeAPIFunction getColor = FindNative("light", "getColor");
    const NativeAPIFunction setBit   = FindNative("light", "setClipMaskBit");
    const NativeAPIFunction opacity  = FindNative("projector", "setOpacity");
    ASSERT_TRUE(getColor && setBit && opacity);
    // One array serves as output for all three functions and has three places because getColor
    // returns three numbers.
    VekX::AIVariable lightIn[3], projectorIn[2], out[3];
    lightIn[0].SetHandle(hl);
    lightIn[1].SetNumber(3.0f);
    lightIn[2].SetBoolean(true);
    projectorIn[0].SetHandle(hp);
    projectorIn[1].SetNumber(0.5f);
    // Created only after the lookups and the argument setup, so that whatever those allocate is
    // not counted.
    ScriptCallRunner::NoAllocationWatch watch;
    for (int i = 0; i < 10000; ++i)
    {
        getColor(1, lightIn, out);
        setBit(3, lightIn, out);
        opacity(2, projectorIn, out);
    }
    watch.Check();
    // The two setters get the same output array after getColor in each round, and the red value is
    // still there at the end.
    EXPECT_EQ(out[0].GetNumber(), 1.0f);
    // The Lua loop above left bit 3 cleared, as it does with each odd bit, so finding it set shows
    // that the native calls worked.
    EXPECT_EQ(light->GetLightAttributes()->GetClipMask() & 0x8, 0x8);
    EXPECT_EQ(projector->GetProjectorAttributes()->GetColor() & 0xFF, 0x7Fu);
}

// Ends the light tests with rendered frames: a handler's call has to change what is drawn, not
// only the stored attributes.
TEST_F(LightsAndProjectors, AModelTurnsTheLightRedAndSwitchesItOff)
{
    // Each handler has a single call as its body and reaches the lamp through o, so one frame
    // after a handler shows the effect of one entry.
    AIModel* model = AIScriptKit::BuildObjectHandlerModel(dir, "Lamp",
        {{"onRed", "light.setColor(o, 1, 0, 0)"},
         {"onOff", "light.setActive(o, false)"},
         {"onOn", "light.setActive(o, true)"},
         {"onStatic", "light.setDynamic(o, false)"},
         {"onDynamic", "light.setDynamic(o, true)"},
         {"onUnclip", "light.setClipMaskBit(o, 0, false)"},
         {"onClip", "light.setClipMaskBit(o, 0, true)"}});
    ASSERT_NE(model, nullptr);
    GFXMaterial* white = Material();
    white->SetLit(true);
    white->SetDiffuse(0xFFFFFFFF);
    Box(Vector3(0, 0, -5), 1.5f, white);
    Object* lamp  = Add(ObjectAttributes::kTypeLight, Vector3(0, 0, -2));
    L*      light = lamp->GetLightAttributes();
    light->SetType(L::kLightTypePoint);
    light->SetFlags(L::kFlagActive | L::kFlagDynamic);
    lamp->GetTransform().SetScale(Vector3(10, 10, 10)); // the range follows the scale
    lamp->GetTransform().Update();
    // The scale must first reach the transform, and the bounding volumes are then computed from
    // it. In the other order the bounds would still describe the unscaled light.
    lamp->ComputeBoundingVolumes();
    ASSERT_TRUE(lamp->CreateAIController());
    AIInstance* instance = lamp->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    auto centre   = [&] { return Pixel(kSize / 2, kSize / 2); };
    // The limits leave a wide gap between lit (above 120) and dark (below 40), so the exact
    // shading result does not matter.
    auto whiteish = [](const std::vector<int>& p) { return p[0] > 120 && p[1] > 120 && p[2] > 120; };
    auto reddish  = [](const std::vector<int>& p) { return p[0] > 120 && p[1] < 40 && p[2] < 40; };
    auto unlit    = [](const std::vector<int>& p) { return p[0] < 40 && p[1] < 40 && p[2] < 40; };
    ASSERT_EQ(View(), 1u);
    // Shows that the box is lit in white before any handler runs, so the later red and dark
    // results can be put down to the handlers.
    ASSERT_TRUE(whiteish(centre())) << ::testing::PrintToString(centre());
    ASSERT_TRUE(instance->CallHandler("onRed", 0, nullptr));
    ASSERT_EQ(View(), 1u);
    EXPECT_TRUE(reddish(centre())) << ::testing::PrintToString(centre());
    // Only active, dynamic lights light at draw time, and only shapes whose mask they share.
    const struct { const char* off; const char* on; } switches[] = {{"onOff", "onOn"}, {"onStatic", "onDynamic"}, {"onUnclip", "onClip"}};
    // Each pair is switched off and on again. The return to red shows that the entry can be undone
    // and that the colour outlived it, and it gives the next pair the same start.
    for (const auto& s : switches)
    {
        ASSERT_TRUE(instance->CallHandler(s.off, 0, nullptr));
        ASSERT_EQ(View(), 1u);
        EXPECT_TRUE(unlit(centre())) << s.off << ::testing::PrintToString(centre());
        ASSERT_TRUE(instance->CallHandler(s.on, 0, nullptr));
        ASSERT_EQ(View(), 1u);
        EXPECT_TRUE(reddish(centre())) << s.on << ::testing::PrintToString(centre());
    }
    // The lamp's controller holds an instance of the model, so the scene is emptied before the
    // test releases the model.
    scene->Clear();
    model->Release();
}

// The same idea for a projector: tint its patch through a handler, then clear the map through
// another and compare the centre pixel at each stage.
TEST_F(LightsAndProjectors, AModelTintsAProjectedPatchRedAndRemovesIt)
{
    AIModel* model = AIScriptKit::BuildObjectHandlerModel(dir, "Lantern",
        {{"onTint", "projector.setColor(o, 1, 0, 0)\n  projector.setOpacity(o, 1)"},
         {"onClear", "projector.setMap(o, '', 1)"}});
    ASSERT_NE(model, nullptr);
    GFXTexture* white = Texture("White", 0xFFFFFFFF);
    Box(Vector3(0, 0, -5), 3.0f, Material(0xFFFFFFFF));
    Object* lantern = Add(ObjectAttributes::kTypeProjector, Vector3(0, 0, 1));
    // An angle of 0.1 radians, under six degrees, keeps the patch small, but it still covers the
    // middle of the box where the pixel is read.
    lantern->GetProjectorAttributes()->SetFieldOfView(0.1f);
    lantern->GetProjectorAttributes()->SetMapTexture(white);
    // The transform is brought up to date by hand, because the lantern was placed and changed
    // after it was added and the next step already draws it.
    lantern->UpdateGlobalTransform(true);
    ASSERT_TRUE(lantern->CreateAIController());
    AIInstance* instance = lantern->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    auto centre = [&] { return Pixel(kSize / 2, kSize / 2); };
    ASSERT_EQ(View(), 1u);
    const std::vector<int> grey = centre();
    EXPECT_GT(grey[1], 100) << "the new projector's half-opaque grey: " << ::testing::PrintToString(grey);
    // The handler also raises the opacity to 1. With red alone, the new projector's 0x7F opacity
    // would let the white box show through, and green and blue would stay above the limit of 60.
    ASSERT_TRUE(instance->CallHandler("onTint", 0, nullptr));
    ASSERT_EQ(View(), 1u);
    const std::vector<int> red = centre();
    EXPECT_TRUE(red[0] > 200 && red[1] < 60 && red[2] < 60) << ::testing::PrintToString(red) << " over " << ::testing::PrintToString(grey);
    // Clearing uses an empty name with type 1. After it the map type is 0, so the next frame is
    // drawn without the patch.
    ASSERT_TRUE(instance->CallHandler("onClear", 0, nullptr));
    EXPECT_EQ(lantern->GetProjectorAttributes()->GetMapType(), 0u);
    ASSERT_EQ(View(), 1u);
    const std::vector<int> plain = centre();
    // The bare box is brighter than the grey patch and has all three channels high, so this result
    // cannot come from a patch that is still projected in red.
    EXPECT_TRUE(plain[0] > 200 && plain[1] > 200 && plain[2] > 200) << ::testing::PrintToString(plain);
    scene->Clear();
    model->Release();
}
