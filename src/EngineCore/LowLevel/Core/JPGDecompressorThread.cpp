#include "EngineCore/LowLevel/Core/JPGDecompressorThread.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"

void JPGDecompressorThread::Run()
{
    SetResult(ImageUtils::DecodeJPG(GetData(), GetDataSize(), GetWidth(), GetHeight(), GetTarget()));
}
