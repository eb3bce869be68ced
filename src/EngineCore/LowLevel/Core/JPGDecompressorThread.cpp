#include "EngineCore/LowLevel/Core/JPGDecompressorThread.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"

void JPGDecompressorThread::Run()
{
    // JPEG pixels are always 3 bytes R, G, B.
    SetResult(GetTargetBytesPerPixel() == 3 && ImageUtils::DecodeJPG(GetData(), GetDataSize(), GetWidth(), GetHeight(), GetTarget()));
}
