#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Animation.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Animation/AnimTrack.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/LowLevel/Core/String.h"

// The clips an object plays on the eight blend layers of its animation controller, the
// channel that moves the object itself, and what the clips of its bank hold. Every entry acts
// on an object with an animation controller; anything else makes a setter do nothing and a
// getter give its neutral result. The entries only store and read: the controller's next
// update plays what they set. Nothing here allocates, so games may cross-fade every frame.
namespace
{
typedef AIScriptAPI::Call Call;

// Layers, modes, blend modes, track types and the clip queries' clip index keep the low byte of
// their unsigned number (256 names layer 0); key frames, channel indices and the clip index of
// a layer keep all 32 bits.
constexpr uint32_t kSmallNumberMask = 0xFF;
// A channel's track mask has one bit per track type.
constexpr uint32_t kTrackMaskBits = 16;
// A getter's answer for a layer or object it cannot read; the skeleton scale's is 1.
constexpr int kNeutralNumber = 0;
constexpr int kNeutralScale  = 1;

AnimController* ControllerOf(Call& call)
{
    Object* object = call.GetObject(0);
    return object ? object->GetAnimController() : nullptr;
}

// ---- argument readers

uint32_t Small(Call& call, int index) { return call.GetUnsigned(index) & kSmallNumberMask; }
uint32_t Whole(Call& call, int index) { return call.GetUnsigned(index); }
float    Number(Call& call, int index) { return call.GetNumber(index); }
bool     Boolean(Call& call, int index) { return call.GetBoolean(index); }

// ---- blend layers

// The layer the second argument names; null without a controller and for a layer above the
// eight, so that no getter reads past them.
const AnimBlendLayer* LayerOf(Call& call)
{
    const AnimController* controller = ControllerOf(call);
    const uint32_t        layer      = Small(call, 1);
    return controller && layer < AnimController::kLayerCount ? &controller->GetLayer(layer) : nullptr;
}

// The controller's own setters ignore a layer above the eight.
template <typename T, T (*read)(Call&, int), void (AnimController::*set)(uint32_t, T)>
void SetLayerValue(Call& call)
{
    if (AnimController* controller = ControllerOf(call)) (controller->*set)(Small(call, 1), read(call, 2));
}

template <uint32_t AnimBlendLayer::*field>
void GetLayerInteger(Call& call)
{
    const AnimBlendLayer* layer = LayerOf(call);
    call.PutUnsigned(layer ? layer->*field : 0);
}

template <float AnimBlendLayer::*field, int neutral>
void GetLayerNumber(Call& call)
{
    const AnimBlendLayer* layer = LayerOf(call);
    call.PutNumber(layer ? layer->*field : float(neutral));
}

template <uint8_t flag>
void GetLayerFlag(Call& call)
{
    const AnimBlendLayer* layer = LayerOf(call);
    call.PutBoolean(layer && (layer->flags & flag));
}

// The layer takes the other layer's cursor as a script-set cursor, re-based and no longer
// finished; its clip, range and speed stay its own.
void MatchPlaybackCursor(Call& call)
{
    AnimController* controller = ControllerOf(call);
    const uint32_t  layer = Small(call, 1), other = Small(call, 2);
    if (!controller || layer >= AnimController::kLayerCount || other >= AnimController::kLayerCount) return;
    controller->SetPlaybackCursor(layer, controller->GetLayer(other).cursor);
}

// ---- controller-wide switches

template <uint32_t flag>
void SetControllerFlag(Call& call)
{
    if (AnimController* controller = ControllerOf(call)) controller->SetFlag(flag, call.GetBoolean(1));
}

template <uint32_t flag>
void GetControllerFlag(Call& call)
{
    const AnimController* controller = ControllerOf(call);
    call.PutBoolean(controller && (controller->GetFlags() & flag));
}

// ---- the object channel

void SetObjectChannel(Call& call)
{
    AnimController* controller = ControllerOf(call);
    if (!controller) return;
    // The argument's text is only viewed: the controller copies what it keeps.
    String name;
    name.AttachCString(call.GetText(1));
    controller->SetObjectChannel(name);
    name.Empty();
}

// The controller flag a track type names for the "use track" entries, which turn a "not used"
// flag on and off; 0 for a type that names none.
uint32_t NotUsedFlag(uint32_t type)
{
    switch (type)
    {
    case AnimTrack::kTypeTranslation: return AnimController::kFlagObjectIgnoreTranslation;
    case AnimTrack::kTypeRotation: return AnimController::kFlagObjectIgnoreRotation;
    case AnimTrack::kTypeScale: return AnimController::kFlagObjectIgnoreScale;
    default: return 0;
    }
}

// The translation options exist for translation tracks only.
template <uint32_t flag>
uint32_t TranslationFlag(uint32_t type)
{
    return type == AnimTrack::kTypeTranslation ? flag : 0;
}

// inverted: the entry's boolean is the opposite of the flag.
template <uint32_t (*flagOf)(uint32_t), bool inverted>
void SetObjectChannelOption(Call& call)
{
    AnimController* controller = ControllerOf(call);
    const uint32_t  flag       = flagOf(Small(call, 1));
    if (controller && flag) controller->SetFlag(flag, call.GetBoolean(2) != inverted);
}

template <uint32_t (*flagOf)(uint32_t), bool inverted>
void GetObjectChannelOption(Call& call)
{
    const AnimController* controller = ControllerOf(call);
    const uint32_t        flag       = flagOf(Small(call, 1));
    call.PutBoolean(controller && flag && ((controller->GetFlags() & flag) != 0) != inverted);
}

// ---- clip queries

// The clip of the object's bank that the second argument names; null without a controller, a
// bank or such a clip.
const AnimClip* ClipOf(Call& call)
{
    const AnimController* controller = ControllerOf(call);
    const AnimBank*       bank       = controller ? controller->GetAnimBank() : nullptr;
    return bank ? bank->FindClip(Small(call, 1)) : nullptr;
}

// The clip's channel that the third argument names, in the clip's own order.
const AnimChannel* ChannelOf(Call& call)
{
    const AnimClip* clip  = ClipOf(call);
    const uint32_t  index = call.GetUnsigned(2);
    return clip && index < clip->GetChannelCount() ? &clip->GetChannelAt(index) : nullptr;
}

template <uint32_t (AnimClip::*get)() const>
void GetClipInteger(Call& call)
{
    const AnimClip* clip = ClipOf(call);
    call.PutUnsigned(clip ? (clip->*get)() : 0);
}

void GetClipName(Call& call)
{
    const AnimClip* clip = ClipOf(call);
    call.PutString(clip ? clip->GetName().Chars() : nullptr);
}

void GetClipChannelName(Call& call)
{
    const AnimChannel* channel = ChannelOf(call);
    call.PutString(channel ? channel->GetName().Chars() : nullptr);
}

void GetClipChannelHasTrack(Call& call)
{
    const AnimChannel* channel = ChannelOf(call);
    const uint32_t     type    = Small(call, 3);
    call.PutBoolean(channel && type < kTrackMaskBits && (channel->GetTrackMask() >> type) & 1u);
}

// The operations the generated records bind.
void SetCurrentClip(Call& call) { SetLayerValue<uint32_t, &Whole, &AnimController::SetCurrentClip>(call); }
void GetCurrentClip(Call& call) { GetLayerInteger<&AnimBlendLayer::clipIndex>(call); }
void SetPlaybackSpeed(Call& call) { SetLayerValue<float, &Number, &AnimController::SetPlaybackSpeed>(call); }
void GetPlaybackSpeed(Call& call) { GetLayerNumber<&AnimBlendLayer::speed, kNeutralNumber>(call); }
void SetPlaybackLevel(Call& call) { SetLayerValue<float, &Number, &AnimController::SetPlaybackLevel>(call); }
void GetPlaybackLevel(Call& call) { GetLayerNumber<&AnimBlendLayer::level, kNeutralNumber>(call); }
void SetPlaybackKeyFrameBegin(Call& call) { SetLayerValue<uint32_t, &Whole, &AnimController::SetPlaybackKeyFrameBegin>(call); }
void GetPlaybackKeyFrameBegin(Call& call) { GetLayerInteger<&AnimBlendLayer::keyFrameBegin>(call); }
void SetPlaybackKeyFrameEnd(Call& call) { SetLayerValue<uint32_t, &Whole, &AnimController::SetPlaybackKeyFrameEnd>(call); }
void GetPlaybackKeyFrameEnd(Call& call) { GetLayerInteger<&AnimBlendLayer::keyFrameEnd>(call); }
void SetPlaybackMode(Call& call) { SetLayerValue<uint32_t, &Small, &AnimController::SetPlaybackMode>(call); }
void GetPlaybackMode(Call& call) { GetLayerInteger<&AnimBlendLayer::playbackMode>(call); }
void SetPlaybackBlendMode(Call& call) { SetLayerValue<uint32_t, &Small, &AnimController::SetPlaybackBlendMode>(call); }
void GetPlaybackBlendMode(Call& call) { GetLayerInteger<&AnimBlendLayer::blendMode>(call); }
void SetPlaybackCursor(Call& call) { SetLayerValue<float, &Number, &AnimController::SetPlaybackCursor>(call); }
void GetPlaybackCursor(Call& call) { GetLayerNumber<&AnimBlendLayer::cursor, kNeutralNumber>(call); }
void SetSkeletonScale(Call& call) { SetLayerValue<float, &Number, &AnimController::SetSkeletonScale>(call); }
void GetSkeletonScale(Call& call) { GetLayerNumber<&AnimBlendLayer::skeletonScale, kNeutralScale>(call); }
void SetPlaybackIgnoreNotAnimatedChannels(Call& call)
{
    SetLayerValue<bool, &Boolean, &AnimController::SetPlaybackIgnoreNotAnimatedChannels>(call);
}
void GetPlaybackIgnoreNotAnimatedChannels(Call& call) { GetLayerFlag<AnimBlendLayer::kFlagIgnoreNotAnimated>(call); }
void SetPlaybackIgnoreIfCursorOutOfRange(Call& call)
{
    SetLayerValue<bool, &Boolean, &AnimController::SetPlaybackIgnoreIfCursorOutOfRange>(call);
}
void GetPlaybackIgnoreIfCursorOutOfRange(Call& call) { GetLayerFlag<AnimBlendLayer::kFlagIgnoreIfCursorOutOfRange>(call); }
void SetPlaybackIgnoreJointsScaleTracks(Call& call) { SetControllerFlag<AnimController::kFlagIgnoreJointsScale>(call); }
void GetPlaybackIgnoreJointsScaleTracks(Call& call) { GetControllerFlag<AnimController::kFlagIgnoreJointsScale>(call); }
void EnablePlayback(Call& call) { SetControllerFlag<AnimController::kFlagPlaybackEnabled>(call); }
void SetObjectChannelUseTrack(Call& call) { SetObjectChannelOption<&NotUsedFlag, true>(call); }
void GetObjectChannelUseTrack(Call& call) { GetObjectChannelOption<&NotUsedFlag, true>(call); }
void SetObjectChannelUseTrackIncrementalUpdates(Call& call)
{
    SetObjectChannelOption<&TranslationFlag<AnimController::kFlagObjectIncremental>, false>(call);
}
void GetObjectChannelUseTrackIncrementalUpdates(Call& call)
{
    GetObjectChannelOption<&TranslationFlag<AnimController::kFlagObjectIncremental>, false>(call);
}
void SetObjectChannelUseTrackFullPlaybackLevels(Call& call)
{
    SetObjectChannelOption<&TranslationFlag<AnimController::kFlagObjectFullLevels>, false>(call);
}
void GetObjectChannelUseTrackFullPlaybackLevels(Call& call)
{
    GetObjectChannelOption<&TranslationFlag<AnimController::kFlagObjectFullLevels>, false>(call);
}
void GetClipKeyFrameRangeMin(Call& call) { GetClipInteger<&AnimClip::GetKeyFrameRangeMin>(call); }
void GetClipKeyFrameRangeMax(Call& call) { GetClipInteger<&AnimClip::GetKeyFrameRangeMax>(call); }
void GetClipChannelCount(Call& call) { GetClipInteger<&AnimClip::GetChannelCount>(call); }
} // namespace

// The generated records bind every entry of the package to the operations above.
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_AnimationRecords.h"
