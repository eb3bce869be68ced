// Builds the player's demo game: DemoBuilder <demo folder> <output folder>
// The demo folder holds what a maker writes by hand (Scene.txt, the layout of the scene, and
// AIModels/<model>/<handler>.lua, the handlers' Lua source; About.txt explains them). Every
// file of the output is written by the engine's own writers: the checker texture (TGA), the
// box and sphere meshes from the built-in mesh builders, their materials with the texture as
// colour map, the AI models, the scene "Demo" and the game "Demo" (Games/Demo.gam) that names
// the scene and the user AI model "DemoUser". Pack the output folder with PakWriter.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>
#include "EngineCore/HighLevel/AI/AIController.h"
#include "EngineCore/HighLevel/AI/AIModel.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

namespace fs = std::filesystem;

namespace
{
const char kGameName[]        = "Demo";
const char kSceneName[]       = "Demo";
const char kUserAIModel[]     = "DemoUser";
const char kTextureName[]     = "DemoChecker";
const uint32_t kTextureSide   = 64;
const uint32_t kCheckerSquare = 8;
const uint32_t kSphereSegments = 24;

int Fail(const std::string& what)
{
    std::fprintf(stderr, "DemoBuilder: %s\n", what.c_str());
    return 1;
}

// Releases a counted engine object at the end of a scope.
template <typename T>
struct Held
{
    T* p = nullptr;
    explicit Held(T* object) : p(object) {}
    ~Held()
    {
        if (p) p->Release();
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    T* operator->() const { return p; }
};

template <typename T>
T* Create(uint32_t kind, const char* name)
{
    Resource* resource = Kernel::GetInstance().GetResourceFactory()->CreateResource(kind);
    if (!resource) return nullptr;
    resource->SetName(String(name));
    return static_cast<T*>(resource);
}

// One object line of Scene.txt.
struct Placement
{
    std::string kind;  // camera, light or shape
    std::string shape; // box or sphere, for shapes
    float       x = 0, y = 0, z = 0;
    uint32_t    color = 0xFFFFFFFFu;
    float       range = 0;  // for lights
    std::string aiModel;
};

bool ReadLayout(const fs::path& path, std::vector<Placement>& out, std::string& error)
{
    std::ifstream in(path);
    if (!in)
    {
        error = "cannot read '" + path.string() + "'";
        return false;
    }
    std::string line;
    for (int number = 1; std::getline(in, line); ++number)
    {
        const size_t comment = line.find('#');
        if (comment != std::string::npos) line.erase(comment);
        std::istringstream words(line);
        Placement          p;
        if (!(words >> p.kind)) continue;
        bool ok = true;
        if (p.kind == "camera") ok = bool(words >> p.x >> p.y >> p.z);
        else if (p.kind == "light")
        {
            std::string color;
            ok = bool(words >> p.x >> p.y >> p.z >> color >> p.range) && color.size() == 6 &&
                 color.find_first_not_of("0123456789abcdefABCDEF") == std::string::npos && p.range > 0;
            if (ok) p.color = uint32_t(std::strtoul(color.c_str(), nullptr, 16)) << 8 | 0xFF;
        }
        else if (p.kind == "shape")
        {
            ok = bool(words >> p.shape >> p.x >> p.y >> p.z) && (p.shape == "box" || p.shape == "sphere");
            if (ok) words >> p.aiModel;
        }
        else ok = false;
        std::string extra;
        if (!ok || (words >> extra))
        {
            error = path.string() + ":" + std::to_string(number) + ": cannot read '" + line + "'";
            return false;
        }
        out.push_back(p);
    }
    return true;
}

bool ReadText(const fs::path& path, std::string& out)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::ostringstream text;
    text << in.rdbuf();
    out = text.str();
    return true;
}

// A grey and white checker, RGB.
bool WriteTexture(const fs::path& path)
{
    std::vector<uint8_t> pixels(kTextureSide * kTextureSide * 3);
    for (uint32_t y = 0; y < kTextureSide; ++y)
        for (uint32_t x = 0; x < kTextureSide; ++x)
        {
            const bool    light = ((x / kCheckerSquare) + (y / kCheckerSquare)) % 2 == 0;
            const uint8_t value = light ? 0xF0 : 0x50;
            uint8_t*      p     = &pixels[(y * kTextureSide + x) * 3];
            p[0] = value, p[1] = value, p[2] = light ? 0xF0 : 0xA0;
        }
    return ImageUtils::WriteTGA(path.string().c_str(), kTextureSide, kTextureSide, 3, pixels.data(), false, false);
}

// The AI models of AIModels/<model>/<handler>.lua: each handler's source goes into the script
// "<model>_Handler_<handler>" (a lub file holding the text, as packs carry scripts), and the
// model's file lists the handlers.
bool WriteAIModels(const fs::path& source, const fs::path& out, std::string& error)
{
    std::error_code ec;
    std::map<std::string, std::vector<fs::path>> models;
    for (const fs::directory_entry& folder : fs::directory_iterator(source / "AIModels", ec))
    {
        if (!folder.is_directory()) continue;
        std::vector<fs::path>& handlers = models[folder.path().filename().string()];
        for (const fs::directory_entry& file : fs::directory_iterator(folder.path()))
            if (file.path().extension() == ".lua") handlers.push_back(file.path());
    }
    if (ec)
    {
        error = "cannot list '" + (source / "AIModels").string() + "'";
        return false;
    }
    for (auto& [name, handlers] : models)
    {
        Held<AIModel> model(Create<AIModel>(kResourceTypeAIModel, name.c_str()));
        if (!model.p)
        {
            error = "cannot make the AI model " + name;
            return false;
        }
        for (const fs::path& file : handlers)
        {
            std::string code;
            const std::string handler = file.stem().string();
            const std::string script  = name + "_Handler_" + handler;
            if (!ReadText(file, code))
            {
                error = "cannot read '" + file.string() + "'";
                return false;
            }
            std::ofstream lub(out / "Resources/Scripts" / (script + ".lub"), std::ios::binary);
            lub << code;
            if (!lub.flush())
            {
                error = "cannot write the script " + script;
                return false;
            }
            AIModelHandler entry;
            entry.script = static_cast<Script*>(Kernel::GetInstance().GetResourceFactory()->GetResource(kResourceTypeScript, String(script.c_str())));
            if (!model->GetHandlers().Add(String(handler.c_str()), entry))
            {
                if (entry.script) entry.script->Release();
                error = "cannot add the handler " + script;
                return false;
            }
        }
        if (!model->Save())
        {
            error = "cannot write the AI model " + name;
            return false;
        }
        std::printf("DemoBuilder: AI model %s with %zu handler(s)\n", name.c_str(), handlers.size());
    }
    return true;
}

// A mesh of one subset from a built-in builder, and its material with the texture as colour map.
bool WriteShape(const char* name, bool sphere, GFXTexture* texture, std::string& error)
{
    Held<GFXMesh> mesh(Create<GFXMesh>(kResourceTypeMesh, name));
    GFXMeshSubset* subset = mesh.p ? mesh->AddSubset() : nullptr;
    bool built = subset && (sphere ? GFXMeshGenerator::GetInstance().BuildSphere(subset, Vector3(0, 0, 0), 0.6f, kSphereSegments)
                                   : GFXMeshGenerator::GetInstance().BuildBox(subset, Vector3(1, 1, 1), Vector3(0, 0, 0)));
    if (built) mesh->UpdateBoundingVolumes();
    if (!built || !mesh->Save())
    {
        error = std::string("cannot write the mesh ") + name;
        return false;
    }
    Held<GFXMaterial> material(Create<GFXMaterial>(kResourceTypeMaterial, name));
    if (!material.p)
    {
        error = std::string("cannot make the material ") + name;
        return false;
    }
    material->SetEffectMap0Texture(texture);
    material->SetDiffuse(0xFFFFFFFFu);
    material->SetAmbient(0x404040FFu);
    // Shaded by the scene's lights (a material without this switch takes no light).
    material->SetLit(true);
    if (!material->Save())
    {
        error = std::string("cannot write the material ") + name;
        return false;
    }
    return true;
}

bool WriteScene(const std::vector<Placement>& layout, std::string& error)
{
    ResourceFactory* factory = Kernel::GetInstance().GetResourceFactory();
    Held<Scene>      scene(Kernel::GetInstance().GetSceneFactory()->GetScene(String(kSceneName)));
    if (!scene.p)
    {
        error = "cannot make the scene";
        return false;
    }
    for (const Placement& p : layout)
    {
        const uint32_t kind = p.kind == "camera" ? ObjectAttributes::kTypeCamera
                              : p.kind == "light" ? ObjectAttributes::kTypeLight
                                                  : ObjectAttributes::kTypeShape;
        Object* object = scene->CreateObject(kind);
        if (!object)
        {
            error = "cannot make an object of kind " + p.kind;
            return false;
        }
        object->GetTransform().SetTranslation(Vector3(p.x, p.y, p.z), Transform::kGlobalSpace);
        // A new object starts hidden; the objects a maker places are shown.
        object->SetStateFlag(Object::kStateVisible, true);
        if (kind == ObjectAttributes::kTypeCamera)
        {
            if (!scene->GetActiveCamera()) scene->SetActiveCamera(object);
        }
        else if (kind == ObjectAttributes::kTypeLight)
        {
            ObjectLightAttributes* light = object->GetLightAttributes();
            light->SetType(ObjectLightAttributes::kLightTypePoint);
            light->SetColor(p.color);
            light->SetActive(true);
            // The renderer lights with dynamic lights only (static ones are for baking), and a
            // point light reaches as far as its object's scale.
            light->SetDynamic(true);
            object->GetTransform().SetScale(Vector3(p.range, p.range, p.range));
        }
        else
        {
            const std::string name = p.shape == "box" ? "DemoBox" : "DemoSphere";
            Held<GFXMesh>     mesh(static_cast<GFXMesh*>(factory->GetResource(kResourceTypeMesh, String(name.c_str()))));
            Held<GFXMaterial> material(static_cast<GFXMaterial*>(factory->GetResource(kResourceTypeMaterial, String(name.c_str()))));
            ObjectShapeAttributes* shape = object->GetShapeAttributes();
            if (!mesh.p || !material.p || !shape->SetMesh(mesh.p) || !shape->GetMeshInstance()->SetSubsetMaterial(0, material.p))
            {
                error = "cannot give the shape its mesh " + name;
                return false;
            }
            if (!p.aiModel.empty())
            {
                Held<AIModel> model(static_cast<AIModel*>(factory->GetResource(kResourceTypeAIModel, String(p.aiModel.c_str()))));
                if (!model.p || !object->CreateAIController() || !object->GetAIController()->AddInstance(model.p))
                {
                    error = "cannot run the AI model " + p.aiModel + " on a shape";
                    return false;
                }
            }
        }
    }
    if (!scene->GetActiveCamera())
    {
        error = "the layout has no camera";
        return false;
    }
    if (!scene->Save())
    {
        error = "cannot write the scene";
        return false;
    }
    std::printf("DemoBuilder: scene %s with %u object(s)\n", kSceneName, scene->GetObjectCount());
    return true;
}

// The game keeps a new game's default options, which the reader applies again.
bool WriteGame(std::string& error)
{
    Held<Game> game(VEK_NEW(Game, kMemoryTagNone));
    if (!game.p)
    {
        error = "out of memory";
        return false;
    }
    game->SetName(String(kGameName));
    // The user AI model saved just before, read back from its file.
    Held<AIModel> user(static_cast<AIModel*>(Kernel::GetInstance().GetResourceFactory()->GetResource(kResourceTypeAIModel, String(kUserAIModel))));
    // A source without that model makes a game without a user AI model.
    if (!game->AddSceneReference(String(kSceneName), 0) || (user.p && !game->AddAIModel(user.p)) || !game->Save())
    {
        error = "cannot write the game file";
        return false;
    }
    return true;
}

int Build(const fs::path& source, const fs::path& out)
{
    std::string            error;
    std::vector<Placement> layout;
    if (!ReadLayout(source / "Scene.txt", layout, error)) return Fail(error);

    std::error_code ec;
    for (const char* folder : {"Resources/Textures", "Resources/Meshes", "Resources/Materials", "Resources/AIModels",
                               "Resources/Scripts", "Scenes", "Games"})
        fs::create_directories(out / folder, ec);
    if (ec) return Fail("cannot create the folders of '" + out.string() + "': " + ec.message());

    if (!WriteTexture(out / "Resources/Textures" / (std::string(kTextureName) + ".tga")))
        return Fail("cannot write the texture");
    // The materials name the texture; it is not loaded here (no graphics device).
    Held<GFXTexture> texture(Create<GFXTexture>(kResourceTypeTexture, kTextureName));
    if (!texture.p) return Fail("cannot make the texture resource");
    if (!WriteShape("DemoBox", false, texture.p, error) || !WriteShape("DemoSphere", true, texture.p, error)) return Fail(error);
    if (!WriteAIModels(source, out, error)) return Fail(error);
    if (!WriteScene(layout, error)) return Fail(error);
    if (!WriteGame(error)) return Fail(error);
    std::printf("DemoBuilder: wrote the game %s into '%s'\n", kGameName, out.string().c_str());
    return 0;
}
}

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: DemoBuilder <demo folder> <output folder>\n");
        return 2;
    }
    Kernel& kernel = Kernel::GetInstance();
    if (!kernel.Init(1)) return Fail("cannot start the engine");
    std::string dataPath = fs::absolute(argv[2]).string() + "/";
    kernel.SetDataPath(String(dataPath.c_str()));
    int status = Build(argv[1], argv[2]);
    kernel.Shutdown();
    return status;
}
