#include <gtest/gtest.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <GLES2/gl2.h>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderTarget.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformTest.h"
#include "Platform/PlatformWindowSystem.h"
#include "Platform/PlatformX11.h"
#include "support/GLContext.h"
#include "support/ScopedEnv.h"

TEST(PlatformX11, KeySymbols)
{
    struct Case { unsigned long x11; int symbol; };
    for (Case c : {Case{'a', 'a'}, Case{'A', 'A'}, Case{' ', ' '}, Case{'#', '#'}, Case{0xFF08, 0xF008},
                   Case{0xFF0D, 0xF00D}, Case{0xFF1B, 0xF01B}, Case{0xFFE1, 0xF0E1}, Case{0xFFEA, 0xF0EA},
                   Case{0x1F, 0}, Case{0x100, 0}, Case{0x10000, 0}})
        EXPECT_EQ(PlatformX11::KeySymbolFromX11(c.x11), c.symbol) << std::hex << c.x11;
}

// Runs on a real X display (the parent test below starts it under Xvfb): the device's window
// is an X11 window that shows what was drawn, and its input and close button reach the loop.
TEST(PlatformX11Display, WindowDrawsAndDeliversInput)
{
    if (!std::getenv("VEK_X11_CHILD")) GTEST_SKIP() << "runs under Xvfb, started by PlatformX11.UnderXvfb";
    ASSERT_TRUE(PlatformWindowSystem::UsesX11());
    PlatformTest::Reset();
    ScopedEnv env;
    env.Set("WIDTH", "320").Set("HEIGHT", "200").Unset("ORIENTATION");
    GFXDevice device;
    ASSERT_TRUE(device.Init(0, 0, 320, 200, 0, 0, 0, 0, 0, 0, 0, 0));
    GLContext::PinDriverLibraries();
    GFXRenderTarget* target = device.GetDefaultRenderTarget();
    const unsigned long native = PlatformWindowSystem::GetNativeWindow(target->m_window);
    ASSERT_NE(native, 0u);

    Display* display = XOpenDisplay(nullptr);
    ASSERT_NE(display, nullptr);
    XWindowAttributes attributes;
    ASSERT_TRUE(XGetWindowAttributes(display, native, &attributes));
    EXPECT_EQ(attributes.width, 320);
    EXPECT_EQ(attributes.height, 200);

    // Draw red, present, and find red in the window's pixels. (The committed reset state has
    // an empty scissor rectangle; the frame code sets it from the viewport.)
    glDisable(GL_SCISSOR_TEST);
    glClearColor(1, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT);
    target->GetContext()->Present();
    glFinish();
    // The driver puts the image through a connection of its own: the server may handle this
    // connection's read before it, so the read is tried again for a while on a loaded machine.
    unsigned long pixel = 0;
    for (int attempt = 0; attempt < 200 && (pixel & 0xFFFFFF) != 0xFF0000u; ++attempt)
    {
        if (attempt) usleep(10000);
        XSync(display, False);
        XImage* image = XGetImage(display, native, 160, 100, 1, 1, AllPlanes, ZPixmap);
        ASSERT_NE(image, nullptr);
        pixel = XGetPixel(image, 0, 0);
        XDestroyImage(image);
    }
    EXPECT_EQ(pixel & 0xFFFFFF, 0xFF0000u) << std::hex << pixel;

    // A left button press and a close request sent to the window.
    XEvent press = {};
    press.xbutton.type   = ButtonPress;
    press.xbutton.window = native;
    press.xbutton.button = Button1;
    press.xbutton.x      = 30;
    press.xbutton.y      = 40;
    XSendEvent(display, native, False, ButtonPressMask, &press);
    XEvent close = {};
    close.xclient.type         = ClientMessage;
    close.xclient.window       = native;
    close.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    close.xclient.format       = 32;
    close.xclient.data.l[0]    = long(XInternAtom(display, "WM_DELETE_WINDOW", False));
    XSendEvent(display, native, False, NoEventMask, &close);
    XFlush(display);

    PlatformEvent* event = nullptr;
    ASSERT_EQ(PlatformServices::GetEvent(&event, 5000), 0);
    ASSERT_NE(event, nullptr);
    PlatformScreenEvent* screen = PlatformWindowSystem::EventGetScreenEvent(event);
    int type = 0, position[2] = {0, 0}, id = -1;
    void* window = nullptr;
    PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyType, &type);
    PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyPosition, position);
    PlatformWindowSystem::GetEventPropertyInt(screen, PlatformWindowSystem::kPropertyTouchId, &id);
    PlatformWindowSystem::GetEventPropertyPointer(screen, PlatformWindowSystem::kPropertyWindow, &window);
    EXPECT_EQ(type, PlatformWindowSystem::kEventTouch);
    EXPECT_EQ(position[0], 30);
    EXPECT_EQ(position[1], 40);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(window, static_cast<void*>(target->m_window));
    ASSERT_EQ(PlatformServices::GetEvent(&event, 5000), 0);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(PlatformServices::EventGetDomain(event), PlatformNavigator::GetDomain());
    EXPECT_EQ(PlatformServices::EventGetCode(event), PlatformNavigator::kCodeExit);

    XCloseDisplay(display);
    device.Shutdown();
    EXPECT_EQ(PlatformTest::GetLiveWindowCount(), 0);
}

TEST(PlatformX11, UnderXvfb)
{
    if (std::getenv("VEK_X11_CHILD")) GTEST_SKIP() << "this is the child run";
    if (system("command -v xvfb-run >/dev/null 2>&1") != 0) GTEST_SKIP() << "xvfb-run is not installed";
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof(self) - 1);
    ASSERT_GT(length, 0);
    self[length] = 0;
    const std::string command = std::string("VEK_X11_CHILD=1 xvfb-run -a -s '-screen 0 640x480x24' '") + self +
                                "' --gtest_filter=PlatformX11Display.* > /dev/null 2>&1";
    // A loaded machine can starve the X server at start-up: a failed run is tried again.
    int status = 0;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        status = system(command.c_str());
        if (WIFEXITED(status) && WEXITSTATUS(status) == 0) break;
    }
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "run " << command << " to see the failure";
}
