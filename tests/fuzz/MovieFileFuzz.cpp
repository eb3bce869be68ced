// Random bytes opened as a movie file (written to a file, opened with OpenFile), its frame
// fetched (texture set up on the Mesa device, whose largest texture is made small), stopped,
// fetched again (the rewind) and released. The input's page checksums are set before it is
// written (MovieFuzzInput.h).
#include <cstdint>
#include <vector>
#include "MovieFuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool ready = MovieFuzz::Ready();
    if (!ready || size > 1 << 16) return 0;
    std::vector<uint8_t> bytes(data, data + size);
    if (MOVMovie* movie = MovieFuzz::Open(bytes, "fuzz.ogg"))
    {
        movie->GetFrame();
        movie->GetBufferingProgress();
        movie->GetPlaybackProgress();
        movie->Stop();
        movie->GetFrame();
        movie->Play();
        movie->GetFrame();
        movie->Release();
    }
    return 0;
}
