/*
 * Checks INPDevice by pushing input straight into it instead of through platform events. Pushed
 * moves, buttons and wheel steps are applied by ProcessEvents, which stands for one frame, while
 * key events are taken one at a time with PopKeyEvent and change the key state only when popped.
 * Touch points, the virtual mouse and SetPointerPosition take effect at once.
 */
#include <gtest/gtest.h>
#include "EngineCore/Kernel/INPDevice.h"
#include "Platform/PlatformTest.h"
#include "support/ScopedEnv.h"

namespace
{
// The pump runs inside ProcessEvents: with nothing injected it returns at once.
class INPDeviceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformTest::Reset();
        env.Unset("ORIENTATION");
    }
    void TearDown() override { PlatformTest::Reset(); }
    ScopedEnv env;
};

KeyEvent Key(uint8_t code, bool down) { return KeyEvent{uint16_t('a' + code), code, uint8_t(down ? 1 : 0)}; }
}

TEST_F(INPDeviceTest, ConstructionDefaults)
{
    INPDevice d;
    EXPECT_TRUE(d.IsOrientationKnown());
    EXPECT_TRUE(d.IsApplicationActive());
    EXPECT_FALSE(d.IsMouseEnabled() || d.IsKeyboardEnabled() || d.IsKeyboardStateEnabled() || d.IsJoypadEnabled() ||
                 d.IsMultiTouchEnabled() || d.IsVirtualMouseEnabled());
    EXPECT_EQ(d.GetMaxJoypads(), 8);
    // 8 is also the upper limit: asking for 12 leaves it, a smaller count is taken.
    d.SetMaxJoypads(12);
    EXPECT_EQ(d.GetMaxJoypads(), 8);
    d.SetMaxJoypads(3);
    EXPECT_EQ(d.GetMaxJoypads(), 3);
}

TEST_F(INPDeviceTest, PointerRingKeepsTheFirst64Records)
{
    INPDevice d;
    for (int i = 0; i < 70; ++i) d.PushPointerMove(Vector2(float(i) / 100.0f, 0.0f));
    EXPECT_EQ(d.GetPendingPointerEventCount(), 64u);
    d.PushButton(0, true); // dropped as well
    d.ProcessEvents();
    // A full ring drops the newest record, so the last move kept is number 63 with x = 0.63. With
    // no button among them, one frame takes the 64 moves.
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.63f);
    EXPECT_FALSE(d.IsButtonDown(0));
    EXPECT_EQ(d.GetPendingPointerEventCount(), 0u);
}

TEST_F(INPDeviceTest, OneButtonChangePerFrameAndMovesWaitBehindIt)
{
    INPDevice d;
    // The queue splits into four frames: move to 0.1 and press, move to 0.2 and release, button 9
    // alone, then move to 0.3.
    d.PushPointerMove(Vector2(0.1f, 0.1f));
    d.PushButton(0, true);
    d.PushPointerMove(Vector2(0.2f, 0.2f));
    d.PushButton(0, false);
    d.PushButton(9, true); // no bit for it, but it still ends a frame's consumption
    d.PushPointerMove(Vector2(0.3f, 0.3f));

    d.ProcessEvents();
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.1f);
    EXPECT_TRUE(d.IsButtonDown(0));
    d.ProcessEvents();
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.2f);
    EXPECT_FALSE(d.IsButtonDown(0));
    d.ProcessEvents();
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.2f);
    EXPECT_FALSE(d.IsButtonDown(9));
    d.ProcessEvents();
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.3f);
}

TEST_F(INPDeviceTest, PointerInsideFollowsTheLastQueuedMove)
{
    INPDevice d;
    d.PushPointerMove(Vector2(1.0f, -1.0f));
    EXPECT_TRUE(d.IsPointerInside());
    d.PushPointerMove(Vector2(1.01f, 0.0f));
    EXPECT_FALSE(d.IsPointerInside());
}

TEST_F(INPDeviceTest, WheelNeedsTheMouseAndLastsOneFrame)
{
    INPDevice d;
    d.PushWheel(0.0f, 1.0f);
    d.ProcessEvents();
    EXPECT_FALSE(d.IsWheelUp()); // wheel disabled
    d.EnableMouse();
    d.PushWheel(0.0f, 1.0f);
    // The directions are kept as separate flags; a sum of 1 and -2 would have lost the upward
    // step.
    d.PushWheel(0.0f, -2.0f);
    d.ProcessEvents();
    EXPECT_TRUE(d.IsWheelUp());
    EXPECT_TRUE(d.IsWheelDown());
    d.ProcessEvents();
    EXPECT_FALSE(d.IsWheelUp() || d.IsWheelDown());
}

TEST_F(INPDeviceTest, KeyRingAndOneEventPerKeyPerFrame)
{
    INPDevice d;
    KeyEvent  a = Key(0, true);
    EXPECT_FALSE(d.PushKeyEvent(nullptr));
    // Keys are queued even while the keyboard is disabled; only popping is blocked. This press of
    // key 0 is the event that the first pop after EnableKeyboard returns.
    d.PushKeyEvent(&a);
    EXPECT_EQ(d.PopKeyEvent(), nullptr); // key events disabled
    d.EnableKeyboard();

    KeyEvent aUp = Key(0, false), b = Key(1, true), last = Key(255, true);
    d.PushKeyEvent(&aUp);
    d.PushKeyEvent(&b);
    d.PushKeyEvent(&last);
    const KeyEvent* e = d.PopKeyEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->keyCode, 0);
    EXPECT_EQ(e->down, 1);
    EXPECT_TRUE(d.IsKeyDown(0));
    EXPECT_EQ(d.PopKeyEvent(), nullptr); // the release of a waits and holds b back
    d.ProcessEvents();
    e = d.PopKeyEvent();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->down, 0);
    EXPECT_FALSE(d.IsKeyDown(0));
    // Keys 1 and 255 have had no event popped in this frame, so they follow the release without
    // another ProcessEvents.
    EXPECT_EQ(d.PopKeyEvent()->keyCode, 1);
    EXPECT_EQ(d.PopKeyEvent()->keyCode, 255);
    EXPECT_TRUE(d.IsKeyDown(255));
    // All the states at once, as the single queries give them.
    uint32_t words[INPDevice::kKeyCount / 32];
    // Each word holds 32 keys, lowest code in the lowest bit: key 255 is bit 31 of word 7.
    d.GetKeyStates(words);
    for (uint32_t code = 0; code < INPDevice::kKeyCount; ++code)
        EXPECT_EQ((words[code / 32] >> (code % 32) & 1u) != 0, d.IsKeyDown(uint8_t(code))) << code;
    d.DisableKeyboard();
    EXPECT_FALSE(d.IsKeyDown(255));
    d.GetKeyStates(words);
    for (uint32_t w : words) EXPECT_EQ(w, 0u);

    d.EnableKeyboard();
    // The earlier events have been popped, so the ring starts empty and takes exactly 64. The
    // limit of one event per key applies to popping, so the same press can fill it.
    for (int i = 0; i < 64; ++i) EXPECT_TRUE(d.PushKeyEvent(&b));
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(d.PushKeyEvent(&b));
    EXPECT_EQ(d.GetPendingKeyEventCount(), 64u);
}

TEST_F(INPDeviceTest, EightTouchPointsTurnedByTheRotation)
{
    INPDevice d;
    d.SetScreenRotation(90);
    // The second argument ends up in extra and the third in state. The position is stored already
    // turned: (1, 0) by 90 degrees is (0, 1).
    d.SetTouch(7, 3, 2, Vector2(1.0f, 0.0f));
    ASSERT_NE(d.GetTouch(7), nullptr);
    EXPECT_EQ(d.GetTouch(7)->state, 2);
    EXPECT_EQ(d.GetTouch(7)->extra, 3);
    EXPECT_FLOAT_EQ(d.GetTouch(7)->x, 0.0f);
    EXPECT_FLOAT_EQ(d.GetTouch(7)->y, 1.0f);
    d.SetTouch(8, 1, 1, Vector2(0.5f, 0.5f)); // refused
    EXPECT_EQ(d.GetTouch(8), nullptr);
    for (uint32_t i = 0; i < 7; ++i) EXPECT_EQ(d.GetTouch(i)->state, 0) << i;
}

TEST_F(INPDeviceTest, RotationTable)
{
    // Whole turns do not count: 450 and -270 both act as 90. An angle that is no multiple of 90,
    // such as 45, leaves the vector as it is.
    struct { int degrees; float x, y; } cases[] = {
        {90, 0, 1},    {450, 0, 1},   {-270, 0, 1}, {180, -1, 0}, {540, -1, 0}, {-180, -1, 0},
        {270, 0, -1},  {-90, 0, -1},  {-450, 0, -1}, {0, 1, 0},   {45, 1, 0},   {360, 1, 0},
    };
    for (auto c : cases)
    {
        Vector2 r = INPDevice::Rotate(Vector2(1.0f, 0.0f), c.degrees);
        EXPECT_FLOAT_EQ(r.x, c.x) << c.degrees;
        EXPECT_FLOAT_EQ(r.y, c.y) << c.degrees;
    }
}

TEST_F(INPDeviceTest, VirtualMouseReplacesPointerAndButtons)
{
    INPDevice d;
    d.PushPointerMove(Vector2(2.0f, 0.0f));
    d.PushButton(1, true);
    d.ProcessEvents();
    // The virtual mouse hides the real pointer and buttons without overwriting them, so x = 2 and
    // button 1 come back when it is disabled.
    d.EnableVirtualMouse();
    d.SetVirtualMousePosition(Vector2(-0.25f, 0.75f));
    d.SetVirtualMouseButton(2, true);
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, -0.25f);
    EXPECT_TRUE(d.IsPointerInside());
    EXPECT_TRUE(d.IsButtonDown(2));
    EXPECT_FALSE(d.IsButtonDown(1));
    d.DisableVirtualMouse();
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 2.0f);
    EXPECT_FALSE(d.IsPointerInside());
    EXPECT_TRUE(d.IsButtonDown(1));

    d.SetPointerPosition(Vector2(0.5f, 0.5f)); // mouse disabled: ignored
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 2.0f);
    d.EnableMouse();
    d.SetPointerPosition(Vector2(0.5f, 0.5f));
    EXPECT_FLOAT_EQ(d.GetPointerPosition().x, 0.5f);
}

TEST_F(INPDeviceTest, JoypadAnswersOfThisPlatform)
{
    INPDevice d;
    EXPECT_EQ(d.GetJoypadType(0), INPDevice::kJoypadTypePhone);
    EXPECT_EQ(d.GetJoypadType(1), INPDevice::kJoypadTypeNone);
    EXPECT_EQ(d.GetJoypadBatteryLevel(0), 1.0f);
    EXPECT_FALSE(d.SetJoypadVibrationMagnitude(0, 0.5f));
    EXPECT_FALSE(d.IsJoypadButtonDown(0, 0));
    EXPECT_EQ(d.GetJoypadIRPoint(0, 0).z, -1.0f);
    // Joypad 1 has type none, yet its motion axes still answer, with z = 1.
    Vector3 other = d.GetJoypadMotionSensorAxes(1, 0);
    EXPECT_EQ(other.z, 1.0f);
}
