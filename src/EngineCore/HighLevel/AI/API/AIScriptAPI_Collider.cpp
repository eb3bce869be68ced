#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Collider.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectColliderAttributes.h"

// Whether an object has collider attributes is its kind bit. Flags set while the object lies
// in no scene are stored and reach its meshes when they are built.
namespace
{
typedef AIScriptAPI::Call Call;

ObjectColliderAttributes* ColliderOf(Call& call)
{
    Object* object = call.GetObject(0, ObjectAttributes::kTypeCollider);
    return object ? object->GetColliderAttributes() : nullptr;
}

// A shape in a scene builds its collision meshes at once; other objects when they become one.
void Create(Call& call)
{
    Object* object = call.GetObject(0);
    if (!object || object->HasKind(ObjectAttributes::kTypeCollider)) return call.PutBoolean(false);
    call.PutBoolean(object->CreateAttributes(ObjectAttributes::kTypeCollider, true));
}

// The meshes leave the scene's physics world with the attributes.
void Destroy(Call& call)
{
    if (Object* object = call.GetObject(0, ObjectAttributes::kTypeCollider))
        object->DestroyAttributes(ObjectAttributes::kTypeCollider, true);
}

void SetAlwaysDisabled(Call& call)
{
    if (ObjectColliderAttributes* collider = ColliderOf(call)) collider->SetAlwaysDisabled(call.GetBoolean(1));
}

void IsAlwaysDisabled(Call& call)
{
    const ObjectColliderAttributes* collider = ColliderOf(call);
    call.PutBoolean(collider && collider->IsAlwaysDisabled());
}

void SetDisabledWhenObjectInactive(Call& call)
{
    if (ObjectColliderAttributes* collider = ColliderOf(call)) collider->SetDisabledWhenObjectInactive(call.GetBoolean(1));
}

void IsDisabledWhenObjectInactive(Call& call)
{
    const ObjectColliderAttributes* collider = ColliderOf(call);
    call.PutBoolean(collider && collider->IsDisabledWhenObjectInactive());
}
} // namespace

// Every entry of the package is bound in the generated records; the operations built so far
// come before them.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ColliderRecords.h"
