#include <gtest/gtest.h>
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
#include "support/AIScriptKit.h"

namespace
{
const ScriptPackage* CachePackage()
{
    for (uint32_t i = 0; i < ScriptPackage::GetConstructedCount(); ++i)
        if (std::string(ScriptPackage::GetConstructedAt(i)->GetName()) == "cache") return ScriptPackage::GetConstructedAt(i);
    return nullptr;
}
} // namespace

// The cache package over the client's own cache manager: a handler of an AI model fetches a
// local file, reads it back whole and steers it.
TEST_F(CacheTest, ScriptsFetchReadAndRemoveThroughTheClientsCache)
{
    Kernel& kernel = Kernel::GetInstance();
    Game*   game   = VEK_NEW(Game, kMemoryTagNone);
    kernel.SetCurrentGame(game);
    AIScriptHost* host = game->GetScriptHost();
    ASSERT_TRUE(host->OpenPackage(CachePackage()));
    ASSERT_NE(game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID), nullptr);
    game->SetDefaultUserID(0);
    std::filesystem::create_directories(m_dir.File("Resources/AIModels"));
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
    Cycle(8);
    EXPECT_TRUE(instance->CallHandler("onRead", 0, nullptr));
    lua_State* lua = host->GetLuaState();
    EXPECT_EQ(AIScriptKit::Eval(lua, "return status"), "#1");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return #text"), "#8");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return remote"), "#-2");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return kept"), "#1");
    EXPECT_EQ(AIScriptKit::Eval(lua, "return removed"), "#-1");
    model->Release();
    game->DestroyAllPlayers();
    kernel.SetCurrentGame(nullptr);
    game->Release();
}
