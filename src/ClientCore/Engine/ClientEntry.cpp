/*
 * Builds the location of the game pack from the working directory, starts one client on it, then
 * alternates between the keyboard check and a frame until a frame returns 0. Run strings these
 * steps together, and the only state kept between turns is the flag saying whether the keyboard is
 * up.
 */
#include "ClientCore/Engine/ClientEntry.h"
#include <cstdio>
#include <cstring>
#include <unistd.h>
#include "ClientCore/Engine/ClientInterface.h"
#include "Platform/PlatformNavigator.h"
#include "Platform/PlatformServices.h"
#include "Platform/PlatformVirtualKeyboard.h"

bool ClientEntry::s_keyboardShown = false;

bool ClientEntry::BuildPackLocation(const char* workingDirectory, char (&location)[1024])
{
    location[0] = 0;
    if (!workingDirectory) return false;
    // snprintf returns the length it wanted to write, so a cut text shows up as a value above
    // 1023. The prefix takes 7 characters and the pack path 23, which leaves at most 993 for the
    // directory.
    const int written = std::snprintf(location, sizeof(location), "file://%s%s", workingDirectory, kPackLocation);
    if (written < 0 || uint32_t(written) > kMaxPathLength)
    {
        location[0] = 0;
        return false;
    }
    return true;
}

uint32_t ClientEntry::OpenURL(const char* url, const char*, void*)
{
    // The navigator's 0 becomes the hook's 1, and any other result becomes 0.
    return PlatformNavigator::Invoke(url, nullptr) == 0 ? 1 : 0;
}

void ClientEntry::UpdateVirtualKeyboard(bool wanted)
{
    if (wanted == s_keyboardShown) return;
    if (s_keyboardShown)
    {
        PlatformVirtualKeyboard::Hide();
        s_keyboardShown = false;
    }
    else
    {
        PlatformVirtualKeyboard::Show();
        s_keyboardShown = true;
    }
}

uint32_t ClientEntry::StartUp()
{
    PlatformServices::Initialize();
    char directory[1024];
    if (!getcwd(directory, sizeof(directory))) return 0;
    char location[1024];
    // A working directory too long for the location cannot name the pack: nothing starts.
    if (!BuildPackLocation(directory, location))
    {
        std::fprintf(stderr, "The working directory is too long to locate the game pack\n");
        return 0;
    }
    if (!ClientCreate("")) return 0;
    ClientSetViewport(nullptr, 0, 0, 0, 0);
    ClientSetFullScreen(1);
    ClientSetMode(kClientModeStandalone);
    ClientSetURLHook(&ClientEntry::OpenURL, nullptr);
    ClientStart(nullptr, location, nullptr);
    ClientRunOneFrame();
    return 1;
}

void ClientEntry::RunLoop()
{
    for (;;)
    {
        UpdateVirtualKeyboard(ClientWantsVirtualKeyboard() != 0);
        if (!ClientRunOneFrame()) break;
    }
}

void ClientEntry::ShutDown()
{
    ClientStop();
    ClientDestroy();
    PlatformServices::Shutdown();
}

int ClientEntry::Run()
{
    if (StartUp()) RunLoop();
    // Shut-down also follows a failed start-up, so it may run when no client was created.
    ShutDown();
    return 0;
}
