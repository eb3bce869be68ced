#pragma once
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Vector3.h"

// A vector as object records store it: x, y and z, little-endian floats. A short read yields
// zeros for what is missing, as every File read does.
inline Vector3 ReadVector3(File& file)
{
    Vector3 v(0.0f, 0.0f, 0.0f);
    file.ReadFloat(v.x).ReadFloat(v.y).ReadFloat(v.z);
    return v;
}

inline void WriteVector3(File& file, const Vector3& v) { file.WriteFloat(v.x).WriteFloat(v.y).WriteFloat(v.z); }
