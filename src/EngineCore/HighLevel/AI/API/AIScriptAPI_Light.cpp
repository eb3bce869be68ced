#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Light.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"

// The light objects of a scene: type, activity, dynamic switch, colour and clip mask. Every
// entry acts only on an object with the light kind; anything else makes a setter do nothing
// and a getter give its neutral result. The renderer reads the values at the next draw.
namespace
{
typedef AIScriptAPI::Call Call;

ObjectLightAttributes* LightOf(Call& call)
{
    Object* object = call.GetObject(0, ObjectAttributes::kTypeLight);
    return object ? object->GetLightAttributes() : nullptr;
}

// Nil, not 0, without a light.
void GetType(Call& call)
{
    if (const ObjectLightAttributes* light = LightOf(call)) call.PutUnsigned(light->GetType());
    else call.PutNil();
}

void IsDynamic(Call& call)
{
    const ObjectLightAttributes* light = LightOf(call);
    call.PutBoolean(light && light->IsDynamic());
}

void SetDynamic(Call& call)
{
    if (ObjectLightAttributes* light = LightOf(call)) light->SetDynamic(call.GetBoolean(1));
}

void IsActive(Call& call)
{
    const ObjectLightAttributes* light = LightOf(call);
    call.PutBoolean(light && light->IsActive());
}

void SetActive(Call& call)
{
    if (ObjectLightAttributes* light = LightOf(call)) light->SetActive(call.GetBoolean(1));
}

// The whole word, alpha 255 included, by the wrapping 16-bit conversion (200 gives 0).
void SetColor(Call& call)
{
    if (ObjectLightAttributes* light = LightOf(call)) light->SetColor(call.GetNumber(1), call.GetNumber(2), call.GetNumber(3));
}

void GetColor(Call& call)
{
    float r = 0.0f, g = 0.0f, b = 0.0f;
    if (const ObjectLightAttributes* light = LightOf(call)) light->GetColor(r, g, b);
    call.PutNumber(r);
    call.PutNumber(g);
    call.PutNumber(b);
}

// The bit number's low byte; 16 to 255 name no bit of the mask, so the setter changes nothing
// (the mask drops them) and the getter answers false.
void SetClipMaskBit(Call& call)
{
    if (ObjectLightAttributes* light = LightOf(call)) light->SetClipMaskBit(uint8_t(call.GetUnsigned(1)), call.GetBoolean(2));
}

void GetClipMaskBit(Call& call)
{
    const ObjectLightAttributes* light = LightOf(call);
    call.PutBoolean(light && (light->GetClipMask() & AIScriptAPI::MaskBit(call.GetUnsigned(1))) != 0);
}
} // namespace

// The generated records bind every entry of the package to the operations above.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_LightRecords.h"
