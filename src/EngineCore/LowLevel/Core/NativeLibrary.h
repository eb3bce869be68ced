#pragma once
#include "EngineCore/LowLevel/Core/String.h"

// The library part of a native plug-in entry. This platform does not load code at run time:
// opening always fails and the handle stays null, so only plug-ins linked into the player
// take part. Plug-ins found in a pack are written to disk but never loaded from there.
class NativeLibrary
{
public:
    NativeLibrary() : m_handle(nullptr) {}
    ~NativeLibrary() {}
    NativeLibrary(const NativeLibrary&) = delete;
    NativeLibrary& operator=(const NativeLibrary&) = delete;

    // Whether this platform can load libraries at run time: callers that register plug-ins
    // ask before they look for a library file at all.
    static bool IsLoadingSupported() { return false; }

    // False: nothing is opened.
    bool  Open(const String& path);
    // Null: there is no library to look in.
    void* FindSymbol(const char* name) const;
    void  Close();
    bool  IsOpen() const { return m_handle != nullptr; }

private:
    void* m_handle;
};
