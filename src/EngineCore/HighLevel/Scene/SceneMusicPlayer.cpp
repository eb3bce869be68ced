#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include <cmath>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceRefList.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"

namespace
{
constexpr float    kStartFadeTime       = 0.5f;
constexpr float    kStartTargetVolume   = 1.0f;
constexpr float    kEpsilon             = 1e-6f;
constexpr uint32_t kMinNameSize         = 4; // an empty name is its length alone
constexpr uint32_t kFirstProgressStub   = 9; // the stub types that report channel progress
constexpr uint32_t kLastProgressStub    = 12;

SNDDevice* Device() { return Kernel::GetInstance().GetSNDDevice(); }

// The device is asked for a channel's progress only where its back-end reports one.
bool ReportsChannelProgress(const SNDDevice& device)
{
    const uint32_t type = device.GetType();
    return type == SNDDevice::kBackEndOpenAL || (type >= kFirstProgressStub && type <= kLastProgressStub);
}

void StopChannel(int32_t channel)
{
    SNDDevice* device = Device();
    if (device && channel >= 0) device->StopSound(channel);
}

void SetChannelVolume(int32_t channel, float volume)
{
    SNDDevice* device = Device();
    if (device && channel >= 0) device->SetStreamVolume(channel, volume);
}

int32_t StartMusic(SNDMusic* music, float volume, float initialProgress)
{
    SNDDevice* device = Device();
    return device ? device->PlayStream(music, volume, 1, 1, initialProgress) : -1;
}

void ReleaseMusic(SNDMusic*& music)
{
    if (music) music->Release();
    music = nullptr;
}

float Clamp01(float value) { return value > 0.0f ? (value < 1.0f ? value : 1.0f) : 0.0f; }
} // namespace

SceneMusicPlayer::SceneMusicPlayer()
    : m_scene(nullptr), m_current(nullptr), m_currentChannel(-1), m_incoming(nullptr), m_incomingChannel(-1),
      m_fadeDuration(kStartFadeTime), m_fadeElapsed(0.0f), m_volume(0.0f), m_targetVolume(kStartTargetVolume),
      m_volumeFadeRemaining(kStartFadeTime), m_reverbLevel(0.0f), m_updateCount(0)
{
}

SceneMusicPlayer::~SceneMusicPlayer()
{
    Stop();
    m_musics.Empty(true);
}

void SceneMusicPlayer::ResetDefaults()
{
    m_currentChannel      = -1;
    m_incomingChannel     = -1;
    m_fadeDuration        = kStartFadeTime;
    m_fadeElapsed         = 0.0f;
    m_volume              = 0.0f;
    m_targetVolume        = kStartTargetVolume;
    m_volumeFadeRemaining = kStartFadeTime;
}

void SceneMusicPlayer::Start()
{
    StopChannel(m_currentChannel);
    if (m_incomingChannel != m_currentChannel) StopChannel(m_incomingChannel);
    ReleaseMusic(m_current);
    ReleaseMusic(m_incoming);
    ResetDefaults();
}

void SceneMusicPlayer::Stop()
{
    Start();
    for (uint32_t i = 0; i < m_musics.GetCount(); ++i) ReleaseMusic(m_musics.GetValueAt(i));
    m_musics.Empty(true);
}

// ---- the list ----

SNDMusic* SceneMusicPlayer::GetMusic(int32_t index) const
{
    if (index < 0) return nullptr;
    SNDMusic* const* entry = m_musics.Get(uint32_t(index));
    return entry ? *entry : nullptr;
}

void SceneMusicPlayer::SetMusic(int32_t index, SNDMusic* music)
{
    if (index < 0) return;
    const uint32_t key = uint32_t(index);
    uint32_t       position;
    if (m_musics.Find(key, position))
    {
        SNDMusic*& entry = m_musics.GetValueAt(position);
        if (entry == music) return;
        ReleaseMusic(entry);
        // An index without music has no entry, so that the list saves the present musics only.
        if (!music)
        {
            m_musics.RemoveAt(position);
            return;
        }
        music->AddRef();
        entry = music;
        return;
    }
    if (!music) return;
    if (m_musics.Add(key, music)) music->AddRef();
}

// ---- playback ----

void SceneMusicPlayer::Play(int32_t index, float fadeTime, float initialProgress)
{
    PlayMusic(GetMusic(index), fadeTime, initialProgress);
}

void SceneMusicPlayer::PlayMusic(SNDMusic* music, float fadeTime, float initialProgress)
{
    // Already playing, or already fading in: not restarted.
    if (music == m_incoming) return;

    // A cross-fade under way loses its incoming music; the current one keeps playing.
    if (m_incomingChannel >= 0 && m_incomingChannel != m_currentChannel) StopChannel(m_incomingChannel);
    ReleaseMusic(m_incoming);
    m_incomingChannel = -1;
    m_fadeDuration    = fadeTime;
    m_fadeElapsed     = 0.0f;
    if (!music) return; // the current music fades out

    music->AddRef();
    m_incoming = music;
    // A device with a single music stream starts the new music only once the old one is gone.
    SNDDevice* device = Device();
    if (device && device->GetCapabilities().musicChannels >= 2) m_incomingChannel = StartMusic(music, 0.0f, initialProgress);
}

void SceneMusicPlayer::Pause(bool pause)
{
    SNDDevice* device = Device();
    if (device && m_currentChannel >= 0) device->PauseSound(m_currentChannel, pause);
}

void SceneMusicPlayer::SetVolume(float volume, float fadeTime)
{
    m_targetVolume        = volume;
    m_volumeFadeRemaining = fadeTime;
}

float SceneMusicPlayer::GetPlaybackProgress() const
{
    SNDDevice* device = Device();
    if (device && ReportsChannelProgress(*device))
    {
        const int32_t channel = m_incomingChannel != -1 ? m_incomingChannel : m_currentChannel;
        return channel >= 0 ? Clamp01(device->GetSoundPlaybackProgress(channel)) : 0.0f;
    }
    // Without channel progress the music itself tells its position: the incoming music's during
    // a cross-fade, else the current one's; nothing current reads 0.
    const SNDMusic* music = m_incoming && m_incoming != m_current ? m_incoming : m_current;
    if (!music || music->GetDuration() <= 0.0f) return 0.0f;
    return Clamp01(music->GetPlaybackTime() / music->GetDuration());
}

void SceneMusicPlayer::Update(float dt)
{
    ++m_updateCount;
    if (SNDDevice* device = Device()) device->SetReverbLevel(m_reverbLevel);

    if (std::fabs(m_volume - m_targetVolume) >= kEpsilon)
    {
        if (m_volumeFadeRemaining > kEpsilon)
        {
            m_volume              = Clamp01(m_volume + (m_targetVolume - m_volume) * dt / m_volumeFadeRemaining);
            m_volumeFadeRemaining = m_volumeFadeRemaining - dt > 0.0f ? m_volumeFadeRemaining - dt : 0.0f;
        }
        else
            m_volume = m_targetVolume; // not clamped: a target above 1 applies once its fade has run out
    }

    if (m_incoming == m_current)
    {
        SetChannelVolume(m_currentChannel, m_volume);
        return;
    }

    if (m_fadeElapsed < m_fadeDuration)
    {
        const float f = std::fabs(m_fadeDuration) < kEpsilon ? 0.0f : m_fadeElapsed / m_fadeDuration;
        SetChannelVolume(m_currentChannel, (1.0f - f) * m_volume);
        SetChannelVolume(m_incomingChannel, f * m_volume);
        m_fadeElapsed += dt;
        return;
    }

    // The fade is over. A music brought back while it was still fading out plays again on its
    // own channel, which must not be stopped under it.
    if (m_currentChannel != m_incomingChannel) StopChannel(m_currentChannel);
    if (m_incoming)
    {
        m_incoming->AddRef(); // held both as the current and as the incoming music from now on
        if (m_incomingChannel < 0) m_incomingChannel = StartMusic(m_incoming, m_volume, 0.0f);
    }
    ReleaseMusic(m_current);
    m_current         = m_incoming;
    m_currentChannel  = m_incomingChannel;
    m_incomingChannel = -1;
    m_fadeDuration    = 0.0f;
    m_fadeElapsed     = dt;
}

// ---- file and copies ----

bool SceneMusicPlayer::Save(File& file)
{
    uint32_t present = 0;
    for (uint32_t i = 0; i < m_musics.GetCount(); ++i) present += m_musics.GetValueAt(i) ? 1 : 0;
    file.WriteUInt8(kSectionVersion);
    file.WriteUInt32(present);
    for (uint32_t i = 0; i < m_musics.GetCount(); ++i)
        if (const SNDMusic* music = m_musics.GetValueAt(i)) file.WriteString(music->GetName());
    return true;
}

bool SceneMusicPlayer::Load(File& file)
{
    // Everything is bounded by the section the scene opened for us (or the data when none).
    const uint32_t end = file.GetReadEnd();
    auto left = [&file, end]() -> uint32_t {
        return file.GetPosition() < end ? uint32_t(end - file.GetPosition()) : 0;
    };

    uint8_t  version = 0;
    uint32_t count   = 0;
    if (left() < 5) return true;
    file.ReadUInt8(version).ReadUInt32(count);
    // Each name takes 4 bytes at least: a count beyond that is damage, not a reason to loop.
    if (count > left() / kMinNameSize) count = left() / kMinNameSize;

    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    for (uint32_t i = 0; i < count && left() >= kMinNameSize; ++i)
    {
        uint32_t length = 0;
        file.ReadUInt32(length);
        if (length > left()) break; // a name running past the section ends the list
        String name;
        if (length)
        {
            name.AppendBytes(length, file.GetConstBuffer().GetData() + file.GetPosition());
            file.SetPosition(file.GetPosition() + length);
        }
        if (name.IsEmpty() || !factory) continue;
        Resource* resource = factory->GetResourceFromLoadPath(kResourceTypeMusic, name);
        if (!resource) continue;
        if (resource->GetKind() == kResourceTypeMusic) SetMusic(int32_t(i), static_cast<SNDMusic*>(resource));
        resource->Release();
    }
    return true;
}

bool SceneMusicPlayer::CopyFrom(const SceneMusicPlayer& other)
{
    if (&other == this) return true;
    Stop();
    int32_t next = 0;
    for (uint32_t i = 0; i < other.m_musics.GetCount(); ++i)
        if (SNDMusic* music = other.m_musics.GetValueAt(i)) SetMusic(next++, music);
    return true;
}

bool SceneMusicPlayer::CollectReferencedResources(uint32_t kindFilter, ResourceRefList& list, bool onlyModified)
{
    bool added = false;
    for (uint32_t i = 0; i < m_musics.GetCount(); ++i)
    {
        const SNDMusic* music = m_musics.GetValueAt(i);
        if (!music) continue;
        added |= list.AddReferenced(kindFilter, kResourceTypeMusic, *music, onlyModified);
    }
    return added;
}
