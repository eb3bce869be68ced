#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"

class MOVMovie;
class String;

// Keeps the movies being played, and reaches the platform's full-screen movie player (the
// media renderer) for overlay movies. Owned by the kernel; frame thread only.
class MOVMovieManager
{
public:
    MOVMovieManager();
    ~MOVMovieManager();
    MOVMovieManager(const MOVMovieManager&) = delete;
    MOVMovieManager& operator=(const MOVMovieManager&) = delete;

    // [0] a platform overlay player exists; [1] overlay playback ends within the call that
    // starts it. This platform's player plays alongside the frame: {1, 0}.
    const uint8_t* GetOverlayCaps() const { return m_overlayCaps; }
    bool PlayOverlayFile(const String& path);
    bool IsOverlayPlaying() const;
    void PauseOverlay(bool pause);
    void StopOverlay();
    // Movies the engine decodes itself: none can be made until movie decoding exists.
    MOVMovie* CreateMovieFromFile(const String& path);
    MOVMovie* GetMovieResource(const String& name);
    // The manager holds no movie of its own on this platform: both do nothing.
    void Reset();
    void Update();

    // Registration with the player thread, by the movies themselves once their texture is set
    // up; a movie leaves when it is closed or destroyed.
    void AddMovie(MOVMovie* movie);
    void RemoveMovie(MOVMovie* movie);
    MOVPlayerThread& GetPlayer() { return m_player; }

private:
    uint8_t         m_overlayCaps[2];
    MOVPlayerThread m_player;
};
