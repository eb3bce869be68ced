/*
 * Passes a stream's bytes through unchanged. Opening puts the input position back to 0; Decode and
 * Encode then share one copy step, which appends what lies past that position to the output and
 * moves the position to the end, so a repeated call without new input adds nothing.
 */
#include "EngineCore/LowLevel/Sound/PCMCodec.h"
#include "EngineCore/LowLevel/Sound/SNDStream.h"

bool PCMCodec::OpenDecoder(SNDStream& s, bool request)
{
    s.SetInputPosition(0);
    return request && s.GetChannels() != 0 && s.GetRate() != 0;
}

bool PCMCodec::OpenEncoder(SNDStream& s, bool request)
{
    s.SetInputPosition(0);
    return request && s.GetChannels() != 0 && s.GetRate() != 0 && s.GetQuality() != 0.0f;
}

namespace
{
// Copies the unread input; the caller holds both mutexes.
void CopyUnread(SNDStream& s)
{
    Buffer& input = s.GetInput();
    // With 100 bytes held and the position at 40, this appends 60 bytes from offset 40. Both
    // callers turn away a position at or past the size, which would wrap this difference.
    s.GetOutput()->GetBuffer().Append(input.GetSize() - s.GetInputPosition(), input.GetData() + s.GetInputPosition());
    s.SetInputPosition(input.GetSize());
}
}

int32_t PCMCodec::Decode(SNDStream& s)
{
    if (int64_t(s.GetInput().GetSize()) - int64_t(s.GetInputPosition()) <= 0) return 1;
    s.LockOutput();
    s.LockInput();
    CopyUnread(s);
    s.UnlockOutput();
    s.UnlockInput();
    return 1;
}

int32_t PCMCodec::Encode(SNDStream& s)
{
    if (int64_t(s.GetInput().GetSize()) - int64_t(s.GetInputPosition()) <= 0) return 1;
    s.LockOutput();
    s.LockInput();
    CopyUnread(s);
    s.UnlockInput();
    s.UnlockOutput();
    return 1;
}
