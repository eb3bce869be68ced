// What the sound tests read back from the OpenAL sources the back end plays its voices on
// (on OpenAL Soft's null output, which OpenALNullOutput.cpp chooses for every test program).
#pragma once
#include <AL/al.h>
#include <cstdint>
#include "EngineCore/LowLevel/Sound/OpenALBackend.h"

// An integer or float property of the source behind a voice.
inline ALint SourceInt(int32_t voice, ALenum what)
{
    ALint v = 0;
    alGetSourcei(OpenALBackend::GetSourceName(uint32_t(voice)), what, &v);
    return v;
}

inline float SourceFloat(int32_t voice, ALenum what)
{
    ALfloat v = 0;
    alGetSourcef(OpenALBackend::GetSourceName(uint32_t(voice)), what, &v);
    return v;
}
