#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Projector.h"
#include <cstring>
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/Kernel/Resource.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXTextureClip.h"
#include "EngineCore/LowLevel/Movie/MOVMovie.h"

// The projector objects of a scene: the colour and opacity they throw, their frustum, the map
// they project and the playback of a projected movie, and their clip mask. Every entry acts
// only on an object with the projector kind; anything else makes a setter do nothing and a
// getter give its neutral result.
namespace
{
typedef AIScriptAPI::Call Call;

constexpr float kDegreesToRadians = 0.017453292f;
constexpr float kRadiansToDegrees = 57.29578f;
// Map types are read from their low byte.
constexpr uint32_t kMapTypeMask = 0xFF;
// Names shorter than this name no map: they clear it.
constexpr size_t kShortestMapName = 2;

ObjectProjectorAttributes* ProjectorOf(Call& call)
{
    Object* object = call.GetObject(0, ObjectAttributes::kTypeProjector);
    return object ? object->GetProjectorAttributes() : nullptr;
}

// ---- colour and opacity: bytes by the wrapping 16-bit conversion (200 gives 0)

uint8_t Byte(Call& call, int index) { return AIScriptAPI::ChannelToByteWrapped(call.GetNumber(index)); }

// Red, green and blue; the opacity byte stays.
void SetColor(Call& call)
{
    if (ObjectProjectorAttributes* projector = ProjectorOf(call))
        projector->SetColor(uint32_t(Byte(call, 1)) << 24 | uint32_t(Byte(call, 2)) << 16 | uint32_t(Byte(call, 3)) << 8 |
                            (projector->GetColor() & 0xFFu));
}

void GetColor(Call& call)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(call);
    const uint32_t                   color     = projector ? projector->GetColor() : 0;
    for (int shift = 24; shift >= 8; shift -= 8) call.PutNumber(AIScriptAPI::ByteToChannel(uint8_t(color >> shift)));
}

// The low byte; the colour stays.
void SetOpacity(Call& call)
{
    if (ObjectProjectorAttributes* projector = ProjectorOf(call)) projector->SetColor((projector->GetColor() & 0xFFFFFF00u) | Byte(call, 1));
}

void GetOpacity(Call& call)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(call);
    call.PutNumber(projector ? AIScriptAPI::ByteToChannel(uint8_t(projector->GetColor())) : 0.0f);
}

// ---- the frustum: each setter bounds its value, rebuilds the projection and moves the bounds
// of the object and its ancestors

void SetFieldOfView(Call& call)
{
    if (ObjectProjectorAttributes* projector = ProjectorOf(call)) projector->SetFieldOfView(call.GetNumber(1) * kDegreesToRadians);
}

void GetFieldOfView(Call& call)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(call);
    call.PutNumber(projector ? projector->GetFieldOfView() * kRadiansToDegrees : 0.0f);
}

template <void (ObjectProjectorAttributes::*set)(float)>
void SetDistance(Call& call)
{
    if (ObjectProjectorAttributes* projector = ProjectorOf(call)) (projector->*set)(call.GetNumber(1));
}

template <float (ObjectProjectorAttributes::*get)() const>
void GetDistance(Call& call)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(call);
    call.PutNumber(projector ? (projector->*get)() : 0.0f);
}

void SetMinClipDistance(Call& call) { SetDistance<&ObjectProjectorAttributes::SetMinClipDistance>(call); }
void GetMinClipDistance(Call& call) { GetDistance<&ObjectProjectorAttributes::GetMinClipDistance>(call); }
void SetMaxClipDistance(Call& call) { SetDistance<&ObjectProjectorAttributes::SetMaxClipDistance>(call); }
void GetMaxClipDistance(Call& call) { GetDistance<&ObjectProjectorAttributes::GetMaxClipDistance>(call); }

// ---- the map

// The name (a number as its "%g" text, anything else the empty name) and the type, both read
// before the projector is looked for. A short name clears the map whatever the type; a type
// whose low byte is not 1 to 5, or a name the factory does not find, leaves the map. The
// projector keeps its own reference: the request's is given back.
void SetMap(Call& call)
{
    const char*    text = call.GetText(1);
    const char*    name = text ? text : "";
    const uint32_t type = call.GetUnsigned(2) & kMapTypeMask;
    ObjectProjectorAttributes* projector = ProjectorOf(call);
    if (!projector) return;
    if (std::strlen(name) < kShortestMapName) return projector->ReleaseMap();
    const uint32_t kind = ObjectProjectorAttributes::GetMapResourceKind(uint8_t(type));
    Resource*      map  = kind != kResourceTypeNone ? AIScriptAPI::RequestResource(kind, name) : nullptr;
    if (!map) return;
    switch (type)
    {
    case kMapTypeTexture: projector->SetMapTexture(static_cast<GFXTexture*>(map)); break;
    case kMapTypeTextureClip: projector->SetMapTextureClip(static_cast<GFXTextureClip*>(map)); break;
    case kMapTypeRenderMap: projector->SetMapRenderMap(static_cast<GFXRenderMap*>(map)); break;
    case kMapTypeMovie: projector->SetMapMovie(map); break;
    case kMapTypePixelMap: projector->SetMapPixelMap(static_cast<GFXPixelMap*>(map)); break;
    default: break;
    }
    map->Release();
}

// The projected movie, null unless the map is one. It is shared: every holder sees the change.
MOVMovie* MovieOf(Call& call)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(call);
    return projector && projector->GetMapType() == kMapTypeMovie ? static_cast<MOVMovie*>(projector->GetMap()) : nullptr;
}

void PlayMapMovie(Call& call)
{
    if (MOVMovie* movie = MovieOf(call)) movie->Play();
}

void PauseMapMovie(Call& call)
{
    if (MOVMovie* movie = MovieOf(call)) movie->Pause();
}

// Rewound to its start when its next frame is fetched.
void StopMapMovie(Call& call)
{
    if (MOVMovie* movie = MovieOf(call)) movie->Stop();
}

// ---- the clip mask: the bit number's low byte; 16 to 255 name no bit of the mask, so the
// setter changes nothing (the mask drops them) and the getter answers false

void SetClipMaskBit(Call& call)
{
    if (ObjectProjectorAttributes* projector = ProjectorOf(call)) projector->SetClipMaskBit(uint8_t(call.GetUnsigned(1)), call.GetBoolean(2));
}

void GetClipMaskBit(Call& call)
{
    const ObjectProjectorAttributes* projector = ProjectorOf(call);
    call.PutBoolean(projector && (projector->GetClipMask() & AIScriptAPI::MaskBit(call.GetUnsigned(1))) != 0);
}
} // namespace

// The generated records bind every entry of the package to the operations above.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_ProjectorRecords.h"
