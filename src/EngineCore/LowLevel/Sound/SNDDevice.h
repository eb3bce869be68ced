#pragma once
#include <cstdint>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/Mutex.h"

// The sound output. Owned by the kernel; constructing it does not start it: the client
// initialises it when it loads a game. Every operation checks the device state and then goes to
// the back-end of the device's type. The back-end types: 1 the OpenAL output (the default),
// 2 to 12 back-ends that do nothing (only 2 starts), 13 no driver (starts, plays nothing);
// any other type (0 included) never starts, which keeps sound off for the whole run.
class SNDDevice
{
public:
    enum BackEndType : uint32_t
    {
        kBackEndNone     = 0,
        kBackEndOpenAL   = 1,
        kBackEndStub     = 2,
        kBackEndLastStub = 12,
        kBackEndNoDriver = 13,
    };

    SNDDevice();
    ~SNDDevice();
    SNDDevice(const SNDDevice&) = delete;
    SNDDevice& operator=(const SNDDevice&) = delete;

    // Starts the back-end of the current type; the device is initialised when it started.
    void Init();
    // Stops the output and releases the back-end when the device was initialised. Always true.
    bool Shutdown();
    // Chooses the back-end; refused (false) once the device is initialised.
    bool     SetType(uint32_t type);
    uint32_t GetType() const { return m_type; }
    bool     IsInitialized() const { return m_initialized; }
    bool     IsSuspended() const { return m_suspended; }

    // The listener gain, clamped to 0..1 (values not above 0 give 0); only while the device is
    // initialised and not suspended.
    void  SetMasterVolume(float volume);
    float GetMasterVolume() const { return m_masterVolume; }
    // Factors on every music stream and every sound effect, clamped to 0..1; only while the
    // device is initialised.
    void  SetMusicGain(float gain);
    void  SetSoundGain(float gain);
    float GetMusicGain() const { return m_musicGain; }
    float GetSoundGain() const { return m_soundGain; }
    void  SetSpatializationEnabled(bool enabled) { m_spatializationEnabled = enabled; }
    bool  IsSpatializationEnabled() const { return m_spatializationEnabled; }

    // Listener gain 0 while muted, else the master gain; only while the device is ready.
    void  SetMuted(bool muted);
    bool  IsMuted() const { return m_muted; }
    float GetListenerGain() const { return m_muted ? 0.0f : m_masterVolume; }
    // Suspends or resumes the back-end (a device that is not initialised ignores it).
    void  Suspend(bool suspend);
    // Places the listener (position, forward and up directions, three floats each); only while
    // the device is ready.
    void         SetListener(const float* position, const float* forward, const float* up);
    const float* GetListenerPosition() const { return m_listener; }
    const float* GetListenerForward() const { return m_listener + 3; }
    const float* GetListenerUp() const { return m_listener + 6; }
    // Stops and forgets the device's sounds and streams; only while the device is ready.
    void         Reset();
    // How many times the device was reset while ready.
    uint32_t     GetResetCount() const { return m_resetCount; }

    // The microphone: active while the device is initialised and holds a microphone stream,
    // whose converter thread fills the byte buffer under the lock. No capture back-end is
    // built on this platform, so no stream is ever opened and the microphone is never active.
    static constexpr uint8_t  kMicrophoneCodecIMAADPCM = 1;
    static constexpr uint16_t kDefaultMicrophoneRate   = 11025;
    bool          IsMicrophoneActive() const { return m_initialized && m_microphoneStream; }
    void          LockMicrophoneBuffer() { m_microphoneLock.Lock(); }
    void          UnlockMicrophoneBuffer() { m_microphoneLock.Unlock(); }
    const Buffer& GetMicrophoneBuffer() const { return m_microphoneBuffer; }
    void          ClearMicrophoneBuffer() { m_microphoneBuffer.SetSize(0); }
    uint8_t       GetMicrophoneCodec() const { return kMicrophoneCodecIMAADPCM; }
    uint16_t      GetMicrophoneRate() const { return m_microphoneRate; }

    // The client's names for the same operations.
    bool  IsOpen() const { return IsInitialized(); }
    bool  Open()
    {
        Init();
        return m_initialized;
    }
    bool  SetBackEnd(uint8_t type) { return SetType(type); }
    void  SetGlobalSoundVolume(float gain) { SetSoundGain(gain); }
    void  SetGlobalMusicVolume(float gain) { SetMusicGain(gain); }
    float GetGlobalSoundVolume() const { return GetSoundGain(); }
    float GetGlobalMusicVolume() const { return GetMusicGain(); }

private:
    bool IsReady() const { return m_initialized && !m_suspended; }

    uint32_t m_type;
    bool     m_initialized;
    bool     m_suspended;
    bool     m_spatializationEnabled;
    bool     m_muted;
    uint32_t m_resetCount;
    float    m_listener[9];
    float    m_masterVolume;
    float    m_musicGain;
    float    m_soundGain;
    bool     m_microphoneStream;
    uint16_t m_microphoneRate;
    Mutex    m_microphoneLock;
    Buffer   m_microphoneBuffer;
};
