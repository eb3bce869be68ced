// Running a script package's native entries from a fuzz target: argument values, and one call
// whose handle result can be kept for later calls.
#pragma once
#include <cstdint>
#include <vector>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/VekX/VekXAIVariable.h"

namespace FuzzNativeEntries
{
typedef VekX::AIVariable Value;
typedef int (*Entry)(int, const Value*, Value*);

inline Value Handle(uint32_t h)
{
    Value v;
    v.SetHandle(h);
    return v;
}
inline Value Text(const char* s)
{
    Value v;
    v.SetString(s);
    return v;
}
inline Value Number(float n)
{
    Value v;
    v.SetNumber(n);
    return v;
}
inline Value Boolean(bool b)
{
    Value v;
    v.SetBoolean(b);
    return v;
}

// Runs an entry; a handle result is kept in the list given, the first result in first.
inline void Run(Entry entry, std::vector<Value> in, std::vector<uint32_t>* keep = nullptr, Value* first = nullptr)
{
    // Natives read every fixed argument whatever the count says: the ones not given are nil.
    const size_t argc = in.size();
    in.resize(argc < 16 ? 16 : argc);
    for (size_t i = argc; i < in.size(); ++i) in[i].SetNil();
    Value     out[AIScriptAPI::Call::kMaxNativeResults];
    const int n = entry(int(argc), in.data(), out);
    if (n > 0 && keep && out[0].GetTag() == Value::kTagHandle) keep->push_back(out[0].GetHandle());
    if (n > 0 && first) *first = out[0];
}
} // namespace FuzzNativeEntries
