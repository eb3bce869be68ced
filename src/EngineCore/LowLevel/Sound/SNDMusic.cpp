/*
 * Loads a music into one of the sound device's streams by one of two routes. A back-end without
 * in-memory Ogg support opens it by resource name. Otherwise the file's bytes are copied into
 * m_image and the stream is opened on that copy. The duration is read from the stream once it is
 * open, and CloseStream is the shared step before a load, a reload or destruction.
 */
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
SNDDevice* Device() { return Kernel::GetInstance().GetSNDDevice(); }
}

bool SNDMusic::Create(SNDMusic*& music)
{
    music = VEK_NEW(SNDMusic, kMemoryTagSounds);
    if (!music)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate music");
        return false;
    }
    return true;
}

Resource* SNDMusic::CreateResource()
{
    SNDMusic* music = nullptr;
    return Create(music) ? music : nullptr;
}

SNDMusic::SNDMusic() : Resource(kResourceTypeMusic), m_stream(0), m_duration(0.0f) {}

SNDMusic::~SNDMusic()
{
    // The stream slot reads the image: it goes first.
    CloseStream();
    m_image.Empty(true);
}

void SNDMusic::CloseStream()
{
    if (m_stream)
        if (SNDDevice* device = Device()) device->CloseStream(m_stream);
    // Cleared even when there is no device, so a second call finds nothing to close.
    m_stream = 0;
}

uint32_t SNDMusic::GetMemorySize() const { return Resource::GetMemorySize() + m_image.GetSize(); }

float SNDMusic::GetPlaybackTime() const
{
    SNDDevice* device = Device();
    return m_stream && device ? device->GetStreamPlaybackTime(m_stream) : 0.0f;
}

bool SNDMusic::Reload()
{
    // Load returns before its own CloseStream when the device is not initialized; closing here
    // drops the old stream in that case too.
    CloseStream();
    return Load();
}

bool SNDMusic::Load()
{
    SNDDevice* device = Device();
    if (!device || !device->IsInitialized()) return false;
    // A stream still open reads the image about to be replaced.
    CloseStream();
    if (!device->GetCapabilities().supportsMemoryOggMusic)
    {
        // The back-end opens the music by its name.
        const bool opened = device->OpenStream(m_stream, GetName().Chars(), GetName().GetLength());
        if (opened) m_duration = device->GetStreamDuration(m_stream);
        return opened;
    }

    File file;
    if (!Open(file, true)) return false;
    m_image.Empty(false);
    // The stream goes on reading after this method returns, so it needs a copy that outlives the
    // file's buffer.
    const bool copied = m_image.Append(file.GetBuffer().GetSize(), file.GetBuffer().GetData());
    file.Close();
    const bool opened = copied && device->OpenStream(m_stream, m_image.GetData(), m_image.GetSize());
    if (opened)
        m_duration = device->GetStreamDuration(m_stream);
    else
        m_image.Empty(true);
    return opened;
}
