#pragma once
#include <atomic>
#include <cstdint>
#include <cstdio>
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/String.h"

// One unit of the file manager's work: a preload, a validation or an asynchronous write.
struct FileRequest
{
    enum Flags : uint32_t
    {
        kFailed        = 0x01,
        kDone          = 0x02, // preload: data complete; validation: checked; write: written
        kOwnedByCaller = 0x04, // the file manager never frees it
        kReady         = 0x08, // write data complete
        kCancelled     = 0x10,
    };

    static constexpr uint32_t kSizeNotFound = 0xFFFFFFFFu;

    String   path;
    // Set by the worker and read by the frame thread.
    std::atomic<uint32_t> flags{0};
    Buffer   data;
    Buffer   packed;
    uint32_t parameter  = 0; // validation: pack offset in the file; write: non-zero appends
    FILE*    handle     = nullptr;
    uint32_t size       = 0; // preload: 0 not probed, kSizeNotFound missing
    uint32_t packedSize = 0;
    uint32_t uses       = 0;

    bool Has(uint32_t flag) const { return (flags & flag) != 0; }
};
