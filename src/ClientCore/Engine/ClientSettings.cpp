/*
 * Gathers the player's preferences and works out what they amount to on the actual machine. Bind
 * reads the display modes and screen size from the graphics device, the setters store plain
 * wishes, and the GetEffective methods combine the two on each call, so no computed value can go
 * stale. The log has to be enabled and given its path before SetConfigPath, which is the call that
 * opens it.
 */
#include "ClientCore/Engine/ClientSettings.h"
#include "ClientCore/Engine/ClientLocalization.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GameFactory.h"
#include "EngineCore/HighLevel/Game/LocalizationTable.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

namespace
{
// The wanted size unless the screen is known and smaller.
uint16_t EffectiveSize(uint16_t wanted, uint16_t screen)
{
    if (screen == 0) return wanted;
    // A wish of 0 asks for the screen's own size. On a screen 1920 wide, 0 and 2560 both give
    // 1920, while 1280 stays 1280.
    if (wanted == 0 || screen < wanted) return screen;
    return wanted;
}

// Zero counts as no choice: level 0 with fallback 2 gives 2, level 3 gives 3. Level 0 therefore
// cannot override a non-zero default.
int32_t Effective(int32_t level, int32_t fallback) { return level != 0 ? level : fallback; }
}

ClientSettings::ClientSettings()
    : m_owner(nullptr), m_screenWidth(0), m_screenHeight(0), m_musicLevel(100), m_soundLevel(100),
      m_emptyCacheOnQuit(false), m_networkStreams(1)
{
}

ClientSettings::~ClientSettings()
{
    m_gameOptions.Empty(true);
    m_configPath.Empty();
    m_log.Close();
    m_display.displayModes.RemoveAll(true);
}

void ClientSettings::Bind(ClientEngine* engine)
{
    m_owner = engine;
    if (!engine) return;
    Kernel&            kernel = Kernel::GetInstance();
    LocalizationTable* table  = kernel.GetLocalizationTable();
    ClientLocalization::SetContext(table, table ? table->GetSystemLanguageCode() : 0);
    ClientLocalization::AddClientTexts();

    // Cleared first so that a second Bind does not list the modes twice.
    m_display.displayModes.RemoveAll(false);
    GFXDevice* device = kernel.GetGFXDevice();
    if (!device) return;
    if (device->GetDisplayModes())
    {
        const Array<uint32_t>& modes = device->GetValidDisplayModes();
        for (uint32_t i = 0; i < modes.GetCount(); ++i)
        {
            // The low 16 bits are the width and the high 16 the height: 0x04380780 becomes 1920 by
            // 1080.
            ClientDisplaySettings::Mode mode = {uint16_t(modes[i] & 0xFFFF), uint16_t(modes[i] >> 16)};
            m_display.displayModes.Add(mode);
        }
    }
    uint16_t width = 0, height = 0;
    // A failed query keeps the earlier screen size, initially 0, which EffectiveSize takes as
    // unknown.
    if (device->GetCurrentScreenResolution(width, height)) SetScreenSize(width, height);
}

void ClientSettings::SetConfigPath(const String& path)
{
    m_configPath.Assign(path);
    if (!path.IsEmpty()) m_log.Open(m_log.GetPath());
}

void ClientSettings::SetFullScreen(bool fullScreen)
{
    m_display.fullScreen = fullScreen;
    GameFactory* factory = Kernel::GetInstance().GetGameFactory();
    if (factory && factory->GetGames().GetCount() > 0)
        factory->GetGames()[0]->SetOption(kOptionFullscreen, fullScreen ? 1 : 0, false);
}

void ClientSettings::SetGameOption(uint32_t option, uint32_t value)
{
    if (m_gameOptions.Set(option, value)) return;
    // A failed insertion is dropped: the option keeps the game's own value.
    m_gameOptions.Add(option, value);
}

void ClientSettings::SetViewport(int16_t x, int16_t y, uint16_t width, uint16_t height)
{
    m_display.viewportX      = x;
    m_display.viewportY      = y;
    m_display.viewportWidth  = width;
    m_display.viewportHeight = height;
}

void ClientSettings::SetFullScreenSize(uint16_t width, uint16_t height)
{
    m_display.fullScreenWidth  = width;
    m_display.fullScreenHeight = height;
}

uint16_t ClientSettings::GetEffectiveFullScreenWidth() const { return EffectiveSize(m_display.fullScreenWidth, m_screenWidth); }
uint16_t ClientSettings::GetEffectiveFullScreenHeight() const { return EffectiveSize(m_display.fullScreenHeight, m_screenHeight); }
bool     ClientSettings::GetEffectiveFullScreen() const { return m_display.fullScreenAllowed && m_display.fullScreen; }

int32_t ClientSettings::GetEffectiveRenderType() const
{
    // Fail-safe is tested first, so it wins over both the cap and the wanted type.
    if (m_display.failSafe) return 0;
    if (!m_display.renderTypeCapped) return m_display.renderType;
    // The cap only lowers: type 2 becomes 1, while 0 stays 0.
    return m_display.renderType < 1 ? m_display.renderType : 1;
}

int32_t ClientSettings::GetEffectiveAALevel() const
{
    // A default of -1 overrides even the user's explicit choice: with aaLevel 4 the result is
    // still 1.
    if (m_display.defaultAALevel == -1)
    {
        Log::MessageF(kLogChannelNone, "%s", kAntialiasDisabledMessage);
        return 1;
    }
    return Effective(m_display.aaLevel, m_display.defaultAALevel);
}

int32_t ClientSettings::GetEffectiveShadowLevel() const { return Effective(m_display.shadowLevel, m_display.defaultShadowLevel); }
int32_t ClientSettings::GetEffectivePostRELevel() const { return Effective(m_display.postRELevel, m_display.defaultPostRELevel); }
int32_t ClientSettings::GetEffectiveReflectLevel() const { return Effective(m_display.reflectLevel, m_display.defaultReflectLevel); }
