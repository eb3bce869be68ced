#pragma once
#include <cstddef>
#include <cstdint>
// The library's default stdio callbacks are not used: the image is read through our own.
#define OV_EXCLUDE_STATIC_CALLBACKS
#include <vorbis/vorbisfile.h>

// Decodes an Ogg Vorbis file held completely in memory into 16-bit signed little-endian PCM,
// through vorbisfile with four callbacks of its own in place of file access. The bytes are not
// copied: the caller keeps them alive until Close. Byte positions and totals count PCM bytes
// (samples x channels x 2) and are 64-bit: a crafted last granule position can announce any
// length. One thread at a time uses a reader.
//
// Damaged files: the library is asked nothing more of a stream once a read failed (a second
// read after some failures divides by zero inside it); reads, seeks and rewinds then answer
// their failure until the reader is opened again. Open makes the first read itself, so a file
// whose decoder cannot be made does not open. A chained file whose parts differ in channels
// or rate does not open either: its samples could not be played in one format.
class OggMemoryStream
{
public:
    // The image the callbacks read: position stays within 0..size.
    struct Image
    {
        const uint8_t* data;
        uint32_t       size;
        uint32_t       position;
    };

    OggMemoryStream();
    ~OggMemoryStream();
    OggMemoryStream(const OggMemoryStream&) = delete;
    OggMemoryStream& operator=(const OggMemoryStream&) = delete;

    // True when the bytes open as an Ogg Vorbis stream; else the reader stays closed.
    bool Open(const void* data, uint32_t size);
    // Harmless on a closed reader.
    void Close();
    bool IsOpen() const;

    // Decodes up to length bytes in whole frames (every channel of a sample): the count
    // decoded (less only at the end of the stream or when length is not a whole number of
    // frames), 0 at the end or on a closed reader, -1 on a decoding error (the bytes decoded
    // before it are answered first) and after one.
    int32_t  ReadPCM(void* buffer, int32_t length);
    // Seeks to the sample of a PCM byte position; true when open. The library's result is not
    // looked at, but for a part whose decoder cannot be made: that fails the reader.
    bool     SeekBytes(uint64_t bytePosition);
    // Whether a read (or a seek) failed since the reader was opened.
    bool     HasFailed() const { return m_failed; }
    // Back to sample 0: whether the library managed it.
    bool     Rewind();
    uint64_t TellBytes() const;
    float    TellSeconds() const;
    float    GetDuration() const;
    // The whole stream's PCM byte count; -1 when closed.
    int64_t  GetTotalBytes() const;
    int32_t  GetChannels() const;
    int32_t  GetRate() const;
    long     GetNominalBitrate() const;
    long     GetLowerBitrate() const;
    long     GetUpperBitrate() const;

    // The callbacks handed to the library, as the C stream functions of the same roles behave.
    static size_t Read(void* destination, size_t elementSize, size_t elementCount, void* image);
    // Origins 0 (start), 1 (current), 2 (end); the new position is kept within 0..size, any
    // other origin leaves it. Always 0.
    static int    Seek(void* image, ogg_int64_t offset, int origin);
    static int    CloseImage(void* image);
    static long   Tell(void* image);

private:
    // Logs the failure and asks the library nothing more.
    void Fail(long error);

    OggVorbis_File  m_file;
    Image           m_image;
    ov_callbacks    m_callbacks;
    vorbis_info*    m_info;    // owned by m_file; null when closed
    vorbis_comment* m_comment; // owned by m_file; null when closed
    bool            m_failed = false;
};
