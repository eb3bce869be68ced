#pragma once
#include <cstdint>

// The player program: brings up the platform services, starts the one client engine on the
// pack beside the program ("app/native/VekMain.dvk" under the working directory), runs its
// frames and shows the on-screen keyboard while a HUD text field wants it.
class ClientEntry
{
public:
    static constexpr const char* kPackLocation = "/app/native/VekMain.dvk";
    static constexpr uint32_t    kMaxPathLength = 1023;

    // 1 when the client was created and started, 0 otherwise.
    static uint32_t StartUp();
    // Frames until one returns 0.
    static void     RunLoop();
    static void     ShutDown();
    // start-up, loop, shut-down; the exit status (always 0).
    static int      Run();

    // "file://" + directory + the pack's place; false when it would not fit the location's
    // 1023 characters.
    static bool     BuildPackLocation(const char* workingDirectory, char (&location)[1024]);
    // One turn of the keyboard rule: shows or hides the keyboard only when the answer changed.
    static void     UpdateVirtualKeyboard(bool wanted);
    static bool     IsKeyboardShown() { return s_keyboardShown; }
    static void     ResetKeyboardFlag() { s_keyboardShown = false; }
    // The URL-opening hook handed to the engine: the platform's navigator opens the page.
    static uint32_t OpenURL(const char* url, const char* target, void* userData);

private:
    static bool s_keyboardShown;
};
