/*
 * Stubs that leave the handle null, so IsOpen is false after each call.
 */
#include "EngineCore/LowLevel/Core/NativeLibrary.h"

bool NativeLibrary::Open(const String&)
{
    m_handle = nullptr;
    return false;
}

void* NativeLibrary::FindSymbol(const char*) const { return nullptr; }

void NativeLibrary::Close() { m_handle = nullptr; }
