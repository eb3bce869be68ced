// Writes the seed inputs of the fuzz targets: FuzzSeedWriter <corpus folder>
// Each target gets <corpus folder>/<target>/seed-N files made by the engine's own writers
// (saves, environment documents, cache headers, resource headers, pixel maps, XML), so that
// fuzzing starts from what the player really reads. The message queue's seeds come from the
// message manager's builders; the peer records' seeds follow the layout the session checks.
// Seeds under other names in a corpus folder are kept by hand and left as they are.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>
#include <unistd.h>
#include "ClientCore/Cache/CacheEntry.h"
#include "ClientCore/Engine/ClientGameSession.h"
#include "ClientCore/Network/EnvironmentXML.h"
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Game/GamePlayer.h"
#include "EngineCore/HighLevel/Game/MessageManager.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectGroupAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectProjectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectReflectorAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectFactory.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/XML/XMLObject.h"
#include "EngineCore/HighLevel/XML/XMLTemplate.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceFileHeader.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/CRC32.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Core/Log.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshSubset.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystemInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXPixelMap.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrail.h"
#include "EngineCore/LowLevel/Graphics/GFXRenderMap.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Graphics/GFXPolygonTrailInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"

namespace fs = std::filesystem;

namespace
{
fs::path g_root;

void Put(const std::string& target, int index, const std::string& bytes)
{
    const fs::path folder = g_root / target;
    fs::create_directories(folder);
    std::ofstream out(folder / ("seed-" + std::to_string(index)), std::ios::binary);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string Bytes(const Buffer& b) { return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetSize()); }

std::string ReadAll(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What write puts in a file at path, read back; empty where the file could not be written.
template <typename Write>
std::string WrittenBytes(const std::string& path, Write write)
{
    File file;
    return file.OpenForWrite(path.c_str(), true) && write(file) && file.Close() ? ReadAll(path) : std::string();
}

std::string LE(uint32_t v) { return std::string{char(v), char(v >> 8), char(v >> 16), char(v >> 24)}; }

// A few variables of every type a save or a document carries.
void FillVariables(EnvironmentXML::Variables& variables)
{
    AIVariable v;
    v.SetNumber(2.5f);
    variables.Add(String("score"), v);
    v.SetBoolean(true);
    variables.Add(String("done"), v);
    v.SetString(String("hero <&> \"name\""));
    variables.Add(String("name"), v);
}

void ClearVariables(EnvironmentXML::Variables& variables)
{
    for (uint32_t i = 0; i < variables.GetCount(); ++i) AIVariable::SetType(variables.GetValueAt(i), AIVariable::kTypeNil);
}

void WriteSaveSeeds(const fs::path& data)
{
    EnvironmentXML::Variables variables;
    FillVariables(variables);
    Buffer body;
    ClientGameSession::BuildEnvironmentBody(variables, nullptr, body);
    Put("LocalSaveFuzz", 1, std::string(1, '\x02') + Bytes(body));
    Buffer document;
    EnvironmentXML::WriteEnvironment(1, variables, String("profile"), document);
    Put("LocalSaveFuzz", 2, std::string(1, '\x01') + "<E>" + Bytes(document) + "</E>");

    // A whole file as the session writes it.
    Kernel::GetInstance().SetDataPath(String((data.string() + "/").c_str()));
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    {
        ClientGameSession session;
        session.AttachGame(game, String(""));
        session.WriteEnvironmentFile(String("profile"), body);
        Put("LocalSaveFuzz", 3, std::string(1, '\x80') + ReadAll(data / "Saves" / "profile.dvs"));
        session.AttachGame(nullptr, String(""));
    }
    game->Release();

    Put("NetworkEnvironmentFuzz", 1, "<R><U><L idu=\"1\"/></U>" + Bytes(document) + "</R>");
    Buffer filtered;
    EnvironmentXML::WriteEnvironmentFiltered(1, variables, String("cfg"), "sc*", filtered);
    Put("NetworkEnvironmentFuzz", 2, "<R>" + Bytes(filtered) + "</R>");
    ClearVariables(variables);
}

void WritePeerRecordSeeds()
{
    // size, kind 0x11 (user event), target user 1, model name, one string argument.
    auto record = [](uint8_t kind, uint32_t target, const std::string& arguments, uint8_t count) {
        std::string body = std::string(1, char(kind)) + LE(target) + LE(2) + std::string("M\0", 2) + std::string(1, char(count)) + arguments;
        return std::string{char(body.size()), char(body.size() >> 8)} + body;
    };
    const std::string text = std::string("\x09", 1) + LE(8) + std::string("onHello\0", 8);
    const std::string number = std::string("\x08", 1) + LE(0x40200000u);
    Put("PeerMessagesFuzz", 1, record(0x11, 1, text, 1));
    Put("PeerMessagesFuzz", 2, record(0x12, 1, text + number, 2) + record(0x11, 9, text, 1));
}

void WriteMessageQueueSeeds()
{
    // Records made by the message manager's own builders for the fuzz game's object
    // 0x80000100 (in no scene) and user 1, both carrying model "M".
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    Object* object = Kernel::GetInstance().GetObjectFactory()->CreateObject(0, 0x80000100u);
    GamePlayer* user = game->CreatePlayer(1, 0, 0);
    MessageManager& messages = game->GetMessageManager();
    const String model("Bots/M");
    messages.PushStringArgument("onHit");
    messages.PushNumberArgument(2.0f);
    messages.PushBooleanArgument(true);
    messages.PushStringArgument("text");
    messages.PushNilArgument();
    messages.PushObjectArgument(object);
    messages.SendMessage(object, model, MessageManager::kObjectEvent);
    Put("MessageQueueFuzz", 1, Bytes(messages.GetQueue()));
    messages.Reset();
    messages.PushStringArgument("Idle");
    messages.SendMessage(user, model, MessageManager::kUserStateChange);
    messages.PushStringArgument("v");
    messages.PushNumberArgument(-5.0f);
    messages.SendMessage(user, model, MessageManager::kUserVariable);
    messages.PushStringArgument("v");
    messages.PushStringArgument("text");
    messages.SendMessage(object, model, MessageManager::kObjectVariable);
    messages.PushStringArgument("Idle");
    messages.SendMessage(object, model, MessageManager::kObjectStateChange);
    Put("MessageQueueFuzz", 2, Bytes(messages.GetQueue()));
    messages.Reset();
    messages.PushStringArgument("onHit");
    messages.SendMessage(user, model, MessageManager::kUserEvent);
    Put("MessageQueueFuzz", 3, Bytes(messages.GetQueue()));
    messages.Reset();
    object->Release();
    game->Release();
}

void WriteCacheSeeds()
{
    CacheEntry plain;
    Buffer header;
    plain.BuildCacheHeader(42, header);
    Put("CacheHeaderFuzz", 1, std::string(1, '\x00') + Bytes(header));
    // The validators a response leaves in an entry go into its next header.
    const std::string response = "HTTP/1.1 200 OK\r\nLast-Modified: Mon, 14 Dec 2026 10:00:00 GMT\r\nEtag: \"5f-1\"\r\n"
                                 "Content-Length: 95\r\n\r\n";
    CacheEntry validated;
    validated.CheckCacheHeader(String(response.c_str()));
    validated.BuildCacheHeader(300, header);
    Put("CacheHeaderFuzz", 2, std::string(1, '\x00') + Bytes(header));
    Put("CacheHeaderFuzz", 3, std::string(1, '\x01') + response);
}

void WriteDeviceSeeds()
{
    Put("DevicePropertiesFuzz", 1, "devicename::Vek Test\nhardwareid::0x8500240a\ndevicepin::0x2a0b1c3d\n");
}

void WriteResourceSeeds(const fs::path& data)
{
    Kernel::GetInstance().SetDataPath(String((data.string() + "/").c_str()));
    fs::create_directories(data / "Resources" / "PixelMaps");
    GFXPixelMap* map = GFXPixelMap::CreateResource();
    if (map)
    {
        map->SetName(String("seed"));
        map->Save();
        map->Release();
    }
    const std::string pixelMap = ReadAll(data / "Resources" / "PixelMaps" / "seed.pmp");
    Put("PixelMapFuzz", 1, pixelMap);
    if (pixelMap.size() == 16)
    {
        // A 12 x 8 map (the size words patched: the writer saves the size only of a map the
        // device made) and a drawing program: lock, replace, red pen, a line, a solid fill
        // under a rectangle past the map, a brush with its origin stamped beyond the map, an
        // image larger than the map, a JPEG save, unlock.
        std::string drawn = pixelMap.substr(0, 12) + std::string("\x0C\x00\x08\x00", 4);
        const uint8_t program[] = {0,  4,    1,    5,    0xFF, 0, 0, 0xFF, 12, 0,    0, 0x0B, 7,    3, 1, 6, 0, 0xFF,
                                   0,  0x80, 13,   1,    1,    0xF0, 5, 8,  0,    0, 0,    2,    2, 9, 0, 1, 1,
                                   2,  2,    7,    0,    0,    11,   0xF5, 3, 14, 16, 16, 0xAA, 15, 1, 1, 1};
        drawn.append(reinterpret_cast<const char*>(program), sizeof(program));
        Put("PixelMapFuzz", 2, drawn);
    }
    Put("ResourceHeaderFuzz", 1, pixelMap);
    const std::string path = (data / "header.bin").string();
    File file;
    if (file.OpenForWrite(path.c_str(), true))
    {
        ResourceFileHeader::Write(file, 1, 7);
        file.Close();
        Put("ResourceHeaderFuzz", 2, ReadAll(path));
    }
}

// Particle seeds start with the byte that picks the reading: 0 a system file, 1 an emitter record.
void WriteParticleSeeds(const fs::path& data)
{
    Kernel::GetInstance().SetDataPath(String((data.string() + "/").c_str()));
    fs::create_directories(data / "Resources" / "Particles");
    GFXParticleSystem* system = nullptr;
    if (!GFXParticleSystem::Create(system)) return;
    system->SetName(String("f"));
    system->SetMaxParticleCount(32);
    system->Save();
    Put("ParticleSystemFileFuzz", 1, std::string(1, '\0') + ReadAll(data / "Resources" / "Particles" / "f.par"));
    // Every behaviour switched on: a sphere, bursts, spin, damping, collisions, limited emission.
    system->SetShape(GFXParticleSystem::kShapeSphere);
    system->SetShapeParameter(1, 3.0f);
    system->SetInitialBurst(1.0f);
    system->SetEmissionRate(1.0f);
    system->SetRotationSpeed(0.5f);
    system->SetSpeedDamping(-0.5f);
    system->SetGravity(0.8f);
    system->SetFlag(0x7FFF, true);
    system->Save();
    Put("ParticleSystemFileFuzz", 2, std::string(1, '\0') + ReadAll(data / "Resources" / "Particles" / "f.par"));
    GFXParticleSystemInstance emitter;
    emitter.SetParticleSystem(system);
    emitter.translation = Vector3(1.0f, 2.0f, 3.0f);
    const std::string record = WrittenBytes((data / "record.bin").string(), [&](File& file) { return emitter.Save(file); });
    if (!record.empty()) Put("ParticleSystemFileFuzz", 3, std::string(1, '\1') + record);
    emitter.SetParticleSystem(nullptr);
    system->Release();
}

// Trail seeds start with the byte that picks the reading: 0 a trail file, 1 a trail record.
void WriteTrailSeeds(const fs::path& data)
{
    Kernel::GetInstance().SetDataPath(String((data.string() + "/").c_str()));
    fs::create_directories(data / "Resources" / "Trails");
    GFXPolygonTrail* trail = nullptr;
    if (!GFXPolygonTrail::Create(trail)) return;
    trail->SetName(String("f"));
    trail->SetFlag(GFXPolygonTrail::kFlagStartAutomatically, true);
    trail->SetMaxPointCount(5);
    trail->SetPointInterval(0.02f);
    trail->Save();
    Put("PolygonTrailFileFuzz", 1, std::string(1, '\0') + ReadAll(data / "Resources" / "Trails" / "f.tra"));
    GFXPolygonTrailInstance instance;
    instance.SetTrail(trail);
    instance.anchor1 = Vector3(0.0f, 1.0f, 0.0f);
    const std::string record = WrittenBytes((data / "trail.bin").string(), [&](File& file) { return instance.Save(file); });
    if (!record.empty()) Put("PolygonTrailFileFuzz", 2, std::string(1, '\1') + record);
    instance.SetTrail(nullptr);
    trail->Release();
}

void WriteXMLSeeds(const fs::path& data)
{
    Kernel::GetInstance().SetDataPath(String((data.string() + "/").c_str()));
    fs::create_directories(data / "Resources" / "XML");
    XMLObject xml;
    xml.CreateFromString("<?xml version=\"1.0\"?><menu title=\"Main\"><item id=\"1\">Play &amp; win</item>"
                         "<item id=\"2\"><![CDATA[<raw>]]></item><!-- note --></menu>");
    String text;
    xml.ToString(text);
    XMLTemplate* resource = nullptr;
    if (XMLTemplate::Create(resource))
    {
        resource->SetName(String("seed"));
        resource->SetText(text);
        resource->Save();
        resource->Release();
    }
    Put("XMLTemplateFuzz", 1, ReadAll(data / "Resources" / "XML" / "seed.xml"));
}

// A saved scene: settings, a camera made active, a group with a child, a light and tags.
void WriteSceneSeeds(const fs::path& data)
{
    Kernel& kernel = Kernel::GetInstance();
    kernel.SetDataPath(String((data.string() + "/").c_str()));
    fs::create_directories(data / "Scenes");
    Scene* scene = kernel.GetSceneFactory()->GetScene(String("Seed"));
    if (!scene) return;
    scene->SetFogDensity(0.2f);
    scene->SetBloomIntensity(1.0f);
    scene->SetAmbientOcclusionIntensity(2.0f);
    Object* camera = scene->CreateObject(1); // camera kind
    scene->SetActiveCamera(camera);
    Object* group = scene->CreateObject(2); // group kind
    if (Object* child = kernel.GetObjectFactory()->CreateObject(4, 0))
    {
        if (group && group->GetGroupAttributes()) group->GetGroupAttributes()->AddChild(child, false, -1);
        child->Release();
    }
    scene->CreateObject(4); // a light
    scene->SetObjectTag(String("camera"), camera ? camera->GetID() : 0);
    scene->SetObjectTag(String("group"), group ? group->GetID() : 0);
    scene->Save();
    scene->Release();
    Put("SceneFileFuzz", 1, ReadAll(data / "Scenes" / "Seed.scn"));
}

// The model file of a default object: header, no references, flags, the object's record.
bool WriteModelFile(const fs::path& path, Object& object)
{
    File file;
    if (!file.OpenForWrite(path.c_str(), true)) return false;
    file.WriteString(String("NcX"));
    file.WriteUInt32(0).WriteUInt8(ObjectModel::kFileVersion).WriteUInt8(0).WriteUInt16(0);
    file.BeginWriteSection();
    file.WriteUInt32(0); // no references
    file.EndWriteSection();
    file.WriteUInt32(0); // model flags
    file.BeginWriteSection();
    object.Save(file);
    file.EndWriteSection();
    return file.Close();
}

// A model file whose default object's record names the model "Models/../fuzz": the model
// file target keeps its input as Models/fuzz.mdo of its data folder, so that name reads the
// same file again, under a longer name at every level, until the record nesting limit.
// A second one holds a reflector and a projector with maps and settings that are not defaults,
// a third an animation controller block with every field.
void WriteModelSeeds(const fs::path& data)
{
    Kernel&      kernel = Kernel::GetInstance();
    ObjectModel* named  = kernel.GetObjectModelFactory()->NewModel(0);
    if (!named) return;
    named->SetName(String("Models/../fuzz"));
    Object* object = kernel.GetObjectFactory()->CreateObjectFromModel(named, 0);
    named->Release();
    if (!object) return;
    const fs::path path = data / "seed.mdo";
    if (WriteModelFile(path, *object)) Put("ObjectModelFileFuzz", 1, ReadAll(path));
    object->Release();

    Object* mirror = kernel.GetObjectFactory()->CreateObject(ObjectAttributes::kTypeReflector | ObjectAttributes::kTypeProjector, 0);
    if (!mirror) return;
    ResourceFactory* resources = kernel.GetResourceFactory();
    Resource*        reflection = resources->NewResource(kResourceTypeRenderMap, String("Maps/reflection"));
    Resource*        refraction = resources->NewResource(kResourceTypeRenderMap, String("Maps/refraction"));
    Resource*        texture    = resources->NewResource(kResourceTypeTexture, String("Textures/spot"));
    ObjectReflectorAttributes* reflector = mirror->GetReflectorAttributes();
    reflector->SetReflectionMap(static_cast<GFXRenderMap*>(reflection));
    reflector->SetRefractionMap(static_cast<GFXRenderMap*>(refraction));
    reflector->SetFlags(0x3);
    reflector->SetRefractionMaxViewDistance(250.0f);
    reflector->SetReflectionFogColor(0x336699FFu);
    reflector->SetRefractionFogDensity(0.05f);
    reflector->SetReflectionHeightFogLevel(-2.0f);
    ObjectProjectorAttributes* projector = mirror->GetProjectorAttributes();
    projector->SetMapTexture(static_cast<GFXTexture*>(texture));
    projector->SetFieldOfView(0.6f);
    projector->SetMaxClipDistance(30.0f);
    projector->SetColor(0xFF8040C0u);
    projector->SetClipMaskBit(4, true);
    const fs::path mirrorPath = data / "mirror.mdo";
    if (WriteModelFile(mirrorPath, *mirror)) Put("ObjectModelFileFuzz", 2, ReadAll(mirrorPath));
    mirror->Release();
    for (Resource* r : {reflection, refraction, texture})
        if (r) r->Release();

    Object* animated = kernel.GetObjectFactory()->CreateObject(0, 0);
    if (!animated) return;
    if (animated->CreateAnimationController())
    {
        AnimController* c = animated->GetAnimController();
        c->SetObjectChannel(String("Hips"));
        c->SetFlags(0xC3);
        c->SetLevelOfDetail(0.05f, 0.5f, 0.5f, 0.1f);
        const fs::path animatedPath = data / "animated.mdo";
        if (WriteModelFile(animatedPath, *animated)) Put("ObjectModelFileFuzz", 3, ReadAll(animatedPath));
    }
    animated->Release();
}

// A saved game with something in every block and section, and an old version's layout.
void WriteGameSeeds(const fs::path& data)
{
    Kernel& kernel = Kernel::GetInstance();
    kernel.SetDataPath(String((data.string() + "/").c_str()));
    fs::create_directories(data / "Games");
    Game* game = VEK_NEW(Game, kMemoryTagNone);
    if (!game) return;
    game->SetName(String("Seed"));
    game->SetPresetIdentifier(258);
    game->SetInformationText(String("seed"));
    // Only the models' names reach the file: they need no file of their own.
    if (AIModel* main = static_cast<AIModel*>(kernel.GetResourceFactory()->CreateResource(kResourceTypeAIModel)))
    {
        main->SetName(String("Main"));
        game->AddAIModel(main);
        main->Release();
    }
    if (ObjectModel* camera = kernel.GetObjectModelFactory()->NewModel(0))
    {
        camera->SetName(String("Camera"));
        game->SetUserCameraModel(camera);
        camera->Release();
    }
    game->AddSceneReference(String("Level"), 0);
    game->AddResourceReference(1, String("Texture"));
    game->AddModelReference(String("Crate"));
    if (AIVariable* score = game->AddEnvironmentVariable(String("score"))) score->SetNumber(3.0f);
    if (AIVariable* items = game->AddEnvironmentVariable(String("items")))
    {
        AIVariable::SetType(*items, AIVariable::kTypeTable);
        AIVariable item;
        item.SetString("sword");
        if (items->GetTable()) items->GetTable()->Add(item);
        AIVariable::SetType(item, AIVariable::kTypeNil);
    }
    game->AddNativePluginReference(String("Plugin"));
    game->AddEntryRecord({1, 2, 3, 4});
    game->Save();
    game->Release();
    Put("GameFileFuzz", 1, ReadAll(data / "Games" / "Seed.gam"));
    // Version 9: counted AI models, no scene flags, the environment section, the empty section.
    const std::string v9 = LE(3) + "NcX" + std::string(1, '\x09') + LE(1) + LE(4) + "Main" + LE(0) + LE(0) + LE(1) + LE(5) +
                           "Level" + LE(0) + LE(0) + LE(14) + LE(1) + LE(1) + "s" + std::string(1, '\x01') + LE(0) + LE(0);
    Put("GameFileFuzz", 2, v9);
}
}

// A saved record with its first colour record made empty and stating a stride of 1: the loaders
// take it and grow it later, so the seeds lead the fuzzers into that path.
std::string EmptiedColorRecord(const std::string& bytes, uint32_t count)
{
    const std::string record = LE(0xFFFFFFFFu) + std::string(1, '\x02') + LE(count) + std::string("\x04\x03", 2);
    const size_t      at     = bytes.find(record);
    if (at == std::string::npos) return std::string();
    return bytes.substr(0, at) + LE(0xFFFFFFFFu) + std::string(1, '\x02') + LE(0) + std::string("\x01\x03", 2) +
           bytes.substr(at + record.size());
}

// Vertex buffer records of colours and of quantized vertices, and an empty one (its last byte
// picks the count the target grows it to). Mesh instance records start with the version byte
// and name the mesh "m" and material "mat" that the target registers, with a colour buffer for
// the first of its two subsets of 3 vertices.
void WriteVertexBufferSeeds(const fs::path& data)
{
    const std::string path = (data / "vertices.bin").string();
    const auto saved = [&](GFXVertexBuffer* buffer) { return WrittenBytes(path, [&](File& file) { return buffer->Save(file); }); };
    GFXVertexBuffer* colors = nullptr;
    if (GFXVertexBuffer::Create(3, 0, 3, colors))
    {
        const uint8_t rgba[12] = {255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0};
        if (colors->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0))
        {
            std::memcpy(colors->GetLockPointer(), rgba, sizeof(rgba));
            colors->Unlock();
        }
        const std::string record = saved(colors);
        Put("VertexBufferRecordFuzz", 1, record);
        Put("VertexBufferRecordFuzz", 2, EmptiedColorRecord(record, 3) + std::string(1, '\x07'));
    }
    GFXVertexBuffer* vertices = nullptr;
    if (GFXVertexBuffer::Create(1, 0, 3, vertices))
    {
        const float values[3][8] = {{0, 0, 0, 0, 0, 1, 0, 0}, {1, 0, 0, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0, 1}};
        if (vertices->Lock(GFXVertexBuffer::kLockModeWrite, 0, 0, 0))
        {
            std::memcpy(vertices->GetLockPointer(), values, sizeof(values));
            vertices->Unlock();
        }
        Put("VertexBufferRecordFuzz", 3, saved(vertices));
        vertices->Release();
    }

    ResourceFactory* factory  = Kernel::GetInstance().GetResourceFactory();
    GFXMesh*         mesh     = static_cast<GFXMesh*>(factory->NewResource(kResourceTypeMesh, String("m")));
    GFXMaterial*     material = static_cast<GFXMaterial*>(factory->NewResource(kResourceTypeMaterial, String("mat")));
    if (mesh && material && colors)
    {
        material->SetUseVertexColors(true);
        for (int s = 0; s < 2; ++s)
        {
            GFXVertexBuffer* buffer = nullptr;
            if (GFXVertexBuffer::Create(s ? 9 : 1, 0, 3, buffer)) mesh->AddSubset()->SetVertexBuffer(buffer);
            if (buffer) buffer->Release();
        }
        GFXMeshInstance instance;
        instance.SetMesh(mesh);
        instance.SetSubsetMaterial(0, material);
        instance.SetSubsetVertexColorBuffer(0, colors);
        const std::string bytes = WrittenBytes(path, [&](File& file) { return instance.Save(file); });
        if (!bytes.empty())
        {
            const std::string record = std::string(1, char(Object::kRecordVersion)) + bytes;
            Put("MeshInstanceRecordFuzz", 1, record);
            Put("MeshInstanceRecordFuzz", 2, EmptiedColorRecord(record, 3));
        }
        instance.SetMesh(nullptr);
        instance.SetSubsetMaterial(0, nullptr);
    }
    if (colors) colors->Release();
    if (material) material->Release();
    if (mesh) mesh->Release();
}

// Channel records: translation, rotation and scale tracks, then one of every track type.
void WriteAnimationSeeds(const fs::path& data)
{
    const std::string path    = (data / "channel.bin").string();
    const auto        written = [&](const AnimChannel& channel) { return WrittenBytes(path, [&](File& file) { return channel.Write(file); }); };
    AnimChannel channel;
    for (uint32_t type = AnimTrack::kTypeTranslation; type <= AnimTrack::kTypeVector4; ++type)
    {
        channel.AddTrack(type);
        channel.GetTrack(type)->SetType(uint8_t(type));
    }
    for (uint32_t frame = 0; frame <= 30; frame += 10)
    {
        const float f = float(frame);
        channel.GetTrack(AnimTrack::kTypeTranslation)->InsertKey(frame, Vector3(f, 2 * f, -f));
        channel.GetTrack(AnimTrack::kTypeRotation)->InsertKey(frame, Quaternion(0, 0, f / 30, 1));
        channel.GetTrack(AnimTrack::kTypeScale)->InsertKey(frame, 1 + f / 10);
    }
    channel.GetTrack(AnimTrack::kTypeVector2)->InsertKey(5, Vector2(1, 2));
    channel.GetTrack(AnimTrack::kTypeVector4)->InsertKey(5, Vector4(1, 2, 3, 4));
    channel.GetTrack(AnimTrack::kTypeVector4)->InsertKey(6, Vector4(1, 2, 3, 4));
    Put("AnimChannelRecordFuzz", 2, written(channel));

    // Clip files: that channel under two names, and a clip of one channel without tracks. Bank
    // files: the clip "Walk" that the target provides and names it does not.
    Kernel::GetInstance().SetDataPath(String((data.string() + "/").c_str()));
    fs::create_directories(data / "Resources" / "AnimClips");
    fs::create_directories(data / "Resources" / "AnimBanks");
    AnimClip* clip = nullptr;
    if (AnimClip::Create(clip))
    {
        clip->SetName(String("seed"));
        for (const char* name : {"Root", "Hips"})
        {
            clip->AddChannelByName(String(name));
            AnimChannel* added = clip->FindChannel(AnimClip::ComputeChannelKey(String(name)));
            added->CopyFrom(channel);
            added->SetName(String(name));
        }
        if (clip->Save()) Put("AnimClipFileFuzz", 1, ReadAll(data / "Resources" / "AnimClips" / "seed.ani"));
        clip->Clear();
        clip->AddChannelByName(String("Empty"));
        if (clip->Save()) Put("AnimClipFileFuzz", 2, ReadAll(data / "Resources" / "AnimClips" / "seed.ani"));
        clip->Release();
    }
    AnimBank* bank = nullptr;
    AnimClip* walk = nullptr;
    AnimClip* missing = nullptr;
    if (AnimBank::Create(bank) && AnimClip::Create(walk) && AnimClip::Create(missing))
    {
        walk->SetName(String("Walk"));
        missing->SetName(String("Missing"));
        bank->SetName(String("seed"));
        bank->SetClip(0, walk);
        bank->SetClip(3, missing);
        bank->SetClip(7, walk);
        if (bank->Save()) Put("AnimBankFileFuzz", 1, ReadAll(data / "Resources" / "AnimBanks" / "seed.anb"));
    }
    if (walk) walk->Release();
    if (missing) missing->Release();
    if (bank) bank->Release();

    channel.RemoveTrack(AnimTrack::kTypeVector2);
    channel.RemoveTrack(AnimTrack::kTypeVector4);
    Put("AnimChannelRecordFuzz", 1, written(channel));
}

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: FuzzSeedWriter <corpus folder>\n");
        return 2;
    }
    g_root = fs::absolute(argv[1]);
    const fs::path data = fs::temp_directory_path() / ("vek-seeds-" + std::to_string(getpid()));
    fs::create_directories(data);
    CRC32::InitTable();
    Log::SetEnabled(false);
    Kernel::GetInstance().Init(1);
    WriteSaveSeeds(data);
    WritePeerRecordSeeds();
    WriteMessageQueueSeeds();
    WriteCacheSeeds();
    WriteDeviceSeeds();
    WriteResourceSeeds(data);
    WriteXMLSeeds(data);
    WriteSceneSeeds(data);
    WriteModelSeeds(data);
    WriteGameSeeds(data);
    WriteParticleSeeds(data);
    WriteTrailSeeds(data);
    WriteVertexBufferSeeds(data);
    WriteAnimationSeeds(data);
    Kernel::GetInstance().SetDataPath(String());
    Kernel::GetInstance().Shutdown();
    fs::remove_all(data);
    return 0;
}
