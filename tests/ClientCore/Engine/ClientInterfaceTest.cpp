/*
 * Drives the client's function interface as an embedding program would: create a client, start it
 * with pack locations, push settings, touches and pixels into it, and destroy it. The functions
 * take no client argument but work on one shared client, which ClientGetEngine exposes, so the
 * tests also pin down what the calls do before ClientCreate and after ClientDestroy. Results are
 * mostly read back from the engine, its settings or the Kernel singleton, which shows that a call
 * reached its destination. The ClientEntry test at the end uses static functions and creates no
 * client.
 */
#include <gtest/gtest.h>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>
#include "ClientCore/Engine/ClientEngine.h"
#include "ClientCore/Engine/ClientEntry.h"
#include "ClientCore/Engine/ClientInterface.h"
#include "ClientCore/Engine/ClientSettings.h"
#include "EngineCore/HighLevel/XML/XMLNode.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/Kernel/INPDevice.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformVirtualKeyboard.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/ScopedEnv.h"
#include "support/TempDir.h"

namespace
{
// The client is destroyed in TearDown, before the members go, so the temporary home and the
// changed environment still exist while it shuts down.
class ClientInterfaceTest : public ::testing::Test
{
protected:
    // With no DISPLAY and Mesa's surfaceless EGL platform, graphics can start on a machine that
    // has no window system.
    void SetUp() override { env.Set("EGL_PLATFORM", "surfaceless").Unset("DISPLAY"); }
    // This also runs after tests that created no client or already destroyed it, so ClientDestroy
    // has to accept being called with nothing to destroy.
    void TearDown() override { ClientDestroy(); }
    TempDir   home{true};
    ScopedEnv env;
};
}

TEST_F(ClientInterfaceTest, WithoutAClientEveryFunctionIsNeutral)
{
    // A client left over from an earlier test would make the neutral results below meaningless, so
    // the test stops here if there is one.
    ASSERT_EQ(ClientGetEngine(), nullptr);
    EXPECT_EQ(ClientRunOneFrame(), 0u);
    EXPECT_EQ(ClientIsStopped(), 0u);
    EXPECT_EQ(ClientFlushEvents(), 0u);
    EXPECT_EQ(ClientIsFullScreen(), 0u);
    EXPECT_EQ(ClientGetOrientation(), 0u);
    EXPECT_EQ(ClientWantsVirtualKeyboard(), 0u);
    EXPECT_STREQ(ClientGetTextFieldText(), "");
    EXPECT_EQ(ClientQueueActionCall("a", 0, nullptr), 0u);
    EXPECT_EQ(ClientRegisterMessageHandler("m", "h", nullptr, 0), 0u);
    EXPECT_EQ(ClientHandleGraphicContextLoss(), 0u);
    // These calls give no result to compare. They must simply return, and the final check shows
    // that none of them created a client on the way.
    ClientStart("file:///start.dvk", "file:///p.dvk", nullptr);
    ClientSetDisplaySetting(16, 0);
    ClientStop();
    ClientDestroy();
    EXPECT_EQ(ClientGetEngine(), nullptr);
}

TEST_F(ClientInterfaceTest, StartWithAStartPackBuildsTheStartupDocument)
{
    ASSERT_EQ(ClientCreate(""), 1u);
    ClientEngine* engine = ClientGetEngine();
    ClientStart("http://host/start.dvk", "/games/a&b<c>.dvk", nullptr);
    EXPECT_STREQ(engine->GetStartPackURL().Chars(), "http://host/start.dvk");
    const std::string xml = engine->GetStartupXML().Chars();
    EXPECT_EQ(xml, "<VekStartUp><VE i=\"0\" n=\"Startup\"><V t=\"2\" n=\"VekStartUpOptions.PackURI\">"
                   "file:///games/a&amp;b&lt;c&gt;.dvk</V><V t=\"2\" n=\"VekStartUpOptions.ConfigURI\">none</V>"
                   "</VE></VekStartUp>");
    // The document reads back to the locations as given.
    XMLObject doc;
    ASSERT_TRUE(doc.CreateFromString(xml.c_str()));
    ASSERT_NE(doc.GetRootElement(), nullptr);

    ClientStart("http://host/start.dvk", "http://host/p.dvk", "cfg.xml");
    EXPECT_NE(std::string(engine->GetStartupXML().Chars()).find(">file://cfg.xml</V>"), std::string::npos);

    // A location too long for the document is refused.
    const std::string longPack(2000, 'p');
    // The document of the previous start is cleared first. Otherwise it could still be there after
    // the refused call, and the emptiness check would say nothing about the refusal.
    engine->SetStartupXML(String());
    ClientStart("http://host/start.dvk", longPack.c_str(), nullptr);
    EXPECT_TRUE(engine->GetStartupXML().IsEmpty());
}

TEST_F(ClientInterfaceTest, StandaloneStartSetsPackConfigurationAndReopensTheLog)
{
    ASSERT_EQ(ClientCreate(""), 1u);
    ClientEngine* engine = ClientGetEngine();
    // A null start pack selects the standalone path: the pack itself is requested at once and the
    // engine's state moves to kClientStatePackRequested.
    ClientStart(nullptr, "/data/game/VekMain.dvk", "conf.xml");
    EXPECT_STREQ(engine->GetPackURL().Chars(), "file:///data/game/VekMain.dvk");
    EXPECT_STREQ(engine->GetConfigURL().Chars(), "file://conf.xml");
    // The settings file is placed beside the pack: the name after the last slash is replaced, so
    // "/data/game/VekMain.dvk" gives "/data/game/VekClient.cfg". A pack without a directory, as
    // further down, gives "./VekClient.cfg".
    EXPECT_STREQ(engine->GetSettings()->GetConfigPath().Chars(), "/data/game/VekClient.cfg");
    EXPECT_EQ(engine->GetState(), uint32_t(kClientStatePackRequested));
    // The reopening emptied the log file: the creation's lines are gone.
    const std::string log = home.ReadFile("VekClient.log");
    EXPECT_EQ(log.find("Plugin Version release"), std::string::npos) << log;

    ClientStart(nullptr, "VekMain.dvk", nullptr);
    EXPECT_STREQ(engine->GetSettings()->GetConfigPath().Chars(), "./VekClient.cfg");
    // A null configuration clears the "conf.xml" of the first start instead of leaving it in
    // force.
    EXPECT_TRUE(engine->GetConfigURL().IsEmpty());
}

TEST_F(ClientInterfaceTest, SettingsThroughTheInterface)
{
    ASSERT_EQ(ClientCreate(""), 1u);
    ClientSettings* settings = ClientGetEngine()->GetSettings();
    // The viewport position keeps the low 16 bits of the value, so 0x10005 is read back as 5. The
    // anti-aliasing level is signed, so uint32_t(-1) comes back as -1.
    ClientSetDisplaySetting(1, 0x10005);
    ClientSetDisplaySetting(8, 480);
    ClientSetDisplaySetting(256, uint32_t(-1));
    ClientSetDisplaySetting(16, 0);
    ClientSetDisplaySetting(4096, 7);
    EXPECT_EQ(settings->GetDisplay().viewportX, 5);
    EXPECT_EQ(settings->GetDisplay().viewportHeight, 480);
    EXPECT_EQ(settings->GetDisplay().defaultAALevel, -1);
    EXPECT_FALSE(settings->GetDisplay().fullScreenAllowed);
    ClientSetFullScreen(1);
    EXPECT_EQ(ClientIsFullScreen(), 0u); // not allowed

    // Options arrive as floats but are stored as 32-bit words, and the option number decides the
    // conversion. Option 24 keeps the float's bit pattern, 10 becomes a signed integer, 22 an
    // unsigned one held at 0 from below, and 4 loses its fraction, so 2.9 is stored as 2.
    ClientSetGameOption(24, 0.5f);
    ClientSetGameOption(10, -3.0f);
    ClientSetGameOption(22, -4.0f);
    ClientSetGameOption(4, 2.9f);
    const ClientSettings::OptionMap& options = settings->GetGameOptions();
    float half = 0.5f;
    uint32_t bits;
    // Copying the bytes obtains the bit pattern without breaking the aliasing rules, which a
    // pointer cast would do.
    std::memcpy(&bits, &half, 4);
    EXPECT_EQ(*options.Get(24), bits);
    EXPECT_EQ(*options.Get(10), uint32_t(-3));
    EXPECT_EQ(*options.Get(22), 0u);
    EXPECT_EQ(*options.Get(4), 2u);

    ClientSetOrientation(5);
    EXPECT_EQ(ClientGetOrientation(), 5u);
}

// Converting a float to an integer type that cannot hold it is undefined in C++, so the value has
// to be bounded before the conversion. Option 22 stands for the unsigned range and option 10 for
// the signed one; NaN has no nearest end and is stored as 0.
TEST_F(ClientInterfaceTest, GameOptionsOutOfIntegerRangeAreHeldAtTheEnds)
{
    ASSERT_EQ(ClientCreate(""), 1u);
    const ClientSettings::OptionMap& options = ClientGetEngine()->GetSettings()->GetGameOptions();
    struct Case
    {
        uint32_t option;
        float    value;
        uint32_t stored;
    };
    const float nan = std::nanf("");
    const Case cases[] = {
        {22, 1e10f, 0xFFFFFFFFu}, // wrapped to 1410065408 once
        {22, -1e10f, 0u},
        {22, nan, 0u},
        {22, INFINITY, 0xFFFFFFFFu},
        {10, 1e10f, uint32_t(INT32_MAX)},
        {10, -1e10f, uint32_t(INT32_MIN)},
        {10, nan, 0u},
        {10, -INFINITY, uint32_t(INT32_MIN)},
    };
    for (const Case& c : cases)
    {
        ClientSetGameOption(c.option, c.value);
        ASSERT_NE(options.Get(c.option), nullptr);
        EXPECT_EQ(*options.Get(c.option), c.stored) << c.option << " = " << c.value;
    }
}

TEST_F(ClientInterfaceTest, TouchesFillPointsWithoutGaps)
{
    ASSERT_EQ(ClientCreate(""), 1u);
    INPDevice* input = Kernel::GetInstance().GetINPDevice();
    ASSERT_NE(input, nullptr);
    // The call is given no count. Entries left at zero are skipped because their state is 0, and
    // filling just the last of the five shows that a used entry moves down to point 0.
    ClientTouch touches[5] = {};
    touches[4] = {9, 200, 0.5f, -0.5f};
    ClientSetTouches(touches);
    ASSERT_NE(input->GetTouch(0), nullptr);
    EXPECT_EQ(input->GetTouch(0)->extra, 9u);
    EXPECT_EQ(input->GetTouch(0)->state, 200u);
    EXPECT_FLOAT_EQ(input->GetTouch(0)->x, 0.5f);
    for (uint32_t i = 1; i < 5; ++i) EXPECT_EQ(input->GetTouch(i)->state, 0u) << i;
}

TEST_F(ClientInterfaceTest, PixelMapsThroughTheInterface)
{
    // Without a client there is nothing to find, and null maps give neutral results.
    EXPECT_EQ(ClientFindPixelMap("sky"), nullptr);
    EXPECT_EQ(ClientLockPixelMap(nullptr), 0u);
    EXPECT_EQ(ClientGetPixelMapWidth(nullptr), 0u);

    ASSERT_EQ(ClientCreate(""), 1u);
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    ASSERT_NE(factory, nullptr);
    Kernel::GetInstance().SetDataPath(String(home.Path().c_str()));

    // Only a loaded map is found, and finding one never loads it.
    home.WriteFile("Resources/PixelMaps/disk.pmp", std::string("\3\0\0\0NcP\1\0\0\0\0\4\0\4\0", 16));
    // The file exists by now, so a null result shows that the lookup stays within what is already
    // loaded. The factory is asked as well, to prove that the lookup did not load the map as a
    // side effect.
    EXPECT_EQ(ClientFindPixelMap("disk"), nullptr);
    EXPECT_EQ(factory->FindResource(kResourceTypePixelMap, String("disk")), nullptr);
    EXPECT_EQ(ClientFindPixelMap(""), nullptr);
    EXPECT_EQ(ClientFindPixelMap(nullptr), nullptr);
    Resource* loaded = factory->GetResource(kResourceTypePixelMap, String("disk")); // the file was loadable
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(ClientFindPixelMap("disk"), loaded);
    // One reference comes from GetResource and one from ClientFindPixelMap, so whoever finds a map
    // must release it. The two releases below pair with them.
    EXPECT_EQ(loaded->GetRefCount(), 2u);
    loaded->Release();
    loaded->Release();

    GFXPixelMap* owned = static_cast<GFXPixelMap*>(factory->NewResource(kResourceTypePixelMap, String("sky")));
    ASSERT_NE(owned, nullptr);
    ASSERT_TRUE(owned->Create(4, 3));
    GFXPixelMap* map = ClientFindPixelMap("sky");
    ASSERT_EQ(map, owned);
    EXPECT_EQ(map->GetRefCount(), 2u);
    EXPECT_EQ(ClientGetPixelMapWidth(map), 4u);
    EXPECT_EQ(ClientGetPixelMapHeight(map), 3u);

    // Drawing: the colour comes from the low bytes of each component.
    EXPECT_EQ(ClientLockPixelMap(map), 1u);
    // A 4 by 3 image at four bytes per pixel takes 48 bytes. The uniform 0x10 makes a pixel that
    // was not drawn on easy to recognise.
    std::vector<uint8_t> pixels(4 * 3 * 4, 0x10);
    ClientSetPixelMapPixels(map, pixels.data());
    // Keeping the low byte of each component turns 0x1FF into 255, 0x100 and 0x2000 into 0, and
    // leaves 0x80 as 128.
    ClientSetPixelMapPixel(map, 1, 2, 0x1FF, 0x100, 0x2000, 0x80);
    ClientSetPixelMapPixel(map, 0x10001, 0, 1, 2, 3, 4); // would wrap to x = 1
    ClientSetPixelMapPixel(map, 4, 0, 1, 2, 3, 4);       // outside
    ClientUnlockPixelMap(map);
    EXPECT_FALSE(map->IsLocked());
    EXPECT_EQ(map->GetDirtyEndX(), 0); // uploaded
    uint8_t r = 0, g = 0, b = 0, a = 0;
    ClientGetPixelMapPixel(map, 1, 2, &r, &g, &b, &a);
    EXPECT_EQ(std::vector<int>({r, g, b, a}), std::vector<int>({255, 0, 0, 128}));
    // Pixel (1, 0) is where x = 0x10001 would land if it were cut to 16 bits. It still holds the
    // fill value, so that write was refused.
    ClientGetPixelMapPixel(map, 1, 0, &r, &g, &b, &a);
    EXPECT_EQ(std::vector<int>({r, g, b, a}), std::vector<int>({0x10, 0x10, 0x10, 0x10}));

    // Outside the image, past 16 bits or for a null map nothing is read.
    r = g = b = a = 7;
    ClientGetPixelMapPixel(map, 4, 0, &r, &g, &b, &a);
    ClientGetPixelMapPixel(map, 0x10001, 0, &r, &g, &b, &a);
    ClientGetPixelMapPixel(nullptr, 0, 0, &r, &g, &b, &a);
    // The 7s were put in before the three reads, so finding them again shows that the outputs were
    // not written, not even with zeros.
    EXPECT_EQ(std::vector<int>({r, g, b, a}), std::vector<int>({7, 7, 7, 7}));

    // Once the client is gone the same map is left alone.
    ClientDestroy();
    // The two references held by the test keep the map alive after the client is gone, so these
    // calls get a valid pointer and it is the absent client that makes them neutral.
    EXPECT_EQ(ClientLockPixelMap(map), 0u);
    EXPECT_FALSE(map->IsLocked());
    EXPECT_EQ(ClientGetPixelMapWidth(map), 0u);
    ClientSetPixelMapPixel(map, 0, 0, 1, 2, 3, 4);
    ClientGetPixelMapPixel(map, 0, 0, &r, &g, &b, &a);
    EXPECT_EQ(r, 7);
    map->Release();
    owned->Release();
}

TEST(ClientEntryTest, PackLocationAndKeyboard)
{
    char location[1024];
    EXPECT_TRUE(ClientEntry::BuildPackLocation("/home/me/game", location));
    EXPECT_STREQ(location, "file:///home/me/game/app/native/VekMain.dvk");
    // A working directory that does not fit is refused, not cut.
    const std::string deep(1000, 'd');
    // The prefix takes 7 characters, the directory 1001 and "/app/native/VekMain.dvk" 23. That
    // makes 1031 before the terminator, too many for the 1024-byte buffer.
    EXPECT_FALSE(ClientEntry::BuildPackLocation(("/" + deep).c_str(), location));
    EXPECT_STREQ(location, "");

    // The shown state is static in both classes, so it is reset before the test and the flag again
    // afterwards to keep other tests independent of this one.
    PlatformVirtualKeyboard::Reset();
    ClientEntry::ResetKeyboardFlag();
    // The wish is repeated five times before the result is checked, whereas one false is enough to
    // hide the keyboard.
    for (int i = 0; i < 5; ++i) ClientEntry::UpdateVirtualKeyboard(true);
    EXPECT_TRUE(PlatformVirtualKeyboard::IsShown());
    EXPECT_TRUE(ClientEntry::IsKeyboardShown());
    ClientEntry::UpdateVirtualKeyboard(false);
    EXPECT_FALSE(PlatformVirtualKeyboard::IsShown());
    ClientEntry::ResetKeyboardFlag();

    ScopedEnv env;
    env.Unset("DISPLAY");
    EXPECT_EQ(ClientEntry::OpenURL("https://example.com/page", "_self", nullptr), 1u);
    EXPECT_STREQ(PlatformNavigator::GetLastInvokedURL(), "https://example.com/page");
    // The scheme decides: an https page is passed on to the navigator and gives 1, a file location
    // is refused with 0.
    EXPECT_EQ(ClientEntry::OpenURL("file:///etc/passwd", "_self", nullptr), 0u);
}
