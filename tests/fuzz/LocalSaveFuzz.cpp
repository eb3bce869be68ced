// Local player environments (".dvs") as a game loads them. The first input byte picks the
// body format (1 XML, 2 binary, anything else as stored); the rest is the body, which the
// target deflates behind a header declaring its size, so that the body parsers see it. With
// the top bit of the first byte set, the rest is the whole file (header and zlib stream).
#include <cstdint>
#include <vector>
#include "ClientCore/Engine/ClientGameSession.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Compression.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "FuzzFolder.h"

namespace
{
ClientGameSession* Session()
{
    static ClientGameSession* session = [] {
        FuzzFolder::Get();
        CRC32::InitTable();
        Log::SetEnabled(false);
        Kernel::GetInstance().SetDataPath(String((FuzzFolder::Get() + "/").c_str()));
        Game* game = VEK_NEW(Game, kMemoryTagNone);
        ClientGameSession* s = new ClientGameSession;
        s->AttachGame(game, String(""));
        return s;
    }();
    return session;
}
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > 1 << 20) return 0;
    ClientGameSession* session = Session();
    std::vector<uint8_t> file;
    if (data[0] & 0x80)
        file.assign(data + 1, data + size);
    else
    {
        const uint32_t bodySize = uint32_t(size - 1);
        uint32_t       packed   = Compression::GetCompressBound(bodySize) + 64;
        file.resize(5 + packed);
        file[0] = data[0];
        for (int i = 0; i < 4; ++i) file[1 + i] = uint8_t(bodySize >> (8 * i));
        if (!Compression::Compress(data + 1, bodySize, file.data() + 5, packed)) return 0;
        file.resize(5 + packed);
    }
    FuzzFolder::WriteFile("Saves/fuzz.dvs", file.data(), file.size());
    session->ReadEnvironmentFile(String("fuzz"));
    session->GetScratchEnvironment();
    return 0;
}
