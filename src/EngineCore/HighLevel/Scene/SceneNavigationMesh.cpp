#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"

SceneNavigationMesh::SceneNavigationMesh() : m_scene(nullptr) {}
SceneNavigationMesh::~SceneNavigationMesh() {}
void SceneNavigationMesh::Clear() {}
bool SceneNavigationMesh::Save(File&) { return true; }
bool SceneNavigationMesh::Load(File&) { return true; }
bool SceneNavigationMesh::CopyFrom(const SceneNavigationMesh&) { return true; }
