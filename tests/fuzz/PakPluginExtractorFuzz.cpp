// Packs a plug-in whose manifest (end tag, certificate and signature trailer) is the input and
// opens it with a plug-in directory: the trailer walk must stay inside the manifest's bytes
// whatever its counts and lengths say. Plug-ins count as preinstalled, so nothing is written.
#include <cstdint>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "EngineCore/LowLevel/Core/PakFileWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static bool once = [] {
        CRC32::InitTable();
        Log::SetEnabled(false);
        PakFile::SetPluginsPreinstalled(true);
        return true;
    }();
    (void)once;
    if (size < 1 || size > 65536) return 0;
    Kernel::GetInstance().SetCertificateMode(data[0] & 1);

    PakFileWriter writer;
    writer.AddEntry(String("Plugins/F/Manifest.xml"), data + 1, uint32_t(size - 1));
    writer.AddEntry(String("Plugins/F/Contents/BlackBerry/libF.so"), "code", 4);
    writer.AddEntry(String("Plugins/F/../../outside"), "x", 1);
    Buffer image;
    if (!writer.WriteToBuffer(image)) return 0;

    PakFile pack;
    String  gameName("Games/");
    String  plugins("/nonexistent-plugin-root/");
    pack.OpenFromMemory(image, false, &gameName, String("gam"), 0, &plugins);
    return 0;
}
