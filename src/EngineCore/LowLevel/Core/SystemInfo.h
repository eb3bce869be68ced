#pragma once

// Facts about the machine and the process that the engine asks for.
class SystemInfo
{
public:
    static constexpr unsigned kWindowGroupNameSize = 128;

    // Forms the platform window group name "VekWindowGroup<process id>" once; later calls
    // change nothing until Shutdown.
    static void Init();
    // Forgets the name, so that the next Init forms it again.
    static void Shutdown();
    // The window group name; formed on first use when Init has not run.
    static const char* GetWindowGroupName();

    // The platform's language as a script language code (kLanguage...), read from the
    // platform locale while the cached code is 0 and kept once known.
    static unsigned GetOSLanguage();
    // Sets the cached code from a language text ("fr", "pt_BR", ...); 0 for an unknown one.
    static void     SetLanguageFromLocale(const char* text);
    // Stores the cached code; 0 makes the next GetOSLanguage ask the platform again (the input
    // device does when the user changes the language).
    static void     SetOSLanguageCode(unsigned code);
};
