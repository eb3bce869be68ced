/*
 * Checks a render map, a square colour texture with an optional depth image and a device object
 * for drawing into both. Resize picks the side from the size given and the size requested, then
 * makes the images and the object. The tests switch device capabilities or fake a framebuffer
 * status to reach the paths where a part cannot be made. A map's file holds its numbers only, so
 * loading leaves existing images alone.
 */
#include <gtest/gtest.h>
#include <filesystem>
#include <memory>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "support/GFXTestObjects.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"
#include "support/TempDir.h"
#include "support/KernelDeviceFixture.h"

namespace
{
class GFXRenderMapTest : public KernelDeviceFixture
{
protected:
    // A map that is saved or loaded needs a name; without one a temporary resource is made.
    GFXRenderMap* NewMap(const char* name = nullptr)
    {
        return static_cast<GFXRenderMap*>(name ? factory->NewResource(kResourceTypeRenderMap, String(name))
                                               : factory->CreateTemporaryResource(kResourceTypeRenderMap));
    }
    // Positions count from 1 and the array from 0, so a position must be at least 1. The change
    // lasts until it is set again.
    void SetCap(uint32_t position, bool on) { mesa->Device().GetCapsForUpdate().flags[position - 1] = on ? 1 : 0; }
    // The width stands for both sides because the map is square. The value -1 means there is no
    // colour texture.
    static int Side(const GFXRenderMap* map) { return map->GetColorTexture() ? map->GetColorTexture()->GetWidth() : -1; }
};
}

TEST_F(GFXRenderMapTest, SidesFollowTheSizeAndTheRequest)
{
    LogCapture log;
    GFXRenderMap* map = NewMap();
    ASSERT_NE(map, nullptr);
    EXPECT_EQ(map->GetRequestedWidth(), 256);
    EXPECT_EQ(map->GetRequestedHeight(), 256);
    EXPECT_EQ(map->GetColorTexture()->GetDeviceImage(), 0u);

    // The smaller side counts: min(300, 200) = 200 is within the request of 256, and the power of
    // two below it is 128.
    ASSERT_TRUE(map->Resize(300, 200));
    EXPECT_EQ(Side(map), 128);
    EXPECT_EQ(map->GetColorTexture()->GetHeight(), 128);
    ASSERT_FALSE(log.Entries().empty());
    // The size shown as desired is the requested one, not the 300x200 passed in.
    EXPECT_EQ(log.Entries().back().text, "Resized RenderMap : 128x128 (desired : 256x256)");
    EXPECT_EQ(log.Entries().back().channel, 2u);

    // The same side again changes nothing and logs nothing.
    GFXTexture* color = map->GetColorTexture();
    log.Clear();
    // The smaller side is 129, which again gives 128, so the existing texture is kept.
    ASSERT_TRUE(map->Resize(129, 1000));
    EXPECT_EQ(map->GetColorTexture(), color);
    EXPECT_TRUE(log.Entries().empty());

    map->SetRequestedWidth(512);
    map->SetRequestedHeight(256);
    ASSERT_TRUE(map->ResizeToRequested());
    EXPECT_EQ(Side(map), 256);
    // The side never falls below 1, even for an empty size.
    ASSERT_TRUE(map->Resize(0, 0));
    EXPECT_EQ(Side(map), 1);

    // A request that is not a power of two limits the side to the power of two below it.
    map->SetRequestedWidth(300);
    map->SetRequestedHeight(300);
    ASSERT_TRUE(map->Resize(1024, 1024));
    EXPECT_EQ(Side(map), 256);
    map->Release();
}

TEST_F(GFXRenderMapTest, DepthTextureAndRenderToTextureObject)
{
    ASSERT_TRUE(mesa->Device().HasCapability(GFXDevice::kCapDepthTextures));
    GFXRenderMap* map = NewMap();
    ASSERT_TRUE(map->Resize(64, 64));
    ASSERT_NE(map->GetDepthTexture(), nullptr);
    EXPECT_EQ(map->GetDepthTexture()->GetUsage(), GFXTexture::kUsageRenderTexture);
    ASSERT_NE(map->GetRTTObject(), 0u);

    // Cleared through its object, the colour texture reads back the colour.
    GFXDevice& device = mesa->Device();
    ASSERT_TRUE(device.BeginRTT(map->GetRTTObject()));
    // The colour is green with full alpha, the alpha being the lowest byte.
    device.Clear(true, false, false, true, 0x00FF00FFu, true, true, true, true);
    device.EndRTT();
    const std::vector<uint8_t> pixels = ReadTextureRGBA(map->GetColorTexture());
    ASSERT_EQ(pixels.size(), 64u * 64 * 4);
    // The first and last pixels are opposite corners, so a clear limited to part of the map would
    // show.
    EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4), (std::vector<uint8_t>{0, 255, 0, 255}));
    EXPECT_EQ(std::vector<uint8_t>(pixels.end() - 4, pixels.end()), (std::vector<uint8_t>{0, 255, 0, 255}));
    map->Release();

    // Without depth textures the depth image is a render buffer.
    SetCap(GFXDevice::kCapDepthTextures, false);
    GFXRenderMap* buffered = NewMap();
    ASSERT_TRUE(buffered->Resize(32, 32));
    ASSERT_NE(buffered->GetDepthTexture(), nullptr);
    EXPECT_EQ(buffered->GetDepthTexture()->GetUsage(), GFXTexture::kUsageRenderBuffer);
    EXPECT_NE(buffered->GetRTTObject(), 0u);
    buffered->Release();
}

TEST_F(GFXRenderMapTest, FailuresLeaveAColourOnlyMap)
{
    LogCapture log;
    // No framebuffer objects: no depth render buffer.
    SetCap(GFXDevice::kCapDepthTextures, false);
    SetCap(GFXDevice::kCapFramebufferObjects, false);
    GFXRenderMap* map = NewMap();
    // Resize reports success as long as the colour texture exists. The lost depth image shows only
    // in the null pointer and the log.
    EXPECT_TRUE(map->Resize(32, 32));
    EXPECT_EQ(map->GetDepthTexture(), nullptr);
    EXPECT_NE(map->GetColorTexture()->GetDeviceImage(), 0u);
    EXPECT_TRUE(log.Contains("Could not create RenderMap depth texture"));
    map->Release();

    // A framebuffer the library calls incomplete: no object, and the depth texture goes.
    SetCap(GFXDevice::kCapDepthTextures, true);
    SetCap(GFXDevice::kCapFramebufferObjects, true);
    GLES2Recorder gl(true);
    // The recorder answers the status query in place of the library, so the failure comes when the
    // parts are joined, not when the textures are made.
    gl.SetFramebufferStatus(0x8CD6);
    GFXRenderMap* incomplete = NewMap();
    EXPECT_TRUE(incomplete->Resize(32, 32));
    EXPECT_EQ(incomplete->GetRTTObject(), 0u);
    EXPECT_EQ(incomplete->GetDepthTexture(), nullptr);
    EXPECT_TRUE(log.Contains("Could not create RenderMap RTT object"));
    incomplete->Release();
}

TEST_F(GFXRenderMapTest, FileRoundTripsWithoutTouchingTheImages)
{
    std::filesystem::create_directories(dir.Path() + "/Resources/RenderMaps");
    GFXRenderMap* map = NewMap("mirror");
    map->SetReservedWord(0xA1B2C3D4u);
    map->SetRequestedWidth(512);
    map->SetRequestedHeight(128);
    ASSERT_TRUE(map->Save());
    // Released before a second map takes the same name, so the values read below come from the
    // file.
    map->Release();

    GFXRenderMap* loaded = NewMap("mirror");
    ASSERT_TRUE(loaded->Resize(64, 64));
    GFXTexture* color = loaded->GetColorTexture();
    ASSERT_TRUE(loaded->Load());
    EXPECT_EQ(loaded->GetReservedWord(), 0xA1B2C3D4u);
    EXPECT_EQ(loaded->GetRequestedWidth(), 512);
    EXPECT_EQ(loaded->GetRequestedHeight(), 128);
    EXPECT_EQ(loaded->GetColorTexture(), color);
    // The loaded request of 512x128 does not resize anything by itself. The side stays 64 until
    // ResizeToRequested takes the smaller request, 128.
    EXPECT_EQ(Side(loaded), 64);
    ASSERT_TRUE(loaded->ResizeToRequested());
    EXPECT_EQ(Side(loaded), 128);
    loaded->Release();
}
