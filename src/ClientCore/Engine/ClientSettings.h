#pragma once
#include <cstdint>
#include "ClientCore/Engine/ClientLogFile.h"
#include "EngineCore/LowLevel/Core/Array.h"
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/String.h"

class ClientEngine;

// What the player wants of the display; the effective values are computed by ClientSettings.
struct ClientDisplaySettings
{
    struct Mode
    {
        uint16_t width;
        uint16_t height;
    };

    int16_t  viewportX           = 0;
    int16_t  viewportY           = 0;
    uint16_t viewportWidth       = 0;
    uint16_t viewportHeight      = 0;
    uint16_t fullScreenWidth     = 0; // 0: the screen's
    uint16_t fullScreenHeight    = 0;
    uint32_t orientation         = 0;
    bool     fullScreen          = false;
    bool     fullScreenAllowed   = true;
    bool     renderTypeCapped    = false;
    bool     failSafe            = false;
    int32_t  renderType          = 2;
    int32_t  aaLevel             = 0; // the user's levels; 0 = the host default
    int32_t  shadowLevel         = 0;
    int32_t  postRELevel         = 0;
    int32_t  reflectLevel        = 0;
    int16_t  defaultAALevel      = 1; // -1: no anti-aliasing, for Z-buffer post-render effects
    int32_t  defaultShadowLevel  = 0;
    int32_t  defaultPostRELevel  = 0;
    int32_t  defaultReflectLevel = 0;
    uint32_t backgroundColour    = 0x000000FFu;
    Array<Mode, kMemoryTagNone> displayModes;
};

// The player's preferences: display, sound, cache and network, the game options handed to
// every loaded game, and the log file. Nothing is stored on disk on this platform.
class ClientSettings
{
public:
    typedef HashTable<uint32_t, uint32_t, kMemoryTagNone> OptionMap;

    static constexpr uint32_t kOptionFullscreen = 0;
    static constexpr const char* kAntialiasDisabledMessage = "Antialias disabled to enable Post Render Effects based on Zbuffer.";

    ClientSettings();
    ~ClientSettings();
    ClientSettings(const ClientSettings&) = delete;
    ClientSettings& operator=(const ClientSettings&) = delete;

    // Keeps the engine, puts the client's texts into the kernel's localisation table and reads
    // the device's display modes and screen size (none while the device has no window).
    void          Bind(ClientEngine* engine);
    ClientEngine* GetOwner() const { return m_owner; }

    // Remembered only; a non-empty path (re)opens the log file, which empties it.
    void          SetConfigPath(const String& path);
    const String& GetConfigPath() const { return m_configPath; }
    void          SetLogPath(const String& path) { m_log.SetPath(path); }
    void          SetLogEnabled(bool enabled) { m_log.SetEnabled(enabled); }
    ClientLogFile& GetLogFile() { return m_log; }

    void SetFullScreen(bool fullScreen);
    void SetGameOption(uint32_t option, uint32_t value);
    const OptionMap& GetGameOptions() const { return m_gameOptions; }

    void Save() {}
    void Load() {}

    // ---- plain values ----
    ClientDisplaySettings&       GetDisplay() { return m_display; }
    const ClientDisplaySettings& GetDisplay() const { return m_display; }
    void     SetScreenSize(uint16_t width, uint16_t height) { m_screenWidth = width; m_screenHeight = height; }
    uint16_t GetScreenWidth() const { return m_screenWidth; }
    uint16_t GetScreenHeight() const { return m_screenHeight; }
    void     SetViewport(int16_t x, int16_t y, uint16_t width, uint16_t height);
    void     SetFullScreenSize(uint16_t width, uint16_t height);
    void     SetOrientation(uint32_t orientation) { m_display.orientation = orientation; }
    void     SetFullScreenAllowed(bool allowed) { m_display.fullScreenAllowed = allowed; }
    void     SetRenderTypeCapped(bool capped) { m_display.renderTypeCapped = capped; }
    void     SetFailSafe(bool failSafe) { m_display.failSafe = failSafe; }
    void     SetRenderType(int32_t type) { m_display.renderType = type; }
    void     SetAALevel(int32_t level) { m_display.aaLevel = level; }
    void     SetShadowLevel(int32_t level) { m_display.shadowLevel = level; }
    void     SetPostRELevel(int32_t level) { m_display.postRELevel = level; }
    void     SetReflectLevel(int32_t level) { m_display.reflectLevel = level; }
    void     SetDefaultAALevel(int16_t level) { m_display.defaultAALevel = level; }
    void     SetDefaultShadowLevel(int32_t level) { m_display.defaultShadowLevel = level; }
    void     SetDefaultPostRELevel(int32_t level) { m_display.defaultPostRELevel = level; }
    void     SetDefaultReflectLevel(int32_t level) { m_display.defaultReflectLevel = level; }
    void     SetBackgroundColour(uint32_t colour) { m_display.backgroundColour = colour; }
    void     SetMusicLevel(int32_t level) { m_musicLevel = level; }
    int32_t  GetMusicLevel() const { return m_musicLevel; }
    void     SetSoundLevel(int32_t level) { m_soundLevel = level; }
    int32_t  GetSoundLevel() const { return m_soundLevel; }
    void     SetEmptyCacheOnQuit(bool empty) { m_emptyCacheOnQuit = empty; }
    bool     GetEmptyCacheOnQuit() const { return m_emptyCacheOnQuit; }
    void     SetNetworkStreams(int16_t count) { m_networkStreams = count; }
    int16_t  GetNetworkStreams() const { return m_networkStreams; }

    // ---- effective values ----
    uint16_t GetEffectiveFullScreenWidth() const;
    uint16_t GetEffectiveFullScreenHeight() const;
    bool     GetEffectiveFullScreen() const;
    int32_t  GetEffectiveRenderType() const;
    // Logs the anti-aliasing notice each time when the default is -1.
    int32_t  GetEffectiveAALevel() const;
    int32_t  GetEffectiveShadowLevel() const;
    int32_t  GetEffectivePostRELevel() const;
    int32_t  GetEffectiveReflectLevel() const;

private:
    ClientEngine*         m_owner;
    ClientDisplaySettings m_display;
    uint16_t              m_screenWidth;
    uint16_t              m_screenHeight;
    int32_t               m_musicLevel;
    int32_t               m_soundLevel;
    ClientLogFile         m_log;
    bool                  m_emptyCacheOnQuit;
    int16_t               m_networkStreams;
    String                m_configPath;
    OptionMap             m_gameOptions;
};
