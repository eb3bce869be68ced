// Runs the Lua text stripper with its four flag pairs, and the empty-body test, over arbitrary
// text. Nothing may read outside the text, and a stripped text never grows.
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/LowLevel/Core/String.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    std::vector<char> bytes(data, data + size);
    bytes.push_back(0);
    String text(bytes.data());
    for (int flags = 0; flags < 4; ++flags)
    {
        String out;
        Script::Strip(out, text, (flags & 1) != 0, (flags & 2) != 0);
        if (out.GetLength() > text.GetLength()) abort();
    }
    Script* script = static_cast<Script*>(Script::CreateResource());
    if (!script) return 0;
    script->SetSource(text);
    bool empty = false;
    const bool shaped = script->HasEmptyBody(empty);
    if (empty && !shaped) abort();
    script->Release();
    return 0;
}
