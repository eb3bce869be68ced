/*
 * Runs script handlers of AI models against the client's own cache manager and checks the files,
 * the cache entries and the Lua values they leave. Both tests make a game the kernel's current
 * one, open a script package on its script host, register a model built on disk, and call handlers
 * by name on an instance owned by a player. File work started by a handler advances when the
 * fixture's Cycle steps the file manager, so the results are examined after it. The model, the
 * players and the game go before the fixture deletes the cache and shuts the kernel down.
 */
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <string>
#include "CacheTestSupport.h"
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIInstance.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/HighLevel/AI/API/PackageLookup.h"
#include "support/AIScriptKit.h"
#include "support/LoopbackAudio.h"
#include "support/ScriptedMicrophone.h"

// The cache package over the client's own cache manager: a handler of an AI model fetches a
// local file, reads it back whole and steers it.
TEST_F(CacheTest, ScriptsFetchReadAndRemoveThroughTheClientsCache)
{
    Kernel& kernel = Kernel::GetInstance();
    Game*   game   = VEK_NEW(Game, kMemoryTagNone);
    kernel.SetCurrentGame(game);
    AIScriptHost* host = game->GetScriptHost();
    ASSERT_TRUE(host->OpenPackage(FindPackage("cache")));
    ASSERT_NE(game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
    game->SetDefaultUserID(0);
    std::filesystem::create_directories(m_dir.File("Resources/AIModels"));
    // The explicit length keeps the zero byte in the middle: 3 bytes, the zero, then 4 bytes make
    // 8. Built from the bare literal, the string would end after "<a>".
    m_dir.WriteFile("source.xml", std::string("<a>\0</a>", 8));
    const std::string uri = "file://" + m_dir.File("source.xml");
    AIModel* model = AIScriptKit::BuildModel(
        m_dir, AIScriptKit::ModelRecipe("Fetcher", {}, {}, {},
                                        {{"onFetch", "function Fetcher.onFetch(u) cache.addFile('a.xml', u) "
                                                     "cache.addFile('b.xml', 'http://example.org/b.xml') end"},
                                         {"onRead", "function Fetcher.onRead() status = cache.getFileStatus('a.xml') "
                                                    "text = cache.getFileContentAsString('a.xml') "
                                                    "remote = cache.getFileStatus('b.xml') "
                                                    "cache.cancelFileReceiving('a.xml') kept = cache.getFileStatus('a.xml') "
                                                    "cache.removeFile('a.xml') removed = cache.getFileStatus('a.xml') end"}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(model->Save());
    ASSERT_TRUE(host->RegisterModel(model));
    AIInstance* instance = game->GetPlayer(0)->GetAIController()->AddInstance(model);
    ASSERT_NE(instance, nullptr);
    AIVariable argument;
    argument.SetString(uri.c_str());
    EXPECT_TRUE(instance->CallHandler("onFetch", 1, &argument));
    // The fixture turned automatic start off, so the local file is not read until these rounds
    // run.
    Cycle(8);
    // The handler assigns without "local", so its results stay behind as globals of the host's Lua
    // state, where the Eval calls below find them.
    EXPECT_TRUE(instance->CallHandler("onRead", 0, nullptr));
    lua_State* lua = host->GetLuaState();
    EXPECT_EQ(AIScriptKit::Eval(lua, "return status"), "#1");
    // Eval puts "#" before a number. A length of 8 shows that the zero byte did not cut the text
    // short; a C string would have given 3.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return #text"), "#8");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return remote"), "#-2");
    // Cancelling a file that has already arrived changes nothing, so the status stays 1. Only the
    // removal afterwards turns it into -1.
    EXPECT_EQ(AIScriptKit::Eval(lua, "return kept"), "#1");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return removed"), "#-1");
    model->Release();
    game->DestroyAllPlayers();
    kernel.SetCurrentGame(nullptr);
    game->Release();
}

// A user's model records a second of a tone over the frames of a running game, with the
// client's cache as the kernel's cache: the recording is kept under the music's name, decodes
// to the tone, normalised, and loads back as the music resource of that name.
TEST_F(CacheTest, AMicrophoneRecordingLandsInTheClientsCacheAsAMusic)
{
    Kernel&       kernel = Kernel::GetInstance();
    ScriptedScope scripted;
    ScriptedCapture::openRate = 11025;
    SNDDevice* sound = kernel.GetSNDDevice();
    sound->SetType(SNDDevice::kBackEndOpenAL);
    sound->Init();
    ASSERT_TRUE(sound->IsInitialized());
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    kernel.SetCurrentGame(game);
    AIScriptHost* host = game->GetScriptHost();
    ASSERT_TRUE(host->OpenPackage(FindPackage("microphone")));
    ASSERT_TRUE(game->Start());
    // Set again after Start, as in the loop below, because the handlers need a current game when
    // they run.
    kernel.SetCurrentGame(game);
    GamePlayer* user = game->GetLocalPlayer();
    ASSERT_NE(user, nullptr);
    std::filesystem::create_directories(m_dir.File("Resources/AIModels"));
    AIModel* model = AIScriptKit::BuildModel(
        m_dir, AIScriptKit::ModelRecipe("Recorder", {}, {}, {},
                                        {{"onStart", "function Recorder.onStart() microphone.enable(true) "
                                                     "microphone.startRecordingAsMusic('take') end"},
                                         {"onStop", "function Recorder.onStop() microphone.stopRecording() end"}}));
    ASSERT_NE(model, nullptr);
    ASSERT_TRUE(host->RegisterModel(model));
    AIInstance* recorder = user->GetAIController()->AddInstance(model);
    ASSERT_NE(recorder, nullptr);

    std::vector<int16_t> tone(11025);
    // The amplitude of 9000 is far below full scale, so a decoded peak near 32767 can only come
    // from normalisation, a gain of about 3.6.
    for (size_t i = 0; i < tone.size(); ++i) tone[i] = int16_t(std::lround(9000.0 * std::sin(2.0 * M_PI * 440.0 * double(i) / 11025.0)));
    EXPECT_TRUE(recorder->CallHandler("onStart", 0, nullptr));
    // Feeds the second in ten frames: nine of 1103 samples make 9927, and the last brings the
    // remaining 1098. The min keeps that last slice inside the vector.
    for (size_t at = 0; at < tone.size(); at += 1103)
    {
        ScriptedCapture::pending.insert(ScriptedCapture::pending.end(), tone.begin() + long(at), tone.begin() + long(std::min(at + 1103, tone.size())));
        game->Update();
        kernel.SetCurrentGame(game); // the update leaves no current game behind
    }
    EXPECT_TRUE(recorder->CallHandler("onStop", 0, nullptr));
    Cycle(8);

    CacheEntry* entry = m_cache->FindEntry(String("Resources/Musics/take.mus"));
    ASSERT_NE(entry, nullptr);
    File file;
    ASSERT_TRUE(file.OpenForRead((m_dir.Path() + "/Resources/Musics/take.mus").c_str()));
    // The bytes are copied into a string of their own, so closing the file does not take them from
    // the decoder.
    VorbisFile music(std::string(reinterpret_cast<const char*>(file.GetConstBuffer().GetData()), file.GetConstBuffer().GetSize()));
    file.Close();
    ASSERT_TRUE(music.open);
    EXPECT_EQ(ov_info(&music.file, -1)->channels, 1);
    EXPECT_EQ(ov_info(&music.file, -1)->rate, 11025);
    const std::vector<int16_t> decoded = music.Decode();
    ASSERT_EQ(decoded.size(), tone.size());
    int32_t peak = 0;
    // Widening first matters for -32768, whose magnitude does not fit in 16 bits.
    for (int16_t s : decoded) peak = std::max(peak, std::abs(int32_t(s)));
    EXPECT_NEAR(peak, 32767, 32767 * 0.05);
    // Vorbis is lossy, so the samples are not compared one by one; the correlation compares the
    // shape of the wave and is not upset by the changed gain.
    EXPECT_GT(Correlate(std::vector<double>(decoded.begin(), decoded.end()), std::vector<double>(tone.begin(), tone.end())), 0.9);

    SNDMusic* loaded = static_cast<SNDMusic*>(kernel.GetResourceFactory()->GetResource(kResourceTypeMusic, String("take")));
    ASSERT_NE(loaded, nullptr);
    EXPECT_NEAR(loaded->GetDuration(), 1.0f, 0.05f);
    loaded->Release();

    model->Release();
    // The scripted capture goes with this test: the device lets it go first.
    sound->EnableMicrophone(false);
    game->Stop();
    game->DestroyAllPlayers();
    kernel.SetCurrentGame(nullptr);
    game->Release();
}
