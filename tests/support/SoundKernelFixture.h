#pragma once
#include <gtest/gtest.h>
#include <cmath>
#include <string>
#include <unistd.h>
#include <utility>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/OpenALNullOutput.h"
#include "support/TempDir.h"
#include "support/WavWriter.h"

// A started kernel whose data path is a temporary folder, with its sound device, which a test
// starts with StartDevice (type 1 runs on OpenAL Soft's null output). The kernel's shutdown
// completes the pending sound loads and stops the device.
class SoundKernelFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        device  = kernel.GetSNDDevice();
        ASSERT_NE(factory, nullptr);
        ASSERT_NE(device, nullptr);
    }
    void TearDown() override { kernel.Shutdown(); }

    bool StartDevice(uint32_t type = SNDDevice::kBackEndOpenAL)
    {
        device->SetType(type);
        device->Init();
        return device->IsInitialized();
    }
    // Writes "Resources/<path>" under the data folder (path holds the kind's folder and extension).
    void WriteResource(const std::string& path, const std::vector<uint8_t>& bytes) const
    {
        dir.WriteFile("Resources/" + path, std::string(bytes.begin(), bytes.end()));
    }

    // A mono 22050 Hz 16-bit tone of the length.
    static std::vector<uint8_t> ToneWav(double seconds)
    {
        std::vector<int16_t> samples(size_t(seconds * 22050));
        for (size_t i = 0; i < samples.size(); ++i) samples[i] = int16_t(std::lround(6000.0 * std::sin(0.1 * double(i))));
        return WriteWav(samples, 1, 22050, 16);
    }
    // Writes "Resources/SoundBanks/<name>.snb": the resource header (version 2), then the
    // count and each entry as its index and the sound's name.
    void WriteBank(const std::string& name, const std::vector<std::pair<uint32_t, std::string>>& entries) const
    {
        std::string b;
        auto put32 = [&b](uint32_t v) {
            for (int i = 0; i < 4; ++i) b.push_back(char(v >> (8 * i)));
        };
        put32(3);
        b += "NcX";
        b.push_back(2);
        put32(uint32_t(entries.size()));
        for (const auto& e : entries)
        {
            put32(e.first);
            put32(uint32_t(e.second.size()));
            b += e.second;
        }
        dir.WriteFile("Resources/SoundBanks/" + name + ".snb", b);
    }
    // The sounds "long" (2 s) and "short" (0.05 s); the bank "bank" holds "long" at 0, a gap
    // at 1 and "short" at 2 (slot count 3), the bank "other" holds "short" at 0.
    void WriteToneBanks() const
    {
        WriteResource("Sounds/long.snd", ToneWav(2.0));
        WriteResource("Sounds/short.snd", ToneWav(0.05));
        WriteBank("bank", {{0, "long"}, {2, "short"}});
        WriteBank("other", {{0, "short"}});
    }
    // Waits (bounded, about 3 s) until the device says the voice no longer plays.
    bool WaitForEnd(int32_t voice)
    {
        for (int i = 0; i < 3000 && device->IsSoundPlaying(voice); ++i) usleep(1000);
        return !device->IsSoundPlaying(voice);
    }

    Kernel&          kernel  = Kernel::GetInstance();
    TempDir          dir;
    ResourceFactory* factory = nullptr;
    SNDDevice*       device  = nullptr;
};
