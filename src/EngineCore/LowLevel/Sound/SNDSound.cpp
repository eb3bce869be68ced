/*
 * Turns a sound file into one device buffer, either at once or in two steps. Load hands the bytes
 * straight to the device when it decodes Ogg itself or when GetOggInfo does not accept them.
 * Otherwise StartDecoding attaches a decoder, and FinishDeferredLoad later makes the buffer from
 * its PCM and detaches it. A non-null m_decoder is the pending state, which the destructor and
 * Reload settle before they touch m_buffer.
 */
#include "EngineCore/LowLevel/Sound/SNDSound.h"
#include <unistd.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/LogChannel.h"
#include "EngineCore/LowLevel/Sound/OGGDecompressorThread.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"

namespace
{
SNDDevice* Device() { return Kernel::GetInstance().GetSNDDevice(); }
}

bool SNDSound::Create(SNDSound*& sound)
{
    sound = VEK_NEW(SNDSound, kMemoryTagSounds);
    if (!sound)
    {
        Log::Error(kLogChannelNone, "Not enough memory to allocate sound");
        return false;
    }
    return true;
}

Resource* SNDSound::CreateResource()
{
    SNDSound* sound = nullptr;
    return Create(sound) ? sound : nullptr;
}

SNDSound::SNDSound() : Resource(kResourceTypeSound), m_buffer(0), m_duration(0.0f), m_decoder(nullptr) {}

SNDSound::~SNDSound()
{
    // Has to come before the test of m_buffer: finishing the pending load may create the very
    // buffer that is deleted below.
    WaitForDecoder();
    if (m_buffer)
    {
        if (SNDDevice* device = Device()) device->DeleteBuffer(m_buffer);
        m_buffer = 0;
    }
}

// Blocks the caller, polling once a millisecond. The last poll does more than test: it creates the
// buffer and frees the decoder. Without a decoder it returns at once.
void SNDSound::WaitForDecoder()
{
    while (!FinishDeferredLoad()) usleep(1000);
}

bool SNDSound::Reload()
{
    WaitForDecoder();
    if (m_buffer)
    {
        if (SNDDevice* device = Device()) device->DeleteBuffer(m_buffer);
        m_buffer = 0;
    }
    return Load();
}

bool SNDSound::StartDecoding(const uint8_t* image, uint32_t size, uint64_t pcmBytes)
{
    OGGDecompressorThread* decoder = VEK_NEW(OGGDecompressorThread, kMemoryTagSounds);
    if (!decoder) return false;
    if (!decoder->SetImage(image, size) || !decoder->SetOutputLimit(OGGDecompressorThread::CapacityFor(pcmBytes)))
    {
        VEK_DELETE(decoder);
        return false;
    }
    // Attached only after the image and the output limit are accepted, so a failed set-up leaves
    // the sound not pending.
    m_decoder = decoder;
    return true;
}

bool SNDSound::Load()
{
    SNDDevice* device = Device();
    if (!device || !device->IsInitialized()) return false;
    File file;
    if (!Open(file, true)) return false;
    const uint8_t* data = file.GetBuffer().GetData();
    const uint32_t size = file.GetBuffer().GetSize();
    if (size > kBigFileBytes)
        Log::WarningF(kLogChannelLoadSave, "Loading a big sound file : '%s' (%d bytes)", GetName().Chars(), int(size));

    uint32_t channels = 0, rate = 0;
    float    oggDuration = 0.0f;
    uint64_t pcmBytes    = 0;
    const bool decodesOgg = device->GetCapabilities().decodesOggSounds;
    if (!decodesOgg && SNDDevice::GetOggInfo(data, size, channels, rate, oggDuration, pcmBytes))
    {
        // Set before the decoding starts, so the length is already known while the load is
        // pending; FinishDeferredLoad does not set it.
        m_duration = oggDuration;
        // The size test runs before StartDecoding allocates: 2147483647 bytes still pass,
        // 2147483648 fail, and so does a file announcing no samples.
        if (pcmBytes == 0 || pcmBytes > kMaxPCMBytes || !StartDecoding(data, size, pcmBytes))
        {
            file.Close();
            return false;
        }
        bool result = true;
        if (m_decoder->Start())
        {
            // Without a factory there is no deferred list to complete the load, so this call waits
            // until the decoder is done.
            if (ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory())
                factory->AddDeferredLoad(this);
            else
                WaitForDecoder();
        }
        else
        {
            // No thread to be had: the decoding happens here and the load completes at once.
            m_decoder->Decode();
            result = FinishDeferredLoad();
        }
        file.Close();
        return result;
    }

    // The bytes go in as an encoded file, hence no channels or rate; FinishDeferredLoad passes
    // true with the decoder's format for raw PCM.
    if (!device->CreateBuffer(m_buffer, data, size, false, 0, 0))
    {
        file.Close();
        return false;
    }
    m_duration = device->GetBufferDuration(m_buffer);
    // A device that decodes Ogg skipped GetOggInfo above, so it is asked here only when the device
    // reports a length of 0.
    if (decodesOgg && m_duration == 0.0f && SNDDevice::GetOggInfo(data, size, channels, rate, oggDuration, pcmBytes))
        m_duration = oggDuration;
    file.Close();
    return true;
}

bool SNDSound::FinishDeferredLoad()
{
    // Makes repeated calls harmless: a load already completed by WaitForDecoder just reports true.
    if (!m_decoder) return true;
    if (m_decoder->IsRunning()) return false;
    // The buffer is made whatever the decoding gave: a decoding that produced nothing leaves
    // the sound without a buffer, as a device that refuses the PCM would; so does one whose
    // output could not grow (a part of the sound is no sound).
    SNDDevice* device = m_decoder->HasRunOutOfMemory() ? nullptr : Device();
    if (device)
        device->CreateBuffer(m_buffer, m_decoder->GetOutput(), m_decoder->GetOutputLength(), true, m_decoder->GetChannels(),
                             m_decoder->GetRate());
    VEK_DELETE(m_decoder);
    m_decoder = nullptr;
    return true;
}
