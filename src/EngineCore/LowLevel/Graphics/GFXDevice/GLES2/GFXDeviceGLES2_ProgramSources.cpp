// The hand-written GLSL ES sources of generic keys. The special programs' sources and texts
// are in GFXDeviceGLES2_SpecialPrograms.cpp.
//
// The sources are composed from shared pieces by tools/ComposeGenericProgramSources.py at build
// time, into two tables sorted by key. Varyings keep the types the translation gives, so that
// each source links with a generated program of the other stage: named varyings vec4,
// vTexCoord vec2 unless the key is projective, vFogCoord float, vColor vec4.
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GFXDeviceGLES2.h"

namespace
{
struct GenericSource
{
    ProgramKey  key;
    const char* source;
};

#include "GenericProgramSources.inc"

// A binary search on the whole 64-bit key; it never reads outside the table.
template <size_t N>
const char* Find(const GenericSource (&table)[N], ProgramKey key)
{
    size_t low = 0, high = N;
    while (low < high)
    {
        const size_t middle = low + (high - low) / 2;
        if (table[middle].key == key) return table[middle].source;
        if (table[middle].key < key) low = middle + 1;
        else high = middle;
    }
    return "";
}
}

const char* GFXDeviceGLES2::GetGenericVertexProgramSource(ProgramKey key)
{
    return Find(kGenericVertexSources, key);
}

const char* GFXDeviceGLES2::GetGenericFragmentProgramSource(ProgramKey key)
{
    return Find(kGenericFragmentSources, key);
}
