/*
 * Runs GFXDevice against a live GLES2 context and checks what Init leaves behind: log lines,
 * capability flags, driver limits, the window render target and the stored settings. Most tests
 * take a ready device from MesaDevice; the shutdown, full-screen and no-driver tests call Init
 * themselves, because they vary its arguments or watch the device's end. Order of construction
 * matters: a LogCapture or GLES2Recorder has to exist before the device starts, since the log
 * lines are written and the driver strings read during start-up. The last test needs no context,
 * as it only counts entries in the device's lists of live objects.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <GLES2/gl2.h>
#include <string>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformTest.h"
#include "support/GLES2Recorder.h"
#include "support/LogCapture.h"
#include "support/MesaDevice.h"

namespace
{
// Index of the first entry with this text, or -1.
int IndexOf(const LogCapture& log, const std::string& text)
{
    const auto& entries = log.Entries();
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].text == text) return int(i);
    return -1;
}
}

TEST(GFXDevice, InitLogsTheMachineAndTheDriverAndOwnsTheWindow)
{
    // Declared before the MesaDevice so that it catches the lines logged while the device starts.
    LogCapture log;
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();

    // Only the relative order of these lines is checked, so other lines may stand between them.
    // The 8-byte uintptr ties the expectation to a 64-bit build, and the renderer name is taken
    // from the device because it varies with the driver.
    const std::string ordered[] = {
        "--------------------------------------------", "Size of bool    : 1", "Size of float   : 4",
        "Size of uint8   : 1", "Size of uint16  : 2", "Size of uint32  : 4", "Size of uint64  : 8",
        "Size of uintptr : 8", "Support SSE     : 0", "Support VFPU    : 0", "Support NEON    : 0",
        "Primary display adapter : Unknown", "Desired display mode : 1024 x 600", "Desired multisampling taps : 0",
        "Window created : 1024x600", "Surface R bits : 8", "Surface G bits : 8", "Surface B bits : 8",
        "Surface S bits : 0", "GPU Device : " + std::string(device.GetCaps().renderer), "GLES2 Extensions :",
        "Graphic device initialized !"};
    // Starting at -1 lets the first line sit at index 0. A line that is not found also gives -1,
    // which fails its own check and resets the position, so one missing line does not make the
    // later ones fail too.
    int previous = -1;
    for (const std::string& line : ordered)
    {
        const int at = IndexOf(log, line);
        EXPECT_GT(at, previous) << line;
        previous = at;
    }
    EXPECT_TRUE(log.ContainsSubstring("Engine build    : "));
    EXPECT_TRUE(log.ContainsSubstring("GPU Max Texture Units............... : 8"));
    EXPECT_FALSE(log.ContainsSubstring("Current display mode")); // no window before the first Init
    for (const auto& e : log.Entries()) EXPECT_EQ(e.channel, 2u) << e.text;

    EXPECT_EQ(device.GetBackEnd(), 3);
    GFXRenderTarget* window = device.GetDefaultRenderTarget();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(device.GetCurrentRenderTarget(), window);
    EXPECT_EQ(window->GetRefCount(), 2u); // current and default
    uint16_t w = 0, h = 0;
    EXPECT_TRUE(device.GetCurrentScreenResolution(w, h));
    EXPECT_EQ(w, 1024);
    EXPECT_EQ(h, 600);
    ASSERT_TRUE(device.GetDisplayModes());
    // Asserted rather than expected, because the next check indexes entry 0.
    ASSERT_EQ(device.GetValidDisplayModes().GetCount(), 1u);
    // A display mode is packed into 32 bits with the width in the low 16 and the height above it:
    // 1024 + 600 x 65536 = 39322624.
    EXPECT_EQ(device.GetValidDisplayModes()[0], 1024u | (600u << 16));
    EXPECT_STREQ(device.GetAdapterName(), "Unknown");
    EXPECT_FALSE(device.IsFullScreen());
    EXPECT_FALSE(device.EnterFullScreen());
    EXPECT_EQ(device.GetNativeHandle(), 0u);
}

TEST(GFXDevice, CapabilitiesReadOnMesa)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    const GFXDeviceCaps& caps = device.GetCaps();

    // Mesa's differences from the target: ES 3.x reported for an ES 2 request, no PVRTC/ATC.
    EXPECT_EQ(std::string(caps.version).rfind("OpenGL ES ", 0), 0u) << caps.version;
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapCompressionS3TC));
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapCompressionETC1));
    EXPECT_FALSE(device.HasCapability(GFXDevice::kCapCompressionPVRTC));
    EXPECT_FALSE(device.HasCapability(GFXDevice::kCapCompressionATC));
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapBGRA8888));
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapAnisotropicFiltering));
    // The anisotropic filtering extension guarantees a maximum of at least 2, so this holds
    // whatever the driver's real limit is.
    EXPECT_GE(caps.maxAnisotropy, 2u);
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapDepthTextures));
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapPackedDepthStencil));
    // This device was made without asking for a stencil surface;
    // StencilSurfaceSetsTheStencilCapability covers the opposite case.
    EXPECT_FALSE(device.HasCapability(GFXDevice::kCapStencilPresent));

    // Fixed and derived flags, position by position.
    static const uint8_t kOn[] = {2, 3, 4, 13, 14, 16, 17, 18, 20, 27, 33, 38, 39, 44, 45, 47,
                                  49, 50, 51, 52, 63, 65, 66, 74, 80, 86, 89};
    // Positions left out of the check below, because their value may change with the driver.
    static const uint8_t kFromDriver[] = {7, 8, 9, 10, 11, 12, 26, 36, 37};
    // Positions count from 1 up to and including kFlagCount. A position in neither table must be
    // off, so a new flag that is on has to be added to kOn or this loop fails.
    for (uint32_t p = 1; p <= GFXDeviceCaps::kFlagCount; ++p)
    {
        bool on = std::find(std::begin(kOn), std::end(kOn), p) != std::end(kOn);
        bool driver = std::find(std::begin(kFromDriver), std::end(kFromDriver), p) != std::end(kFromDriver);
        if (!driver) { EXPECT_EQ(device.HasCapability(p), on) << "position " << p; }
    }
    EXPECT_EQ(caps.vendor, 0u); // "Mesa" names none of the known vendors
    EXPECT_EQ(caps.polygonOffsetBias, 0.0f);
    EXPECT_EQ(caps.maxTextureUnits, 8u);
    EXPECT_EQ(caps.maxTextureUnits2, 8u);
    EXPECT_GT(caps.maxTextureSize, 0u);
    EXPECT_GT(caps.maxVertexUniforms, 0u);
    EXPECT_EQ(caps.maxVertexUniforms2, caps.maxVertexUniforms);
    EXPECT_GT(caps.maxFragmentUniforms, 0u);
    // ES 2 requires at least 8 vertex attributes; the limits around this one are only checked for
    // being above zero, since their size depends on the driver.
    EXPECT_GE(caps.maxVertexAttributes, 8u);
    EXPECT_GT(caps.maxLineWidth, 0.0f);
    EXPECT_EQ(caps.word20, 20u);
    EXPECT_EQ(caps.word16, 16u);
    EXPECT_EQ(caps.word22, 22u);
    EXPECT_EQ(caps.word3, 3u);
    EXPECT_EQ(caps.surfaceBits[0], 8);
    EXPECT_GT(caps.surfaceBits[4], 0);

    // GLSL ES 1.00 programs compile on this context.
    GLuint shader = glCreateShader(GL_FRAGMENT_SHADER);
    // The #version directive has to come first in the source, and a fragment shader in GLSL ES has
    // no default float precision, so it must declare one.
    const char* source = "#version 100\nprecision mediump float;\nvoid main() { gl_FragColor = vec4(1.0); }\n";
    glShaderSource(shader, 1, &source, nullptr);
    glCompileShader(shader);
    GLint compiled = 0;
    glGetShaderiv(shader, GL_COMPILE_STATUS, &compiled);
    EXPECT_EQ(compiled, GL_TRUE);
    glDeleteShader(shader);
}

TEST(GFXDevice, StencilSurfaceSetsTheStencilCapability)
{
    MesaDevice mesa(true);
    ASSERT_TRUE(mesa.IsValid());
    EXPECT_TRUE(mesa.Device().HasCapability(GFXDevice::kCapStencilPresent));
    // Entry 5 holds the stencil bits, which the start-up log of a default device shows as 0.
    EXPECT_EQ(mesa.Device().GetCaps().surfaceBits[5], 8);
}

TEST(GFXDevice, VendorCodes)
{
    struct Case { const char* vendor; uint32_t code; };
    // NVIDIA wins wherever it stands in the string: both mixed strings give 7, although ARM alone
    // gives 14. "Imagination Technologies" gives 10 and not ATI's 2, despite containing the
    // letters "ati". Unknown, empty and null vendors all give 0.
    const Case cases[] = {
        {"NVIDIA Corporation ARM", 7}, {"ARM NVIDIA", 7}, {"Qualcomm", 2}, {"ATI Technologies", 2}, {"AMD", 2},
        {"ARM", 14}, {"Imagination Technologies", 10}, {"Samsung", 12}, {"Broadcom", 13}, {"QNX", 10},
        {"Mesa/X.org", 0}, {"", 0}, {nullptr, 0}};
    for (const Case& c : cases) EXPECT_EQ(GFXDevice::VendorCodeFromString(c.vendor), c.code) << (c.vendor ? c.vendor : "null");
}

TEST(GFXDevice, VendorDecidesBufferFlagsAndBias)
{
    GLES2Recorder gl;
    // Has to be set before the MesaDevice is made, as the vendor is read while the device starts.
    // The string names two vendors, so the code 7 below also depends on NVIDIA taking precedence.
    gl.SetString(GL_VENDOR, "NVIDIA ARM");
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    EXPECT_EQ(device.GetCaps().vendor, 7u);
    // With Mesa's own vendor string the bias is 0, as CapabilitiesReadOnMesa checks.
    EXPECT_FLOAT_EQ(device.GetCaps().polygonOffsetBias, 0.005f);
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapDynamicVertexBuffers));
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapDynamicIndexBuffers));
    EXPECT_FALSE(device.HasCapability(GFXDevice::kCapVendorNotNVIDIA));
    EXPECT_FALSE(device.HasCapability(GFXDevice::kCapVendorImagination));
}

TEST(GFXDevice, ExtensionsAreLoggedOnePerLineSkippingOverlongNames)
{
    const std::string longName(200, 'x');
    // The two sides of the length limit: a name of 127 characters is still logged, one of 128 is
    // skipped.
    const std::string limit(127, 'y'), over(128, 'z');
    // The double space after the first name and the space at the end must not produce empty
    // entries, and the names that follow an overlong one must still be logged.
    const std::string list = "GL_EXT_texture_compression_dxt1  " + longName +
                             " GL_CHROMIUM_texture_compression_dxt3 GL_CHROMIUM_texture_compression_dxt5 " + limit +
                             " " + over + " GL_GOOGLE_depth_texture ";
    GLES2Recorder gl;
    gl.SetString(GL_EXTENSIONS, list.c_str());
    LogCapture log;
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());

    // Extension names are told apart from the other log lines by their indent of four spaces,
    // which is removed before comparing.
    std::vector<std::string> logged;
    for (const auto& e : log.Entries())
        if (e.text.rfind("    ", 0) == 0) logged.push_back(e.text.substr(4));
    const std::vector<std::string> expected = {"GL_EXT_texture_compression_dxt1", "GL_CHROMIUM_texture_compression_dxt3",
                                               "GL_CHROMIUM_texture_compression_dxt5", limit, "GL_GOOGLE_depth_texture"};
    EXPECT_EQ(logged, expected);
    // The three DXT names together count as S3TC; the other flags follow the list.
    const GFXDevice& device = mesa.Device();
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapCompressionS3TC));
    EXPECT_TRUE(device.HasCapability(GFXDevice::kCapDepthTextures));
    EXPECT_FALSE(device.HasCapability(GFXDevice::kCapCompressionETC1));
    EXPECT_FALSE(device.HasCapability(GFXDevice::kCapAnisotropicFiltering));
    // The replaced list has no anisotropy extension, so the maximum stays 0.
    EXPECT_EQ(device.GetCaps().maxAnisotropy, 0u);
}

TEST(GFXDevice, SwapIntervalIsAtMostFour)
{
    GFXDevice idle;
    EXPECT_EQ(idle.SetSwapInterval(9), 0u); // no back-end yet: stored, not applied
    // The limit is applied when the value is stored, so 9 becomes 4 even without a back-end.
    EXPECT_EQ(idle.GetSwapInterval(), 4);

    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    GFXDevice& device = mesa.Device();
    struct Case { int32_t requested; uint8_t stored; };
    // Values above 4 become 4 and negative ones 0; -1 must not wrap to 255 in the unsigned byte.
    // The call returns 1 even when the value was changed.
    for (Case c : {Case{9, 4}, Case{4, 4}, Case{2, 2}, Case{0, 0}, Case{-1, 0}})
    {
        EXPECT_EQ(device.SetSwapInterval(c.requested), 1u);
        EXPECT_EQ(device.GetSwapInterval(), c.stored) << c.requested;
    }
}

TEST(GFXDevice, RenderingCannotBeDisabledAndStereoEyeIsKept)
{
    MesaDevice mesa;
    ASSERT_TRUE(mesa.IsValid());
    mesa.Device().SetRenderingDisabled(1);
    EXPECT_FALSE(mesa.Device().IsRenderingDisabled());
    EXPECT_EQ(mesa.Device().SetStereoEye(2), 1u);
    EXPECT_EQ(mesa.Device().GetStereoEye(), 2);
}

TEST(GFXDevice, ShutdownReleasesTheWindowAndLogs)
{
    PlatformTest::Reset();
    GFXDevice device;
    ASSERT_TRUE(device.Init(0, 0, 1024, 600, 0, 0, 0, 0, 0, 0, 0, 0));
    // Started after Init, so that the exact comparison below sees the shutdown messages alone.
    LogCapture log;
    EXPECT_EQ(device.Shutdown(), 1u);
    // Only the first message goes to channel 2. The current target is released before the default
    // one; both refer to the same window, which holds one reference for each role.
    const std::vector<std::pair<uint32_t, std::string>> expected = {
        {2, "Graphic device shutting down..."}, {0, "Releasing current render target..."},
        {0, "Releasing default render target..."}, {0, "Graphic device shut down..."}};
    std::vector<std::pair<uint32_t, std::string>> got;
    for (const auto& e : log.Entries()) got.push_back({e.channel, e.text});
    EXPECT_EQ(got, expected);
    EXPECT_FALSE(device.IsInitialized());
    // The back-end code survives the shutdown, whereas a device that was never initialised reports
    // 0. IsInitialized is therefore the way to tell whether the device is running.
    EXPECT_EQ(device.GetBackEnd(), 3);
    EXPECT_EQ(device.GetDefaultRenderTarget(), nullptr);
    EXPECT_EQ(device.GetCurrentRenderTarget(), nullptr);
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 0);
    EXPECT_EQ(GFXDeviceContext::GetCurrent(), nullptr);

    log.Clear();
    EXPECT_EQ(device.Shutdown(), 1u); // a second one does nothing
    EXPECT_TRUE(log.Entries().empty());
}

TEST(GFXDevice, ShutdownOfANeverInitialisedDeviceIsQuiet)
{
    LogCapture log;
    GFXDevice device;
    EXPECT_EQ(device.Shutdown(), 1u);
    EXPECT_TRUE(log.Entries().empty());
    EXPECT_EQ(device.GetBackEnd(), 0);
}

TEST(GFXDevice, DestroyingAnInitialisedDeviceShutsItDown)
{
    PlatformTest::Reset();
    {
        // The inner scope ends the device's life before the final window count, so its destructor
        // has to destroy the window.
        GFXDevice device;
        // The fifth argument, 1 here and 0 in the other tests, asks for full screen.
        ASSERT_TRUE(device.Init(0, 0, 1024, 600, 1, 0, 0, 0, 0, 0, 0, 0));
        EXPECT_TRUE(device.IsFullScreen());
        // Leaving full screen is refused and the state is kept, just as entering it is refused for
        // a windowed device.
        EXPECT_FALSE(device.LeaveFullScreen());
        EXPECT_TRUE(device.IsFullScreen());
        EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 1);
    }
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 0);
}

TEST(GFXDevice, NoDriverFlagGivesNoWindow)
{
    PlatformTest::Reset();
    LogCapture log;
    GFXDevice device;
    // The last argument is the no-driver flag. Init then fails, yet the back-end code it selected,
    // 12, can still be read afterwards.
    EXPECT_FALSE(device.Init(0, 0, 1024, 600, 0, 0, 0, 0, 0, 0, 0, 1));
    EXPECT_EQ(device.GetBackEnd(), 12);
    EXPECT_TRUE(log.Contains("Could not create 3D window"));
    EXPECT_FALSE(log.ContainsSubstring("Window created"));
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 0);
}

TEST(GFXDevice, DumpContentCountsTheLiveObjects)
{
    GFXDevice device;
    // The numbers added are list entries, not amounts: 3 and 4 count as two textures in the dump,
    // not seven.
    device.GetLiveTextures().Add(3);
    device.GetLiveTextures().Add(4);
    device.GetLiveVertexBuffers().Add(1);
    LogCapture log;
    device.DumpContent();
    std::vector<std::string> got;
    for (const auto& e : log.Entries())
    {
        EXPECT_EQ(e.channel, 1u);
        got.push_back(e.text);
    }
    const std::string line(56, '=');
    // The spacing is part of the expected text, as the lines are compared whole and in order.
    const std::vector<std::string> expected = {line, "Dumping Graphic Device Content :", line, "Active vertex buffers: 1",
                                               "Active index  buffers: 0", "Active render buffers: 0",
                                               "Active textures:       2", line};
    EXPECT_EQ(got, expected);
}
