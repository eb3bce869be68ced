#pragma once
#include <gtest/gtest.h>
#include <initializer_list>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/PackageLookup.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/Kernel/Kernel.h"

// The current game of a script package test: its script host with the packages open, its local
// user 0, and the AI models the test registers, all let go by Close (before the kernel shuts
// down).
struct ScriptGame
{
    // A test failure when a package cannot be opened or the user made.
    void Open(std::initializer_list<const char*> packages)
    {
        game = VEK_NEW(Game, kMemoryTagNone);
        Kernel::GetInstance().SetCurrentGame(game);
        host = game->GetScriptHost();
        for (const char* package : packages) ASSERT_TRUE(host->OpenPackage(FindPackage(package))) << package;
        user = game->CreatePlayer(0, Game::kAnyRuntimeID, Game::kAnyRuntimeID);
        ASSERT_NE(user, nullptr);
        game->SetDefaultUserID(0);
    }
    void Close()
    {
        if (!game) return;
        Kernel::GetInstance().SetCurrentGame(game);
        game->DestroyAllPlayers();
        for (AIModel* m : models) m->Release();
        models.clear();
        Kernel::GetInstance().SetCurrentGame(nullptr);
        game->Release();
        game = nullptr;
    }
    // The model (the test's reference is handed over) registered and run by the user; null, a
    // test failure, when that cannot be.
    AIInstance* Run(AIModel* model)
    {
        EXPECT_NE(model, nullptr);
        if (!model) return nullptr;
        models.push_back(model);
        EXPECT_TRUE(host->RegisterModel(model));
        return user->GetAIController()->AddInstance(model);
    }

    Game*                 game = nullptr;
    AIScriptHost*         host = nullptr;
    GamePlayer*           user = nullptr;
    std::vector<AIModel*> models;
};
