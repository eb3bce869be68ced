#pragma once
#include <gtest/gtest.h>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/TempDir.h"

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

    Kernel&          kernel  = Kernel::GetInstance();
    TempDir          dir;
    ResourceFactory* factory = nullptr;
    SNDDevice*       device  = nullptr;
};
