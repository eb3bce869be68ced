#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Navigation.h"
#include <algorithm>
#include "EngineCore/HighLevel/AI/AIScriptHost.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/NAVController.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationMesh.h"
#include "EngineCore/HighLevel/Scene/SceneNavigationNode.h"
#include "EngineCore/LowLevel/Core/BoundingBox.h"

// Objects placed on their scene's navigation mesh and sent to nodes, the values that shape
// their travel, and the mesh's nodes. The object entries act on an object with a navigation
// controller (setNearestNode makes one), the node entries on a scene handle; anything else
// makes a setter do nothing and a getter give its neutral result. Node numbers are plain
// numbers: one at or beyond the mesh's node count names no node, before it reaches the
// controller's or the mesh's signed indices; a kept node that the mesh no longer holds (it
// was cleared or reloaded) is given back as nil.
namespace
{
typedef AIScriptAPI::Call Call;

// No limit on a path's length: the largest float.
constexpr float kNeutralPathMaxLength = NAVController::kDefaultPathMaxLength;

NAVController* ControllerOf(Call& call)
{
    Object* object = call.GetObject(0);
    return object ? object->GetNAVController() : nullptr;
}

SceneNavigationMesh* MeshOf(const Object* object)
{
    Scene* scene = object ? object->GetScene() : nullptr;
    return scene ? scene->GetNavigationMesh() : nullptr;
}

// The mesh of the controller's object's scene.
SceneNavigationMesh* MeshOf(const NAVController* controller) { return controller ? MeshOf(controller->GetOwner()) : nullptr; }

// The mesh of the scene the first argument names.
SceneNavigationMesh* SceneMeshOf(Call& call)
{
    Scene* scene = static_cast<Scene*>(call.GetTarget(0, AIScriptHost::kHandleScene));
    return scene ? scene->GetNavigationMesh() : nullptr;
}

bool IsNode(const SceneNavigationMesh* mesh, int32_t node) { return mesh && node >= 0 && uint32_t(node) < mesh->GetNodeCount(); }

// The node a number argument names, -1 for none.
int32_t NodeArgument(Call& call, int index, const SceneNavigationMesh* mesh)
{
    const uint32_t number = call.GetUnsigned(index);
    return mesh && number < mesh->GetNodeCount() ? int32_t(number) : -1;
}

void PutNode(Call& call, const SceneNavigationMesh* mesh, int32_t node)
{
    if (IsNode(mesh, node)) call.PutUnsigned(uint32_t(node));
    else call.PutNil();
}

// ---- the controller's values

template <void (NAVController::*set)(float)>
void SetValue(Call& call)
{
    if (NAVController* controller = ControllerOf(call)) (controller->*set)(call.GetNumber(1));
}

template <float (NAVController::*get)() const>
void GetValue(Call& call)
{
    const NAVController* controller = ControllerOf(call);
    call.PutNumber(controller ? (controller->*get)() : 0.0f);
}

void GetPathMaxLength(Call& call)
{
    const NAVController* controller = ControllerOf(call);
    call.PutNumber(controller ? controller->GetPathMaxLength() : kNeutralPathMaxLength);
}

void GetVelocity(Call& call)
{
    const NAVController* controller = ControllerOf(call);
    const Vector3        v          = controller ? controller->GetVelocity() : Vector3::Zero();
    call.PutNumber(v.x);
    call.PutNumber(v.y);
    call.PutNumber(v.z);
}

template <int32_t (NAVController::*get)() const>
void GetKeptNode(Call& call)
{
    const NAVController* controller = ControllerOf(call);
    PutNode(call, MeshOf(controller), controller ? (controller->*get)() : -1);
}

void GetPathNodeCount(Call& call)
{
    const NAVController* controller = ControllerOf(call);
    call.PutUnsigned(controller ? controller->GetPath().GetCount() : 0);
}

// Read in place: the path runs from the target (0) to the next node (the last entry).
void GetPathNodeAt(Call& call)
{
    const NAVController* controller = ControllerOf(call);
    const uint32_t       index      = call.GetUnsigned(1);
    if (!controller || index >= controller->GetPath().GetCount()) return call.PutNil();
    PutNode(call, MeshOf(controller), controller->GetPath()[index]);
}

// ---- placing and targets

void SetTargetNode(Call& call)
{
    NAVController* controller = ControllerOf(call);
    const int32_t  node       = NodeArgument(call, 1, MeshOf(controller));
    call.PutBoolean(controller && node >= 0 && controller->SetTargetNode(node));
}

// A node of the controller's cluster drawn at random; without a cluster the controller
// refuses any node.
void SetRandomTargetNode(Call& call)
{
    NAVController*       controller = ControllerOf(call);
    SceneNavigationMesh* mesh       = MeshOf(controller);
    const int32_t        node       = mesh ? mesh->GetRandomNodeInCluster(controller->GetRegion()) : -1;
    call.PutBoolean(node >= 0 && controller->SetTargetNode(node));
}

// The enabled node of the controller's cluster nearest to the other object.
void SetNearestTargetNode(Call& call)
{
    NAVController*       controller = ControllerOf(call);
    Object*              other      = call.GetObject(1);
    SceneNavigationMesh* mesh       = MeshOf(controller);
    if (!mesh || !other) return call.PutBoolean(false);
    const int32_t node = mesh->FindNearestNodeInCluster(other->GetTransform().ComputeGlobalTranslation(), controller->GetRegion());
    call.PutBoolean(node >= 0 && controller->SetTargetNode(node));
}

// Puts the object on the node nearest to the other object, making its controller when it has
// none; without another object it takes the object off the mesh.
void SetNearestNode(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object) return call.PutBoolean(false);
    Object* other = call.GetObject(1);
    if (!other)
    {
        if (NAVController* controller = object->GetNAVController()) controller->SetCurrentNode(-1);
        return call.PutBoolean(true);
    }
    SceneNavigationMesh* mesh = MeshOf(object);
    if (!mesh || (!object->GetNAVController() && !object->CreateNavigationController())) return call.PutBoolean(false);
    const int32_t node = mesh->FindNearestNode(other->GetTransform().ComputeGlobalTranslation());
    if (node < 0) return call.PutBoolean(false);
    object->GetNAVController()->SetCurrentNode(node);
    call.PutBoolean(true);
}

// ---- the mesh's nodes

// Bounds included; each axis runs from the smaller to the larger of its two values.
void EnableNodesInBox(Call& call)
{
    SceneNavigationMesh* mesh = SceneMeshOf(call);
    if (!mesh) return;
    const Vector3 a(call.GetNumber(1), call.GetNumber(2), call.GetNumber(3));
    const Vector3 b(call.GetNumber(4), call.GetNumber(5), call.GetNumber(6));
    const BoundingBox box(Vector3(std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)),
                          Vector3(std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)));
    mesh->EnableNodesInBox(box, call.GetBoolean(7));
}

// The node the scene and node arguments name, or null.
SceneNavigationNode* NodeOf(Call& call)
{
    SceneNavigationMesh* mesh = SceneMeshOf(call);
    return mesh ? mesh->GetNode(NodeArgument(call, 1, mesh)) : nullptr;
}

// Searches and nearest-node look-ups pass over a disabled node from their next call on.
void EnableNode(Call& call)
{
    SceneNavigationNode* node = NodeOf(call);
    if (!node) return;
    if (call.GetBoolean(2)) node->flags &= uint16_t(~SceneNavigationNode::kFlagDisabled);
    else node->flags |= SceneNavigationNode::kFlagDisabled;
}

void GetNodeTranslation(Call& call)
{
    const SceneNavigationNode* node = NodeOf(call);
    if (!node)
    {
        call.PutNil();
        call.PutNil();
        return call.PutNil();
    }
    call.PutNumber(node->position.x);
    call.PutNumber(node->position.y);
    call.PutNumber(node->position.z);
}

// set: whether the answer is the flag itself or its negation. A node in use answers false:
// the entry tells whether the node is free.
template <uint16_t flag, bool set>
void GetNodeFlag(Call& call)
{
    const SceneNavigationNode* node = NodeOf(call);
    call.PutBoolean(node && ((node->flags & flag) != 0) == set);
}

// The operations the generated records bind.
void SetAcceleration(Call& call) { SetValue<&NAVController::SetAcceleration>(call); }
void GetAcceleration(Call& call) { GetValue<&NAVController::GetAcceleration>(call); }
void SetSpeedLimit(Call& call) { SetValue<&NAVController::SetSpeedLimit>(call); }
void GetSpeedLimit(Call& call) { GetValue<&NAVController::GetSpeedLimit>(call); }
void SetHeightOffset(Call& call) { SetValue<&NAVController::SetHeightOffset>(call); }
void GetHeightOffset(Call& call) { GetValue<&NAVController::GetHeightOffset>(call); }
void SetWaitTimeout(Call& call) { SetValue<&NAVController::SetWaitTimeout>(call); }
void GetWaitTimeout(Call& call) { GetValue<&NAVController::GetWaitTimeout>(call); }
void SetPathMaxLength(Call& call) { SetValue<&NAVController::SetPathMaxLength>(call); }
void GetTargetNodeDistance(Call& call) { GetValue<&NAVController::GetTargetDistance>(call); }
void GetSpeed(Call& call) { GetValue<&NAVController::GetSpeed>(call); }
void GetNode(Call& call) { GetKeptNode<&NAVController::GetCurrentNode>(call); }
void GetTargetNode(Call& call) { GetKeptNode<&NAVController::GetTargetNode>(call); }
void IsNodeOnBorder(Call& call) { GetNodeFlag<SceneNavigationNode::kFlagBorder, true>(call); }
void IsNodeEnabled(Call& call) { GetNodeFlag<SceneNavigationNode::kFlagDisabled, false>(call); }
void IsNodeInUse(Call& call) { GetNodeFlag<SceneNavigationNode::kFlagInUse, false>(call); }
} // namespace

// The generated records bind every entry of the package to the operations above.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_NavigationRecords.h"
