#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"

SceneMusicPlayer::SceneMusicPlayer() : m_scene(nullptr), m_updateCount(0) {}
SceneMusicPlayer::~SceneMusicPlayer() {}
void SceneMusicPlayer::Start() {}
void SceneMusicPlayer::Stop() {}
void SceneMusicPlayer::Update(float) { ++m_updateCount; }
bool SceneMusicPlayer::Save(File&) { return true; }
bool SceneMusicPlayer::Load(File&) { return true; }
bool SceneMusicPlayer::CopyFrom(const SceneMusicPlayer&) { return true; }
bool SceneMusicPlayer::CollectReferencedResources(uint32_t, ResourceRefList&, bool) { return true; }
