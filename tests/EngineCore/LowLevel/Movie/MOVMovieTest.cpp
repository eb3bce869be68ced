/*
 * Runs movies through opening, playing, stopping, reloading and destruction on a kernel with a
 * device, reading from loose files, a pack and a file that is still arriving. The movie tests
 * write generated Ogg files into the fixture's directory, then run the player's passes themselves,
 * so the moment a picture is decoded is known. A movie has a texture only after a fetch, a player
 * step and a second fetch; flags, clock, window and registration are checked between such steps.
 * For a download, an open hook swaps the requested path for a local file that grows between file
 * worker passes. The last test checks the player's list alone.
 */
#include <gtest/gtest.h>
#include <fstream>
#include <string>
#include <vector>
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/FileManager.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"
#include "EngineCore/LowLevel/Movie/MOVMovieManager.h"
#include "EngineCore/LowLevel/Movie/MOVPlayerThread.h"
#include "support/GFXTestObjects.h"
#include "support/KernelDeviceFixture.h"
#include "support/LogCapture.h"
#include "support/OggTheoraWriter.h"
#include "support/TestPack.h"
#include "EngineCore/LowLevel/Core/PakFile.h"
#include "support/OggVorbisWriter.h"

namespace
{
// Built from the iterator range, so zero bytes inside the binary image are kept.
std::string Bytes(const std::vector<uint8_t>& v) { return std::string(v.begin(), v.end()); }

// A download in progress as the host's cache delivers it: the requested path is served from
// a local file that grows while the test writes to it; complete once the test says so.
struct Arrival
{
    std::string requested;
    std::string local;
    // Stays false until the final Arrive; the hook turns it into the completeness it reports.
    bool        complete = false;
};
// The hook is installed with a null user pointer, so it finds the test's arrival here. Null means
// that no download is running and every open is declined.
Arrival* g_arrival = nullptr;

bool ServeArrival(String& path, Buffer&, float& completeness, uint32_t& offset, uint32_t&, void*)
{
    // The comparison is exact, so requested must be spelled as ResourcePath builds it. Returning
    // false leaves the path untouched for the other files.
    if (!g_arrival || std::string(path.Chars()) != g_arrival->requested) return false;
    path.AssignCString(g_arrival->local.c_str());
    // 0.5 stands for any unfinished download, not for the share that has arrived: a file that
    // lacks only its last 100 bytes still reports 0.5.
    completeness = g_arrival->complete ? 1.0f : 0.5f;
    // The local file holds the content from its first byte, so reading starts at offset 0.
    offset       = 0;
    return true;
}

// files and manager are borrowed from the kernel and are valid only between SetUp and TearDown.
// g_arrival points at the arrival member, so it must not outlive the fixture.
class MOVMovieTest : public KernelDeviceFixture
{
protected:
    void SetUp() override
    {
        KernelDeviceFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that function, so it has to be
        // checked before the kernel is used here.
        if (HasFatalFailure()) return;
        files = kernel.GetFileManager();
        ASSERT_NE(files, nullptr);
        // File worker passes run only where a test asks for one, so newly written bytes reach a
        // movie at a known point.
        files->SetAutoStart(false);
        manager = kernel.GetMOVMovieManager();
        ASSERT_NE(manager, nullptr);
        // The tests run the player's passes themselves.
        manager->GetPlayer().SetAutoStart(false);
    }
    void TearDown() override
    {
        // The hook and the pointer go before the base tears the kernel down, so no open during
        // that time can reach this fixture's arrival.
        File::SetOpenHook(nullptr, nullptr);
        g_arrival = nullptr;
        KernelDeviceFixture::TearDown();
    }

    std::string ResourcePath(const std::string& name) const { return dir.Path() + "/Resources/Movies/" + name + ".ogg"; }
    void        WriteResource(const std::string& name, const std::vector<uint8_t>& bytes) const
    {
        dir.WriteFile("Resources/Movies/" + name + ".ogg", Bytes(bytes));
    }
    // A movie named after its resource file, loaded; null when the load failed.
    MOVMovie* LoadMovie(const std::string& name, bool* loaded = nullptr)
    {
        MOVMovie* movie = MOVMovie::CreateResource();
        movie->SetName(String(name.c_str()));
        // The result of Load goes only into loaded. The movie object comes back in either case, so
        // a test can inspect one that failed to load, and the caller has to release it.
        bool ok = movie->Load();
        if (loaded) *loaded = ok;
        return movie;
    }
    // The movie plays up to its first picture: the player makes the pixel buffer for it and
    // the next fetch the texture (the header alone allocates neither).
    GFXTexture* ShowFirstPicture(MOVMovie* movie)
    {
        // The first fetch of a new movie starts it playing, and for a movie still waiting to open
        // it also retries the open. Without it the step below would have nothing to decode.
        movie->GetFrame();
        // A step of 0 seconds lets the player decode without adding time to the clock.
        manager->GetPlayer().StepMovies(0.0f);
        return movie->GetFrame();
    }
    // Counts the entries instead of stopping at the first match, so a movie registered twice gives
    // 2 and fails the checks that expect 1.
    uint32_t Registered(MOVMovie* movie)
    {
        uint32_t n = 0;
        for (uint32_t i = 0; i < manager->GetPlayer().GetMovieCount(); ++i) n += manager->GetPlayer().GetMovieAt(i) == movie;
        return n;
    }
    // The local file is created empty before the hook is set, so the first open finds a file with
    // no bytes rather than no file.
    void StartArrival(const std::string& name)
    {
        arrival.requested = ResourcePath(name);
        arrival.local     = dir.File(name + ".part");
        dir.WriteFile(name + ".part", "");
        g_arrival = &arrival;
        File::SetOpenHook(&ServeArrival, nullptr);
    }
    // upTo is the total number of bytes present after the call, not an increment, and may not
    // exceed bytes.size(). The file is rewritten from its start each time, and the completeness is
    // set before the worker pass so that the pass sees both together.
    void Arrive(const std::vector<uint8_t>& bytes, size_t upTo, bool complete)
    {
        // WriteFile takes a path relative to the directory, so the directory and its slash are cut
        // off: for a directory /tmp/x, /tmp/x/steps.part becomes steps.part.
        dir.WriteFile(arrival.local.substr(dir.Path().size() + 1), Bytes(std::vector<uint8_t>(bytes.begin(), bytes.begin() + upTo)));
        arrival.complete = complete;
        files->RunWorkerPass();
    }
    static void ExpectOpaqueBlack(GFXTexture* texture)
    {
        std::vector<uint8_t> rgba = ReadTextureRGBA(texture);
        // The size check keeps the reads up to i + 3 inside the buffer. As a fatal check in a
        // helper it leaves only this function, and the calling test goes on.
        ASSERT_EQ(rgba.size(), size_t(texture->GetWidth()) * texture->GetHeight() * 4);
        // Wrong pixels are counted so that a bad 512 x 256 texture gives one failure instead of up
        // to 131072.
        size_t wrong = 0;
        for (size_t i = 0; i < rgba.size(); i += 4) wrong += !(rgba[i] == 0 && rgba[i + 1] == 0 && rgba[i + 2] == 0 && rgba[i + 3] == 255);
        EXPECT_EQ(wrong, 0u);
    }

    FileManager*     files   = nullptr;
    MOVMovieManager* manager = nullptr;
    Arrival          arrival;
};
}

// The default clip has 25 frames a second, so a frame lasts 1 / 25 = 0.04 s. Its 320 x 240 frame
// needs a texture of 512 x 256, the next power of two in each direction. These sizes are known
// from the headers, before any memory is taken for a picture.
TEST_F(MOVMovieTest, OpeningReadsTheHeadersAndTheFirstPictureMakesTheTexture)
{
    WriteResource("clip", WriteOggTheora(OggTheoraMovie{}));
    bool      loaded = false;
    MOVMovie* movie  = LoadMovie("clip", &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(movie->GetBackEnd(), MOVMovie::kBackEndTheora);
    EXPECT_FLOAT_EQ(movie->GetFps(), 25.0f);
    EXPECT_FLOAT_EQ(movie->GetFrameInterval(), 0.04f);
    EXPECT_FLOAT_EQ(movie->GetAudioLead(), 0.04f);
    EXPECT_EQ(movie->GetFrameWidth(), 320u);
    EXPECT_EQ(movie->GetFrameHeight(), 240u);
    EXPECT_EQ(movie->GetMovieFlags(), 0x41u);
    EXPECT_EQ(movie->GetTextureWidth(), 512u);
    EXPECT_EQ(movie->GetTextureHeight(), 256u);
    // Nothing is allocated for the frame before a picture is decoded.
    EXPECT_EQ(movie->GetTexture(), nullptr);
    EXPECT_EQ(movie->GetPixelBufferSize(), 0u);
    GFXTexture* texture = ShowFirstPicture(movie);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetKind(), uint32_t(kResourceTypeTexture));
    EXPECT_TRUE(texture->GetName() == "Temporary resource");
    EXPECT_EQ(texture->GetWidth(), 512);
    EXPECT_EQ(texture->GetHeight(), 256);
    EXPECT_EQ(texture->GetBytesPerPixel(), 4);
    // Four bytes for each texel of the texture, not of the frame: 512 x 256 x 4 = 524288, where
    // 320 x 240 x 4 would be 307200.
    EXPECT_EQ(movie->GetPixelBufferSize(), 512u * 256u * 4u);
    // No sound track: nothing reserved, no audio answered.
    EXPECT_FALSE(movie->HasVorbis());
    EXPECT_EQ(movie->GetSampleCapacity(), 0u);
    EXPECT_EQ(movie->GetAudioChannelCount(), 0u);
    EXPECT_EQ(Registered(movie), 1u);
    // The test holds the only reference, so this destroys the movie, which has to take itself off
    // the player's list.
    movie->Release();
    EXPECT_EQ(manager->GetPlayer().GetMovieCount(), 0u);
}

// A movie in the game's pack: its file compresses (a still picture), so the pack holds it
// compressed, and it opens and shows its first picture as a loose file does.
TEST_F(MOVMovieTest, AMovieInThePackOpensAndShowsItsFirstPicture)
{
    const std::vector<uint8_t> bytes = WriteOggTheora(OggTheoraMovie{});
    // No loose file of this name is written, so a successful load can only have come from the
    // pack.
    ASSERT_TRUE(WriteTestPack(dir.File("movies.dvk"), {{"Resources/Movies/packed.ogg", Bytes(bytes)}}));
    PakFile* pack = VEK_NEW(PakFile, kMemoryTagCache);
    ASSERT_TRUE(pack->Open(String(dir.File("movies.dvk").c_str()), false, nullptr, String("gam"), 0, nullptr, false));
    pack->SetEnabled(true);
    uint32_t stored = 0, size = 0;
    // Both sizes are read to prove that the entry is really stored compressed; otherwise the test
    // would pass without covering decompression.
    ASSERT_TRUE(pack->GetEntrySizes(String("Resources/Movies/packed.ogg"), stored, size));
    ASSERT_LT(stored, size) << "the test wants a compressed entry";
    files->AddPakFile(pack);
    bool      loaded = false;
    MOVMovie* movie  = LoadMovie("packed", &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(movie->GetBackEnd(), MOVMovie::kBackEndTheora);
    EXPECT_EQ(movie->GetFrameWidth(), 320u);
    EXPECT_NE(ShowFirstPicture(movie), nullptr);
    movie->Release();
}

TEST_F(MOVMovieTest, AHeaderWithoutPicturesAllocatesNoFrame)
{
    // The headers of a 2048 x 2048 movie and no picture: its frame would take 16 MB.
    OggTheoraMovie clip;
    clip.width       = 2048;
    clip.height      = 2048;
    clip.headersOnly = true;
    WriteResource("headers", WriteOggTheora(clip));
    // Taken before the movie is created, so everything the movie allocates counts against the
    // limit below.
    const uint32_t before = Memory::GetUsedBytes();
    bool           loaded = false;
    MOVMovie*      movie  = LoadMovie("headers", &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(movie->GetTextureWidth(), 2048u);
    // The first fetch starts playback, so the player really looks for pictures in these five steps
    // and finds none.
    for (int step = 0; step < 5; ++step)
    {
        EXPECT_EQ(movie->GetFrame(), nullptr);
        manager->GetPlayer().StepMovies(0.04f);
    }
    EXPECT_EQ(movie->GetTexture(), nullptr);
    EXPECT_EQ(movie->GetPixelBufferSize(), 0u);
    // 4 MB leaves room for the stream and decoder state but not for the 2048 x 2048 x 4 = 16 MB
    // frame. The subtraction is unsigned: had usage dropped below the start, it would wrap to a
    // huge number and fail.
    EXPECT_LT(Memory::GetUsedBytes() - before, 4u << 20);
    movie->Release();
}

// Theora codes whole 16 x 16 blocks, so a 100 pixel side is coded as 7 blocks, 112 pixels, and the
// texture takes the next power of two, 128. A 64 pixel side is exactly 4 blocks and stays 64 in
// both.
TEST_F(MOVMovieTest, FrameAndTextureSizesFollowTheEncodedFrame)
{
    struct Case
    {
        uint32_t picW, picH, frameW, frameH, texW, texH;
    } cases[] = {
        {100, 100, 112, 112, 128, 128}, // the encoded frame, not the picture region
        {256, 64, 256, 64, 256, 64},    // powers of two stay
        {320, 240, 320, 240, 512, 256},
    };
    for (const Case& c : cases)
    {
        OggTheoraMovie clip;
        clip.width  = c.picW;
        clip.height = c.picH;
        clip.frames = 2;
        // Every case overwrites the same resource, so the sizes have to come from the file just
        // written and not from an earlier load.
        WriteResource("sized", WriteOggTheora(clip));
        bool      loaded = false;
        MOVMovie* movie  = LoadMovie("sized", &loaded);
        ASSERT_TRUE(loaded) << c.picW;
        EXPECT_EQ(movie->GetFrameWidth(), c.frameW) << c.picW;
        EXPECT_EQ(movie->GetFrameHeight(), c.frameH) << c.picW;
        ASSERT_NE(ShowFirstPicture(movie), nullptr);
        EXPECT_EQ(movie->GetTexture()->GetWidth(), c.texW) << c.picW;
        EXPECT_EQ(movie->GetTexture()->GetHeight(), c.texH) << c.picW;
        movie->Release();
    }
}

// One second of sound is 22050 samples for each of two channels, so the capacity, which counts the
// samples of both channels together, must be at least 44100.
TEST_F(MOVMovieTest, ASoundTrackHasItsHeadersReadAndOneSecondReserved)
{
    OggTheoraMovie clip;
    clip.channels = 2;
    clip.rate     = 22050;
    clip.frames   = 10;
    WriteResource("talk", WriteOggTheora(clip));
    bool      loaded = false;
    MOVMovie* movie  = LoadMovie("talk", &loaded);
    ASSERT_TRUE(loaded);
    EXPECT_TRUE(movie->HasVorbis());
    EXPECT_TRUE(movie->HasTheora());
    EXPECT_EQ(movie->GetAudioChannelCount(), 2u);
    EXPECT_EQ(movie->GetAudioRate(), 22050u);
    EXPECT_GE(movie->GetSampleCapacity(), 2u * 22050u);
    // No player step has run, so having read the sound headers must not be enough to report audio
    // as ready.
    EXPECT_FALSE(movie->IsAudioReady());
    movie->Release();
}

// With a complete file no better data can come, so a bad header ends the open with a warning
// instead of leaving the movie waiting. Each bad file goes through both ways in: as a resource by
// name and as an external path.
TEST_F(MOVMovieTest, UnusableHeadersFailTheOpenOfACompleteFile)
{
    OggTheoraMovie zeroRate, corrupt, wide;
    zeroRate.zeroFrameRate    = true;
    corrupt.corruptSetup      = true;
    // 40000 pixels wide: more than any texture can hold.
    wide.declaredWidthBlocks  = 2500;
    // The writer reports how long the headers are; half of that length is certain to end inside
    // them.
    size_t               headerBytes = 0;
    std::vector<uint8_t> normal      = WriteOggTheora(OggTheoraMovie{}, &headerBytes);
    std::vector<uint8_t> cut(normal.begin(), normal.begin() + headerBytes / 2);
    struct Case
    {
        const char*          what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"no Theora stream", WriteOggVorbisTone(0.5, 1, 22050)},
        {"corrupt Theora header", WriteOggTheora(corrupt)},
        {"ending inside the headers", cut},
        {"frame rate 0", WriteOggTheora(zeroRate)},
        {"frame wider than any texture", WriteOggTheora(wide)},
    };
    for (const Case& c : cases)
    {
        WriteResource("bad", c.bytes);
        {
            LogCapture log;
            // Starts as true, so the check below passes only if the load really reported false.
            bool       loaded = true;
            MOVMovie*  movie  = LoadMovie("bad", &loaded);
            EXPECT_FALSE(loaded) << c.what;
            EXPECT_EQ(movie->GetBackEnd(), MOVMovie::kBackEndNone) << c.what;
            EXPECT_EQ(movie->GetTexture(), nullptr) << c.what;
            EXPECT_EQ(movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen, 0u) << c.what;
            // Level, channel and text must match on one and the same entry; three entries that
            // each match one part do not count.
            bool found = false;
            for (const LogCapture::Entry& e : log.Entries())
                found |= e.level == 'W' && e.channel == 3 && e.text == "Error while opening movie 'bad'";
            EXPECT_TRUE(found) << c.what;
            EXPECT_EQ(Registered(movie), 0u) << c.what;
            movie->Release();
        }
        {
            LogCapture log;
            MOVMovie*  movie = MOVMovie::CreateResource();
            std::string path = "file://" + ResourcePath("bad");
            EXPECT_FALSE(movie->OpenFile(String(path.c_str()))) << c.what;
            EXPECT_EQ(movie->GetBackEnd(), MOVMovie::kBackEndNone) << c.what;
            EXPECT_TRUE(log.Contains("Error while opening movie '" + path + "'")) << c.what;
            movie->Release();
        }
    }
}

// A file that does not exist yet is no failure: Load returns true and the movie waits,
// unregistered and without a message. The flags are the 0x41 of a freshly opened movie plus 0x10.
TEST_F(MOVMovieTest, AMissingFileWaitsAndOpensAtAFetchOnceItExists)
{
    LogCapture log;
    bool       loaded = false;
    MOVMovie*  movie  = LoadMovie("later", &loaded);
    EXPECT_TRUE(loaded);
    EXPECT_EQ(movie->GetMovieFlags(), 0x51u);
    EXPECT_EQ(movie->GetTexture(), nullptr);
    EXPECT_EQ(Registered(movie), 0u);
    EXPECT_FALSE(log.ContainsSubstring("Error while opening movie"));

    // Paused: fetches do not retry.
    movie->Pause();
    // Written after the load, so only a later retry can find it. The fetch that follows proves
    // that a paused movie makes no such retry.
    WriteResource("later", WriteOggTheora(OggTheoraMovie{}));
    EXPECT_EQ(movie->GetFrame(), nullptr);
    EXPECT_NE(movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen, 0u);

    movie->Play();
    // The first fetch inside opens the file and registers the movie, the step decodes, and the
    // second fetch returns the texture.
    GFXTexture* texture = ShowFirstPicture(movie);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen, 0u);
    EXPECT_EQ(texture->GetWidth(), 512);
    EXPECT_FLOAT_EQ(movie->GetFps(), 25.0f);
    EXPECT_EQ(Registered(movie), 1u);
    movie->Release();
}

// The same kinds of bad content that fail a complete file must only keep an arriving one waiting,
// since more bytes may still come.
TEST_F(MOVMovieTest, AFileStillArrivingWaitsWithoutAMessageUntilItsHeadersAreThere)
{
    OggTheoraMovie zeroRate, corrupt;
    zeroRate.zeroFrameRate = true;
    corrupt.corruptSetup   = true;
    size_t               headerBytes = 0;
    std::vector<uint8_t> good        = WriteOggTheora(OggTheoraMovie{}, &headerBytes);
    struct Case
    {
        const char*          what;
        std::vector<uint8_t> bytes;
        // The number of bytes present at the fetch, cut to one less than the file's size where the
        // file is shorter.
        size_t               arrived;
    } cases[] = {
        {"no bytes yet", good, 0},
        {"part of the headers", good, headerBytes / 2},
        {"no Theora stream", WriteOggVorbisTone(0.5, 1, 22050), 3000},
        {"corrupt Theora header", WriteOggTheora(corrupt), 6000},
        {"frame rate 0", WriteOggTheora(zeroRate), 6000},
    };
    for (const Case& c : cases)
    {
        StartArrival("arriving");
        LogCapture log;
        MOVMovie*  movie = MOVMovie::CreateResource();
        movie->SetName(String("arriving"));
        EXPECT_TRUE(movie->Load()) << c.what;
        // The limit of size - 1 keeps at least one byte missing, in line with the download being
        // reported as incomplete, and keeps the copy in Arrive within the vector.
        Arrive(c.bytes, std::min(c.arrived, c.bytes.size() - 1), false);
        EXPECT_EQ(movie->GetFrame(), nullptr) << c.what;
        EXPECT_NE(movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen, 0u) << c.what;
        EXPECT_FALSE(log.ContainsSubstring("Error while opening movie")) << c.what;
        EXPECT_EQ(Registered(movie), 0u) << c.what;
        movie->Release();
    }

    // The download in steps: nothing, part of the headers, the rest.
    StartArrival("steps");
    MOVMovie* movie = MOVMovie::CreateResource();
    movie->SetName(String("steps"));
    ASSERT_TRUE(movie->Load());
    EXPECT_EQ(movie->GetFrame(), nullptr);
    Arrive(good, headerBytes / 2, false);
    // Half of the headers is not enough to open, and this failed try must not spoil the later ones
    // on the same movie.
    EXPECT_EQ(movie->GetFrame(), nullptr);
    EXPECT_NE(movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen, 0u);
    // The last bytes and the complete mark come together; the next fetch opens the movie.
    Arrive(good, good.size(), true);
    GFXTexture* texture = ShowFirstPicture(movie);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen, 0u);
    EXPECT_EQ(texture->GetWidth(), 512);
    EXPECT_EQ(Registered(movie), 1u);
    movie->Release();
}

// Play clears the flags to 0, Pause leaves 0x01 and Stop 0x03, so each of them also drops the 0x40
// of a new movie. The first fetch starts a new movie, but not one that was paused before it. A
// colour key adds 0x20 and leaves the playback state alone.
TEST_F(MOVMovieTest, PlaybackFlags)
{
    // Each case from a new movie (0x41).
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing.
        void (*act)(MOVMovie*);
        uint32_t flags;
    } cases[] = {
        {"Play", [](MOVMovie* m) { EXPECT_TRUE(m->Play()); }, 0x00},
        {"Pause", [](MOVMovie* m) { m->Pause(); }, 0x01},
        {"Stop", [](MOVMovie* m) { m->Stop(); }, 0x03},
        {"first fetch plays", [](MOVMovie* m) { m->GetFrame(); }, 0x00},
        {"paused before the first fetch", [](MOVMovie* m) { m->Pause(); m->GetFrame(); }, 0x01},
        {"colour key", [](MOVMovie* m) { m->SetTransparentColor(0x00FF000Au); }, 0x61},
        {"colour key cleared", [](MOVMovie* m) { m->SetTransparentColor(1); m->ClearTransparentColor(); }, 0x41},
    };
    WriteResource("flags", WriteOggTheora(OggTheoraMovie{}));
    for (const Case& c : cases)
    {
        MOVMovie* movie = LoadMovie("flags");
        // The table gives results from this start value, so a movie that starts differently ends
        // the test rather than failing every row.
        ASSERT_EQ(movie->GetMovieFlags(), 0x41u);
        c.act(movie);
        EXPECT_EQ(movie->GetMovieFlags(), c.flags) << c.what;
        // The key is compared only in the case that leaves it set, which also shows that it is
        // stored as given.
        if (c.flags & MOVMovie::kFlagColorKey) { EXPECT_EQ(movie->GetColorKey(), 0x00FF000Au); }
        movie->Release();
    }
}

// No fetch or player step comes between setting the key, clearing it and reading the pixels, so
// the clearing itself has to leave the alpha right.
TEST_F(MOVMovieTest, ClearingTheColourKeyLeavesEveryPixelOpaque)
{
    WriteResource("key", WriteOggTheora(OggTheoraMovie{}));
    MOVMovie* movie = LoadMovie("key");
    ASSERT_NE(ShowFirstPicture(movie), nullptr);
    movie->SetTransparentColor(0x00FF000Au);
    movie->ClearTransparentColor();
    const uint8_t* pixels = movie->GetPixels();
    size_t         opaque = 0;
    // Starts at 3 and goes on by 4 to visit only the alpha bytes: 524288 bytes hold 131072 of
    // them.
    for (uint64_t i = 3; i < movie->GetPixelBufferSize(); i += 4) opaque += pixels[i] == 255;
    EXPECT_EQ(opaque, movie->GetPixelBufferSize() / 4);
    movie->Release();
}

// Stop only marks the movie. The next fetch does the rewind and takes the flags from 0x03 to 0x01,
// so the movie is at its start again but does not play.
TEST_F(MOVMovieTest, AStoppedMovieRewindsAtItsNextFetch)
{
    WriteResource("rewind", WriteOggTheora(OggTheoraMovie{}));
    MOVMovie* movie = LoadMovie("rewind");
    ASSERT_NE(ShowFirstPicture(movie), nullptr);
    movie->Stop();
    EXPECT_EQ(movie->GetMovieFlags(), 0x03u);
    // The fetch returns a texture and not null, so what draws the movie still has something to
    // show while it is stopped.
    GFXTexture* texture = movie->GetFrame();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(movie->GetMovieFlags(), 0x01u);
    // Reopened on its resource file, registered once again, black.
    EXPECT_FLOAT_EQ(movie->GetFps(), 25.0f);
    EXPECT_FLOAT_EQ(movie->GetClock(), 0.0f);
    EXPECT_EQ(movie->GetBackEnd(), MOVMovie::kBackEndTheora);
    EXPECT_EQ(Registered(movie), 1u);
    // Above 0 although the clock is 0, because reopening has read the headers again.
    EXPECT_GT(movie->GetPlaybackProgress(), 0.0f);
    ExpectOpaqueBlack(texture);
    movie->Release();
}

// A stopped resource movie reopens at once, while one opened from a path is closed by the fetch
// and waits, with a rate of 0, until it is played again.
TEST_F(MOVMovieTest, AnExternalMovieStoppedWaitsAndReopensFromItsPath)
{
    dir.WriteFile("clips/a.ogg", Bytes(WriteOggTheora(OggTheoraMovie{})));
    MOVMovie* movie = MOVMovie::CreateResource();
    ASSERT_TRUE(movie->OpenFile(String("clips/a.ogg")));
    ASSERT_NE(ShowFirstPicture(movie), nullptr);
    movie->Stop();
    GFXTexture* texture = movie->GetFrame();
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(movie->GetMovieFlags(), MOVMovie::kFlagStopped | MOVMovie::kFlagWaitingToOpen);
    EXPECT_FLOAT_EQ(movie->GetFps(), 0.0f);
    ExpectOpaqueBlack(texture);
    // Still registered: the player skips it while its fps is 0.
    EXPECT_EQ(Registered(movie), 1u);

    movie->Play();
    // No player step is needed here: the fetch itself reopens the file and hands out the texture
    // kept from before.
    ASSERT_NE(movie->GetFrame(), nullptr);
    EXPECT_EQ(movie->GetMovieFlags(), 0u);
    EXPECT_FLOAT_EQ(movie->GetFps(), 25.0f);
    EXPECT_EQ(Registered(movie), 1u);
    movie->Release();
}

// Relative paths are looked up in the data directory, the extension matches in either case, and an
// unsupported one is reported. Names as short as ab or a.og are refused without a message.
TEST_F(MOVMovieTest, ExternalPaths)
{
    const std::vector<uint8_t> clip = WriteOggTheora(OggTheoraMovie{});
    dir.WriteFile("clips/a.ogg", Bytes(clip));
    dir.WriteFile("A.OGG", Bytes(clip));
    dir.WriteFile("abs/b.ogg", Bytes(clip));
    const std::string absolute = "file://" + dir.File("abs/b.ogg");
    struct Case
    {
        std::string path;
        bool        opens;
        // Null with opens false means that the path must be refused without any log entry at all.
        const char* message;
    } cases[] = {
        {absolute, true, nullptr},
        {"clips/a.ogg", true, nullptr},
        {"A.OGG", true, nullptr},
        {"a.avi", false, "Error while opening movie 'a.avi' : unsupported file extension."},
        {"ab", false, nullptr},
        {"a.og", false, nullptr},
    };
    for (const Case& c : cases)
    {
        LogCapture log;
        MOVMovie*  movie = MOVMovie::CreateResource();
        EXPECT_EQ(movie->OpenFile(String(c.path.c_str())), c.opens) << c.path;
        if (c.opens) { EXPECT_FLOAT_EQ(movie->GetFps(), 25.0f) << c.path; }
        if (c.message)
        {
            // Fatal, because back() on an empty list is undefined.
            ASSERT_FALSE(log.Entries().empty()) << c.path;
            EXPECT_EQ(log.Entries().back().text, c.message);
            EXPECT_EQ(log.Entries().back().channel, 3u);
        }
        else if (!c.opens) { EXPECT_TRUE(log.Entries().empty()) << c.path; }
        movie->Release();
    }
    // "file://" takes the path as it is, without the data path.
    MOVMovie* movie = MOVMovie::CreateResource();
    EXPECT_TRUE(movie->OpenFile(String(absolute.c_str())));
    // The stored path has lost its prefix and is otherwise the one given.
    EXPECT_EQ(std::string(movie->GetPath().Chars()), dir.File("abs/b.ogg"));
    movie->Release();
}

// Buffering progress is 1 for a complete file, while playback progress follows the bytes read, so
// it is above 0 as soon as the headers have been read. The cursor follows the clock and is still 0
// then.
TEST_F(MOVMovieTest, ProgressValues)
{
    MOVMovie* none = MOVMovie::CreateResource();
    EXPECT_EQ(none->GetBufferingProgress(), 0.0f);
    EXPECT_EQ(none->GetPlaybackProgress(), 0.0f);
    EXPECT_EQ(none->GetPlaybackCursor(), 0.0f);
    none->Release();

    size_t                     headerBytes = 0;
    const std::vector<uint8_t> clip        = WriteOggTheora(OggTheoraMovie{}, &headerBytes);
    WriteResource("progress", clip);
    MOVMovie* movie = LoadMovie("progress");
    EXPECT_EQ(movie->GetBufferingProgress(), 1.0f);
    const float played = movie->GetPlaybackProgress();
    EXPECT_GT(played, 0.0f);
    EXPECT_LT(played, 0.99f);
    // The header packets, without their page headers, over the whole file.
    EXPECT_LT(played, float(headerBytes) / float(clip.size()));
    EXPECT_EQ(movie->GetPlaybackCursor(), 0.0f);
    movie->Release();

    // Arriving: the fill of the stream window, once more than the bytes the headers took have
    // come (noise does not compress, so the frames are large).
    OggTheoraMovie noisy;
    noisy.frames  = 4;
    noisy.picture = [](uint32_t f, uint32_t x, uint32_t y) { return (x * 2654435761u) ^ (y * 40503u) ^ (f * 977u); };
    const std::vector<uint8_t> large = WriteOggTheora(noisy);
    // Makes sure that the file is well beyond what the open reads for the headers, so the window
    // can be measured rather than the header bytes.
    ASSERT_GT(large.size(), 4u * MOVMovie::kFeedChunk);
    StartArrival("window");
    movie = MOVMovie::CreateResource();
    movie->SetName(String("window"));
    ASSERT_TRUE(movie->Load());
    EXPECT_EQ(movie->GetBufferingProgress(), 0.0f); // not opened yet
    // Leaves out the last 100 bytes, so the movie opens while its download is still incomplete.
    Arrive(large, large.size() - 100, false);
    movie->GetFrame(); // opens it
    ASSERT_EQ(movie->GetMovieFlags() & MOVMovie::kFlagWaitingToOpen, 0u);
    const float window = movie->GetBufferingProgress();
    // The window counts as full at 0x80000 = 524288 bytes, so 262144 bytes present would give 0.5.
    EXPECT_NEAR(window, float(large.size() - 100) / float(0x80000), 1e-4f);
    EXPECT_LT(movie->GetPlaybackProgress(), 0.99f);
    movie->Release();
}

TEST_F(MOVMovieTest, ReloadAndDestructionCloseEverything)
{
    WriteResource("reload", WriteOggTheora(OggTheoraMovie{}));
    MOVMovie*   movie = LoadMovie("reload");
    GFXTexture* first = ShowFirstPicture(movie);
    ASSERT_NE(first, nullptr);
    // The test's own reference keeps the texture alive across the reload, so the count can show
    // the movie giving up its own: 2 before, 1 after.
    first->AddRef();
    ASSERT_EQ(first->GetRefCount(), 2u);
    EXPECT_TRUE(movie->Reload());
    EXPECT_EQ(first->GetRefCount(), 1u);
    first->Release();
    // The reload has read only the headers again, so there is no texture until the next picture.
    EXPECT_EQ(movie->GetTexture(), nullptr);
    EXPECT_NE(ShowFirstPicture(movie), nullptr);
    EXPECT_FLOAT_EQ(movie->GetFps(), 25.0f);
    EXPECT_EQ(Registered(movie), 1u);

    GFXTexture* texture = movie->GetTexture();
    // The same check for destruction: the texture outlives the movie only through this reference,
    // which the test has to release last.
    texture->AddRef();
    movie->Release();
    EXPECT_EQ(texture->GetRefCount(), 1u);
    EXPECT_EQ(manager->GetPlayer().GetMovieCount(), 0u);
    texture->Release();
}

namespace
{
// Frames of noise do not compress: a few of them make a large file.
OggTheoraMovie NoisyClip(uint32_t frames)
{
    OggTheoraMovie clip;
    clip.frames  = frames;
    // Mixing the frame number in makes each picture differ from the one before, so the later
    // frames stay large too.
    clip.picture = [](uint32_t f, uint32_t x, uint32_t y) { return (x * 2654435761u) ^ (y * 40503u) ^ (f * 977u); };
    return clip;
}
}

// While a file is still arriving, the bytes already handed to the decoder are cut from the head of
// the window, which would otherwise grow with the whole download. The test watches the window
// shrink and playback carry on across the cuts.
TEST_F(MOVMovieTest, AMovieStillArrivingDropsTheBytesItFed)
{
    const std::vector<uint8_t> large = WriteOggTheora(NoisyClip(40));
    // More than three thresholds of data, so there is enough to pass the limit at least twice.
    ASSERT_GT(large.size(), 3u * MOVMovie::kTrimThreshold);
    StartArrival("trim");
    MOVMovie* movie = MOVMovie::CreateResource();
    movie->SetName(String("trim"));
    ASSERT_TRUE(movie->Load());
    // Without its last 100 bytes the movie counts as still arriving for the whole test.
    Arrive(large, large.size() - 100, false);
    ASSERT_NE(ShowFirstPicture(movie), nullptr);
    MOVPlayerThread& player = manager->GetPlayer();
    uint32_t         trims  = 0;
    uint32_t         held   = movie->GetWindowSize();
    // 40 steps of 0.04 s cover the 1.6 s of the clip; the loop ends early if the movie stops by
    // itself.
    for (int i = 0; i < 40 && movie->IsPlaying(); ++i)
    {
        // The worker pass may add to the window, so it runs before the size is taken. Any drop
        // seen after the step is then the step's own doing.
        files->RunWorkerPass();
        held                = movie->GetWindowSize();
        const uint32_t fed = movie->GetReadPosition();
        player.StepMovies(0.04f);
        // A step may feed one more chunk after reaching the limit before it cuts, hence the extra
        // chunk.
        ASSERT_LE(movie->GetReadPosition(), MOVMovie::kTrimThreshold + MOVMovie::kFeedChunk) << i;
        const uint32_t now = movie->GetWindowSize();
        if (now < held)
        {
            // The head went once more than 262144 fed bytes were held, and reading restarted.
            ++trims;
            EXPECT_GT(held - now, MOVMovie::kTrimThreshold) << i;
            // The cut must take at least everything fed before this step, or the same bytes would
            // be held on and on.
            EXPECT_GE(held - now, fed) << i;
            // After a cut, reading restarts at the head of the window and can have moved on by one
            // chunk at most.
            EXPECT_LT(movie->GetReadPosition(), MOVMovie::kFeedChunk + 1) << i;
        }
        held = now;
    }
    EXPECT_GE(trims, 2u);
    // 1.2 s is frame 30 of 40, so decoding has gone on well after the cuts.
    EXPECT_GT(movie->GetVideoTime(), 1.2);
    movie->Release();
}

// When the clock runs more than 2 s past the last decoded frame the movie starts to buffer: clock
// and cursor stand still until the data have caught up, and playback resumes from the same time.
TEST_F(MOVMovieTest, AMovieRunningShortOfDataBuffersAndResumes)
{
    const std::vector<uint8_t> clip = WriteOggTheora(NoisyClip(100)); // 4 s
    StartArrival("short");
    MOVMovie* movie = MOVMovie::CreateResource();
    movie->SetName(String("short"));
    ASSERT_TRUE(movie->Load());
    // A fifth of the bytes holds roughly 20 of the 100 frames, less than a second of picture.
    Arrive(clip, clip.size() / 5, false);
    ASSERT_NE(ShowFirstPicture(movie), nullptr);
    MOVPlayerThread& player = manager->GetPlayer();
    player.StepMovies(0.04f);
    // Running normally at first, so the flag seen later comes from the shortage.
    ASSERT_EQ(movie->GetMovieFlags() & MOVMovie::kFlagBuffering, 0u);
    // The clock runs more than 2 s past the last frame the data hold.
    for (int i = 0; i < 10 && !(movie->GetMovieFlags() & MOVMovie::kFlagBuffering); ++i) player.StepMovies(1.0f);
    ASSERT_NE(movie->GetMovieFlags() & MOVMovie::kFlagBuffering, 0u);
    EXPECT_GT(double(movie->GetClock()) - movie->GetVideoTime(), 2.0);
    EXPECT_FALSE(movie->IsAudioReady());
    const float clock  = movie->GetClock();
    const float cursor = movie->GetPlaybackCursor();
    // These steps add up to 1.5 s, which would show in the clock if it were not held.
    for (int i = 0; i < 3; ++i) player.StepMovies(0.5f);
    EXPECT_EQ(movie->GetClock(), clock);
    EXPECT_EQ(movie->GetPlaybackCursor(), cursor);
    EXPECT_NE(movie->GetMovieFlags() & MOVMovie::kFlagBuffering, 0u);

    // The rest arrives: the passes read it until the last frame ends at or after the clock.
    Arrive(clip, clip.size(), true);
    // One pass reads only part of the rest, so several are needed. The limit of 40 turns a movie
    // that never catches up into a failed check instead of an endless loop.
    for (int i = 0; i < 40 && (movie->GetMovieFlags() & MOVMovie::kFlagBuffering); ++i)
    {
        files->RunWorkerPass();
        player.StepMovies(0.5f);
    }
    EXPECT_EQ(movie->GetMovieFlags() & MOVMovie::kFlagBuffering, 0u);
    // The steps of 0.5 s spent catching up must not count as playing time.
    EXPECT_EQ(movie->GetClock(), clock);
    EXPECT_GE(movie->GetVideoTime(), double(clock));
    // On resuming, sound and picture start from the same position.
    EXPECT_EQ(movie->GetAudioTime(), movie->GetVideoTime());
    player.StepMovies(0.04f);
    EXPECT_GT(movie->GetClock(), clock);
    movie->Release();
}

// Works on a bare player without a kernel. The entries are made-up addresses, so adding, removing
// and destroying the player may compare these pointers but must not follow them.
TEST(MOVPlayerThreadTest, Registration)
{
    MOVPlayerThread player;
    // The entries are no movies: no thread may step them.
    player.SetAutoStart(false);
    EXPECT_GE(player.GetCapacity(), MOVPlayerThread::kReservedMovies);
    MOVMovie* a = reinterpret_cast<MOVMovie*>(uintptr_t(0x1000));
    MOVMovie* b = reinterpret_cast<MOVMovie*>(uintptr_t(0x2000));
    MOVMovie* c = reinterpret_cast<MOVMovie*>(uintptr_t(0x3000));
    player.AddMovie(a);
    player.AddMovie(a);
    EXPECT_EQ(player.GetMovieCount(), 1u);
    player.AddMovie(b);
    player.AddMovie(c);
    // Removing a movie that was never added changes nothing.
    player.RemoveMovie(reinterpret_cast<MOVMovie*>(uintptr_t(0x4000)));
    EXPECT_EQ(player.GetMovieCount(), 3u);
    player.RemoveMovie(b);
    ASSERT_EQ(player.GetMovieCount(), 2u);
    // Removal closes the gap and keeps the order of the others.
    EXPECT_EQ(player.GetMovieAt(0), a);
    EXPECT_EQ(player.GetMovieAt(1), c);
    // Past the reserved room the list grows.
    for (uintptr_t i = 1; i <= 40; ++i) player.AddMovie(reinterpret_cast<MOVMovie*>(0x10000 + i * 16));
    // Two left from before plus 40 new, distinct addresses.
    EXPECT_EQ(player.GetMovieCount(), 42u);
}
