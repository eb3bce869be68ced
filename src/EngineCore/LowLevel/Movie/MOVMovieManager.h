#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"

class GFXTexture;
class MOVMovie;
class String;

// Keeps the movies being played (their player thread), makes movies by name or from a file,
// and plays full-screen overlay movies through the platform's media renderer, which draws
// them in a window of the application's window group while the engine's own window is cleared
// to transparent black. Owned by the kernel; frame thread only (the player thread runs its
// passes).
//
// At most one overlay exists in the process; its state (renderer connection, context, event
// request and outputs) lives with this class's code.
class MOVMovieManager
{
public:
    // The media renderer context of the overlay movie.
    static constexpr const char* kOverlayContextName = "VekOverlayMovie";

    MOVMovieManager();
    ~MOVMovieManager();
    MOVMovieManager(const MOVMovieManager&) = delete;
    MOVMovieManager& operator=(const MOVMovieManager&) = delete;

    // [0] an overlay player exists (the media renderer); [1] the overlay is untracked: a caller
    // that started one would neither keep its name nor poll or stop it. {1, 0} here.
    const uint8_t* GetOverlayCaps() const { return m_overlayCaps; }
    // The renderer draws the overlay itself: no texture of the engine's shows it (null).
    GFXTexture*    GetOverlayTexture() const { return nullptr; }

    // False while an overlay is up (it goes on) or when the renderer refuses the file; a
    // refused overlay is torn down at once.
    bool    PlayOverlayMovie(const String& path);
    // Tears the overlay down; harmless without one.
    void    StopOverlayMovie();
    // Speed 0 to pause, normal speed to resume: the renderer's answer; 0 without an overlay.
    int32_t PauseOverlayMovie(bool pause);
    // The per-frame poll: true from the start until the renderer reports that the overlay,
    // having played, stopped (then it is torn down). A stop reported before the first playing
    // report is ignored.
    bool    IsOverlayMoviePlaying();

    // The movie resource of that name under the kernel's current load path (a new reference).
    MOVMovie* GetMovieResource(const String& name);
    // A temporary movie opened on the file ("file://" and an absolute path, or under the data
    // path); null, after the movie's warning, when it does not open.
    MOVMovie* CreateMovieFromFile(const String& path);
    // The game's calls at its frame and when it stops: nothing to do here. Both answer 0.
    int32_t   Update() { return 0; }
    int32_t   OnGameStopped() { return 0; }

    // Registration with the player thread, by the movies themselves once their texture is set
    // up (the thread starts when it is not running or is ending); a movie leaves when it is
    // closed or destroyed, and the thread ends by itself over an empty list.
    void AddMovie(MOVMovie* movie);
    void RemoveMovie(MOVMovie* movie);
    MOVPlayerThread& GetPlayer() { return m_player; }

private:
    uint8_t         m_overlayCaps[2];
    MOVPlayerThread m_player;
};
