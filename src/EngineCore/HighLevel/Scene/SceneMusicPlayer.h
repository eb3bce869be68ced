#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/HashTable.h"
#include "EngineCore/LowLevel/Core/MemoryTag.h"

class File;
class ResourceRefList;
class Scene;
class SNDMusic;

// The music of a scene: its list of musics (numbered from 0) and the playback of one of them
// at a time on the sound device's music streams, with cross-fades, a master volume that moves
// to a target over a fade time, pause and progress. Owned by the scene.
//
// Without a cross-fade the current and the incoming music are the same (possibly none) and the
// incoming channel is -1; PlayMusic opens a cross-fade (incoming differs from current) and
// Update closes it once the elapsed time reaches the duration. Every music pointer held (list
// entries, current, incoming) holds one reference of its own.
//
// Music list section, little-endian: version (u8, written 1, not checked), count (u32), then
// count names (engine strings) of the musics of indexes 0, 1, 2 ...; an empty name leaves its
// index without music.
//
// Frame thread only (scene update, script operations, scene loading).
class SceneMusicPlayer
{
public:
    static constexpr uint8_t kSectionVersion = 1;

    SceneMusicPlayer();
    // Clear, then frees the table.
    ~SceneMusicPlayer();
    SceneMusicPlayer(const SceneMusicPlayer&) = delete;
    SceneMusicPlayer& operator=(const SceneMusicPlayer&) = delete;

    void   SetScene(Scene* scene) { m_scene = scene; }
    Scene* GetScene() const { return m_scene; }
    // The scene's start: stops both channels, lets go of the current and incoming musics and
    // restores the defaults (the volume rises from 0 to 1 over the first 0.5 s). The list stays.
    void Start();
    // The scene's clearing: Start, then empties the list.
    void Stop();

    // ---- the list ----
    SNDMusic* GetMusic(int32_t index) const;
    // Replaces the music of an index (none removes the entry); the new music gains a reference.
    void      SetMusic(int32_t index, SNDMusic* music);
    uint32_t  GetMusicCount() const { return m_musics.GetCount(); }

    // ---- playback ----
    // PlayMusic with the music of the index; an index without music (or negative) fades out.
    void  Play(int32_t index, float fadeTime, float initialProgress);
    // Starts a cross-fade to the music (none: to silence); initialProgress is a fraction of its
    // length. Nothing when the music is already the incoming one.
    void  PlayMusic(SNDMusic* music, float fadeTime, float initialProgress);
    // Pauses or resumes the current channel only.
    void  Pause(bool pause);
    void  SetVolume(float volume, float fadeTime);
    void  SetReverbLevel(float level) { m_reverbLevel = level; }
    // 0 to 1: the incoming channel's once it has started, else the current one's; 0 without.
    float GetPlaybackProgress() const;
    // There is no analyser on the music: accepted and ignored, every band reads 0.
    void  EnableSpectrumAnalyzer(bool) {}
    float GetSpectrumLevel(uint32_t) const { return 0.0f; }
    // The per-frame step; runs at the end of every scene update, also while the scene is paused.
    void  Update(float dt);

    // ---- file and copies ----
    bool Save(File& file);
    bool Load(File& file);
    // Stop, then the other list's musics at 0, 1, 2 ... in its order.
    bool CopyFrom(const SceneMusicPlayer& other);
    // Adds (13, name) of each music once and the musics' own dependencies; true when anything
    // was added.
    bool CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified);

    // ---- state, read by the scene's and the player's tests ----
    uint32_t  GetUpdateCount() const { return m_updateCount; }
    SNDMusic* GetCurrentMusic() const { return m_current; }
    SNDMusic* GetIncomingMusic() const { return m_incoming; }
    int32_t   GetCurrentChannel() const { return m_currentChannel; }
    int32_t   GetIncomingChannel() const { return m_incomingChannel; }
    float     GetVolume() const { return m_volume; }
    float     GetTargetVolume() const { return m_targetVolume; }
    float     GetReverbLevel() const { return m_reverbLevel; }
    float     GetFadeDuration() const { return m_fadeDuration; }
    float     GetFadeElapsed() const { return m_fadeElapsed; }

private:
    void ResetDefaults();

    Scene*   m_scene;
    HashTable<uint32_t, SNDMusic*, kMemoryTagSounds> m_musics;
    SNDMusic* m_current;
    int32_t   m_currentChannel;
    SNDMusic* m_incoming;
    int32_t   m_incomingChannel;
    float     m_fadeDuration;
    float     m_fadeElapsed;
    float     m_volume;
    float     m_targetVolume;
    float     m_volumeFadeRemaining;
    float     m_reverbLevel;
    uint32_t  m_updateCount; // frames played, read by the scene's tests of paused updates
};
