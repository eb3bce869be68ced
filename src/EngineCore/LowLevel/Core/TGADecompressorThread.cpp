#include "EngineCore/LowLevel/Core/TGADecompressorThread.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"

void TGADecompressorThread::Run()
{
    // The decoder writes pixels at the file's depth: a file whose depth is not the target's
    // pixel size would be written past (or across) the target, so it is refused.
    const uint8_t* data = GetData();
    const bool matches  = data && GetDataSize() >= ImageUtils::kTGAHeaderSize &&
                         uint32_t(data[16]) == GetTargetBytesPerPixel() * 8;
    SetResult(matches && ImageUtils::DecodeTGA(GetData(), GetDataSize(), GetWidth(), GetHeight(), GetTarget()));
}
