/*
 * Defines the package descriptors as static objects and collects their addresses in a list that
 * hosts read by index. Two orders are at work: the objects' definition order decides when each is
 * built and entered in ScriptPackage's construction record, while the AddUnique calls decide the
 * index in the list. The orders differ for the cache package, so an index is good only for the
 * sequence it came from. A new package takes part in both: an object among the statics, an
 * AddUnique line, and a kPackageCount raised to match.
 */
#include "EngineCore/HighLevel/AI/ScriptPackageList.h"
#include "EngineCore/HighLevel/AI/ScriptPackage.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_AI.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Animation.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Application.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Cache.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Camera.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Collider.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Debug.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Dynamics.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Group.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HashTable.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_HUD.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Input.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Light.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Log.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Math.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Mesh.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Microphone.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Music.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Navigation.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Network.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Object.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_PixelMap.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Projector.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Scene.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sensor.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Server.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Session.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sfx.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Shape.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Sound.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_String.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_System.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Table.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_User.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_Video.h"
#include "EngineCore/HighLevel/AI/API/AIScriptAPI_XML.h"

namespace
{
// The descriptor singletons, built before main in this order and destroyed in reverse at exit.
// They live in this one unit because C++ orders static construction only within a unit.
AIScriptAPI_AI s_ai;
// The ScriptPackage base constructor enters each object in the construction record, so moving a
// definition changes what GetConstructedAt returns but leaves the list below as it is.
AIScriptAPI_Animation s_animation;
AIScriptAPI_Application s_application;
AIScriptAPI_Cache s_cache;
AIScriptAPI_Camera s_camera;
AIScriptAPI_Collider s_collider;
AIScriptAPI_Debug s_debug;
AIScriptAPI_Dynamics s_dynamics;
AIScriptAPI_Group s_group;
AIScriptAPI_HashTable s_hashtable;
AIScriptAPI_HUD s_hud;
AIScriptAPI_Input s_input;
AIScriptAPI_Light s_light;
AIScriptAPI_Log s_log;
AIScriptAPI_Math s_math;
AIScriptAPI_Mesh s_mesh;
AIScriptAPI_Microphone s_microphone;
AIScriptAPI_Music s_music;
AIScriptAPI_Navigation s_navigation;
AIScriptAPI_Network s_network;
AIScriptAPI_Object s_object;
AIScriptAPI_PixelMap s_pixelmap;
AIScriptAPI_Projector s_projector;
AIScriptAPI_Scene s_scene;
AIScriptAPI_Sensor s_sensor;
AIScriptAPI_Server s_server;
AIScriptAPI_Session s_session;
AIScriptAPI_Sfx s_sfx;
AIScriptAPI_Shape s_shape;
AIScriptAPI_Sound s_sound;
AIScriptAPI_String s_string;
AIScriptAPI_System s_system;
AIScriptAPI_Table s_table;
AIScriptAPI_User s_user;
AIScriptAPI_Video s_video;
// Built last and destroyed first. The base destructor searches the record from its end, so with
// destruction in reverse order each object finds itself in the last entry and no others have to be
// shifted.
AIScriptAPI_XML s_xml;
} // namespace

// Only takes addresses and calls nothing on the descriptors. AddUnique appends, so the order of
// these lines is the order of the indices that GetPackageAt accepts.
ScriptPackageList::ScriptPackageList()
{
    // The list's own order: the first package is the one every model sees whole.
    AddUnique(static_cast<ScriptPackage*>(&s_ai));
    // The cast to the base matters because the list stores void* and GetPackageAt casts straight
    // back to ScriptPackage. Storing the derived address would be wrong for a class whose
    // ScriptPackage part does not start at offset 0.
    AddUnique(static_cast<ScriptPackage*>(&s_animation));
    AddUnique(static_cast<ScriptPackage*>(&s_application));
    AddUnique(static_cast<ScriptPackage*>(&s_camera));
    AddUnique(static_cast<ScriptPackage*>(&s_collider));
    // Cache is the fourth object built but sits at index 5 here, behind camera and collider. Index
    // 3 therefore means camera in this list and cache in the construction record.
    AddUnique(static_cast<ScriptPackage*>(&s_cache));
    // From index 6 on, both orders agree again.
    AddUnique(static_cast<ScriptPackage*>(&s_debug));
    AddUnique(static_cast<ScriptPackage*>(&s_dynamics));
    AddUnique(static_cast<ScriptPackage*>(&s_group));
    AddUnique(static_cast<ScriptPackage*>(&s_hashtable));
    AddUnique(static_cast<ScriptPackage*>(&s_hud));
    AddUnique(static_cast<ScriptPackage*>(&s_input));
    AddUnique(static_cast<ScriptPackage*>(&s_light));
    AddUnique(static_cast<ScriptPackage*>(&s_log));
    AddUnique(static_cast<ScriptPackage*>(&s_math));
    AddUnique(static_cast<ScriptPackage*>(&s_mesh));
    AddUnique(static_cast<ScriptPackage*>(&s_microphone));
    AddUnique(static_cast<ScriptPackage*>(&s_music));
    AddUnique(static_cast<ScriptPackage*>(&s_navigation));
    AddUnique(static_cast<ScriptPackage*>(&s_network));
    AddUnique(static_cast<ScriptPackage*>(&s_object));
    AddUnique(static_cast<ScriptPackage*>(&s_pixelmap));
    AddUnique(static_cast<ScriptPackage*>(&s_projector));
    AddUnique(static_cast<ScriptPackage*>(&s_scene));
    AddUnique(static_cast<ScriptPackage*>(&s_sensor));
    AddUnique(static_cast<ScriptPackage*>(&s_server));
    AddUnique(static_cast<ScriptPackage*>(&s_session));
    AddUnique(static_cast<ScriptPackage*>(&s_sfx));
    AddUnique(static_cast<ScriptPackage*>(&s_shape));
    AddUnique(static_cast<ScriptPackage*>(&s_sound));
    AddUnique(static_cast<ScriptPackage*>(&s_string));
    AddUnique(static_cast<ScriptPackage*>(&s_system));
    AddUnique(static_cast<ScriptPackage*>(&s_table));
    AddUnique(static_cast<ScriptPackage*>(&s_user));
    AddUnique(static_cast<ScriptPackage*>(&s_video));
    // Index 35, which is kPackageCount - 1. Repeating a line above would not move it, since
    // AddUnique drops an address it already holds.
    AddUnique(static_cast<ScriptPackage*>(&s_xml));
}

// PointerList's destructor clears the stored addresses; the descriptors are statics and stay
// usable.
ScriptPackageList::~ScriptPackageList() {}
