#pragma once
#include <cstdint>

// The platform's camera capture. This platform has none: without an installed source every
// call answers as a missing camera does (open fails, no frame size, no frame). Tests install a
// scripted source to drive the capture device's bookkeeping through the same four calls.
class PlatformVideoCaptureSource
{
public:
    virtual ~PlatformVideoCaptureSource() {}
    virtual bool Open(uint8_t deviceIndex, uint16_t width, uint16_t height, uint8_t rate) = 0;
    virtual void Close() = 0;
    virtual bool GetFrameSize(uint16_t& width, uint16_t& height) = 0;
    // Copies the latest frame as 4-byte pixels (R, G, B, A), width x height of GetFrameSize.
    virtual bool GetFrame(uint8_t* buffer, bool horizontalFlip) = 0;
};

// Null puts the empty platform behaviour back. The caller keeps the source alive while installed.
void PlatformVideoCaptureInstall(PlatformVideoCaptureSource* source);

bool PlatformVideoCaptureOpen(uint8_t deviceIndex, uint16_t width, uint16_t height, uint8_t rate);
void PlatformVideoCaptureClose();
bool PlatformVideoCaptureGetFrameSize(uint16_t& width, uint16_t& height);
bool PlatformVideoCaptureGetFrame(uint8_t* buffer, bool horizontalFlip);
