/*
 * Checks how ClientSettings turns stored wishes into effective values, keeps game options, manages
 * the log file and binds itself to the kernel. The effective getters combine a wish with a limit,
 * a permission or a default at the time of asking, so the stored wish survives. The log file is
 * opened by setting the configuration path, which works once the log path is set and logging is
 * enabled. Binding needs an initialised Kernel, because the localization table and the game
 * factory live there.
 */
#include <gtest/gtest.h>
#include <string>
#include "ClientCore/Engine/ClientSettings.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/LocalizationTable.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

TEST(ClientSettingsTest, EffectiveFullScreenSizeFollowsTheScreen)
{
    struct Case
    {
        uint16_t wanted, screen, expected;
    };
    // A wanted size of 0 means the size of the screen, and a larger one is held at the screen:
    // 1280 on 1024 gives 1024. A screen size of 0 means that it is not known and sets no limit, so
    // 1280 on 0 stays 1280.
    const Case cases[] = {{0, 1024, 1024}, {800, 1024, 800}, {1280, 1024, 1024}, {1280, 0, 1280}, {0, 0, 0}};
    for (const Case& c : cases)
    {
        ClientSettings settings;
        settings.SetFullScreenSize(c.wanted, c.wanted);
        settings.SetScreenSize(c.screen, c.screen);
        EXPECT_EQ(settings.GetEffectiveFullScreenWidth(), c.expected) << c.wanted << " on " << c.screen;
        EXPECT_EQ(settings.GetEffectiveFullScreenHeight(), c.expected) << c.wanted << " on " << c.screen;
    }
}

TEST(ClientSettingsTest, EffectiveFlagsAndLevels)
{
    ClientSettings settings;
    settings.SetFullScreen(true);
    EXPECT_TRUE(settings.GetEffectiveFullScreen());
    // The wish for full screen is still stored; the missing permission overrides it in the
    // effective value.
    settings.SetFullScreenAllowed(false);
    EXPECT_FALSE(settings.GetEffectiveFullScreen());

    EXPECT_EQ(settings.GetEffectiveRenderType(), 2);
    // The cap is an upper limit of 1: it lowers 2 to 1 but leaves -1 alone, since that is already
    // below it.
    settings.SetRenderTypeCapped(true);
    EXPECT_EQ(settings.GetEffectiveRenderType(), 1);
    settings.SetRenderType(-1);
    EXPECT_EQ(settings.GetEffectiveRenderType(), -1);
    settings.SetRenderType(2);
    // Fail-safe outranks the cap, which is still on and would give 1 for type 2; the result is 0.
    settings.SetFailSafe(true);
    EXPECT_EQ(settings.GetEffectiveRenderType(), 0);

    settings.SetDefaultShadowLevel(2);
    // With no level of its own set, the default is used; an explicit level then replaces it, here
    // 3 instead of 2.
    EXPECT_EQ(settings.GetEffectiveShadowLevel(), 2);
    settings.SetShadowLevel(3);
    EXPECT_EQ(settings.GetEffectiveShadowLevel(), 3);
    settings.SetDefaultReflectLevel(4);
    EXPECT_EQ(settings.GetEffectiveReflectLevel(), 4);
    settings.SetPostRELevel(5);
    EXPECT_EQ(settings.GetEffectivePostRELevel(), 5);
}

TEST(ClientSettingsTest, AntiAliasingDefaultMinusOneGivesOneAndSaysWhy)
{
    ClientSettings settings;
    EXPECT_EQ(settings.GetEffectiveAALevel(), 1);
    settings.SetAALevel(3);
    EXPECT_EQ(settings.GetEffectiveAALevel(), 3);

    LogCapture log;
    // Level 3 is still set at this point, so the drop to 1 shows that a default of -1 outranks an
    // explicit level. Fresh settings also give 1, which is why the log line is needed to tell the
    // two situations apart.
    settings.SetDefaultAALevel(-1);
    EXPECT_EQ(settings.GetEffectiveAALevel(), 1);
    EXPECT_EQ(settings.GetEffectiveAALevel(), 1);
    int said = 0;
    for (const LogCapture::Entry& e : log.Entries())
        if (e.text == ClientSettings::kAntialiasDisabledMessage && e.channel == 0 && e.level == 'M') ++said;
    EXPECT_EQ(said, 2); // each time the level is asked for
}

TEST(ClientSettingsTest, GameOptionsAreKeptOncePerOptionInOptionOrder)
{
    ClientSettings settings;
    // Five calls are made out of order and option 22 is set twice. The later value 8 replaces 7,
    // which leaves four entries sorted by option number.
    settings.SetGameOption(30, 3);
    settings.SetGameOption(4, 1);
    settings.SetGameOption(12, 2);
    settings.SetGameOption(22, 7);
    settings.SetGameOption(22, 8);
    const ClientSettings::OptionMap& options = settings.GetGameOptions();
    ASSERT_EQ(options.GetCount(), 4u);
    const uint32_t keys[] = {4, 12, 22, 30}, values[] = {1, 2, 8, 3};
    for (uint32_t i = 0; i < 4; ++i)
    {
        EXPECT_EQ(options.GetKeyAt(i), keys[i]);
        EXPECT_EQ(options.GetValueAt(i), values[i]);
    }
}

namespace
{
// Returns "<missing>" when the file cannot be opened, so that an absent file differs from an empty
// one. It reads through its own handle, so a message still waiting in the writer's buffer would
// not be seen.
std::string ReadAll(const std::string& path)
{
    FILE* f = fopen(path.c_str(), "rb");
    if (!f) return "<missing>";
    std::string text;
    char chunk[512];
    size_t n;
    while ((n = fread(chunk, 1, sizeof(chunk), f)) > 0) text.append(chunk, n);
    fclose(f);
    return text;
}
}

TEST(ClientSettingsTest, ConfigurationPathOpensAndEmptiesTheLogFile)
{
    TempDir dir;
    const std::string logPath = dir.File("VekClient.log");
    {
        // The inner block ends the life of the settings before the last check, which needs their
        // destructor to have run.
        ClientSettings settings;
        settings.SetLogPath(String(logPath.c_str()));
        // Disabled: the configuration path opens nothing.
        settings.SetConfigPath(String(dir.File("VekClient.cfg").c_str()));
        EXPECT_FALSE(settings.GetLogFile().IsOpen());
        EXPECT_EQ(ReadAll(logPath), "<missing>");

        settings.SetLogEnabled(true);
        settings.SetConfigPath(String());
        EXPECT_FALSE(settings.GetLogFile().IsOpen()); // an empty path is only remembered
        settings.SetConfigPath(String(dir.File("VekClient.cfg").c_str()));
        ASSERT_TRUE(settings.GetLogFile().IsOpen());
        Log::Message(0, "before the second path");
        EXPECT_NE(ReadAll(logPath).find("before the second path"), std::string::npos);

        // The log path has not changed, yet the new configuration path opens the same file again
        // and empties it. That is why the first message is gone.
        settings.SetConfigPath(String(dir.File("Other.cfg").c_str()));
        Log::Message(0, "after the second path");
        std::string text = ReadAll(logPath);
        EXPECT_EQ(text.find("before the second path"), std::string::npos);
        EXPECT_NE(text.find("after the second path"), std::string::npos);
    }
    // Destroying the settings takes the file away from the log.
    Log::Message(0, "after the settings");
    EXPECT_EQ(ReadAll(logPath).find("after the settings"), std::string::npos);
}

TEST(ClientSettingsTest, BindingFillsTheTextsAndLeavesNoModeWithoutAWindow)
{
    TempDir dir;
    Kernel& kernel = Kernel::GetInstance();
    ASSERT_TRUE(kernel.Init(1));
    {
        ClientSettings settings;
        // Binding to null adds no texts, so the table exists but stays without languages.
        settings.Bind(nullptr);
        ASSERT_NE(kernel.GetLocalizationTable(), nullptr);
        EXPECT_EQ(kernel.GetLocalizationTable()->GetLanguageCount(), 0u);

        // The settings only keep the engine's address; any object stands in for it here.
        static char engineStandIn;
        settings.Bind(reinterpret_cast<ClientEngine*>(&engineStandIn));
        EXPECT_EQ(kernel.GetLocalizationTable()->GetLanguageCount(), 3u);
        // Without a window there is no screen to measure. The screen size stays 0 and so, with no
        // wanted size either, does the effective one.
        EXPECT_EQ(settings.GetDisplay().displayModes.GetCount(), 0u);
        EXPECT_EQ(settings.GetScreenWidth(), 0u);
        EXPECT_EQ(settings.GetEffectiveFullScreenWidth(), 0u);

        // Full screen is handed to the first game.
        Game* game = VEK_NEW(Game, kMemoryTagNone);
        // SetFullScreen passes the flag on at once to a game the factory already holds, so the
        // game has to be added first.
        kernel.GetGameFactory()->AddGame(game);
        settings.SetFullScreen(true);
        EXPECT_EQ(game->GetOption(Game::kOptionFullscreen), 1u);
        settings.SetFullScreen(false);
        EXPECT_EQ(game->GetOption(Game::kOptionFullscreen), 0u);
        // The game leaves the factory before the test gives up its own reference, so the factory
        // is not left holding a game that is gone.
        kernel.GetGameFactory()->RemoveGame(game);
        game->Release();
    }
    // The kernel is shut down after the block, when the settings that were bound to its table and
    // factory are already destroyed.
    kernel.Shutdown();
}
