// Decodes arbitrary bytes as a VAG image with a capacity taken from the input, then hands the
// same bytes to the OpenAL back-end's buffer creation as a file image (VAG, WAV or anything
// freealut reads) on an OpenAL Soft loopback context. Nothing may be written past the
// capacity.
#include <AL/al.h>
#include <AL/alc.h>
#include <AL/alext.h>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/VAGDecoder.h"

namespace
{
SNDDevice* Device()
{
    static SNDDevice* device = [] {
        auto open = reinterpret_cast<LPALCLOOPBACKOPENDEVICESOFT>(alcGetProcAddress(nullptr, "alcLoopbackOpenDeviceSOFT"));
        ALCdevice* loopback = open ? open(nullptr) : nullptr;
        const ALCint attributes[] = {ALC_FORMAT_CHANNELS_SOFT, ALC_STEREO_SOFT, ALC_FORMAT_TYPE_SOFT, ALC_SHORT_SOFT, ALC_FREQUENCY, 44100, 0};
        ALCcontext* context = loopback ? alcCreateContext(loopback, attributes) : nullptr;
        if (context) alcMakeContextCurrent(context);
        OpenALBackend::SetContextForTests(context);
        SNDDevice* d = new SNDDevice();
        d->Init();
        return d;
    }();
    return device;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 2 || size > (1u << 20)) return 0;
    const uint64_t capacity = uint64_t(data[0]) * 56 + data[1];
    std::vector<uint8_t> out(capacity + 16, 0xA5);
    uint64_t written = 0;
    DecodeVAG(data, size, capacity, out.data(), written);
    if (written > capacity || written % 2) __builtin_trap();
    for (size_t i = capacity; i < out.size(); ++i)
        if (out[i] != 0xA5) __builtin_trap();

    SNDDevice* device = Device();
    if (!device->IsInitialized()) return 0;
    uint32_t buffer = 0;
    if (device->CreateBuffer(buffer, data, uint32_t(size), false, 0, 0)) device->DeleteBuffer(buffer);
    std::vector<uint8_t> vag(data, data + size);
    if (vag.size() >= 4) std::memcpy(vag.data(), "VAGp", 4);
    if (device->CreateBuffer(buffer, vag.data(), uint32_t(vag.size()), false, 0, 0)) device->DeleteBuffer(buffer);
    return 0;
}
