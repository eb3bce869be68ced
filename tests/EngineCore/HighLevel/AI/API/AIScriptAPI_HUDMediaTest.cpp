/*
 * Checks the HUD script calls for fonts, sounds, cursor, progress bars, sliders, maps and movies,
 * and the input binding call, against the state they leave in the engine. Tables of small Lua
 * snippets go through RunCases, which compares the text of their results; loops over a native flag
 * then repeat chosen calls against both call tables and look at the HUD tree, the voice or the
 * movie directly. The tests share the resources and the sound device that the fixture sets up, and
 * call ResetHUDs between rounds so that one round's components and bindings do not reach the next.
 * Helper functions registered in Lua let a snippet report engine state that the HUD calls do not
 * return.
 */
#include <AL/al.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <atomic>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include "support/GLContext.h"
#include "support/OggTheoraWriter.h"
#include "support/OpenALNullOutput.h"
#include "support/TempDir.h"
#include "support/WavWriter.h"
#include "support/GLAvailability.h"
#include "AIScriptAPI_HUDFixture.h"

namespace
{
// The HUD package test with the sound device on OpenAL Soft's null output and named resources
// the factory hands out without files (the fonts "N" and "F/N", the banks "bank" (the 2 s tone
// "long" at 0, a gap at 1, "short" at 2) and "other" ("short" at 0), the pixel maps "pm" and
// "pm2", the render maps "rm" and "rm2", the texture "thumb").
// voice(i) is the device voice of the user's sound index i, -1 for none; gain(i) its gain;
// mapname(h) the name of the pixel map a handle names.
class HUDMediaTest : public HUDPackageTest
{
protected:
    void SetUp() override
    {
        // A fatal failure inside the base SetUp only returns from that function. The macro makes
        // this one stop as well, before it uses a kernel that may be half set up.
        ASSERT_NO_FATAL_FAILURE(HUDPackageTest::SetUp());
        device = kernel.GetSNDDevice();
        // The back end is chosen before Init, which opens the device for the type set at that
        // moment.
        device->SetType(SNDDevice::kBackEndOpenAL);
        device->Init();
        ASSERT_TRUE(device->IsInitialized());
        // Builds a mono 16-bit sine at 22050 samples a second. The step of 0.1 radians per sample
        // gives about 351 Hz, and the peak of 6000 stays far below the 16-bit limit of 32767. Two
        // seconds make 44100 samples; 0.05 seconds make 1102, since the half sample is cut off.
        auto tone = [](double seconds) {
            std::vector<int16_t> samples(size_t(seconds * 22050));
            for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(std::lround(6000.0 * std::sin(0.1 * double(i))));
            return WriteWav(samples, 1, 22050, 16);
        };
        for (const auto& s : {std::make_pair("long", 2.0), std::make_pair("short", 0.05)})
        {
            const std::vector<uint8_t> wav = tone(s.second);
            // The files must exist before the factory is asked for "long" and "short" below,
            // because those two resources come from disk while the others are made empty by
            // NewResource.
            dir.WriteFile(std::string("Resources/Sounds/") + s.first + ".snd", std::string(wav.begin(), wav.end()));
        }
        ResourceFactory* factory = kernel.GetResourceFactory();
        SNDSound* longSound  = static_cast<SNDSound*>(factory->GetResource(kResourceTypeSound, String("long")));
        SNDSound* shortSound = static_cast<SNDSound*>(factory->GetResource(kResourceTypeSound, String("short")));
        ASSERT_TRUE(longSound && shortSound);
        SoundBank* bank  = static_cast<SoundBank*>(factory->NewResource(kResourceTypeSoundBank, String("bank")));
        SoundBank* other = static_cast<SoundBank*>(factory->NewResource(kResourceTypeSoundBank, String("other")));
        ASSERT_TRUE(bank && other);
        // Index 1 of "bank" is left unset on purpose: the sound cases need a gap inside the bank
        // as well as an index past its end.
        ASSERT_TRUE(bank->SetSound(0, longSound) && bank->SetSound(2, shortSound) && other->SetSound(0, shortSound));
        // The test gives back its own references here and from now on reaches the two sounds only
        // through the banks.
        longSound->Release();
        shortSound->Release();
        held.push_back(bank);
        held.push_back(other);
        // The order of these pushes matters, since tests pick resources out of held by position:
        // the banks take 0 and 1, the fonts 2 and 3, the pixel maps 4 and 5, the render maps 6 and
        // 7, and the texture 8.
        for (const char* name : {"N", "F/N"}) held.push_back(factory->NewResource(kResourceTypeFont, String(name)));
        for (const char* name : {"pm", "pm2"}) held.push_back(factory->NewResource(kResourceTypePixelMap, String(name)));
        for (const char* name : {"rm", "rm2"}) held.push_back(factory->NewResource(kResourceTypeRenderMap, String(name)));
        held.push_back(factory->NewResource(kResourceTypeTexture, String("thumb")));
        for (Resource* r : held) ASSERT_NE(r, nullptr);
        lua_register(lua, "voice", &Voice);
        lua_register(lua, "gain", &Gain);
        lua_register(lua, "mapname", &MapName);
    }
    void TearDown() override
    {
        // The HUDs go first because their components, sound banks and voices use the resources and
        // the device. The held references follow, then the device, and the base class comes last
        // because it looks after the kernel that owns them.
        ResetHUDs();
        for (Resource* r : held) r->Release();
        device->Shutdown();
        HUDPackageTest::TearDown();
    }
    static int Voice(lua_State* lua)
    {
        // Lua numbers are floating point, so the index is converted to the unsigned type the tree
        // takes. The voice goes back as a plain number, which lets a snippet compare it before and
        // after a call to see whether the sound was restarted on another voice.
        lua_pushnumber(lua, Current()->Tree()->GetSoundVoice(uint32_t(lua_tonumber(lua, 1))));
        return 1;
    }
    static int Gain(lua_State* lua)
    {
        // Without a voice there is no source to ask, so -1 is returned; a real gain is not
        // negative, so the two cannot be confused.
        const int32_t voice = Current()->Tree()->GetSoundVoice(uint32_t(lua_tonumber(lua, 1)));
        lua_pushnumber(lua, voice < 0 ? -1.0f : SourceFloat(voice, AL_GAIN));
        return 1;
    }

    // The resource name of the pixel map a handle names, nil for another kind.
    static int MapName(lua_State* lua)
    {
        // The kind is compared on its low byte only, and the target is cast only after that check,
        // because the pointer in the entry has no type of its own. A handle whose object is gone
        // gives no entry and ends up as nil.
        const AIScriptHost::HandleEntry* entry = NativeEntryProbe::EntryAt(lua, 1);
        if (entry && (entry->kind & 0xFF) == AIScriptHost::kHandlePixelMap) lua_pushstring(lua, static_cast<const GFXPixelMap*>(entry->target)->GetName().Chars());
        else lua_pushnil(lua);
        return 1;
    }

    // Borrowed from the kernel: TearDown shuts the device down but does not delete it.
    SNDDevice*             device = nullptr;
    // One reference per resource, released in TearDown. Tests use fixed positions, held[0] for
    // "bank" and held[8] for "thumb", so a new resource belongs at the end.
    std::vector<Resource*> held;
};

// ---------------------------------------------------------------- defaults

TEST_F(HUDMediaTest, DefaultFontAndTextShadow)
{
    // A case is a label, the Lua code and the text its results must give. Here nil, a stale handle
    // and one of another kind mean the local user, while a remote user's values are not read back.
    // Colour channels are cut to whole numbers and keep their low 8 bits: 300 becomes 300 - 256 =
    // 44, 256 becomes 0 and 255.9 becomes 255, but -1 becomes 0 rather than 255. An unknown font
    // name returns false and leaves the earlier font in place.
    const Case cases[] = {
        {"no font", "return HUD.setDefaultFont(me(), ''), HUD.getDefaultFontName(me())", "true, \"\""},
        {"a font", "return HUD.setDefaultFont(nil, 'N'), HUD.getDefaultFontName(me())", "true, \"N\""},
        {"an unknown font logs", "HUD.setDefaultFont(me(), 'N') return HUD.setDefaultFont(me(), 'zz'), HUD.getDefaultFontName(nil)", "false, \"N\""},
        {"nil clears", "HUD.setDefaultFont(me(), 'N') return HUD.setDefaultFont(me(), nil), HUD.getDefaultFontName(me())", "true, \"\""},
        {"a remote user's font", "return HUD.setDefaultFont(remote(), 'N'), HUD.getDefaultFontName(remote()), HUD.getDefaultFontName(me())",
         "true, \"\", \"\""},
        {"a shadow colour", "HUD.setDefaultTextShadowColor(me(), 255, 0, 0, 128) return HUD.getDefaultTextShadowColor(nil)", "255, 0, 0, 128"},
        {"channels out of range", "HUD.setDefaultTextShadowColor(nil, 256, 300, -1, 255.9) return HUD.getDefaultTextShadowColor(me())", "0, 44, 0, 255"},
        {"invalid users", "HUD.setDefaultTextShadowColor(remote(), 1, 2, 3, 4) HUD.setDefaultTextShadowColor(notree(), 1, 2, 3, 4) "
                          "local a, b, c, d = HUD.getDefaultTextShadowColor(remote()) "
                          "return a, b, c, d, HUD.setDefaultFont(notree(), 'N'), HUD.getDefaultFontName(notree()), HUD.getDefaultTextShadowColor(me())",
         "0, 0, 0, 0, false, \"\", 0, 0, 0, 0"},
        // A handle that names no user, of another kind or stale, stands for the local user.
        {"other kinds and gone users", "HUD.setDefaultTextShadowColor(obj(), 1, 2, 3, 4) HUD.setDefaultTextShadowColor(gone(), 1, 2, 3, 4) "
                                       "return HUD.setDefaultFont(obj(), 'N'), HUD.setDefaultFont(gone(), 'N'), HUD.getDefaultFontName(me()), "
                                       "HUD.getDefaultTextShadowColor(me())",
         "true, true, \"N\", 1, 2, 3, 4"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
    // The remote user's font is set, although its name is not given back.
    for (bool native : {false, true})
    {
        ResetHUDs();
        RunDirect("HUD.setDefaultFont(remote(), 'N')", native);
        // A fatal check, since the next line reads the name through this pointer.
        ASSERT_NE(RemoteTree()->GetDefaultFont(), nullptr);
        EXPECT_EQ(RemoteTree()->GetDefaultFont()->GetName(), String("N"));
    }
    // A model in the folder F finds its folder's font.
    ResetHUDs();
    EXPECT_EQ(RunInHandler("return HUD.setDefaultFont(nil, 'N'), HUD.getDefaultFontName(me())", HandlerInstance("F/Cases")), "true, \"F/N\"");
}

// ---------------------------------------------------------------- sounds

TEST_F(HUDMediaTest, Sounds)
{
    // Volumes run from 0 to 255 and become gains from 0 to 1: 51 gives 51 / 255 = 0.2, 510 is held
    // at 1, and both -1 and the not-a-number 0/0 give 0. Playing a sound that already plays
    // changes nothing, so the gain stays 1 after the second call with 100, while playing a paused
    // one resumes it on the same voice with the new volume and looping. Index -1 becomes 0 and so
    // names "long". Unlike the default font, a nil user is refused here.
    const Case cases[] = {
        {"no bank", "return HUD.setSoundBank(me(), ''), HUD.getSoundBankName(me())", "true, \"\""},
        {"a bank", "return HUD.setSoundBank(nil, 'bank'), HUD.getSoundBankName(me())", "true, \"bank\""},
        {"the remote user", "return HUD.setSoundBank(remote(), 'bank'), HUD.getSoundBankName(remote())", "false, \"\""},
        {"an unknown bank logs", "HUD.setSoundBank(me(), 'bank') return HUD.setSoundBank(me(), 'zz'), HUD.getSoundBankName(me())", "false, \"bank\""},
        {"played twice", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 255, false) local v = voice(0) HUD.playSound(me(), 0, 100, true) "
                         "return v >= 0, voice(0) == v, rnd(gain(0)), HUD.isSoundPlaying(me(), 0)",
         "true, true, 1, true"},
        {"resumed by playing", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 255, false) HUD.pauseSound(me(), 0) local p = HUD.isSoundPaused(me(), 0) "
                               "local v = voice(0) HUD.playSound(me(), 0, 51, true) return p, HUD.isSoundPaused(me(), 0), voice(0) == v, rnd(gain(0)), looping(0)",
         "true, false, true, 0.2, true"},
        {"volumes out of range", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 510, false) local a = gain(0) HUD.playSound(me(), 2, -1, false) "
                                 "local b = gain(2) HUD.setSoundVolume(me(), 0, 0/0) return rnd(a, b, gain(0))",
         "1, 0, 0"},
        {"paused plays", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 255, false) HUD.pauseSound(me(), 0) "
                         "return HUD.isSoundPlaying(me(), 0), HUD.isSoundPaused(me(), 0)",
         "true, true"},
        {"resumed", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 255, false) HUD.pauseSound(me(), 0) HUD.resumeSound(me(), 0) "
                    "return HUD.isSoundPaused(me(), 0)",
         "false"},
        {"stopped", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 255, false) HUD.stopSound(me(), 0) return HUD.isSoundPlaying(me(), 0), voice(0)",
         "false, -1"},
        {"all stopped", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 255, true) HUD.playSound(me(), 2, 255, true) HUD.stopAllSounds(me()) "
                        "return HUD.isSoundPlaying(me(), 0), HUD.isSoundPlaying(me(), 2), voices()",
         "false, false, 0"},
        {"a new bank stops the old one's", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 255, true) HUD.setSoundBank(me(), 'other') "
                                           "return HUD.isSoundPlaying(me(), 0), voices()",
         "false, 0"},
        {"names", "HUD.setSoundBank(me(), 'bank') return HUD.getSoundName(me(), 0), HUD.getSoundName(me(), 1), HUD.getSoundName(me(), 2), "
                  "HUD.getSoundName(me(), 3), HUD.getSoundName(me(), -1)",
         "\"long\", \"\", \"short\", \"\", \"long\""},
        {"a gap and beyond", "HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 1, 255, false) HUD.playSound(me(), 3, 255, false) "
                             "return HUD.isSoundPlaying(me(), 1), HUD.isSoundPlaying(me(), 3), voices(), HUD.getSoundPlaybackProgress(me(), 1)",
         "false, false, 0, 0"},
        {"invalid users", "HUD.setSoundBank(me(), 'bank') for _, u in ipairs({nil, obj(), remote(), gone()}) do HUD.playSound(u, 0, 255, false) end "
                          "return voices(), HUD.isSoundPlaying(nil, 0), HUD.isSoundPaused(remote(), 0), HUD.getSoundPlaybackProgress(obj(), 0), "
                          "HUD.getSoundName(nil, 0), HUD.getSoundBankName(remote())",
         "0, false, false, 0, \"\", \"\""},
    };
    // The two helpers are registered before RunCases because the snippets above call them. They
    // are lambdas without captures, which is what lets them convert to plain Lua C functions; the
    // tree is therefore found through Current().
    lua_register(lua, "voices", [](lua_State* L) {
        lua_pushnumber(L, Current()->Tree()->GetSoundVoiceCount());
        return 1;
    });
    lua_register(lua, "looping", [](lua_State* L) {
        const int32_t voice = Current()->Tree()->GetSoundVoice(uint32_t(lua_tonumber(L, 1)));
        // The test for a voice comes first, so that OpenAL is not asked about source -1.
        lua_pushboolean(L, voice >= 0 && SourceInt(voice, AL_LOOPING) == AL_TRUE);
        return 1;
    });
    RunCases(cases, sizeof cases / sizeof *cases);

    // Half way through the 2 s sound: about 127.5.
    for (bool native : {false, true})
    {
        ResetHUDs();
        // The sound is paused before its position is set, so that it does not play on between
        // setting the position and reading it back.
        RunDirect("HUD.setSoundBank(me(), 'bank') HUD.playSound(me(), 0, 255, false) HUD.pauseSound(me(), 0)", native);
        device->SetSoundPlaybackProgress(Tree()->GetSoundVoice(0), 0.5f);
        // Show takes no native flag, so the global HUD is pointed at the wanted table by hand
        // before the snippet runs.
        lua_getglobal(lua, native ? "nhud" : "hud");
        lua_setglobal(lua, "HUD");
        const std::string progress = Show("return HUD.getSoundPlaybackProgress(me(), 0)");
        // Half of the 0 to 255 scale is 127.5. The tolerance of 2 is about 16 ms of the 2 s sound,
        // room for a device that moves to a position only roughly.
        EXPECT_NEAR(std::stod(progress), 127.5, 2.0) << (native ? "native" : "Lua");
        host->ResetHandles();
    }
}

// ---------------------------------------------------------------- cursor

TEST_F(HUDMediaTest, TheCursor)
{
    // Scripts see the cursor on 0 to 100 on both axes, with y growing upwards, so 0, 100 is the
    // top-left corner. Users that are not the local one, nil included, cannot move it, and reading
    // through them gives the centre 50, 50 instead of the real position.
    const Case cases[] = {
        {"a new HUD", "return HUD.getCursorPosition(me())", "50, 50"},
        {"the top-left corner", "HUD.setCursorPosition(me(), 0, 100) return HUD.getCursorPosition(me())", "0, 100"},
        {"invalid users", "HUD.setCursorPosition(me(), 0, 100) HUD.setCursorPosition(remote(), 10, 10) HUD.setCursorPosition(nil, 10, 10) "
                          "HUD.setCursorPosition(gone(), 10, 10) local a, b = HUD.getCursorPosition(nil) local c, d = HUD.getCursorPosition(obj()) "
                          "local e, f = HUD.getCursorPosition(remote()) local g, h = HUD.getCursorPosition(gone()) "
                          "return a, b, c, d, e, f, g, h, HUD.getCursorPosition(me())",
         "50, 50, 50, 50, 50, 50, 50, 50, 0, 100"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
    for (bool native : {false, true})
    {
        ResetHUDs();
        RunDirect("HUD.setCursorPosition(me(), 0, 100) HUD.setCursorVisible(me(), false) HUD.forceCursorShape(me(), 300)", native);
        // The tree keeps the position on -1 to 1, which is the script's value divided by 50 minus
        // 1: 0 becomes -1 and 100 becomes 1.
        EXPECT_EQ(Tree()->GetCursorPosition(), Vector2(-1.0f, 1.0f));
        EXPECT_FALSE(Tree()->IsCursorVisible());
        // The shape keeps its low 8 bits: 300 - 256 = 44.
        EXPECT_EQ(Tree()->GetForcedCursorShape(), 44);
        // Neither the remote user nor nil is accepted for these two calls: the remote cursor stays
        // visible, and the forced shape is still the 44 from the first call rather than 6.
        RunDirect("HUD.setCursorVisible(me(), true) HUD.setCursorVisible(remote(), false) HUD.forceCursorShape(nil, 6)", native);
        EXPECT_TRUE(Tree()->IsCursorVisible());
        EXPECT_TRUE(RemoteTree()->IsCursorVisible());
        EXPECT_EQ(Tree()->GetForcedCursorShape(), 44);
    }

    // A forced shape is the routing's whatever lies under the cursor; None gives the choice back.
    HUDElement* label = Tree()->NewComponent(HUDElement::kKindLabel, "label");
    // A size of 2 is the full length of the tree's -1 to 1 axes, so the label lies under both
    // pointer positions used below.
    label->size       = Vector2(2.0f, 2.0f);
    for (bool native : {false, true})
    {
        RunDirect("HUD.forceCursorShape(me(), hud.kCursorShapeHandPointing)", native);
        // The visible shape is chosen while the pointer is routed, not when the script forces it,
        // so a pass has to run before GetCursorShape is read.
        ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.0f, 0.0f)));
        EXPECT_EQ(Tree()->GetCursorShape(), 2);
        RunDirect("HUD.forceCursorShape(me(), hud.kCursorShapeNone)", native);
        // The pointer moves a little but stays on the label, so the change from 2 to 0 comes from
        // lifting the forced shape and not from leaving the element.
        ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.1f, 0.0f)));
        EXPECT_EQ(Tree()->GetCursorShape(), 0) << "a label chooses the default";
    }
}

// ---------------------------------------------------------------- progress bars and sliders

TEST_F(HUDMediaTest, ProgressBarsAndSliders)
{
    // Kinds in these snippets are 8 for a progress bar, 11 for a slider, 4 for a label and 2 for a
    // button. Progress values keep their low 8 bits after cutting, so 300 reads back as 44, though
    // -5 gives 0. Slider bounds wrap in 16 bits in both directions: -40000 + 65536 = 25536 and
    // 70000 - 65536 = 4464. A slider value is clamped when it is set, not when the range changes:
    // 200 survives a new range of 0 to 100, and the next value, 150, becomes 100.
    const Case cases[] = {
        {"progress values", "local p, r = HUD.newComponent(nil, 8), {} for _, v in ipairs({127.9, 256, 300, -5}) do HUD.setProgressValue(p, v) "
                            "r[#r + 1] = HUD.getProgressValue(p) end return unpack(r)",
         "127, 0, 44, 0"},
        {"a progress type", "local p = HUD.newComponent(nil, 8) HUD.setProgressType(p, 2) return HUD.getProgressType(p), HUD.getSliderType(p)", "2, 0"},
        {"other kinds keep their value", "local l = HUD.newComponent(nil, 4) HUD.setProgressValue(l, 100) HUD.setProgressType(l, 3) "
                                         "return HUD.getProgressValue(l), HUD.getProgressType(l)",
         "0, 0"},
        {"a new slider", "local s = HUD.newComponent(nil, 11) local a, b = HUD.getSliderRange(s) return a, b, HUD.getSliderValue(s), HUD.getSliderType(s)",
         "0, 255, 0, 0"},
        {"values clamped", "local s = HUD.newComponent(nil, 11) HUD.setSliderValue(s, 300) local a = HUD.getSliderValue(s) HUD.setSliderValue(s, -3) "
                           "return a, HUD.getSliderValue(s)",
         "255, 0"},
        {"a reversed range", "local s = HUD.newComponent(nil, 11) HUD.setSliderRange(s, 10, 5) HUD.setSliderValue(s, 7) return HUD.getSliderValue(s)", "10"},
        {"a range does not clamp", "local s = HUD.newComponent(nil, 11) HUD.setSliderValue(s, 200) HUD.setSliderRange(s, 0, 100) local a = HUD.getSliderValue(s) "
                                   "HUD.setSliderValue(s, 150) return a, HUD.getSliderValue(s)",
         "200, 100"},
        {"16 bits", "local s = HUD.newComponent(nil, 11) HUD.setSliderRange(s, -40000, 70000) local a, b = HUD.getSliderRange(s) return a, b", "25536, 4464"},
        {"a slider's type", "local s = HUD.newComponent(nil, 11) HUD.setSliderType(s, 2) HUD.setProgressType(s, 3) "
                            "return HUD.getProgressType(s), HUD.getSliderType(s), HUD.getProgressValue(s)",
         "2, 2, 0"},
        {"a label's range", "local l = HUD.newComponent(nil, 4) HUD.setSliderRange(l, 1, 2) HUD.setSliderValue(l, 1) local a, b = HUD.getSliderRange(l) "
                            "return a, b, HUD.getSliderValue(l), HUD.getSliderType(l)",
         "nil, nil, 0, 0"},
        {"a thumb logs", "local s = HUD.newComponent(nil, 11) return HUD.setSliderThumbImage(s, 'thumb'), HUD.setSliderThumbImage(s, 'zz'), "
                    "HUD.setSliderThumbImage(s, '')",
         "true, false, true"},
        {"a button's thumb", "return HUD.setSliderThumbImage(HUD.newComponent(nil, 2), 'thumb')", "false"},
        {"invalid handles", "local a, b = HUD.getSliderRange(obj()) HUD.setSliderValue(beyond(), 3) return a, b, HUD.getSliderValue(me()), "
                            "HUD.getProgressValue(nil), HUD.getProgressType(gone()), HUD.setSliderThumbImage(obj(), '')",
         "nil, nil, 0, 0, 0, false"},
        {"a destroyed component", "local s, p = HUD.newComponent(nil, 11), HUD.newComponent(nil, 8) HUD.destroyComponent(s) HUD.destroyComponent(p) "
                                  "HUD.setSliderValue(s, 3) HUD.setProgressValue(p, 3) HUD.setSliderOnChangedAction(s, HUD.newAction(me(), 'a')) "
                                  "local a, b = HUD.getSliderRange(s) return a, b, HUD.getSliderValue(s), HUD.getProgressValue(p), "
                                  "HUD.getSliderType(s), HUD.setSliderThumbImage(s, 'thumb')",
         "nil, nil, 0, 0, 0, false"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);

    for (bool native : {false, true})
    {
        // Both rounds name their components "s" and "b", so the tree must be empty before
        // FindComponent can be relied on to return this round's.
        ResetHUDs();
        RunDirect("local s = HUD.newComponent(nil, 11, 's') HUD.setSliderThumbImage(s, 'thumb') local b = HUD.newComponent(nil, 2, 'b') "
                  "HUD.setSliderThumbImage(b, 'thumb') HUD.setSliderOnChangedAction(s, HUD.newAction(me(), 'changed'))",
                  native);
        HUDElement* s = Tree()->FindComponent("s");
        // held[8] is the "thumb" texture, the last resource pushed in SetUp. The slider shows it
        // through its ordinary icon field, while the button below refuses it and keeps a null
        // icon.
        EXPECT_EQ(s->icon, held[8]);
        EXPECT_EQ(Tree()->FindComponent("b")->icon, nullptr);
        // Slot 1 of the element's actions is where a slider keeps the action for a changed value.
        EXPECT_EQ(s->actions[1], Tree()->FindAction("changed"));
        RunDirect("HUD.setSliderOnChangedAction(HUD.getComponent(me(), 's'), theirs(6))", native);
        EXPECT_EQ(s->actions[1], nullptr) << "another user's action clears it";
        // The action is put back first, so that passing nil is seen to clear a slot that was
        // really filled. With the slot empty, setting the value to 9 leaves no action running.
        RunDirect("local s = HUD.getComponent(me(), 's') HUD.setSliderOnChangedAction(s, HUD.getAction(me(), 'changed')) "
                  "HUD.setSliderOnChangedAction(s, nil) HUD.setSliderValue(s, 9)",
                  native);
        EXPECT_EQ(s->actions[1], nullptr);
        EXPECT_TRUE(Tree()->GetRunningActions().IsEmpty());
    }

    // Dragging the slider starts its action when the value changes.
    ResetHUDs();
    RunDirect("local s = HUD.newComponent(nil, 11, 's') HUD.setComponentSize(s, 100, 20) HUD.setSliderOnChangedAction(s, HUD.newAction(me(), 'changed'))",
              false);
    HUDAction* changed = Tree()->FindAction("changed");
    ASSERT_NE(changed, nullptr);
    // The press lands near the left end and the drag ends at 0.5, three quarters of the way along
    // the -1 to 1 axis. On the new slider's range of 0 to 255 that is about 191, so the check for
    // more than 100 does not depend on the exact shape of the thumb.
    ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(-0.98f, 0.0f), true));
    ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.5f, 0.0f), true));
    EXPECT_GT(Tree()->FindComponent("s")->sliderValue, 100);
    EXPECT_TRUE(Tree()->IsActionRunning(changed));
    // A last pass with the button up ends the drag at the same place, so no press is left open
    // when the test finishes.
    ASSERT_NO_FATAL_FAILURE(PointerPass(Vector2(0.5f, 0.0f), false));
}

// ---------------------------------------------------------------- render and pixel maps

TEST_F(HUDMediaTest, RenderAndPixelMaps)
{
    // The setters return no values, which count() shows as 0, so a failure is seen only in the
    // name read back. An unknown name keeps the earlier map, while an empty or nil name unbinds
    // it. Any kind of component accepts both maps, here a label (4) as well as the kinds 14 and
    // 12; a destroyed component accepts nothing and reads as empty.
    const Case cases[] = {
        {"a pixel map", "local c = HUD.newComponent(nil, 14) return count(HUD.setPixelMap(c, 'pm')), HUD.getPixelMapName(c), "
                        "mapname(HUD.getPixelMap(c)), kind(HUD.getPixelMap(c))",
         "0, \"pm\", \"pm\", 15"},
        {"an unknown one logs", "local c = HUD.newComponent(nil, 14) HUD.setPixelMap(c, 'pm') return count(HUD.setPixelMap(c, 'zz')), HUD.getPixelMapName(c)",
         "0, \"pm\""},
        {"unbound", "local c = HUD.newComponent(nil, 14) HUD.setPixelMap(c, 'pm') return count(HUD.setPixelMap(c, '')), HUD.getPixelMapName(c), "
                    "HUD.getPixelMap(c)",
         "0, \"\", nil"},
        {"on any kind", "local c = HUD.newComponent(nil, 4) HUD.setPixelMap(c, 'pm2') HUD.setRenderMap(c, 'rm2') return HUD.getPixelMapName(c), "
                        "HUD.getRenderMapName(c)",
         "\"pm2\", \"rm2\""},
        {"a render map", "local c = HUD.newComponent(nil, 12) return count(HUD.setRenderMap(c, 'rm')), HUD.getRenderMapName(c)", "0, \"rm\""},
        {"an unknown render map logs", "local c = HUD.newComponent(nil, 12) HUD.setRenderMap(c, 'rm') HUD.setRenderMap(c, 'zz') "
                                       "local a = HUD.getRenderMapName(c) HUD.setRenderMap(c, nil) return a, HUD.getRenderMapName(c)",
         "\"rm\", \"\""},
        {"invalid handles", "return count(HUD.setPixelMap(obj(), 'pm')), HUD.getPixelMapName(beyond()), HUD.getPixelMap(me()), "
                            "HUD.getRenderMapName(nil), count(HUD.setRenderMap(gone(), 'rm'))",
         "0, \"\", nil, \"\", 0"},
        {"a destroyed component", "local c = HUD.newComponent(nil, 14) HUD.setPixelMap(c, 'pm') HUD.setRenderMap(c, 'rm') HUD.destroyComponent(c) "
                                  "HUD.setPixelMap(c, 'pm2') return HUD.getPixelMapName(c), HUD.getPixelMap(c), HUD.getRenderMapName(c)",
         "\"\", nil, \"\""},
    };
    RunCases(cases, sizeof cases / sizeof *cases);

    // A pixel map handle holds no reference: once the map is destroyed it names nothing.
    // drop() gives back the test's reference to "pm3".
    static Resource* map = nullptr;
    // A function passed to Lua this way cannot capture a local variable, which is why map is
    // static.
    lua_register(lua, "drop", [](lua_State*) {
        map->Release();
        return 0;
    });
    for (bool native : {false, true})
    {
        ResetHUDs();
        // Made again in each round, because the round before ended by destroying its "pm3".
        map = kernel.GetResourceFactory()->NewResource(kResourceTypePixelMap, String("pm3"));
        ASSERT_NE(map, nullptr);
        // After drop() the component's binding is the last reference, so the second mapname still
        // gives "pm3". Unbinding with an empty name then destroys the map, and the handle m, which
        // did not keep it alive, gives nil for both its name and its kind.
        EXPECT_EQ(RunDirect("local c = HUD.newComponent(nil, 14) HUD.setPixelMap(c, 'pm3') local m = HUD.getPixelMap(c) local a = mapname(m) drop() "
                            "local b = mapname(m) HUD.setPixelMap(c, '') return a, b, mapname(m), kind(m)",
                            native),
                  "\"pm3\", \"pm3\", nil, nil");
    }
}

// ---------------------------------------------------------------- movies

// The movie of a component: its name ("" for a movie opened from a file), nil for none.
int MovieOf(lua_State* lua)
{
    const AIScriptHost::HandleEntry* entry = NativeEntryProbe::EntryAt(lua, 1);
    // The kind is checked before the cast, and anything but a component leaves c null. A wrong
    // handle and a component without a movie therefore both answer nil.
    const HUDElement* c = entry && (entry->kind & 0xFF) == AIScriptHost::kHandleHUDComponent ? static_cast<const HUDElement*>(entry->target) : nullptr;
    if (c && c->movie) lua_pushstring(lua, c->movie->GetName().Chars());
    else lua_pushnil(lua);
    return 1;
}

// Prepares movie files of several sorts on disk, then goes from binding by name, through paths
// that must be refused, to playback and the colour key. The movies are stepped by hand, so the
// expected times depend on the steps and not on the speed of the machine.
TEST_F(HUDMediaTest, Movies)
{
    // A movie's frame texture needs the graphic device.
    GFXDevice* gfx = kernel.GetGFXDevice();
    gfx->Init(0, 0, 64, 64, 0, 0, 0, 0, 0, 0, 0, 0);
    GLContext::PinDriverLibraries();
    VEK_REQUIRE_GL(gfx->IsInitialized());
    kernel.GetFileManager()->SetAutoStart(false);
    MOVPlayerThread& player = kernel.GetMOVMovieManager()->GetPlayer();
    // With the player's own start turned off, playback time moves only through the StepMovies
    // calls below.
    player.SetAutoStart(false);
    // 4 s of noise at 20 frames a second: every frame about as large, so that the bytes played
    // follow the time played.
    OggTheoraMovie clip;
    clip.width        = 64;
    clip.height       = 64;
    clip.fpsNumerator = 20;
    clip.frames       = 80;
    // Mixes the frame and pixel numbers into a 24-bit colour, the same on every run. Frame f
    // counts from 1 in the product, since frame 0 at pixel 0, 0 would otherwise stay 0 through the
    // whole mix. The unsigned products may wrap, which the language defines.
    clip.picture      = [](uint32_t f, uint32_t x, uint32_t y) {
        uint32_t h = (f + 1) * 2654435761u ^ (x * 40503u + y * 2246822519u);
        h ^= h >> 15, h *= 2246822519u, h ^= h >> 13;
        return h & 0xFFFFFFu;
    };
    const std::vector<uint8_t> bytes = WriteOggTheora(clip);
    const std::string          movie(bytes.begin(), bytes.end());
    // The same bytes go under three names: "intro" is found as a resource, clips/a.ogg is opened
    // by path, and clips/a.avi is a playable movie that can be refused only for its extension.
    for (const char* name : {"Resources/Movies/intro.ogg", "clips/a.ogg", "clips/a.avi"}) dir.WriteFile(name, movie);
    // A file with the right name and place but no Ogg data, for a clip that is found and then
    // fails to open.
    dir.WriteFile("Resources/Movies/bad.ogg", std::string(4096, 'x'));
    // A separate folder, so that clips/link.ogg has a path inside the data folder while the file
    // it leads to lies outside.
    TempDir outside;
    outside.WriteFile("b.ogg", movie);
    ASSERT_EQ(symlink(outside.File("b.ogg").c_str(), dir.File("clips/link.ogg").c_str()), 0);
    // Opening a pipe to read normally waits until somebody opens it to write, so a call that
    // merely tried to open this one would hang.
    ASSERT_EQ(mkfifo(dir.File("clips/pipe.ogg").c_str(), 0600), 0);
    lua_register(lua, "movie", &MovieOf);
    const std::string absolute = "file://" + dir.File("clips/a.ogg");

    // Kept in a named string because the case table stores only its c_str() pointer, which must
    // stay valid until RunCases is done.
    const std::string external = "local c = HUD.newComponent(nil, 7) return HUD.setMovieExternalClip(c, '" + absolute + "'), movie(c) ~= nil";
    // Kind 7 is the movie component. Unlike the map setters, a clip that cannot be bound also
    // drops the earlier one, so movie(c) is nil after 'bad' or 'zz'. An empty name counts as
    // success for setMovieClip but as failure for setMovieExternalClip. A label can hold a movie,
    // yet playing it there has no effect and its cursor and progress stay 0.
    const Case cases[] = {
        {"no movie", "local c = HUD.newComponent(nil, 7) HUD.setMovieClip(c, 'intro') return HUD.setMovieClip(c, ''), movie(c)", "true, nil"},
        {"a movie of the game", "local c = HUD.newComponent(nil, 7) return HUD.setMovieClip(c, 'intro'), movie(c), HUD.getMoviePlaybackCursor(c)",
         "true, \"intro\", 0"},
        {"one that is no movie logs", "local c = HUD.newComponent(nil, 7) HUD.setMovieClip(c, 'intro') return HUD.setMovieClip(c, 'bad'), movie(c)",
         "false, nil"},
        // A name naming no movie file, or one the name guard refuses, binds nothing: no movie is
        // left waiting for a file that will never come.
        {"a name without a file logs", "local c = HUD.newComponent(nil, 7) HUD.setMovieClip(c, 'intro') "
                                       "return HUD.setMovieClip(c, 'zz'), movie(c), HUD.getMoviePlaybackCursor(c)",
         "false, nil, 0"},
        {"a name leading outside logs", "local c = HUD.newComponent(nil, 7) return HUD.setMovieClip(c, '../secret'), movie(c)", "false, nil"},
        {"an absolute name logs", "local c = HUD.newComponent(nil, 7) return HUD.setMovieClip(c, '/tmp/secret'), movie(c)", "false, nil"},
        {"a file under the data path", "local c = HUD.newComponent(nil, 7) return HUD.setMovieExternalClip(c, 'clips/a.ogg'), movie(c) ~= nil", "true, true"},
        {"a file by its absolute path", external.c_str(), "true, true"},
        {"no path", "local c = HUD.newComponent(nil, 7) HUD.setMovieClip(c, 'intro') return HUD.setMovieExternalClip(c, ''), movie(c)", "false, nil"},
        {"on any kind", "local l = HUD.newComponent(nil, 4) HUD.setMovieClip(l, 'intro') HUD.playMovie(l) HUD.setMovieTransparentColor(l, 1, 2, 3, 4) "
                        "return movie(l), HUD.getMoviePlaybackCursor(l), HUD.getMoviePlaybackProgress(l), HUD.getMovieBufferingProgress(l)",
         "\"intro\", 0, 0, 0"},
        {"a movie component without a movie", "local c = HUD.newComponent(nil, 7) HUD.playMovie(c) HUD.pauseMovie(c) HUD.stopMovie(c) "
                                              "HUD.setMovieTransparentColor(c, 1, 2, 3, 4) return HUD.getMoviePlaybackCursor(c), "
                                              "HUD.getMoviePlaybackProgress(c), HUD.getMovieBufferingProgress(c)",
         "0, 0, 0"},
        {"a destroyed component", "local c = HUD.newComponent(nil, 7) HUD.setMovieClip(c, 'intro') HUD.destroyComponent(c) HUD.playMovie(c) "
                                  "return HUD.setMovieClip(c, 'intro'), HUD.setMovieExternalClip(c, 'clips/a.ogg'), HUD.getMoviePlaybackCursor(c)",
         "false, false, 0"},
        {"invalid handles", "HUD.playMovie(obj()) HUD.stopMovie(nil) HUD.setMovieTransparentColor(me(), 1, 2, 3, 4) "
                            "return HUD.setMovieClip(obj(), 'intro'), HUD.setMovieExternalClip(gone(), 'clips/a.ogg'), HUD.setMovieClip(beyond(), ''), "
                            "HUD.getMoviePlaybackCursor(obj()), HUD.getMoviePlaybackProgress(nil), HUD.getMovieBufferingProgress(remote())",
         "false, false, false, 0, 0, 0"},
    };
    RunCases(cases, sizeof cases / sizeof *cases);
    // Nor does anything try again later: the frames that draw the component (fetching its
    // movie's picture, as drawing does) log nothing more.
    for (const char* name : {"zz", "../secret"})
    {
        ResetHUDs();
        RunDirect(std::string("HUD.setMovieClip(HUD.newComponent(nil, 7, 'm'), '") + name + "')", false);
        // The failed binding has logged already; clearing here means that only messages from the
        // frames below can fail the check.
        log.Clear();
        for (int frame = 0; frame < 5; ++frame)
        {
            // The component normally has no movie at this point. Should one have been left behind,
            // fetching its frame is what would make it look for its file again.
            if (MOVMovie* m = Tree()->FindComponent("m")->movie) m->GetFrame();
            player.StepMovies(0.02f);
        }
        EXPECT_TRUE(log.Entries().empty()) << name << ": " << (log.Entries().empty() ? "" : log.Entries()[0].text);
    }

    // Paths a script may not reach, or files that are no movie to play: false, no movie, and
    // nothing opened; a pipe does not hold the call.
    struct Refused
    {
        const char* path;
        // Tells which message is expected: true for the warning about the game's folders, false
        // for the one about the extension.
        bool        outside;
    };
    // The missing file, the link and the pipe get the same warning as paths that plainly lead
    // outside. Only clips/a.avi passes the folder check and is turned down later for its
    // extension.
    const Refused refused[] = {{"file:///etc/hostname.ogg", true}, {"../a.ogg", true}, {"clips/link.ogg", true},
                               {"clips/pipe.ogg", true},           {"clips/none.ogg", true}, {"clips/a.avi", false}};
    // Should anything open the pipe to read, a writer opened after two seconds lets the call
    // return, so that the time check fails instead of the test hanging.
    std::atomic<bool> done{false};
    // The path is copied into the thread, but done is shared by reference, so the thread must be
    // joined before done goes out of scope.
    std::thread       rescue([&done, pipe = dir.File("clips/pipe.ogg")] {
        // Waits up to 200 times 10 ms, or 2 seconds, and stops early once the checks are finished.
        for (int i = 0; i < 200 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        while (!done)
        {
            // With O_NONBLOCK, opening a pipe to write fails at once when nobody is reading, so
            // this thread cannot hang itself. When there is a reader, the open and the close that
            // follows release it with an end of file.
            const int fd = open(pipe.c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) close(fd);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    });
    for (bool native : {false, true})
        for (const Refused& r : refused)
        {
            // The checks in this loop do not return from the test on failure. A fatal one would
            // leave with the rescue thread still running, and destroying a thread that was not
            // joined ends the whole program.
            ResetHUDs();
            log.Clear();
            const auto start = std::chrono::steady_clock::now();
            // 'intro' is bound first, so the nil result also shows that a refused path drops the
            // movie that was there. That first call logs nothing, which is why exactly one entry
            // is expected.
            EXPECT_EQ(RunDirect(std::string("local c = HUD.newComponent(nil, 7) HUD.setMovieClip(c, 'intro') return HUD.setMovieExternalClip(c, '") +
                                    r.path + "'), movie(c)",
                                native),
                      "false, nil")
                << r.path;
            EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2)) << r.path;
            EXPECT_EQ(log.Entries().size(), 1u) << r.path;
            // A failed size check does not stop the test, so an empty log has to be skipped before
            // its first entry is read.
            if (log.Entries().empty()) continue;
            const std::string warning = std::string("hud.setMovieExternalClip : '") + r.path + "' is outside the game's folders, not played";
            if (r.outside)
            {
                EXPECT_EQ(log.Entries()[0].text, warning);
                EXPECT_EQ(log.Entries()[0].channel, 5u);
            }
            else EXPECT_NE(log.Entries()[0].text.find("unsupported file extension"), std::string::npos) << log.Entries()[0].text;
        }
    // Must be set before the join, because the thread loops until it sees it.
    done = true;
    rescue.join();
    ResetHUDs();
    // The game's own data folder is one of its folders too.
    game->SetDataFolder(String(outside.Path().c_str()));
    // The path is the one refused above. It is accepted now because the link's target lies in the
    // folder just given to the game; the setting is cleared again right after, so the playback
    // checks run without it.
    EXPECT_EQ(RunDirect("local c = HUD.newComponent(nil, 7) return HUD.setMovieExternalClip(c, 'clips/link.ogg'), movie(c) ~= nil", false), "true, true");
    game->SetDataFolder(String());

    // Playback: the cursor in milliseconds, the progress on 0 to 255.
    for (bool native : {false, true})
    {
        ResetHUDs();
        RunDirect("local c = HUD.newComponent(nil, 7, 'm') HUD.setMovieClip(c, 'intro') HUD.playMovie(c)", native);
        MOVMovie* m = Tree()->FindComponent("m")->movie;
        ASSERT_NE(m, nullptr);
        m->GetFrame();
        // The steps add up: 0.01 + 1.99 makes 2 s, half of the 4 s clip, and the later 0.5 brings
        // the cursor to 2500 ms.
        player.StepMovies(0.01f);
        player.StepMovies(1.99f);
        const std::string progress = RunDirect("return HUD.getMoviePlaybackProgress(HUD.getComponent(me(), 'm'))", native);
        // Progress follows the bytes played rather than the clock, so half way is only near 127.5.
        // The tolerance of 13 is about a twentieth of the scale, and the next check ties the
        // script's value exactly to the movie's own progress times 255.
        EXPECT_NEAR(std::stod(progress), 127.5, 13.0) << progress;
        EXPECT_FLOAT_EQ(std::stof(progress), m->GetPlaybackProgress() * 255.0f);
        player.StepMovies(0.5f);
        EXPECT_EQ(RunDirect("return HUD.getMoviePlaybackCursor(HUD.getComponent(me(), 'm')), HUD.getMovieBufferingProgress(HUD.getComponent(me(), 'm'))", native),
                  "2500, 255");
        RunDirect("HUD.pauseMovie(HUD.getComponent(me(), 'm'))", native);
        EXPECT_FALSE(m->IsPlaying());
        RunDirect("HUD.playMovie(HUD.getComponent(me(), 'm'))", native);
        EXPECT_TRUE(m->IsPlaying());
        RunDirect("HUD.stopMovie(HUD.getComponent(me(), 'm'))", native);
        EXPECT_FALSE(m->IsPlaying());
        // Stopping differs from pausing by this flag, which marks the movie to start again from
        // its beginning.
        EXPECT_TRUE((m->GetMovieFlags() & MOVMovie::kFlagRewind) != 0);

        // The colour key: 0xRRGGBBTT; a tolerance below 0 turns keying off, 256 keeps 0.
        struct Key
        {
            const char* args;
            bool        on;
            uint32_t    key;
        };
        // The rows run in order on one movie. The second shows that a negative tolerance switches
        // keying off but leaves the key of the first row in place. In the last, 300 becomes 0x2C,
        // 255.9 becomes 0xFF, -4 becomes 0, and 65551 keeps its low 8 bits, 0x0F, giving
        // 0x2CFF000F.
        const Key keys[] = {{"0, 255, 0, 16", true, 0x00FF0010u}, {"0, 255, 0, -1", false, 0x00FF0010u}, {"0, 255, 0, 256", true, 0x00FF0000u},
                            {"300, 255.9, -4, 65551", true, 0x2CFF000Fu}};
        for (const Key& k : keys)
        {
            RunDirect(std::string("HUD.setMovieTransparentColor(HUD.getComponent(me(), 'm'), ") + k.args + ")", native);
            EXPECT_EQ((m->GetMovieFlags() & MOVMovie::kFlagColorKey) != 0, k.on) << k.args;
            EXPECT_EQ(m->GetColorKey(), k.key) << k.args;
        }
    }
    // The hidden stop action entry reads its arguments and does nothing.
    ResetHUDs();
    // There is no native entry for this call, so it is run through the Lua table only.
    EXPECT_EQ(FindNative("hud", "setMovieOnStopAction"), nullptr);
    EXPECT_EQ(RunDirect("local c = HUD.newComponent(nil, 7) return count(HUD.setMovieOnStopAction(c, HUD.newAction(me(), 'a'))), slot(c, 0)", false), "0, nil");
}

// ---------------------------------------------------------------- input.bindEvent

TEST_F(HUDMediaTest, InputBindingsGoToTheLocalUser)
{
    // The input package is not among those the HUD fixture opens by itself, so it is opened here
    // before the first call.
    ASSERT_NO_FATAL_FAILURE(Open({"input"}));
    EXPECT_EQ(FindNative("input", "bindEvent"), nullptr);
    // A remote user, nil, a handle of another kind and one beyond the table all end with the
    // binding on the local user's tree. This differs from the sound and cursor calls, which ignore
    // such users.
    const char* const calls[] = {"input.bindEvent(remote(), 4, 36, 1, 'Pad')", "input.bindEvent(nil, 4, 36, 1, 'Pad')",
                                 "input.bindEvent(obj(), 4, 36, 1, 'Pad')", "input.bindEvent(beyond(), 4, 36, 1, 'Pad')"};
    for (const char* code : calls)
    {
        ResetHUDs();
        EXPECT_EQ(RunDirect(std::string("return count(") + code + ")", false), "0") << code;
        const Array<HUDEventBinding, kMemoryTagHUD>& bindings = Tree()->GetEventBindings();
        ASSERT_EQ(bindings.GetCount(), 1u) << code;
        // The key packs the first number into the top byte and the second below it: 4 shifted left
        // by 24 bits, together with 36 (0x24), is 0x04000024.
        EXPECT_EQ(bindings[0].eventKey, 0x04000024u);
        EXPECT_EQ(bindings[0].target, 1u);
        EXPECT_EQ(bindings[0].aiModelName, String("Pad"));
        EXPECT_EQ(RemoteTree()->GetEventBindings().GetCount(), 0u);
    }
    // Twice is two bindings; numbers are truncated; the key is computed in 32 bits.
    ResetHUDs();
    // In the third call 8.9 is cut to 8 and -1 becomes 0, giving 0x08000000, while the target 300
    // is kept whole and the number 5 is taken as the name "5". In the fourth, 300 leaves 0x2C in
    // the top byte, and 16777216 is 0x01000000, which reaches into that same byte and makes it
    // 0x2D.
    RunDirect("input.bindEvent(nil, 1, 2, 255, 'A') input.bindEvent(nil, 1, 2, 255, 'A') input.bindEvent(nil, 8.9, -1, 300, 5) "
              "input.bindEvent(nil, 300, 16777217, 0, 'B')",
              false);
    const Array<HUDEventBinding, kMemoryTagHUD>& bindings = Tree()->GetEventBindings();
    ASSERT_EQ(bindings.GetCount(), 4u);
    EXPECT_EQ(bindings[0].eventKey, 0x01000002u);
    EXPECT_EQ(bindings[1].eventKey, 0x01000002u);
    EXPECT_EQ(bindings[2].eventKey, 0x08000000u);
    EXPECT_EQ(bindings[2].target, 300u);
    EXPECT_EQ(bindings[2].aiModelName, String("5"));
    // 300 keeps its low 8 bits; 16777217 reaches the engine as the float 16777216.
    EXPECT_EQ(bindings[3].eventKey, 0x2D000000u);
    // Without a local user nothing is recorded.
    ResetHUDs();
    // No user has the number 99, so there is no local user to bind to, even though me() names a
    // real one. The tree that was local before is checked for staying empty.
    game->SetDefaultUserID(99);
    EXPECT_EQ(RunDirect("return count(input.bindEvent(me(), 4, 36, 1, 'Pad'))", false), "0");
    EXPECT_EQ(Tree()->GetEventBindings().GetCount(), 0u);
}

// ---------------------------------------------------------------- from a model's handler

TEST_F(HUDMediaTest, AModelsHandlerPlaysASoundAndMovesTheCursor)
{
    // The sound at index 2 lasts only 0.05 s, so it is played looping; otherwise it could have
    // ended before the snippet or the check after it asks.
    EXPECT_EQ(RunInHandler("HUD.setSoundBank(nil, 'bank') HUD.playSound(me(), 2, 255, true) HUD.setCursorPosition(me(), 25, 75) "
                           "local s = HUD.newComponent(nil, 11) HUD.setSliderValue(s, 42) "
                           "return HUD.isSoundPlaying(me(), 2), HUD.getSliderValue(s), HUD.getCursorPosition(me())"),
              "true, 42, 25, 75");
    // Asked again from outside to show that the sound outlives the handler that started it.
    EXPECT_TRUE(Tree()->IsSoundPlaying(2));
    Tree()->StopAllSounds();
}

// ---------------------------------------------------------------- allocations

TEST_F(HUDMediaTest, CursorProgressSliderAndSoundQuestionsAllocateNothing)
{
    // Components, bank and voice are set up through the tree before anything is measured, because
    // creating them may allocate.
    Tree()->NewComponent(HUDElement::kKindProgress, "p");
    Tree()->NewComponent(HUDElement::kKindSlider, "s");
    Tree()->SetSoundBank(static_cast<SoundBank*>(held[0]));
    // Looping at index 0 keeps the sound playing for the whole measurement, so playSound inside
    // the loop meets a sound that already plays and needs no new voice.
    Tree()->PlaySound(0, 1.0f, true);
    for (bool native : {false, true})
    {
        SetCaseGlobals(native);
        // The handles are fetched once into locals that loop() keeps, so that the measured part
        // makes no new ones. The value i % 256 stays within the 8 bits a progress bar stores.
        ASSERT_TRUE(host->RunString("local u, p, s = me(), HUD.getComponent(me(), 'p'), HUD.getComponent(me(), 's') "
                                    "function loop() local n = 0 for i = 1, 10000 do "
                                    "local x, y = HUD.getCursorPosition(u) HUD.setProgressValue(p, i % 256) n = n + x + HUD.getSliderValue(s) "
                                    "if HUD.isSoundPlaying(u, 0) then n = n + 1 end HUD.playSound(u, 0, 255, true) "
                                    "end return n end"));
        RunLoopAllocatingNothing(native ? "native" : "Lua", 1);
        // Removes the sum n that loop() returned, leaving the Lua stack as it was for the next
        // round.
        lua_pop(lua, 1);
        host->ResetHandles();
    }
    Tree()->StopAllSounds();
}
} // namespace
