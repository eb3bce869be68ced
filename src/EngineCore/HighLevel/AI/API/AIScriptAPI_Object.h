#pragma once
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"

class Transform;
struct Quaternion;

// Descriptor of the "object" package of the script API. One static instance lives for the
// whole process (see ScriptPackageList); its tables of records grow with the package.
class AIScriptAPI_Object : public ScriptPackage
{
public:
    const char* GetName() const override;
    uint32_t GetFunctionCount() const override;
    uint32_t GetConstantCount() const override;
    const ScriptPackageFunction* GetFunctionAt(uint32_t index) const override;
    const ScriptPackageConstant* GetConstantAt(uint32_t index) const override;

    // How many times the native pointer functions handed the address out and did not get it
    // back yet (each time holds one reference on the object).
    static uint32_t GetAcquiredPointerCount(const void* address);

    // Turns the transform from the start rotation toward the target (both in the stored form)
    // by the factor, limited to 0..1 (NaN 0), along the shorter arc, and sets the result in the
    // space. Neither rotation nor the result is normalised here.
    static void BlendRotation(Transform& transform, const Quaternion& start, const Quaternion& target, uint32_t space, float factor);

    // The rotation of Euler angles in degrees given as the call's arguments first .. first + 2,
    // in the stored form the transform keeps; every package that takes a script's Euler
    // angles turns them the same way.
    static Quaternion StoredRotationFromEuler(AIScriptAPI::Call& call, int first);
};
