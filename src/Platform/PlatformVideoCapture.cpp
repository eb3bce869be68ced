/*
 * Forwards the capture calls to the one installed source, and answers each with failure while
 * there is none.
 */
#include "Platform/PlatformVideoCapture.h"

namespace
{
PlatformVideoCaptureSource* g_source = nullptr;
}

void PlatformVideoCaptureInstall(PlatformVideoCaptureSource* source) { g_source = source; }

bool PlatformVideoCaptureOpen(uint8_t deviceIndex, uint16_t width, uint16_t height, uint8_t rate)
{
    return g_source ? g_source->Open(deviceIndex, width, height, rate) : false;
}

void PlatformVideoCaptureClose()
{
    if (g_source) g_source->Close();
}

bool PlatformVideoCaptureGetFrameSize(uint16_t& width, uint16_t& height)
{
    if (g_source && g_source->GetFrameSize(width, height)) return true;
    // A source may have written to the references before it failed, so both are cleared for the
    // caller.
    width = height = 0;
    return false;
}

bool PlatformVideoCaptureGetFrame(uint8_t* buffer, bool horizontalFlip)
{
    return g_source && buffer ? g_source->GetFrame(buffer, horizontalFlip) : false;
}
