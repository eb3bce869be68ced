// The sound device started where OpenAL finds no output: a driver list that names no driver.
// Run by ctest as a program of its own, since OpenAL Soft reads the list once per process.
#include <cstdio>
#include <cstdlib>
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "support/LogCapture.h"

int main()
{
    setenv("ALSOFT_DRIVERS", "no-such-driver", 1);
    int failures = 0;
    auto check   = [&failures](bool ok, const char* what) {
        if (!ok)
        {
            std::fprintf(stderr, "FAILED: %s\n", what);
            ++failures;
        }
    };
    {
        LogCapture capture;
        SNDDevice  device;
        device.Init();
        check(!device.IsInitialized(), "the device stays uninitialised");
        bool found = false;
        for (const LogCapture::Entry& e : capture.Entries())
            if (e.text == "OpenAL could not be initialized." && e.channel == 7 && e.level == 'W') found = true;
        check(found, "\"OpenAL could not be initialized.\" is a warning on channel 7");
        check(device.PlaySound(nullptr, 1.0f, false, 0, 0.0f, 0, nullptr, 1.0f, 1.0f) == -1, "PlaySound is refused");
        check(device.Shutdown(), "Shutdown answers 1");
    }
    std::printf(failures ? "SoundStartFailure: %d failure(s)\n" : "SoundStartFailure: passed\n", failures);
    return failures ? 1 : 0;
}
