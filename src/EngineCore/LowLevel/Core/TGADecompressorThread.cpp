#include "EngineCore/LowLevel/Core/TGADecompressorThread.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"

void TGADecompressorThread::Run()
{
    SetResult(ImageUtils::DecodeTGA(GetData(), GetDataSize(), GetWidth(), GetHeight(), GetTarget()));
}
