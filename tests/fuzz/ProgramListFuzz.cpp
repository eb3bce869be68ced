// Scans arbitrary bytes as a program name list and estimates its variations. Nothing may read
// past the text (the copy below has no terminating zero), and the result stays within its cap
// of 100,000 names, each no longer than the longest name the list can hold.
#include <cstdint>
#include <cstdlib>
#include <vector>
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 4096) return 0;
    std::vector<char> text(data, data + size);
    const char* list = text.empty() ? "" : text.data();
    const String out = GFXDevice::EstimateProgramVariations(list, uint32_t(size));
    const uint64_t longest = size > GFXDevice::kProgramNameLength ? size : GFXDevice::kProgramNameLength;
    if (out.GetLength() > 100000 * (longest + 1)) std::abort();
    return 0;
}
