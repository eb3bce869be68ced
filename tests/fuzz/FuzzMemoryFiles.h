// Two files held in memory for the whole run of a record fuzz target, read and written in
// place: writing a file to disk for every input would cost far more than the record itself.
#pragma once
#include <cstdlib>

#include "EngineCore/LowLevel/Core/File.h"
#include "FuzzFolder.h"

namespace FuzzMemoryFiles
{
inline const char* ScratchName(int which) { return which == 0 ? "/a.bin" : "/b.bin"; }

inline File& Scratch(int which)
{
    static File files[2];
    static bool opened = [] {
        return files[0].OpenForWrite((FuzzFolder::Get() + ScratchName(0)).c_str(), true, 4096) &&
               files[1].OpenForWrite((FuzzFolder::Get() + ScratchName(1)).c_str(), true, 4096);
    }();
    if (!opened) std::abort();
    return files[which];
}

// File `which` holding bytes, at its start.
inline File& Holding(int which, const void* bytes, size_t size)
{
    File& file = Scratch(which);
    file.GetBuffer().Empty(false);
    // A read past the end marks a File until it is opened again, and every later input would
    // then read nothing: a marked file is opened afresh (it writes its empty buffer out).
    if (file.HasError() && !file.OpenForWrite((FuzzFolder::Get() + ScratchName(which)).c_str(), true, 4096)) std::abort();
    if (size && !file.GetBuffer().Append(uint32_t(size), bytes)) std::abort();
    file.SetPosition(0);
    return file;
}
} // namespace FuzzMemoryFiles
