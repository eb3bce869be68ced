// Writes a game file for a demo pack: GameWriter <folder> <name> [--identifier N]
// The file is <folder>/Games/<name>.gam, written by the engine's own game writer: a game of
// that name and identifier with nothing else in it. Pack the folder with PakWriter.
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace
{
int Usage()
{
    std::fprintf(stderr, "usage: GameWriter <folder> <name> [--identifier N]   (N from 0 to 4294967295, default 0)\n");
    return 2;
}
}

int main(int argc, char** argv)
{
    std::vector<std::string> positional;
    uint32_t                 identifier = 0;
    for (int i = 1; i < argc; ++i)
    {
        if (std::strcmp(argv[i], "--identifier") == 0)
        {
            if (i + 1 >= argc) return Usage();
            const char* text = argv[++i];
            char*       end  = nullptr;
            errno            = 0;
            unsigned long long v = std::strtoull(text, &end, 10);
            if (!*text || *text == '-' || *end || errno || v > 0xFFFFFFFFull) return Usage();
            identifier = uint32_t(v);
        }
        else if (argv[i][0] == '-' && argv[i][1] == '-')
            return Usage();
        else
            positional.push_back(argv[i]);
    }
    if (positional.size() != 2) return Usage();
    const std::string& folder = positional[0];
    const std::string& name   = positional[1];
    // The name is a file name inside Games/, as the player looks it up.
    if (name.empty() || name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") return Usage();

    std::error_code error;
    fs::create_directories(fs::path(folder) / "Games", error);
    if (error)
    {
        std::fprintf(stderr, "GameWriter: cannot create '%s/Games': %s\n", folder.c_str(), error.message().c_str());
        return 1;
    }

    // Without a started kernel the game file goes under the data path set here.
    Kernel::GetInstance().SetDataPath(String(folder.c_str()));
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    if (!game)
    {
        std::fprintf(stderr, "GameWriter: out of memory\n");
        return 1;
    }
    game->SetName(String(name.c_str()));
    game->SetPresetIdentifier(identifier);
    String path  = game->GetFilePath();
    bool   saved = game->Save();
    game->Release();
    Kernel::GetInstance().SetDataPath(String());
    if (!saved)
    {
        std::fprintf(stderr, "GameWriter: cannot write '%s'\n", path.Chars());
        return 1;
    }
    std::printf("GameWriter: wrote '%s' (identifier %u)\n", path.Chars(), identifier);
    return 0;
}
