#pragma once
#include <memory>
#include <gtest/gtest.h>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformTest.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"

// A started kernel whose data path is a temporary folder, with the graphics device on Mesa:
// what the tests of the device's resources stand on.
class KernelDeviceFixture : public ::testing::Test
{
protected:
    // Whether the window has a stencil buffer.
    virtual bool WantsStencil() const { return false; }

    void SetUp() override
    {
        ASSERT_TRUE(kernel.Init(1));
        kernel.SetDataPath(String((dir.Path() + "/").c_str()));
        factory = kernel.GetResourceFactory();
        ASSERT_NE(factory, nullptr);
        mesa.reset(new MesaDevice(WantsStencil()));
        ASSERT_TRUE(mesa->IsValid());
    }
    void TearDown() override
    {
        mesa.reset();
        kernel.Shutdown();
    }

    Kernel&                     kernel = Kernel::GetInstance();
    TempDir                     dir;
    ResourceFactory*            factory = nullptr;
    std::unique_ptr<MesaDevice> mesa;
};

// The same on a small square window: the device's default render target is the window's,
// of kSize by kSize pixels.
class KernelWindowFixture : public KernelDeviceFixture
{
protected:
    static constexpr int kSize = 32;

    void SetUp() override
    {
        PlatformTest::SetDisplaySize(kSize, kSize);
        KernelDeviceFixture::SetUp();
        if (HasFatalFailure()) return;
        d = &mesa->Device();
        t = d->GetDefaultRenderTarget();
        ASSERT_NE(t, nullptr);
    }

    GFXDevice*       d = nullptr;
    GFXRenderTarget* t = nullptr;
};
