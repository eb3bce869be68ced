/*
 * Runs the script package "pixelmap" against maps made through the resource factory and compares
 * results, pixels, logged texts, cache writes and texture uploads with expected values. A table
 * case is a piece of Lua run directly through the Lua adapter, directly through the native one,
 * and inside a model's handler; SetCaseGlobals builds the maps anew and points the global P at the
 * adapter in use. Small C functions registered in Lua let a case look behind the package, and they
 * reach the fixture through the static s_test. Drawing needs a lock, and the matching unlock or a
 * save sends the changed area to the texture.
 */
#include <gtest/gtest.h>
#include <cstdio>
#include <algorithm>
#include <cstring>
#include <filesystem>
#include <lua.hpp>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/AIScriptKit.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"
#include "NativeEntryProbe.h"
#include "PackageLookup.h"

namespace
{
typedef VekX::AIVariable     Value;
typedef std::vector<uint8_t> Bytes;
using NativeEntryProbe::HandleAt;

// The order matters: the descriptor test compares it position by position with the package's
// function list. SetUp passes the same names to Install.
const char* const kEntries[] = {"getWidth",       "getHeight",      "lock",          "unlock",        "setPixel",
                                "getPixel",       "createBrushFromTexture",        "createBrushFromRectangle",
                                "destroyBrush",   "getBrushCount",  "getBrushOrigin", "setBrushOrigin", "getBrushWidth",
                                "getBrushHeight", "setPenColor",    "setPenBrush",   "setPenMode",    "setFillColor",
                                "setFillBrush",   "setFillMode",    "setBlendMode",  "drawPoint",     "drawLine",
                                "drawRectangle",  "saveToTexture",  "getResourceHandle"};

// The output starts larger than needed and is cut to the length the encoder reports. For 2 x 2
// pixels of 4 bytes it has 2 x 2 x 6 + 128 = 152 bytes of room for 16 bytes of pixels.
Bytes EncodeTGA(uint32_t width, uint32_t height, uint32_t bytesPerPixel, const Bytes& pixels)
{
    Bytes    out(size_t(width) * height * 6 + 128);
    uint32_t length = 0;
    EXPECT_TRUE(ImageUtils::EncodeTGA(width, height, bytesPerPixel, pixels.data(), out.data(), &length, false, false));
    out.resize(length);
    return out;
}

// Byte i is seed + 29 x i, cut to 8 bits; seed 1 gives 1, 30, 59, 88. As 29 is odd, the first 256
// bytes all differ, and the same seed gives the same image again.
Bytes Pattern(size_t bytes, uint8_t seed)
{
    Bytes p(bytes);
    for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(seed + i * 29);
    return p;
}

class PixelMapPackageTest;
// The probes are plain C functions that Lua calls with nothing but its state, so they find the
// running fixture here. Set in SetUp and cleared at the end of TearDown.
PixelMapPackageTest* s_test = nullptr;

// map(name) gives a handle on a loaded map ('Map' by default); px(h, x, y) the four results of
// getPixel as one text; join(t) the texts of a Lua array.
const char* const kPrelude = R"(
function map(name) return P.getResourceHandle(name or 'Map') end
function px(h, x, y)
  local r, g, b, a = P.getPixel(h, x, y)
  return tostring(r) .. ',' .. tostring(g) .. ',' .. tostring(b) .. ',' .. tostring(a)
end
function join(t)
  local s = ''
  for i = 1, #t do if i > 1 then s = s .. ' | ' end s = s .. t[i] end
  return s
end
)";

// The pixel maps of a case, made again through the resource factory before each run: Map and
// Second (64 x 64), Doomed (16 x 16), NoImage (never given a size) and OtherSize (8 x 8 whose
// texture was made 4 x 4 afterwards). The cache write hook stands in for the cache: it notes
// what it is given and puts the bytes where the data folder's textures are read from.
class PixelMapPackageTest : public NativeEntryProbe::Fixture
{
protected:
    void SetUp() override
    {
        // A fatal failure inside a called function ends just that function, so the base set-up and
        // the later steps are wrapped to end this one as well.
        ASSERT_NO_FATAL_FAILURE(Fixture::SetUp());
        mesa.reset(new MesaDevice());
        // The recorder is made after the device, once the device is known to work.
        ASSERT_TRUE(mesa->IsValid());
        // Uploads are counted where they reach the graphics library.
        gl.reset(new GLES2Recorder(true));
        factory = kernel.GetResourceFactory();
        // Set before Install hands the probes to Lua, because they go through it without a null
        // test.
        s_test  = this;
        ASSERT_NO_FATAL_FAILURE(Open({"pixelmap"}));
        ASSERT_NO_FATAL_FAILURE(AddUser());
        WriteFiles();
        // Registers the entries for both adapters, then the probes under their Lua names, then the
        // prelude of Lua helpers. The probes are looked up by these short names in the case texts.
        ASSERT_NO_FATAL_FAILURE(Install("pixelmap", kEntries, sizeof kEntries / sizeof *kEntries,
                                        {{"drawn", &Drawn},
                                         {"list", &List},
                                         {"uploads", &Uploads},
                                         {"refs", &Refs},
                                         {"loaded", &Loaded},
                                         {"release", &ReleaseMap},
                                         {"stored", &Stored},
                                         {"nohook", &NoHook},
                                         {"logged", &Logged},
                                         {"locked", &Locked},
                                         {"loadtex", &LoadTexture},
                                         {"texwidth", &TextureWidth},
                                         {"wrongkind", &WrongKind},
                                         {"state", &State}},
                                        kPrelude));
    }

    void TearDown() override
    {
        // The hook holds the address of this fixture, so it is taken out before anything it uses
        // goes away.
        kernel.SetCacheWriteContentHook(nullptr, nullptr);
        // Maps and textures are released while the graphics device is still there; the recorder,
        // the device and the base fixture follow in the reverse order of their making.
        ReleaseAll();
        gl.reset();
        mesa.reset();
        Fixture::TearDown();
        s_test = nullptr;
    }

    void SetCaseGlobals(bool native) override
    {
        // The previous run's maps have to go first, since new ones are made under the same names.
        ReleaseAll();
        MakeMap("Map", 64, 64);
        MakeMap("Second", 64, 64);
        MakeMap("Doomed", 16, 16);
        // Made without Create, so the map exists and has a handle but no size; lock must refuse
        // it.
        maps["NoImage"] = static_cast<GFXPixelMap*>(factory->NewResource(kResourceTypePixelMap, String("NoImage")));
        GFXPixelMap* other = MakeMap("OtherSize", 8, 8);
        // The map still says 8 x 8 while its texture is now 4 x 4. That mismatch is what makes
        // lock refuse this map.
        if (other) { EXPECT_TRUE(other->GetTexture()->Create(4, 4, 1, GFXTexture::kUsageDynamic, 0, 0, nullptr, 0, GFXTexture::kFormatRGBA, 1)); }
        // Written again for each run: a save in an earlier run put a 64 pixel wide image under
        // this name, and the saving case expects to load one of width 2 first.
        dir.WriteFile("Resources/Textures/shot.tga", AsText(EncodeTGA(2, 2, 4, Pattern(16, 1))));
        stored.clear();
        // Installed again for each run, because a case can take the hook out with nohook.
        kernel.SetCacheWriteContentHook(&WriteToCache, this);
        // The probe logged searches everything captured so far, so texts of an earlier run must
        // not remain.
        log.Clear();
        // Case texts and prelude call through the global P, so this one assignment switches them
        // between the adapters.
        host->RunString(native ? "P = npixelmap" : "P = pixelmap");
        // Gives the cases a valid handle of another kind under the global name user.
        SetHandle("user", host->RegisterHandle(AIScriptHost::kHandleUser, user, false));
    }

    // Makes a map of the given size and keeps its reference in maps. A failure is reported without
    // stopping the caller, and the entry may then be null, which ReleaseAll allows for.
    GFXPixelMap* MakeMap(const char* name, uint16_t width, uint16_t height)
    {
        GFXPixelMap* map = static_cast<GFXPixelMap*>(factory->NewResource(kResourceTypePixelMap, String(name)));
        EXPECT_TRUE(map && map->Create(width, height)) << name;
        maps[name] = map;
        return map;
    }

    // Gives back the references the fixture holds on maps and textures and forgets them. An entry
    // is null when the probe release already gave its map back, and skipping it avoids a second
    // release.
    void ReleaseAll()
    {
        for (auto& m : maps)
            if (m.second) m.second->Release();
        maps.clear();
        for (GFXTexture* t : textures) t->Release();
        textures.clear();
    }

    static std::string AsText(const Bytes& bytes) { return std::string(bytes.begin(), bytes.end()); }

    // Makes the folders on the way to the file first, so names with a folder in them work, also
    // those a save passes through the cache hook.
    void WriteTexture(const std::string& name, const Bytes& bytes)
    {
        std::filesystem::create_directories(std::filesystem::path(dir.Path() + "/" + name).parent_path());
        dir.WriteFile(name, AsText(bytes));
    }

    // Image files for brushes, and a pixel map file that nothing loads.
    void WriteFiles()
    {
        // tb exists as a 3 x 2 TGA and, below, as a 4 x 4 JPEG. A brush made from "tb" that is 4
        // wide therefore shows which of the two files was taken.
        WriteTexture("Resources/Textures/tb.tga", EncodeTGA(3, 2, 4, Pattern(24, 5)));
        Bytes    jpeg(4096);
        // Carries the room in the buffer into the encoder and the number of bytes written out of
        // it.
        uint32_t length = uint32_t(jpeg.size());
        ASSERT_TRUE(ImageUtils::EncodeJPG(4, 4, 3, Pattern(48, 3).data(), jpeg.data(), &length, 90));
        jpeg.resize(length);
        WriteTexture("Resources/Textures/tb.jpg", jpeg);
        // Just a TGA under this name and of 3 bytes per pixel, so the search has to go on past the
        // missing JPEG; 3 x 2 x 3 makes the 18 bytes.
        WriteTexture("Resources/Textures/only.tga", EncodeTGA(3, 2, 3, Pattern(18, 9)));
        // Found by the name "Level/deep": the folder part goes in front of Resources/Textures, not
        // behind it.
        WriteTexture("Level/Resources/Textures/deep.tga", EncodeTGA(2, 2, 4, Pattern(16, 2)));
        // The content is no readable image. It stands beside a readable packed.tga, and the brush
        // case expects false and a logged text about the ddz file, so the TGA does not step in for
        // it.
        WriteTexture("Resources/Textures/packed.ddz", Bytes(64, 1));
        WriteTexture("Resources/Textures/packed.tga", EncodeTGA(2, 2, 3, Pattern(12, 4)));
        // A pixel map file of 8 x 8 (resource header, stored word, sides).
        std::string file;
        const uint32_t tagLength = 3, stored = 0;
        const uint16_t side      = 8;
        file.append(reinterpret_cast<const char*>(&tagLength), 4);
        // The three characters of the tag and the byte after them, 4 bytes in all. With the
        // length, the stored word and the two sides the file has 16 bytes.
        file.append("NcP\x01", 4);
        file.append(reinterpret_cast<const char*>(&stored), 4);
        file.append(reinterpret_cast<const char*>(&side), 2);
        file.append(reinterpret_cast<const char*>(&side), 2);
        std::filesystem::create_directories(dir.Path() + "/Resources/PixelMaps");
        // The lookup case asks for this name and expects nil with nothing loaded: the file shows
        // that getResourceHandle finds loaded maps and does not read one from disk.
        dir.WriteFile("Resources/PixelMaps/OnDisk.pmp", file);
    }

    // Called for a save: notes name, format and width, keeps the bytes for decoding, and writes
    // them below the data folder so that the texture can be loaded again from there. The return
    // value reports the write as done.
    static bool WriteToCache(const String& name, const Buffer& buffer, void* user)
    {
        PixelMapPackageTest* t = static_cast<PixelMapPackageTest*>(user);
        const Bytes          bytes(buffer.GetData(), buffer.GetData() + buffer.GetSize());
        uint32_t             width = 0, height = 0, bytesPerPixel = 0;
        // Stays "?" when the bytes are neither a readable JPEG nor a readable TGA, which makes the
        // comparison with the expected text fail visibly.
        std::string          format = "?";
        // A TGA has no mark of its own: the JPEG start of image is looked for first.
        if (bytes.size() > 2 && bytes[0] == 0xFF && bytes[1] == 0xD8)
        {
            if (ImageUtils::GetJPGInfo(bytes.data(), uint32_t(bytes.size()), &width, &height)) format = "jpg";
        }
        else if (ImageUtils::GetTGAInfo(bytes.data(), uint32_t(bytes.size()), &width, &height, &bytesPerPixel))
            format = "tga";
        t->stored.push_back(std::string(name.Chars()) + ":" + format + ":" + std::to_string(width));
        t->lastStored = bytes;
        t->WriteTexture(name.Chars(), bytes);
        return true;
    }

    // ---- probes the cases call

    static GFXPixelMap* MapNamed(lua_State* lua)
    {
        // lua_tostring gives null for a value that is neither text nor number, and that is
        // searched as the empty name. The result is null for an unknown name and for a map that
        // was released.
        const char* name = lua_tostring(lua, 1);
        auto        it   = s_test->maps.find(name ? name : "");
        return it == s_test->maps.end() ? nullptr : it->second;
    }

    // The four bytes of a pixel as one number with red on top: 250, 10, 20, 255 becomes
    // 0xFA0A14FF. It is nonzero as soon as one channel is, alpha included. The caller keeps x and
    // y inside the map.
    static uint32_t WordAt(const GFXPixelMap* map, uint16_t x, uint16_t y)
    {
        const uint8_t* p = map->GetPixelBytes(x, y);
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    // "count minX,minY-maxX,maxY" of the pixels that are not 0, "0" for none.
    static std::string DrawnText(const GFXPixelMap* map)
    {
        // The starting limits are beyond what a 16-bit coordinate can hold, so the first pixel
        // found replaces all four. An outline from 2,2 to 5,4 has 4 x 3 = 12 pixels less 2 inside
        // and reads "10 2,2-5,4".
        int count = 0, x0 = 1 << 20, y0 = 1 << 20, x1 = -1, y1 = -1;
        for (uint16_t y = 0; map && y < map->GetHeight(); ++y)
            for (uint16_t x = 0; x < map->GetWidth(); ++x)
                if (WordAt(map, x, y))
                {
                    ++count;
                    x0 = std::min<int>(x0, x), y0 = std::min<int>(y0, y), x1 = std::max<int>(x1, x), y1 = std::max<int>(y1, y);
                }
        // Also the result for a null map, as the loop above then does not run.
        if (!count) return "0";
        return std::to_string(count) + " " + std::to_string(x0) + "," + std::to_string(y0) + "-" + std::to_string(x1) + "," +
               std::to_string(y1);
    }

    static int Drawn(lua_State* lua)
    {
        lua_pushstring(lua, DrawnText(MapNamed(lua)).c_str());
        return 1;
    }

    // list(name): "x:y x:y ..." of the pixels that are not 0, row after row.
    static int List(lua_State* lua)
    {
        const GFXPixelMap* map = MapNamed(lua);
        std::string        text;
        // Goes down the rows and along each row, so the text depends on which pixels are set and
        // not on the order they were drawn in; two maps can be compared by it.
        for (uint16_t y = 0; map && y < map->GetHeight(); ++y)
            for (uint16_t x = 0; x < map->GetWidth(); ++x)
                if (WordAt(map, x, y)) text += (text.empty() ? "" : " ") + std::to_string(x) + ":" + std::to_string(y);
        lua_pushstring(lua, text.c_str());
        return 1;
    }

    static int Uploads(lua_State* lua)
    {
        // The count runs on across cases, so a case takes it before and after and uses the
        // difference.
        lua_pushnumber(lua, s_test->gl->Count("TexSubImage2D"));
        return 1;
    }

    static int Refs(lua_State* lua)
    {
        const GFXPixelMap* map = MapNamed(lua);
        // -1 stands for no such map, which no reference count can be.
        lua_pushnumber(lua, map ? double(map->GetRefCount()) : -1.0);
        return 1;
    }

    static int Loaded(lua_State* lua)
    {
        // Asks for a loaded map without loading one, so the question itself cannot change the
        // answer.
        lua_pushboolean(lua, s_test->factory->FindResource(kResourceTypePixelMap, String(lua_tostring(lua, 1))) != nullptr);
        return 1;
    }

    // release(name): the map's last reference goes.
    static int ReleaseMap(lua_State* lua)
    {
        auto it = s_test->maps.find(lua_tostring(lua, 1));
        if (it != s_test->maps.end() && it->second)
        {
            // Gives back the fixture's reference but leaves the entry in place as null. Handles
            // made earlier stay registered, which is what the cases of a released map need.
            it->second->Release();
            it->second = nullptr;
        }
        return 0;
    }

    // stored(): "name:format:width" of each write to the cache since the last call.
    static int Stored(lua_State* lua)
    {
        std::string text;
        for (const std::string& s : s_test->stored) text += (text.empty() ? "" : " ") + s;
        // Reading empties the list, so a case can ask after each save and see that save alone.
        s_test->stored.clear();
        lua_pushstring(lua, text.c_str());
        return 1;
    }

    static int NoHook(lua_State*)
    {
        // Stands for a platform without a cache: a later saveToTexture in the same run must return
        // false.
        s_test->kernel.SetCacheWriteContentHook(nullptr, nullptr);
        return 0;
    }

    static int Logged(lua_State* lua)
    {
        // Lets a case check a logged text from within Lua, next to the results of the call that
        // logged it.
        lua_pushboolean(lua, s_test->log.ContainsSubstring(lua_tostring(lua, 1)));
        return 1;
    }

    static int Locked(lua_State* lua)
    {
        const GFXPixelMap* map = MapNamed(lua);
        // Gives false for a missing map as well as for an unlocked one.
        lua_pushboolean(lua, map && map->IsLocked());
        return 1;
    }

    // loadtex(name): loads the texture (kept until the next case) and gives its width.
    static int LoadTexture(lua_State* lua)
    {
        // Loads the texture if needed and comes with a reference, kept in textures until
        // ReleaseAll gives it back. Holding it is what lets a later save meet a texture that is in
        // use.
        GFXTexture* texture = static_cast<GFXTexture*>(s_test->factory->GetResource(kResourceTypeTexture, String(lua_tostring(lua, 1))));
        if (texture) s_test->textures.push_back(texture);
        lua_pushnumber(lua, texture ? texture->GetWidth() : -1);
        return 1;
    }

    static int TextureWidth(lua_State* lua)
    {
        // Looks at the loaded texture without loading it, so a new width after a save shows that
        // the save itself reloaded the texture. -1 means it is not loaded.
        const Resource* found = s_test->factory->FindResource(kResourceTypeTexture, String(lua_tostring(lua, 1)));
        lua_pushnumber(lua, found ? static_cast<const GFXTexture*>(found)->GetWidth() : -1);
        return 1;
    }

    // wrongkind(name): a mesh handle (kind 16) whose entry points at the pixel map.
    static int WrongKind(lua_State* lua)
    {
        // The pointer in the entry is a real pixel map and just the kind is wrong, so the package
        // can refuse this handle by its kind alone.
        const uint32_t handle = s_test->host->RegisterHandle(AIScriptHost::kHandleMesh, MapNamed(lua), false);
        // Scripts carry a handle as light userdata whose address is the handle's number.
        lua_pushlightuserdata(lua, reinterpret_cast<void*>(uintptr_t(handle)));
        return 1;
    }

    // state(name): what a drawing operation or setter could change, as one text.
    static int State(lua_State* lua)
    {
        const GFXPixelMap* map = MapNamed(lua);
        // Without a map there is no result, which is not the same as an empty text.
        if (!map) return 0;
        char text[256];
        // Colours are printed as eight hexadecimal digits in the order red, green, blue, alpha.
        // Taken before and after a series of calls, the text shows at once whether one of them
        // changed the map's settings or its set of drawn pixels.
        std::snprintf(text, sizeof text, "pen %d %08X '%s' fill %d %08X '%s' blend %d brushes %u locked %d", map->GetPenMode(),
                      map->GetPenColor(), map->GetPenBrush().Chars(), map->GetFillMode(), map->GetFillColor(),
                      map->GetFillBrush().Chars(), map->GetBlendMode(), map->GetBrushCount(), int(map->IsLocked()));
        lua_pushstring(lua, (std::string(text) + " drawn " + DrawnText(map)).c_str());
        return 1;
    }

    // Declared and made before the recorder; TearDown resets the two the other way round.
    std::unique_ptr<MesaDevice>         mesa;
    std::unique_ptr<GLES2Recorder>      gl;
    ResourceFactory*                    factory = nullptr;
    // Holds one reference to each map under its name, or null once the map was released during a
    // case.
    std::map<std::string, GFXPixelMap*> maps;
    std::vector<GFXTexture*>            textures;
    std::vector<std::string>            stored;
    // The bytes of the latest cache write, from which the handler test decodes the saved picture.
    Bytes                               lastStored;
    LogCapture                          log;
};

struct Case
{
    // Shown in a failure message along with the code; the blend cases share one name and are told
    // apart by their code.
    const char* name;
    std::string code;   // the body of a function whose results are shown
    std::string wanted; // as show writes them
};
} // namespace

TEST(PixelMapPackageDescriptor, TwentySixEntriesAndTwoNativeOnlyOnes)
{
    const ScriptPackage* package = FindPackage("pixelmap");
    ASSERT_NE(package, nullptr);
    // Must hold before the loop below, which asks for 26 functions by position.
    ASSERT_EQ(package->GetFunctionCount(), 26u);
    EXPECT_EQ(package->GetConstantCount(), 8u);
    for (uint32_t i = 0; i < 26; ++i)
    {
        EXPECT_STREQ(package->GetFunctionAt(i)->name, kEntries[i]);
        EXPECT_NE(FindNative("pixelmap", kEntries[i]), nullptr) << kEntries[i];
    }
    // These two are found among the native functions but are not in the 26 names scripts see; they
    // hand over and take memory addresses.
    EXPECT_NE(FindNative("pixelmap", "getPixelBuffer"), nullptr);
    EXPECT_NE(FindNative("pixelmap", "setPixels"), nullptr);
}

TEST_F(PixelMapPackageTest, EntriesThroughBothAdaptersAndFromAHandler)
{
    // Opaque white drawn in blend mode 0 on an untouched pixel: the colour arrives, and the alpha
    // stays at the pixel's own 0.
    const std::string white = "\"255,255,255,0\"";
    // Each row is run as a function body, and wanted lists its results as show prints them. Two
    // traces: coordinate 70000 keeps its low 16 bits, 4464, and is then clamped to column 63,
    // while 65538 becomes row 2. A brush pixel 200,100,50,255 tinted with 128,64,255,200 gives 200
    // x 128 / 255 = 100, 100 x 64 / 255 = 25, 50 and 200. Setting a brush pixel and then clearing
    // it leaves the brush as the sole holder of the colour.
    std::vector<Case> cases = {
        // ---- lookup
        {"a loaded map gives a new handle each time and keeps no reference; one on disk gives nil",
         "local r0 = refs('Map') local a, b = map(), map() return kind(a), same(a, b), a ~= b, refs('Map') == r0, "
         "P.getResourceHandle('OnDisk'), loaded('OnDisk'), P.getResourceHandle(''), P.getResourceHandle(nil)",
         "15, true, true, true, nil, false, nil, nil"},

        // ---- lock
        {"no image or a texture of another size: lock false and drawing ignored",
         "local h, o = map('NoImage'), map('OtherSize') local a, b = P.lock(h), P.lock(o) P.drawPoint(o, 0, 0) "
         "P.setPixel(o, 1, 1, 9, 9, 9, 9) P.drawLine(o, 0, 0, 3, 3) P.drawRectangle(o, 0, 0, 3, 3) local u = uploads() P.unlock(o) "
         "return a, b, drawn('OtherSize'), P.getWidth(o), P.getHeight(o), P.getWidth(h), locked('OtherSize'), uploads() - u",
         "false, false, \"0\", 8, 8, 0, false, 0"},
        {"drawing before lock changes nothing; lock twice is true",
         "local h = map() P.drawPoint(h, 1, 1) P.setPixel(h, 2, 2, 9, 9, 9, 9) P.drawLine(h, 0, 0, 5, 0) P.drawRectangle(h, 0, 0, 4, 4) "
         "local d = drawn('Map') return d, P.lock(h), P.lock(h), locked('Map')",
         "\"0\", true, true, true"},
        {"many drawings between lock and unlock cost one upload; an unlock with nothing drawn none",
         "local h = map() P.lock(h) P.unlock(h) local u = uploads() P.lock(h) "
         "for i = 0, 63 do P.drawPoint(h, i, i) P.drawLine(h, 0, i, 63, i) P.drawRectangle(h, 0, 0, i, i) end "
         "P.setPixel(h, 1, 1, 1, 1, 1, 1) P.unlock(h) local many = uploads() - u P.lock(h) P.unlock(h) P.unlock(h) "
         "return many, uploads() - u - many, locked('Map')",
         "1, 0, false"},

        // ---- defaults and pixels
        {"a fresh map draws a white outline only, decal keeping the alpha",
         "local h = map() P.lock(h) P.drawRectangle(h, 2, 2, 5, 4) return list('Map'), px(h, 2, 2), px(h, 3, 3), state('Map')",
         "\"2:2 3:2 4:2 5:2 2:3 5:3 2:4 3:4 4:4 5:4\", " + white +
             ", \"0,0,0,0\", \"pen 1 FFFFFFFF '' fill 0 FFFFFFFF '' blend 0 brushes 0 locked 1 drawn 10 2,2-5,4\""},
        {"setPixel replaces whatever the blend mode; getPixel reads unlocked; nothing outside the map",
         "local h = map() P.lock(h) local r = '' for m = 0, 6 do P.setBlendMode(h, m) P.setPixel(h, 10, 10, 0, 0, 0, 255) "
         "P.setPixel(h, 10, 10, 200, 100, 50, 128) r = r .. px(h, 10, 10) .. ' ' end P.setPixel(h, 64, 0, 9, 9, 9, 9) "
         "P.setPixel(h, 0, 64, 9, 9, 9, 9) P.unlock(h) return r, px(h, 10, 10), drawn('Map'), px(h, 64, 0), px(h, 0, 64), px(h, 63, 63)",
         "\"200,100,50,128 200,100,50,128 200,100,50,128 200,100,50,128 200,100,50,128 200,100,50,128 200,100,50,128 \", "
         "\"200,100,50,128\", \"1 10,10-10,10\", \"nil,nil,nil,nil\", \"nil,nil,nil,nil\", \"0,0,0,0\""},
        {"colours keep the low 8 bits, coordinates the low 16, modes a byte",
         "local h = map() P.lock(h) P.setBlendMode(h, 257) P.setPenColor(h, 255.9, 256, 300, -3) P.drawPoint(h, 70000, 65537 + 1) "
         "P.setPixel(h, 65536 + 5, 2, 1, 2, 3, 4) P.setPixel(h, -5, 0/0, 7, 7, 7, 7) P.setPixel(h, 1.9, 3.99, 8, 8, 8, 8) "
         "P.setPenMode(h, 257) P.setFillMode(h, '2') return px(h, 63, 2), px(h, 5, 2), px(h, 0, 0), px(h, 1, 3), state('Map')",
         "\"255,0,44,0\", \"1,2,3,4\", \"7,7,7,7\", \"8,8,8,8\", \"pen 1 FF002C00 '' fill 2 FFFFFFFF '' blend 1 brushes 0 locked 1 "
         "drawn 4 0,0-63,3\""},

        // ---- shapes
        {"lines visit their points; a line of length 0 is one pixel",
         "local h, s = map(), map('Second') P.lock(h) P.lock(s) P.drawLine(h, 0, 0, 3, 1) P.drawLine(s, 5, 5, 5, 5) "
         "return list('Map'), list('Second')",
         "\"0:0 1:0 2:1 3:1\", \"5:5\""},
        {"a line past the map is clamped onto it", "local h = map() P.lock(h) P.drawLine(h, -5, 3, 1000, 3) return drawn('Map')",
         "\"64 0,3-63,3\""},
        {"a filled rectangle is the same whichever corners come first",
         "local a, b = map(), map('Second') for _, h in ipairs({a, b}) do P.lock(h) P.setPenMode(h, 0) P.setFillMode(h, 1) end "
         "P.drawRectangle(a, 10, 10, 5, 5) P.drawRectangle(b, 5, 5, 10, 10) return drawn('Map'), list('Map') == list('Second')",
         "\"36 5,5-10,10\", true"},
        {"in add mode the outline's corners get the pen colour twice",
         "local h = map() P.lock(h) P.setBlendMode(h, 3) P.setPenColor(h, 10, 20, 30, 40) P.drawRectangle(h, 1, 1, 4, 3) "
         "return px(h, 1, 1), px(h, 4, 3), px(h, 2, 1), px(h, 1, 2), px(h, 2, 2)",
         "\"20,40,60,80\", \"20,40,60,80\", \"10,20,30,40\", \"10,20,30,40\", \"0,0,0,0\""},
        {"a rectangle past the map is cut at its last row and column",
         "local h, s = map(), map('Second') P.lock(h) P.lock(s) P.drawRectangle(h, 60, 60, 100, 100) P.setPenMode(s, 0) "
         "P.setFillMode(s, 1) P.drawRectangle(s, 100, 100, 60, 60) return drawn('Map'), px(h, 63, 61), px(h, 62, 61), drawn('Second')",
         "\"12 60,60-63,63\", " + white + ", \"0,0,0,0\", \"16 60,60-63,63\""},

        // ---- brushes
        {"brushes from rectangles: size, origin limited to the brush, replaced by name",
         "local h = map() local ok = P.createBrushFromRectangle(h, 'b', 3, 1, 0, 0) local w, ht = P.getBrushWidth(h, 'b'), "
         "P.getBrushHeight(h, 'b') P.setBrushOrigin(h, 'b', 9, 9) local ox, oy = P.getBrushOrigin(h, 'b') "
         "P.createBrushFromRectangle(h, 'b', 5, 5, 7, 9) local ox2, oy2 = P.getBrushOrigin(h, 'b') "
         "return ok, w, ht, ox, oy, P.getBrushWidth(h, 'b'), P.getBrushHeight(h, 'b'), ox2, oy2, P.getBrushCount(h), "
         "P.createBrushFromRectangle(h, '', 0, 0, 1, 1), P.createBrushFromRectangle(h, nil, 0, 0, 1, 1), "
         "P.createBrushFromRectangle(map('NoImage'), 'n', 0, 0, 1, 1), P.getBrushWidth(h, 'zz'), locked('Map')",
         "true, 4, 2, 3, 1, 3, 5, 0, 0, 1, false, false, false, nil, false"},
        {"a brush pen stamps with its origin on the point, tinted unless the pen is opaque white",
         "local h = map() P.lock(h) P.setBlendMode(h, 1) P.setPixel(h, 0, 0, 200, 100, 50, 255) P.setPixel(h, 1, 0, 40, 80, 120, 255) "
         "P.createBrushFromRectangle(h, 'b', 0, 0, 1, 0) P.setPixel(h, 0, 0, 0, 0, 0, 0) P.setPixel(h, 1, 0, 0, 0, 0, 0) "
         "P.setBrushOrigin(h, 'b', 1, 0) P.setPenMode(h, 2) P.setPenBrush(h, 'b') P.drawPoint(h, 10, 10) "
         "P.setPenColor(h, 128, 64, 255, 200) P.drawPoint(h, 20, 20) "
         "return list('Map'), px(h, 9, 10), px(h, 10, 10), px(h, 19, 20), px(h, 20, 20)",
         "\"9:10 10:10 19:20 20:20\", \"200,100,50,255\", \"40,80,120,255\", \"100,25,50,200\", \"20,20,120,200\""},
        {"a brush fill tiles from its origin and is always tinted",
         "local h = map() P.lock(h) P.setBlendMode(h, 1) P.setPixel(h, 0, 0, 200, 100, 50, 255) P.setPixel(h, 1, 0, 40, 80, 120, 255) "
         "P.createBrushFromRectangle(h, 'b', 0, 0, 1, 0) P.setPixel(h, 0, 0, 0, 0, 0, 0) P.setPixel(h, 1, 0, 0, 0, 0, 0) "
         "P.setBrushOrigin(h, 'b', 1, 0) P.setPenMode(h, 0) P.setFillMode(h, 2) P.setFillBrush(h, 'b') "
         "P.setFillColor(h, 128, 64, 255, 200) P.drawRectangle(h, 4, 6, 6, 7) "
         "return drawn('Map'), px(h, 4, 6), px(h, 5, 6), px(h, 6, 7)",
         "\"6 4,6-6,7\", \"20,20,120,200\", \"100,25,50,200\", \"20,20,120,200\""},
        {"brush names without a brush draw nothing; destroyBrush keeps the names",
         "local h = map() P.lock(h) P.setBlendMode(h, 1) P.setPenMode(h, 2) P.setPenBrush(h, 'none') P.setFillMode(h, 2) "
         "P.setFillBrush(h, 'none') P.drawPoint(h, 5, 5) P.drawLine(h, 0, 0, 9, 9) P.drawRectangle(h, 0, 0, 9, 9) local a = drawn('Map') "
         "P.setPixel(h, 0, 0, 1, 2, 3, 4) P.createBrushFromRectangle(h, 'b', 0, 0, 0, 0) P.setPixel(h, 0, 0, 0, 0, 0, 0) "
         "P.setPenBrush(h, 'b') P.setFillBrush(h, nil) P.destroyBrush(h, 'b') P.destroyBrush(h, 'b') P.drawPoint(h, 5, 5) "
         "local b, s = drawn('Map'), state('Map') P.setPixel(h, 0, 0, 1, 2, 3, 4) P.createBrushFromRectangle(h, 'b', 0, 0, 0, 0) "
         "P.setPixel(h, 0, 0, 0, 0, 0, 0) P.drawPoint(h, 5, 5) return a, b, s, list('Map'), px(h, 5, 5)",
         "\"0\", \"0\", \"pen 2 FFFFFFFF 'b' fill 2 FFFFFFFF '' blend 1 brushes 0 locked 1 drawn 0\", \"5:5\", \"1,2,3,4\""},
        {"brushes from texture files: jpg before tga, folders, ddz refused, empty names false",
         "local h = map() return P.createBrushFromTexture(h, 't', 'tb'), P.getBrushWidth(h, 't'), P.getBrushHeight(h, 't'), "
         "P.createBrushFromTexture(h, 'o', 'only'), P.getBrushWidth(h, 'o'), P.getBrushHeight(h, 'o'), "
         "P.createBrushFromTexture(h, 'd', 'Level/deep'), P.getBrushWidth(h, 'd'), P.createBrushFromTexture(h, 'p', 'packed'), "
         "logged(\"packed.ddz' : unhandled compression type\"), P.createBrushFromTexture(h, 'e', ''), "
         "P.createBrushFromTexture(h, 'e', nil), P.createBrushFromTexture(h, 'x', 'absent'), P.getBrushCount(h)",
         "true, 4, 4, true, 3, 2, true, 2, false, true, false, false, false, 3"},

        // ---- saving
        {"saving by extension through the cache hook, ending the lock and reloading the texture",
         "local h = map() P.lock(h) P.setPixel(h, 1, 2, 11, 22, 33, 44) local w0 = loadtex('shot') "
         "local a = P.saveToTexture(h, 'shot') local sa, l, w1 = stored(), locked('Map'), texwidth('shot') "
         "local b = P.saveToTexture(h, 'shot.JPG') local sb = stored() local c = P.saveToTexture(h, 'shot.png') local sc = stored() "
         "local d = P.saveToTexture(h, 'shot.jpeg') local sd = stored() local e = P.saveToTexture(h, 'ab') local se = stored() "
         "local f = P.saveToTexture(h, '') local lf = logged(\"Pixel map : refused file name ''\") nohook() "
         "return a, sa, l, w0, w1, b, sb, c, sc, d, sd, e, se, f, lf, P.saveToTexture(h, 'shot'), stored()",
         "true, \"Resources/Textures/shot.tga:tga:64\", false, 2, 64, true, \"Resources/Textures/shot.JPG:jpg:64\", false, \"\", "
         "true, \"Resources/Textures/shot.jpeg.tga:tga:64\", true, \"Resources/Textures/ab.tga:tga:64\", false, true, false, \"\""},
        {"names that would leave the cache or data folders are refused",
         "local h = map() return P.saveToTexture(h, '../x'), P.saveToTexture(h, '/etc/x.tga'), P.saveToTexture(h, 'file://x.tga'), "
         "P.createBrushFromTexture(h, 'b', '../../x'), stored(), P.getBrushCount(h), logged(\"refused file name '../../x'\")",
         "false, false, false, false, \"\", 0, true"},

        // ---- a map that goes away during the call
        {"a map released during the call: its handles name nothing",
         "local h = map('Doomed') P.lock(h) local w = P.getWidth(h) release('Doomed') P.drawPoint(h, 1, 1) P.setPixel(h, 1, 1, 1, 1, 1, 1) "
         "local r, g = P.getPixel(h, 0, 0) return w, P.getWidth(h), r, g, kind(h), P.lock(h), P.getBrushCount(h), drawn('Map')",
         "16, nil, nil, nil, nil, false, 0, \"0\""},
    };

    // Blending of one pixel: a solid point writes the pen colour as it is; a one-pixel brush
    // stamp, line and filled rectangle blend it by the mode.
    struct Blend
    {
        int         mode;
        // Written with spaces as Lua arguments, since it is pasted into the call as the four
        // channels of the pixel already there.
        const char* destination;
        const char* source;
        // Written without spaces, as px joins the four channels.
        const char* blended;
    };
    // The sums are limited to 0 to 255. Mode 3 adds: 100 + 200 = 300 gives 255. Mode 4 adds the
    // alphas, 10 + 128 = 138 and 200 + 128 = 328, cut to 255. Mode 5 subtracts them, 200 - 128 =
    // 72, and 10 - 128 stops at 0. Over black, modes 4 and 5 leave the source colour scaled by its
    // alpha, as mode 0 does.
    const Blend blends[] = {
        {0, "0, 0, 0, 10", "200, 100, 50, 128", "100,50,25,10"},   // 128 x S / 255, alpha kept
        {0, "1, 2, 3, 10", "200, 100, 50, 255", "200,100,50,10"},  // opaque: the colour, alpha kept
        {0, "1, 2, 3, 10", "200, 100, 50, 0", "1,2,3,10"},         // transparent: nothing
        {1, "1, 2, 3, 10", "200, 100, 50, 128", "200,100,50,128"}, // replace
        {2, "100, 200, 255, 255", "255, 128, 51, 128", "100,100,51,128"}, // k = 1/255 as a float
        {3, "100, 10, 10, 255", "200, 0, 0, 255", "255,10,10,255"},
        {4, "0, 0, 0, 10", "200, 100, 50, 128", "100,50,25,138"},
        {4, "0, 0, 0, 200", "200, 100, 50, 128", "100,50,25,255"},
        {5, "0, 0, 0, 10", "200, 100, 50, 128", "100,50,25,0"},
        {5, "0, 0, 0, 200", "200, 100, 50, 128", "100,50,25,72"},
        {6, "1, 2, 3, 10", "200, 100, 50, 128", "1,2,3,10"}, // no such mode: blending changes nothing
    };
    std::vector<std::string> names;
    for (const Blend& b : blends)
    {
        std::string code = "return ", wanted;
        for (const char* shape : {"point", "brush", "line", "rect"})
        {
            // "return " has 7 characters, so a longer text already holds a call and needs a comma
            // before the next one.
            code += std::string(code.size() > 7 ? ", " : "") + "blend(" + std::to_string(b.mode) + ", '" + shape + "', " +
                    b.destination + ", " + b.source + ")";
            std::string source = b.source;
            // The source is written with spaces for the Lua call; without them it matches the text
            // px gives for a pixel that took the colour unchanged.
            source.erase(std::remove(source.begin(), source.end(), ' '), source.end());
            wanted += std::string(wanted.empty() ? "" : ", ") + "\"" + (std::strcmp(shape, "point") == 0 ? source : b.blended) + "\"";
        }
        cases.push_back({"blend", code, wanted});
    }

    // Defines blend, which puts one source colour on one destination pixel by the chosen shape.
    // The one-pixel brush is cut from 0,0 before the destination is set, and setPixel ignores the
    // blend mode, so both values arrive exactly. It reads P when called, so the same function
    // serves both adapters.
    ASSERT_TRUE(host->RunString(R"(
function blend(mode, shape, dr, dg, db, da, sr, sg, sb, sa)
  local h = map() P.lock(h) P.setPenMode(h, 1) P.setFillMode(h, 0) P.setPenColor(h, 255, 255, 255, 255)
  P.setPixel(h, 0, 0, sr, sg, sb, sa) P.createBrushFromRectangle(h, 'one', 0, 0, 0, 0) P.setPixel(h, 0, 0, 0, 0, 0, 0)
  P.setPixel(h, 7, 7, dr, dg, db, da) P.setBlendMode(h, mode)
  if shape == 'point' then P.setPenColor(h, sr, sg, sb, sa) P.drawPoint(h, 7, 7)
  elseif shape == 'brush' then P.setPenMode(h, 2) P.setPenBrush(h, 'one') P.drawPoint(h, 7, 7)
  elseif shape == 'line' then P.setPenColor(h, sr, sg, sb, sa) P.drawLine(h, 7, 7, 7, 7)
  else P.setPenMode(h, 0) P.setFillMode(h, 1) P.setFillColor(h, sr, sg, sb, sa) P.drawRectangle(h, 7, 7, 7, 7) end
  local r = px(h, 7, 7)
  P.unlock(h)
  return r
end
)"));
    for (const Case& c : cases)
    {
        // The same text has to give the same results on the three routes; the code in the message
        // shows which blend row failed.
        EXPECT_EQ(RunDirect(c.code, false), c.wanted) << "Lua: " << c.name << "\n" << c.code;
        EXPECT_EQ(RunDirect(c.code, true), c.wanted) << "native: " << c.name << "\n" << c.code;
        EXPECT_EQ(RunInHandler(c.code), c.wanted) << "handler: " << c.name << "\n" << c.code;
    }
}

// Every entry handed a handle that names no pixel map gives the neutral result of the
// package's failure table and changes nothing on the maps.
TEST_F(PixelMapPackageTest, HandlesNamingNoPixelMapGiveTheNeutralResults)
{
    struct Row
    {
        // Pasted behind "P." and so written as Lua, with h as the handle under test.
        const char* call;    // the entry and its arguments after the handle
        // An empty text means that the entry returns nothing at all, which show tells apart from a
        // returned nil.
        const char* neutral; // as show writes it
    };
    // 25 of the 26 entries; getResourceHandle is left out because it takes a name and no handle.
    const Row rows[] = {
        {"getWidth(h)", "nil"},
        {"getHeight(h)", "nil"},
        {"lock(h)", "false"},
        {"unlock(h)", ""},
        {"setPixel(h, 1, 1, 255, 255, 255, 255)", ""},
        {"getPixel(h, 1, 1)", "nil, nil, nil, nil"},
        {"createBrushFromTexture(h, 'b', 'tb')", "false"},
        {"createBrushFromRectangle(h, 'c', 0, 0, 1, 1)", "false"},
        {"destroyBrush(h, 'b')", ""},
        {"getBrushCount(h)", "0"},
        {"getBrushOrigin(h, 'b')", "nil, nil"},
        {"setBrushOrigin(h, 'b', 1, 1)", ""},
        {"getBrushWidth(h, 'b')", "nil"},
        {"getBrushHeight(h, 'b')", "nil"},
        {"setPenColor(h, 1, 2, 3, 4)", ""},
        {"setPenBrush(h, 'b')", ""},
        {"setPenMode(h, 2)", ""},
        {"setFillColor(h, 1, 2, 3, 4)", ""},
        {"setFillBrush(h, 'b')", ""},
        {"setFillMode(h, 1)", ""},
        {"setBlendMode(h, 3)", ""},
        {"drawPoint(h, 1, 1)", ""},
        {"drawLine(h, 0, 0, 5, 5)", ""},
        {"drawRectangle(h, 0, 0, 5, 5)", ""},
        {"saveToTexture(h, 'shot')", "false"},
    };
    // The handle is made after the map's own, so that the one above the count stays invalid.
    const std::string setup = "local m = map() P.lock(m) P.createBrushFromRectangle(m, 'b', 0, 0, 1, 1) local before = state('Map') ";
    // Grows into one Lua text that makes the 25 calls in a row and stores what show says of each,
    // so one run per handle covers them together.
    std::string       sweep = "local r = {} ";
    std::string wanted;
    for (const Row& row : rows)
    {
        sweep += std::string("r[#r + 1] = show(P.") + row.call + ") ";
        wanted += std::string(wanted.empty() ? "" : " | ") + row.neutral;
    }
    // Besides the neutral results the map must look as it did before, and an empty stored() shows
    // that saveToTexture wrote nothing to the cache.
    sweep += "return join(r), state('Map') == before, stored()";
    // Wraps the joined list as show prints the three results: a quoted text, true, and an empty
    // quoted text.
    wanted = "\"" + wanted + "\", true, \"\"";

    const struct
    {
        const char* name;
        // A Lua statement that defines h. It stands between the set-up, which has made and locked
        // the good map, and the calls.
        const char* handle;
    } handles[] = {
        {"nil", "local h = nil"},
        {"count + 1", "local h = beyond()"},
        {"a number", "local h = 1"},
        {"a user handle", "local h = user"},
        {"a mesh handle on the map", "local h = wrongkind('Map')"},
        {"a released map", "local h = map('Doomed') release('Doomed')"},
    };
    for (const auto& h : handles)
    {
        // The map, its brush and the state to compare with are made within the same text, so each
        // run starts from its own picture of the map.
        const std::string code = setup + h.handle + " " + sweep;
        EXPECT_EQ(RunDirect(code, false), wanted) << "Lua: " << h.name;
        EXPECT_EQ(RunDirect(code, true), wanted) << "native: " << h.name;
        EXPECT_EQ(RunInHandler(code), wanted) << "handler: " << h.name;
    }
}

// NaN, the infinities and numbers beyond every integer reach the conversions, never an
// undefined float-to-integer conversion: NaN and -infinity give 0, infinity and 1e30 the
// saturated integer's low bits (65535 for coordinates, 255 for channels and modes).
TEST_F(PixelMapPackageTest, NonFiniteAndHugeNumbersInEveryCoordinateAndColour)
{
    // Puts v into one argument after another and reads back where the result landed. With v
    // infinite, setPixel at x 65535 is outside the map and dropped, so 0,5 stays empty, while
    // drawPoint clamps the same x to 63 and colours 63,9. With v NaN both use column 0.
    const char* const code =
        "local h = map() P.lock(h) P.setBlendMode(h, 1) "
        "P.setPixel(h, v, 5, v, 10, 20, 30) P.setPixel(h, 5, v, 10, v, 20, 30) P.setPixel(h, 6, 6, 10, 20, v, 30) "
        "P.setPixel(h, 7, 7, 10, 20, 30, v) P.setPenColor(h, v, 1, 2, 3) P.drawPoint(h, v, 9) P.setPenColor(h, 1, v, 2, 3) "
        "P.drawPoint(h, 9, v) P.setPenColor(h, 1, 2, 3, 255) P.drawLine(h, v, 20, 10, 20) P.drawLine(h, 40, 10, 40, v) "
        "P.drawLine(h, 50, 50, 50, 50) P.drawLine(h, 50, 50, v, 50) P.drawLine(h, 50, 50, 50, 50) "
        "P.setPenMode(h, 0) P.setFillMode(h, 1) P.setFillColor(h, 1, 2, 3, 4) P.drawRectangle(h, v, 30, 31, 31) "
        "P.drawRectangle(h, 60, v, 60, 3) P.drawRectangle(h, 61, 62, v, 62) P.drawRectangle(h, 62, 0, 62, v) "
        "P.createBrushFromRectangle(h, 'b', v, v, 3, 3) P.setBrushOrigin(h, 'b', v, v) local ox, oy = P.getBrushOrigin(h, 'b') "
        "P.setPenMode(h, v) P.setFillMode(h, v) P.setBlendMode(h, v) P.setPenColor(h, v, v, v, v) P.setFillColor(h, v, v, v, v) "
        "return px(h, 0, 5), px(h, 5, 0), px(h, 6, 6), px(h, 7, 7), px(h, 0, 9), px(h, 63, 9), px(h, 9, 0), px(h, 9, 63), "
        "px(h, 0, 20), px(h, 63, 20), px(h, 40, 0), px(h, 40, 63), P.getBrushWidth(h, 'b'), P.getBrushHeight(h, 'b'), ox, oy, "
        "px(h, v, v), state('Map')";
    // What px gives for a pixel that nothing was drawn on.
    const std::string none = "\"0,0,0,0\"";
    const struct
    {
        // A Lua expression, pasted in as the value of v; NaN is given with both signs.
        const char* value;
        bool        big; // coordinates 65535 and channels 255, else both 0
    } values[] = {{"0/0", false}, {"-(0/0)", false}, {"-1/0", false}, {"1/0", true}, {"1e30", true}, {"-1e30", false}};
    for (const auto& v : values)
    {
        const std::string c = v.big ? "255" : "0";
        // Lines from x 0 (or 63) to 10 along row 20 and from row 0 (or 63) to 10 along column 40.
        const std::string line = "\"1,2,3,255\"";
        // For small values the brush runs from 0 to 3 and is 4 wide with origin 0. For large ones
        // its corner is clamped to 63, so it spans 3 to 63, which is 61, and the origin is limited
        // to 60. Reading the pixel at v,v gives the empty corner in the first case and nil in the
        // second.
        std::string wanted;
        if (!v.big)
            wanted = "\"0,10,20,30\", \"10,0,20,30\", \"10,20,0,30\", \"10,20,30,0\", \"0,1,2,3\", " + none + ", \"1,0,2,3\", " + none +
                     ", " + line + ", " + none + ", " + line + ", " + none + ", 4, 4, 0, 0, " + none + ", \"pen 0 00000000 '' fill 0 "
                     "00000000 '' blend 0 brushes 1 locked 1 drawn ";
        else
            wanted = none + ", " + none + ", \"10,20,255,30\", \"10,20,30,255\", " + none + ", \"255,1,2,3\", " + none +
                     ", \"1,255,2,3\", " + none + ", " + line + ", " + none + ", " + line +
                     ", 61, 61, 60, 60, \"nil,nil,nil,nil\", \"pen 255 FFFFFFFF '' fill 255 FFFFFFFF '' blend 255 brushes 1 locked 1 drawn ";
        const std::string full = std::string("local v = ") + v.value + " " + code;
        for (int adapter = 0; adapter < 2; ++adapter)
        {
            const std::string got = RunDirect(full, adapter == 1);
            // The expected text ends after "drawn ", so just that much of the result is compared
            // and the number and extent of drawn pixels are left open.
            EXPECT_EQ(got.substr(0, std::min(got.size(), wanted.size())), wanted) << (adapter ? "native: " : "Lua: ") << v.value;
        }
    }
}

TEST_F(PixelMapPackageTest, NativePixelBufferAndSetPixels)
{
    // Called by hand because this test does not go through a case runner; it makes the maps used
    // below.
    SetCaseGlobals(true);
    GFXPixelMap*            map          = maps["Map"];
    const NativeAPIFunction buffer       = FindNative("pixelmap", "getPixelBuffer");
    const NativeAPIFunction setPixels    = FindNative("pixelmap", "setPixels");
    ASSERT_TRUE(map && buffer && setPixels);
    // The results array has room for as many results as a native function may return.
    Value in[2], out[AIScriptAPI::Call::kMaxNativeResults];
    in[0].SetHandle(host->RegisterHandle(AIScriptHost::kHandlePixelMap, map, false));
    // A native function gets the number of arguments, the arguments and the place for results, and
    // returns how many results it wrote.
    ASSERT_EQ(buffer(1, in, out), 1);
    EXPECT_EQ(out[0].GetTag(), Value::kTagHandle);
    // The address is that of the map's own buffer and not of a copy, which the write below relies
    // on.
    EXPECT_EQ(out[0].GetPointer(), static_cast<void*>(map->GetPixelBuffer()));
    // What the caller writes through the address, the map reads.
    uint8_t* pixels = static_cast<uint8_t*>(out[0].GetPointer());
    // Row 3, column 2 at 64 pixels a row and 4 bytes a pixel: byte (3 x 64 + 2) x 4 = 776. The
    // bytes are 11, 22, 33 and 44 in decimal.
    std::memcpy(pixels + (3 * 64 + 2) * 4, "\x0B\x16\x21\x2C", 4);
    EXPECT_EQ(std::vector<uint8_t>(map->GetPixelBytes(2, 3), map->GetPixelBytes(2, 3) + 4), (std::vector<uint8_t>{11, 22, 33, 44}));

    // No result at all for handles that name no map.
    const uint32_t invalid[] = {0, host->GetHandleCount() + 100, host->RegisterHandle(AIScriptHost::kHandleUser, user, false),
                                host->RegisterHandle(AIScriptHost::kHandleMesh, map, false)};
    for (uint32_t h : invalid)
    {
        Value probe[2];
        probe[0].SetHandle(h);
        // A known value in the result place, so that a function which returns 0 results but still
        // writes there would be noticed.
        out[0].SetNumber(7.0f);
        EXPECT_EQ(buffer(1, probe, out), 0) << h;
        EXPECT_EQ(out[0].GetTag(), Value::kTagNumber) << h; // left as the caller put it
        probe[1].SetPointer(pixels);
        EXPECT_EQ(setPixels(2, probe, out), 0) << h;
    }
    Value number;
    number.SetNumber(1.0f);
    // A plain number is not taken for a handle.
    EXPECT_EQ(buffer(1, &number, out), 0);

    // setPixels copies width x height x 4 bytes, only while locked, and marks the whole map.
    std::vector<uint8_t> source(64 * 64 * 4);
    // A pattern that differs from what the buffer holds, so that a copy, or the lack of one, shows
    // in the 16384 bytes.
    for (size_t i = 0; i < source.size(); ++i) source[i] = uint8_t(i * 13 + 1);
    in[1].SetPointer(source.data());
    const std::vector<uint8_t> before(map->GetPixelBuffer(), map->GetPixelBuffer() + source.size());
    // The map is not locked yet, so the call must leave the buffer as it was.
    EXPECT_EQ(setPixels(2, in, out), 0);
    EXPECT_EQ(std::vector<uint8_t>(map->GetPixelBuffer(), map->GetPixelBuffer() + source.size()), before);
    // An empty changed area is the starting point: what the area holds after setPixels then comes
    // from that call alone.
    ASSERT_TRUE(map->Lock());
    map->Unlock(true); // the upload empties the changed area
    ASSERT_EQ(map->GetDirtyEndX(), 0);
    ASSERT_TRUE(map->Lock());
    // Noted before the copy, so that one more at the end means the copy itself uploads nothing and
    // the unlock uploads once.
    const int uploads = gl->Count("TexSubImage2D");
    EXPECT_EQ(setPixels(2, in, out), 0);
    EXPECT_EQ(std::vector<uint8_t>(map->GetPixelBuffer(), map->GetPixelBuffer() + source.size()), source);
    EXPECT_EQ(map->GetDirtyMinX(), 0);
    EXPECT_EQ(map->GetDirtyMinY(), 0);
    // The end is one past the last changed column, so the full width of 64 reads as 64 and an
    // empty area as 0.
    EXPECT_EQ(map->GetDirtyEndX(), 64);
    EXPECT_EQ(map->GetDirtyEndY(), 64);
    map->Unlock(true);
    EXPECT_EQ(gl->Count("TexSubImage2D"), uploads + 1);
    // Drops the handles registered by hand in this test, which no handler's end clears.
    host->ResetHandles();
}

// A handler of an AI model draws into a map and saves it once; the saved image holds what was
// drawn and the map's texture what was uploaded.
TEST_F(PixelMapPackageTest, AHandlerDrawsAndSavesOnce)
{
    SetCaseGlobals(false);
    // The handler names the package directly rather than going through P. It fills 2,2 to 6,5 with
    // an outline, draws a line down column 10, saves, and then locks again; saved and after are
    // globals so that the test can read them.
    AIScriptKit::ModelRecipe recipe(
        "Painter", {}, {}, {},
        {{"onPaint", "function Painter.onPaint() local h = pixelmap.getResourceHandle('Map') pixelmap.lock(h) "
                     "pixelmap.setPenColor(h, 250, 10, 20, 255) pixelmap.setFillMode(h, pixelmap.kFillModeSolid) "
                     "pixelmap.setFillColor(h, 0, 0, 200, 255) pixelmap.setBlendMode(h, pixelmap.kBlendModeReplace) "
                     "pixelmap.drawRectangle(h, 2, 2, 6, 5) pixelmap.drawLine(h, 10, 0, 10, 63) "
                     "saved = pixelmap.saveToTexture(h, 'Shots/frame') after = pixelmap.lock(h) pixelmap.unlock(h) end"}});
    AIModel* model = AIScriptKit::BuildModel(dir, recipe);
    ASSERT_NE(model, nullptr);
    models.push_back(model);
    ASSERT_TRUE(host->RegisterModel(model));
    AIInstance* instance = user->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    ASSERT_TRUE(instance->CallHandler("onPaint", 0, nullptr));
    // The handle the handler obtained is gone once the handler has returned.
    EXPECT_EQ(host->GetHandleCount(), 0u);
    EXPECT_EQ(AIScriptKit::Eval(lua, "return saved"), "true");
    // The save ended the first lock, and the map can be locked again in the same handler.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return after"), "true");
    // One write to the cache for the whole handler; the name without an extension got ".tga".
    ASSERT_EQ(stored, std::vector<std::string>{"Resources/Textures/Shots/frame.tga:tga:64"});

    std::vector<uint8_t> decoded(64 * 64 * 4);
    // Decoded from the bytes the cache hook received, so the check covers the saved picture and
    // not the map in memory.
    ASSERT_TRUE(ImageUtils::DecodeTGA(lastStored.data(), uint32_t(lastStored.size()), 64, 64, decoded.data()));
    // The four bytes of pixel x,y in rows of 64: for 2,2 they start at (2 x 64 + 2) x 4 = 520.
    auto at = [&](int x, int y) { return std::vector<uint8_t>(decoded.begin() + (y * 64 + x) * 4, decoded.begin() + (y * 64 + x) * 4 + 4); };
    EXPECT_EQ(at(2, 2), (std::vector<uint8_t>{250, 10, 20, 255}));  // outline
    EXPECT_EQ(at(4, 3), (std::vector<uint8_t>{0, 0, 200, 255}));    // fill
    EXPECT_EQ(at(10, 40), (std::vector<uint8_t>{250, 10, 20, 255})); // line
    // A pixel off the rectangle and the line, still empty in the saved image.
    EXPECT_EQ(at(20, 20), (std::vector<uint8_t>{0, 0, 0, 0}));
    EXPECT_FALSE(maps["Map"]->IsLocked());
    EXPECT_EQ(maps["Map"]->GetDirtyEndX(), 0); // the save uploaded what was drawn
}

// The lookup takes the name as given, without the model's folder in front.
TEST_F(PixelMapPackageTest, LookupIgnoresTheModelsFolder)
{
    // The instance's model lies in the folder Levels. If that folder were put in front, "Map"
    // would be looked up as "Levels/Map" and not be found; 15 is the kind of a pixel map handle.
    AIInstance* boss = HandlerInstance("Levels/Boss");
    ASSERT_NE(boss, nullptr);
    EXPECT_EQ(RunInHandler("return kind(map('Map')), map('Levels/Map')", boss), "15, nil");
}

// Drawing, the pixel getters and setters and the brush lookups ask for no memory.
TEST_F(PixelMapPackageTest, DrawingAllocatesNothing)
{
    SetCaseGlobals(false);
    // The handle and the brush are made before the loop that is measured, so their own memory does
    // not count. h and loop are globals, and loop reads P at each call, so switching P is enough
    // to run it through the other adapter.
    ASSERT_TRUE(host->RunString("h = map() P.lock(h) P.createBrushFromRectangle(h, 'b', 0, 0, 1, 1) "
                                "function loop() local n = 0 P.lock(h) for i = 1, 1000 do P.setPenColor(h, i, 2, 3, 255) "
                                "P.setPenMode(h, 1) P.drawPoint(h, i % 64, 3) P.drawLine(h, 0, 0, i % 64, 5) P.setFillMode(h, 2) "
                                "P.setFillBrush(h, 'b') P.drawRectangle(h, 8, 8, 12, 12) P.setPenMode(h, 2) P.setPenBrush(h, 'b') "
                                "P.drawPoint(h, 20, 20) P.setPixel(h, 1, 1, 1, 2, 3, 4) local r = P.getPixel(h, 1, 1) "
                                "n = n + r + P.getWidth(h) + P.getBrushCount(h) + P.getBrushWidth(h, 'b') end P.unlock(h) return n end"));
    for (const char* adapter : {"P = pixelmap", "P = npixelmap"})
    {
        ASSERT_TRUE(host->RunString(adapter));
        // Leaves the loop's result on top of the Lua stack, where the next line reads it before it
        // is popped.
        ASSERT_NO_FATAL_FAILURE(RunLoopAllocatingNothing(adapter, 1));
        // Each of the 1000 rounds adds the red value 1, the width 64, one brush and the brush
        // width 2, which is 68, so the loop returns 68000. A call that failed on the way would
        // change the sum.
        EXPECT_EQ(lua_tonumber(lua, -1), 1000.0 * (1 + 64 + 1 + 2)) << adapter;
        lua_pop(lua, 1);
    }
    host->ResetHandles();
}
