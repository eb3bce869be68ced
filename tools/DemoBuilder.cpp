// Builds the player's demo game: DemoBuilder <demo folder> <output folder>
// The demo folder holds what a maker writes by hand (Scene.txt, the layout of the scene, and
// AIModels/<model>/<handler>.lua, the handlers' Lua source; About.txt explains them). Every
// file of the output is written by the engine's own writers: the checker, glyph and spark
// textures (TGA), the box, sphere and floor meshes from the built-in mesh builders, their
// materials, the bitmap font and the HUD template of the status line and the "Drop" button,
// the tone (WAV) and its sound bank, the chord (Ogg Vorbis, through the sound device's
// encoder), the orbit clip and its bank, the sparks particle system, the crate's object model,
// the AI models, the scene "Demo" and the game "Demo" (Games/Demo.gam) that names the scene
// and the user AI model "DemoUser". Pack the output folder with PakWriter.
#include <algorithm>
#include <cmath>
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
#include "EngineCore/HighLevel/Animation/AnimBank.h"
#include "EngineCore/HighLevel/Animation/AnimChannel.h"
#include "EngineCore/HighLevel/Animation/AnimClip.h"
#include "EngineCore/HighLevel/Animation/AnimController.h"
#include "EngineCore/HighLevel/Game/Game.h"
#include "EngineCore/HighLevel/HUD/HUDElement.h"
#include "EngineCore/HighLevel/HUD/HUDTemplate.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/HighLevel/Object/Object.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectCameraAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectLightAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectSfxAttributes.h"
#include "EngineCore/HighLevel/Object/ObjectAttributes/ObjectShapeAttributes.h"
#include "EngineCore/HighLevel/Scene/Scene.h"
#include "EngineCore/HighLevel/Scene/SceneMusicPlayer.h"
#include "EngineCore/HighLevel/Scene/SceneFactory.h"
#include "EngineCore/HighLevel/Scripting/Script.h"
#include "EngineCore/HighLevel/Sound/SoundBank.h"
#include "EngineCore/HighLevel/Sound/SoundController.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/Buffer.h"
#include "EngineCore/LowLevel/Core/ImageUtils.h"
#include "EngineCore/LowLevel/Core/Memory.h"
#include "EngineCore/LowLevel/Core/String.h"
#include "EngineCore/LowLevel/Graphics/GFXFont.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXMesh.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshGenerator.h"
#include "EngineCore/LowLevel/Graphics/GFXMeshInstance.h"
#include "EngineCore/LowLevel/Graphics/GFXParticleSystem.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"
#include "EngineCore/LowLevel/Sound/SNDDevice.h"
#include "EngineCore/LowLevel/Sound/SNDMusic.h"
#include "EngineCore/LowLevel/Sound/SNDSound.h"

namespace fs = std::filesystem;

namespace
{
const char kGameName[]        = "Demo";
const char kSceneName[]       = "Demo";
const char kUserAIModel[]     = "DemoUser";
const char kTextureName[]     = "DemoChecker";
const char kCrateName[]       = "DemoCrate";
const uint32_t kTextureSide   = 64;
const uint32_t kCheckerSquare = 8;
const uint32_t kSphereSegments = 24;
const float    kFloorThickness = 0.2f;

// The generated resources that Scene.txt and the handlers name.
const char kFontName[]     = "DemoFont";
const char kHUDName[]      = "DemoHUD";
const char kToneName[]     = "DemoTone";
const char kChordName[]    = "DemoChord";
const char kOrbitName[]    = "DemoOrbit";
const char kSparksName[]   = "DemoSparks";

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

// A resource written earlier in this run, read back from its file.
template <typename T>
T* Written(uint32_t kind, const std::string& name)
{
    return static_cast<T*>(Kernel::GetInstance().GetResourceFactory()->GetResource(kind, String(name.c_str())));
}

// One line of Scene.txt: an object of the scene, the crate's object model or the scene's music.
struct Placement
{
    std::string kind;  // camera, light, shape, floor, model or music
    std::string shape; // box or sphere, for shapes and models; the name, for models and music
    float       x = 0, y = 0, z = 0;
    float       width = 0, depth = 0; // for floors
    uint32_t    color = 0xFFFFFFFFu;
    float       range = 0;  // for lights
    std::string name;       // models and music
    // name=value options: ai, anim, sparks, sounds, tag.
    std::map<std::string, std::string> options;
};

bool ReadOptions(std::istringstream& words, Placement& p)
{
    std::string word;
    while (words >> word)
    {
        const size_t equal = word.find('=');
        if (equal == std::string::npos || equal == 0 || equal + 1 == word.size()) return false;
        const std::string key = word.substr(0, equal);
        if (key != "ai" && key != "anim" && key != "sparks" && key != "sounds" && key != "tag") return false;
        p.options[key] = word.substr(equal + 1);
    }
    return true;
}

// The shapes a line may name, and the mesh (with its material of the same name) each is drawn
// with: the lit checker box and sphere, and the crate, an unlit box of planks.
bool IsShapeKind(const std::string& shape)
{
    return shape == "box" || shape == "sphere" || shape == "crate";
}

std::string MeshOfShape(const std::string& shape)
{
    return shape == "box" ? "DemoBox" : shape == "sphere" ? "DemoSphere" : kCrateName;
}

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
            ok = bool(words >> p.shape >> p.x >> p.y >> p.z) && IsShapeKind(p.shape) && ReadOptions(words, p);
        else if (p.kind == "floor")
            ok = bool(words >> p.x >> p.y >> p.z >> p.width >> p.depth) && p.width > 0 && p.depth > 0 && ReadOptions(words, p);
        else if (p.kind == "model")
            ok = bool(words >> p.name >> p.shape) && IsShapeKind(p.shape) && ReadOptions(words, p);
        else if (p.kind == "music") ok = bool(words >> p.name);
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

// The crate's planks, RGB: a dark frame round each face, darker seams between three planks
// and a brace across them, with a little lighter grain. The crate takes no light, so its
// texture alone shows its faces apart.
bool WriteCrateTexture(const fs::path& path)
{
    const uint32_t       frame = kTextureSide / 10, plank = kTextureSide / 3;
    std::vector<uint8_t> pixels(kTextureSide * kTextureSide * 3);
    for (uint32_t y = 0; y < kTextureSide; ++y)
        for (uint32_t x = 0; x < kTextureSide; ++x)
        {
            const uint32_t edge  = std::min(std::min(x, y), std::min(kTextureSide - 1 - x, kTextureSide - 1 - y));
            const bool     brace = (x > y ? x - y : y - x) < frame / 2 + 1;
            float          shade = 1.0f - 0.08f * float((x * 7 + y / 3) % 4) / 3.0f;
            if (edge < frame) shade = 0.45f;
            else if (brace) shade = 0.8f;
            else if (y % plank == 0) shade = 0.6f;
            uint8_t* p = &pixels[(y * kTextureSide + x) * 3];
            p[0] = uint8_t(0xC8 * shade), p[1] = uint8_t(0x8C * shade), p[2] = uint8_t(0x50 * shade);
        }
    return ImageUtils::WriteTGA(path.string().c_str(), kTextureSide, kTextureSide, 3, pixels.data(), false, false);
}

// The glyphs of the status line and the button, 3 by 5 dots, top row first.
const std::map<char, const char*> kGlyphs = {
    {'0', "111101101101111"}, {'1', "010110010010111"}, {'2', "111001111100111"}, {'3', "111001111001111"},
    {'4', "101101111001001"}, {'5', "111100111001111"}, {'6', "111100111101111"}, {'7', "111001001001001"},
    {'8', "111101111101111"}, {'9', "111101111001111"}, {'A', "010101111101101"}, {'D', "110101101101110"},
    {'E', "111100110100111"}, {'I', "111010010010111"}, {'M', "101111111101101"}, {'O', "111101101101111"},
    {'P', "111101111100100"}, {'R', "110101110101101"}, {'S', "011100010001110"}, {'T', "111010010010010"},
};
const uint32_t kGlyphCell = 16; // pixels of a cell of the font's 16 by 16 grid
const uint32_t kGlyphDot  = 2;  // pixels of a dot

// A bitmap font whose texture holds the glyphs above, white on transparent, each in the cell
// of its character code, half a cell wide (the dots and a gap).
bool WriteFont(const fs::path& out, std::string& error)
{
    const uint32_t       side = kGlyphCell * 16;
    std::vector<uint8_t> pixels(size_t(side) * side * 4, 0);
    for (const auto& [code, dots] : kGlyphs)
    {
        const uint32_t cellX = uint32_t(code) % 16 * kGlyphCell, cellY = uint32_t(code) / 16 * kGlyphCell;
        for (uint32_t row = 0; row < 5; ++row)
            for (uint32_t column = 0; column < 3; ++column)
            {
                if (dots[row * 3 + column] != '1') continue;
                for (uint32_t dy = 0; dy < kGlyphDot; ++dy)
                    for (uint32_t dx = 0; dx < kGlyphDot; ++dx)
                    {
                        const uint32_t x = cellX + 1 + column * kGlyphDot + dx, y = cellY + 3 + row * kGlyphDot + dy;
                        // The texture's rows go bottom first.
                        uint8_t* p = &pixels[(size_t(side - 1 - y) * side + x) * 4];
                        p[0] = p[1] = p[2] = p[3] = 0xFF;
                    }
            }
    }
    const std::string glyphs = std::string(kFontName) + "Glyphs";
    if (!ImageUtils::WriteTGA((out / "Resources/Textures" / (glyphs + ".tga")).string().c_str(), side, side, 4, pixels.data(), false, false))
    {
        error = "cannot write the glyph texture";
        return false;
    }
    Held<GFXFont>    font(Create<GFXFont>(kResourceTypeFont, kFontName));
    Held<GFXTexture> texture(Create<GFXTexture>(kResourceTypeTexture, glyphs.c_str()));
    if (!font.p || !texture.p)
    {
        error = "cannot make the font";
        return false;
    }
    font->SetType(GFXFont::kTypeBitmap);
    font->SetTexture(texture.p);
    for (uint16_t glyph = 0; glyph < 256; ++glyph) font->SetGlyphWidth(glyph, 0.5f);
    if (!font->Save())
    {
        error = "cannot write the font";
        return false;
    }
    return true;
}

// The HUD: a status label along the top and a "Drop" button at the top right (the screen
// runs from -1 to 1 both ways, up and to the right; sizes are in the same units and each
// component is placed by its top left corner). The button's click and the tick of the timer, which the instance's start
// action starts, once a second, send the user's AI model "DemoUser" the events onDrop and
// onTick; the handlers do the rest. The panels are a twentieth of the screen's height, their
// texts four fifths of that: 24 pixels at the player's 600, which reads well, while the
// software rasteriser of a headless player pays for every glyph pixel it samples and blends.
bool WriteHUD(std::string& error)
{
    const float kPanelHeight = 0.10f;
    Held<HUDTemplate> hud(Create<HUDTemplate>(kResourceTypeHUD, kHUDName));
    Held<GFXFont>     font(Written<GFXFont>(kResourceTypeFont, kFontName));
    if (!hud.p || !font.p)
    {
        error = "cannot make the HUD template";
        return false;
    }
    const auto component = [&](const char* name, uint8_t type, float x, float y, float width, uint32_t background,
                               const char* text) {
        HUDTemplateComponent* c = hud->NewComponentRecord(String(name), type);
        if (!c) return c;
        c->flags           = HUDElement::kFlagVisible | HUDElement::kFlagActive;
        c->origin          = HUDElement::kOriginTopLeft;
        c->position        = Vector2(x, y);
        c->size            = Vector2(width, kPanelHeight);
        c->opacity         = 0xFF;
        c->backgroundColor = background;
        c->foregroundColor = 0xFFFFFFFFu;
        c->text.Assign(String(text));
        c->textHeight = 0.8f;
        c->textAlignment[0] = HUDElement::kAlignCenter;
        c->textAlignment[1] = HUDElement::kAlignCenter;
        c->font = font.p;
        font->AddRef();
        return c;
    };
    // Each panel is as wide as its longest text ("TIME 999 AT REST 99", "DROP", with room to
    // click round it) and opaque: the rasteriser pays for every pixel a panel covers, and
    // more for those it blends.
    HUDTemplateComponent* status = component("Status", HUDElement::kKindLabel, -0.96f, 0.96f, 0.50f, 0x1A1E22FFu, "");
    HUDTemplateComponent* drop   = component("Drop", HUDElement::kKindButton, 0.79f, 0.96f, 0.17f, 0x806020FFu, "DROP");
    HUDTemplateAction*    onDrop = hud->NewActionRecord(String("DropClicked"));
    HUDTemplateAction*    onTick = hud->NewActionRecord(String("Ticked"));
    HUDTemplateTimer*     timer  = hud->NewTimerRecord(String("Tick"));
    HUDTemplateAction*    start  = hud->NewActionRecord(String("Started"));
    if (!status || !drop || !onDrop || !onTick || !timer || !start)
    {
        error = "cannot fill the HUD template";
        return false;
    }
    drop->onClickActionName.Assign(String("DropClicked"));
    // Send to the current user (runtime value 13) the event of the model "DemoUser".
    onDrop->commands.Add(String("<23><8,2>13<2,8>DemoUser<2,6>onDrop"));
    onTick->commands.Add(String("<23><8,2>13<2,8>DemoUser<2,6>onTick"));
    timer->period = 1000;
    timer->tickActionName.Assign(String("Ticked"));
    // The instance's start action starts the timer (the instance's own "Tick").
    start->commands.Add(String("<15><5,4>Tick"));
    hud->SetStartActionName(String("Started"));
    if (!hud->Save())
    {
        error = "cannot write the HUD template";
        return false;
    }
    return true;
}

// Sums of sines at those frequencies, 16-bit mono at 22050 Hz, fading in and out over 20 ms,
// encoded as Ogg Vorbis by the sound device's own encoder.
bool WriteTones(const fs::path& file, const std::vector<float>& frequencies, float seconds)
{
    const uint32_t       rate = 22050, count = uint32_t(seconds * float(rate)), fade = rate / 50;
    std::vector<uint8_t> pcm(size_t(count) * 2);
    for (uint32_t i = 0; i < count; ++i)
    {
        float value = 0.0f;
        for (float f : frequencies) value += std::sin(6.2831853f * f * float(i) / float(rate));
        const float   envelope = std::min(1.0f, float(std::min(i, count - 1 - i)) / float(fade));
        const int16_t sample   = int16_t(value / float(frequencies.size()) * envelope * 12000.0f);
        pcm[2 * i]     = uint8_t(uint16_t(sample) & 0xFF);
        pcm[2 * i + 1] = uint8_t(uint16_t(sample) >> 8);
    }
    Buffer ogg;
    if (!SNDDevice::EncodeOggVorbis(pcm.data(), uint32_t(pcm.size()), rate, 0.4f, ogg)) return false;
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(ogg.GetData()), std::streamsize(ogg.GetSize()));
    return bool(out.flush());
}

// The tone a crate plays as it reaches the floor's centre, in the sound bank of that name,
// and the chord the scene plays as its music.
bool WriteSounds(const fs::path& out, std::string& error)
{
    if (!WriteTones(out / "Resources/Sounds" / (std::string(kToneName) + ".snd"), {660.0f}, 0.4f) ||
        !WriteTones(out / "Resources/Musics" / (std::string(kChordName) + ".mus"), {261.63f, 329.63f, 392.0f}, 4.0f))
    {
        error = "cannot write the sounds";
        return false;
    }
    Held<SoundBank> bank(Create<SoundBank>(kResourceTypeSoundBank, kToneName));
    Held<SNDSound>  tone(Create<SNDSound>(kResourceTypeSound, kToneName));
    if (!bank.p || !tone.p || !bank->SetSound(0, tone.p) || !bank->Save())
    {
        error = "cannot write the sound bank";
        return false;
    }
    return true;
}

// A clip of one channel, named after the clip, whose translation runs a loop through four
// keys 30 key frames apart and back to the first (two seconds at the layers' default speed),
// and its bank.
bool WriteOrbit(std::string& error)
{
    Held<AnimClip> clip(Create<AnimClip>(kResourceTypeAnimClip, kOrbitName));
    const String   channel(kOrbitName);
    if (!clip.p || !clip->AddChannelByName(channel))
    {
        error = "cannot make the clip";
        return false;
    }
    AnimChannel& c = clip->GetChannelAt(0);
    AnimTrack*   t = c.AddTrack(AnimTrack::kTypeTranslation) ? c.GetTrack(AnimTrack::kTypeTranslation) : nullptr;
    const Vector3 keys[] = {{1.8f, 1.0f, -1.0f}, {0.0f, 1.6f, -2.0f}, {-1.8f, 1.0f, -1.0f}, {0.0f, 0.4f, -2.0f}, {1.8f, 1.0f, -1.0f}};
    bool ok = t != nullptr;
    if (ok) t->SetType(AnimTrack::kTypeTranslation);
    for (uint32_t i = 0; ok && i < 5; ++i) ok = t->InsertKey(i * 30, keys[i]);
    if (ok) clip->UpdateKeyFrameRange();
    Held<AnimBank> bank(Create<AnimBank>(kResourceTypeAnimBank, kOrbitName));
    if (!ok || !clip->Save() || !bank.p || !bank->SetClip(0, clip.p) || !bank->Save())
    {
        error = "cannot write the clip and its bank";
        return false;
    }
    return true;
}

// Orange sparks from a small sphere around the emitter, waiting for a script to start them.
bool WriteSparks(const fs::path& out, std::string& error)
{
    const uint32_t       side = 16;
    std::vector<uint8_t> pixels(size_t(side) * side * 4, 0);
    for (uint32_t y = 0; y < side; ++y)
        for (uint32_t x = 0; x < side; ++x)
        {
            const float dx = float(x) + 0.5f - side / 2.0f, dy = float(y) + 0.5f - side / 2.0f;
            uint8_t*    p  = &pixels[(size_t(y) * side + x) * 4];
            p[0] = p[1] = p[2] = 0xFF;
            p[3] = dx * dx + dy * dy < float(side * side) / 4.0f ? 0xFF : 0x00;
        }
    const std::string spark = std::string(kSparksName) + "Dot";
    Held<GFXParticleSystem> system(Create<GFXParticleSystem>(kResourceTypeParticle, kSparksName));
    Held<GFXTexture>        texture(Create<GFXTexture>(kResourceTypeTexture, spark.c_str()));
    if (!ImageUtils::WriteTGA((out / "Resources/Textures" / (spark + ".tga")).string().c_str(), side, side, 4, pixels.data(), false, false) ||
        !system.p || !texture.p)
    {
        error = "cannot make the particle system";
        return false;
    }
    system->SetTexture(texture.p);
    // Started by a script, not with the scene.
    system->SetFlag(GFXParticleSystem::kFlagStartAutomatically, false);
    system->SetShape(GFXParticleSystem::kShapeSphere);
    system->SetShapeParameter(0, 0.7f);
    system->SetMaxParticleCount(16);
    system->SetEmissionRate(0.5f);
    system->SetInitialSpeed(0.2f);
    system->SetLifeTime(0.1f);
    for (uint32_t i = 0; i < 4; ++i)
    {
        system->SetColor(i, 0xFF8000FFu);
        system->SetSize(i, 0.15f);
    }
    if (!system->Save())
    {
        error = "cannot write the particle system";
        return false;
    }
    return true;
}

bool IsEngineHandler(const std::string& name)
{
    for (const char* engine : AIModel::kEngineHandlerNames)
        if (name == engine) return true;
    return false;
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
            // Handlers of the model's own events (onDrop, onTick) are not engine events.
            if (!IsEngineHandler(handler)) entry.flags = AIModelHandler::kCustomEvent;
            entry.script = static_cast<Script*>(Kernel::GetInstance().GetResourceFactory()->GetResource(kResourceTypeScript, String(script.c_str())));
            // The source tells whether the handler has anything to run (see below).
            if (entry.script) entry.script->SetSource(String(code.c_str()));
            if (!model->GetHandlers().Add(String(handler.c_str()), entry))
            {
                if (entry.script) entry.script->Release();
                error = "cannot add the handler " + script;
                return false;
            }
        }
        // A handler whose body is empty is flagged, so that the player neither calls it nor
        // scans it for the packages it uses.
        model->UpdateEmptyScriptFlags();
        if (!model->Save())
        {
            error = "cannot write the AI model " + name;
            return false;
        }
        std::printf("DemoBuilder: AI model %s with %zu handler(s)\n", name.c_str(), handlers.size());
    }
    return true;
}

// A mesh of one subset from a built-in builder (a box of that size, or the sphere), and its
// material with the texture as colour map, shaded by the scene's lights or not. A ground's
// material comes after the others in the opaque order (a lower priority than their default):
// what stands on the ground is drawn first, and the ground's pixels it hides fail the depth
// test before they are shaded.
bool WriteShape(const char* name, bool sphere, const Vector3& size, GFXTexture* texture, bool lit, bool ground,
                std::string& error)
{
    Held<GFXMesh> mesh(Create<GFXMesh>(kResourceTypeMesh, name));
    GFXMeshSubset* subset = mesh.p ? mesh->AddSubset() : nullptr;
    bool built = subset && (sphere ? GFXMeshGenerator::GetInstance().BuildSphere(subset, Vector3(0, 0, 0), 0.6f, kSphereSegments)
                                   : GFXMeshGenerator::GetInstance().BuildBox(subset, size, Vector3(0, 0, 0)));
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
    // Shaded by the scene's lights (a material without this switch takes no light). An unlit
    // material of a small mesh lets the renderer draw all the objects that share it at once.
    material->SetLit(lit);
    if (ground) material->SetPriority(uint8_t(material->GetPriority() - 1));
    if (!material->Save())
    {
        error = std::string("cannot write the material ") + name;
        return false;
    }
    return true;
}

// Gives a shape object the demo's mesh and material of that name.
bool GiveMesh(Object* object, const std::string& name, std::string& error)
{
    Held<GFXMesh>          mesh(Written<GFXMesh>(kResourceTypeMesh, name));
    Held<GFXMaterial>      material(Written<GFXMaterial>(kResourceTypeMaterial, name));
    ObjectShapeAttributes* shape = object->GetShapeAttributes();
    if (!mesh.p || !material.p || !shape || !shape->SetMesh(mesh.p) || !shape->GetMeshInstance()->SetSubsetMaterial(0, material.p))
    {
        error = "cannot give a shape its mesh " + name;
        return false;
    }
    return true;
}

// What the options of a shape, floor or model line give its object: the AI model it runs,
// the animation bank, the particle system it may emit and the sound bank it may play.
// (The tag is given by the scene.)
bool Equip(Object* object, const Placement& p, std::string& error)
{
    for (const auto& [key, name] : p.options)
    {
        bool ok = false;
        if (key == "ai")
        {
            Held<AIModel> model(Written<AIModel>(kResourceTypeAIModel, name));
            ok = model.p && object->CreateAIController() && object->GetAIController()->AddInstance(model.p);
        }
        else if (key == "anim")
        {
            Held<AnimBank> bank(Written<AnimBank>(kResourceTypeAnimBank, name));
            ok = bank.p && object->CreateAnimationController();
            if (ok) object->GetAnimController()->SetAnimBank(bank.p);
        }
        else if (key == "sparks")
        {
            Held<GFXParticleSystem> system(Written<GFXParticleSystem>(kResourceTypeParticle, name));
            ok = system.p && object->CreateAttributes(ObjectAttributes::kTypeSfx, true) &&
                 object->GetSfxAttributes()->AddParticleEmitter(system.p);
        }
        else if (key == "tag") ok = true; // the scene's, once the object is in it
        else if (key == "sounds")
        {
            Held<SoundBank> bank(Written<SoundBank>(kResourceTypeSoundBank, name));
            ok = bank.p && object->CreateSoundController();
            if (ok) object->GetSoundController()->SetSoundBank(bank.p);
        }
        if (!ok)
        {
            error = "cannot give an object the " + key + " " + name;
            return false;
        }
    }
    return true;
}

// The object model of a model line: a shape with the demo's mesh of that kind and what its
// options give it. Scripts make runtime objects of it.
bool WriteModel(const Placement& p, std::string& error)
{
    ObjectModel* model = Kernel::GetInstance().GetObjectModelFactory()->NewModel(ObjectAttributes::kTypeShape);
    Object*      object = model ? model->GetDefaultObject() : nullptr;
    bool         ok     = object != nullptr;
    if (ok)
    {
        model->SetName(String(p.name.c_str()));
        object->SetStateFlag(Object::kStateVisible, true);
        ok = GiveMesh(object, MeshOfShape(p.shape), error) && Equip(object, p, error);
        if (ok && !model->SaveFile()) error = "cannot write the model " + p.name, ok = false;
    }
    else error = "cannot make the model " + p.name;
    if (model) model->Release();
    return ok;
}

bool WriteScene(const std::vector<Placement>& layout, std::string& error)
{
    Held<Scene> scene(Kernel::GetInstance().GetSceneFactory()->GetScene(String(kSceneName)));
    if (!scene.p)
    {
        error = "cannot make the scene";
        return false;
    }
    for (const Placement& p : layout)
    {
        if (p.kind == "model")
        {
            if (!WriteModel(p, error)) return false;
            continue;
        }
        if (p.kind == "music")
        {
            Held<SNDMusic> music(Create<SNDMusic>(kResourceTypeMusic, p.name.c_str()));
            if (!music.p || !scene->GetMusicPlayer())
            {
                error = "cannot give the scene the music " + p.name;
                return false;
            }
            scene->GetMusicPlayer()->SetMusic(int32_t(scene->GetMusicPlayer()->GetMusicCount()), music.p);
            continue;
        }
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
            // The floor's mesh is made for its size: one floor a scene.
            const std::string mesh = p.kind == "floor" ? "DemoFloor" : MeshOfShape(p.shape);
            if (p.kind == "floor")
            {
                Held<GFXTexture> texture(Create<GFXTexture>(kResourceTypeTexture, kTextureName));
                if (!WriteShape("DemoFloor", false, Vector3(p.width, kFloorThickness, p.depth), texture.p, true, true, error))
                    return false;
            }
            if (!GiveMesh(object, mesh, error) || !Equip(object, p, error)) return false;
            const auto tag = p.options.find("tag");
            if (tag != p.options.end() && !scene->SetObjectTag(String(tag->second.c_str()), object->GetID()))
            {
                error = "cannot tag an object " + tag->second;
                return false;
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
                               "Resources/Scripts", "Resources/Fonts", "Resources/HUD", "Resources/Sounds",
                               "Resources/SoundBanks", "Resources/Musics", "Resources/AnimClips", "Resources/AnimBanks",
                               "Resources/Particles", "Models", "Scenes", "Games"})
        fs::create_directories(out / folder, ec);
    if (ec) return Fail("cannot create the folders of '" + out.string() + "': " + ec.message());

    if (!WriteTexture(out / "Resources/Textures" / (std::string(kTextureName) + ".tga")))
        return Fail("cannot write the texture");
    // The materials name the texture; it is not loaded here (no graphics device).
    Held<GFXTexture> texture(Create<GFXTexture>(kResourceTypeTexture, kTextureName));
    if (!texture.p) return Fail("cannot make the texture resource");
    if (!WriteCrateTexture(out / "Resources/Textures" / (std::string(kCrateName) + ".tga")))
        return Fail("cannot write the crate's texture");
    Held<GFXTexture> planks(Create<GFXTexture>(kResourceTypeTexture, kCrateName));
    if (!planks.p) return Fail("cannot make the crate's texture resource");
    if (!WriteShape("DemoBox", false, Vector3(1, 1, 1), texture.p, true, false, error) ||
        !WriteShape("DemoSphere", true, Vector3(1, 1, 1), texture.p, true, false, error) ||
        !WriteShape(kCrateName, false, Vector3(1, 1, 1), planks.p, false, false, error))
        return Fail(error);
    if (!WriteFont(out, error) || !WriteHUD(error) || !WriteSounds(out, error) || !WriteOrbit(error) || !WriteSparks(out, error))
        return Fail(error);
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
