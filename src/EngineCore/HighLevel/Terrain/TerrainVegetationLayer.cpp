/*
 * Loads, saves and copies one vegetation layer and manages its counted references to a texture or
 * an object model. The kind byte decides which of the two a record names: Read looks the name up
 * through the kernel's factories, Write stores the held resource's name, and CopyFrom shares the
 * resource. Read skips the fields that the given version lacks, whereas Write puts out the full
 * layout, which Read matches from version 37 on.
 */
#include "EngineCore/HighLevel/Terrain/TerrainVegetationLayer.h"
#include "EngineCore/HighLevel/Model/ObjectModel.h"
#include "EngineCore/HighLevel/Model/ObjectModelFactory.h"
#include "EngineCore/Kernel/Kernel.h"
#include "EngineCore/Kernel/ResourceFactory.h"
#include "EngineCore/Kernel/ResourceType.h"
#include "EngineCore/LowLevel/Core/File.h"
#include "EngineCore/LowLevel/Graphics/GFXTexture.h"

// A new layer is a billboard layer without a texture. textureFilteringMode and maxVisibleInstances
// get their values here, and neither Read nor CopyFrom touches them.
TerrainVegetationLayer::TerrainVegetationLayer()
    : kind(kKindBillboards), flags(0), textureFilteringMode(1), color(0x808080FFu), billboardWidth(1.0f), billboardHeight(1.0f),
      parameterA(0.7f), viewDistance(0.0f), drawingParameter(0.0f), parameterB(0.5f), parameterC(0.0f), parameterD(1.0f),
      parameterE(0.0f), parameterF(0.0f), parameterG(1.0f), swayAmplitude(0.2f), swaySpeed(1.0f), parameterH(0.0f),
      parameterI(0.0f), rangeLower(-10000.0f), rangeUpper(10000.0f), parameterJ(0.0f), parameterK(0.0f),
      maxVisibleInstances(1000000), m_texture(nullptr), m_objectModel(nullptr)
{
}

TerrainVegetationLayer::~TerrainVegetationLayer()
{
    ReleaseResources();
}

// Both pointers are cleared after the release, so a second call does nothing and no reference is
// given back twice.
void TerrainVegetationLayer::ReleaseResources()
{
    if (m_texture) m_texture->Release();
    if (m_objectModel) m_objectModel->Release();
    m_texture     = nullptr;
    m_objectModel = nullptr;
}

void TerrainVegetationLayer::SetTexture(GFXTexture* texture)
{
    // Setting the held texture again must stop here: the release below could drop its last
    // reference before AddRef is reached.
    if (texture == m_texture) return;
    if (m_texture) m_texture->Release();
    m_texture = texture;
    if (texture) texture->AddRef();
}

// Takes a reference of its own, so the caller still has to release the one it holds. Null just
// drops the current model.
void TerrainVegetationLayer::SetObjectModel(ObjectModel* model)
{
    if (model == m_objectModel) return;
    if (m_objectModel) m_objectModel->Release();
    m_objectModel = model;
    if (model) model->AddRef();
}

bool TerrainVegetationLayer::Read(File& file, uint8_t version)
{
    file.ReadUInt8(kind).ReadUInt8(flags).ReadColor(color);
    file.ReadFloat(billboardWidth).ReadFloat(billboardHeight).ReadFloat(viewDistance).ReadFloat(drawingParameter).ReadFloat(parameterB);
    // The tests follow the order of the fields in the record, not that of the versions. A version
    // 20 record, for example, goes from parameterD straight to swayAmplitude and ends its values
    // with parameterI.
    if (version >= 2) file.ReadFloat(parameterC).ReadFloat(parameterD);
    if (version >= 21) file.ReadFloat(parameterE).ReadFloat(parameterF);
    if (version >= 37) file.ReadFloat(parameterG);
    if (version >= 29) file.ReadFloat(rangeLower).ReadFloat(rangeUpper).ReadFloat(parameterJ).ReadFloat(parameterK);
    if (version >= 3) file.ReadFloat(swayAmplitude).ReadFloat(swaySpeed);
    if (version >= 20) file.ReadFloat(parameterH).ReadFloat(parameterI);
    if (version >= 33) file.ReadFloat(parameterA);
    if (file.HasError()) return true;

    // Other kinds have no resource name in the record, and Write leaves it out for them too, so
    // the chunk list follows at once.
    if (kind == kKindBillboards || kind == kKindModels)
    {
        String resourceName;
        file.ReadString(resourceName);
        if (file.HasError()) return true; // a name longer than the data ends the record
        // Done only after the name was read, so a record cut short before this point leaves the
        // former texture or model held. An empty name ends with neither.
        ReleaseResources();
        Kernel& kernel = Kernel::GetInstance();
        if (!resourceName.IsEmpty())
        {
            // The pointer found below is stored without AddRef, yet ReleaseResources releases it
            // later, so the layer relies on the lookup to hand over a reference.
            const String fullName = String::Concat(kernel.GetCurrentLoadPath(), resourceName);
            if (kind == kKindBillboards)
            {
                ResourceFactory* resources = kernel.GetResourceFactory();
                // A failed lookup leaves the layer without its texture; the factory logs why.
                if (resources) m_texture = static_cast<GFXTexture*>(resources->GetResource(kResourceTypeTexture, fullName));
            }
            else
            {
                ObjectModelFactory* models = kernel.GetObjectModelFactory();
                if (models) m_objectModel = models->GetModel(fullName);
            }
        }
    }
    // Masks are read from version 27 on, against 28 in TerrainMaterialLayer, so the two tests
    // cannot be shared.
    TerrainLayerMask::ReadChunks(file, version >= 27, m_chunks, m_masks);
    if (version >= 36 && !file.HasError()) file.ReadString(name);
    return true;
}

bool TerrainVegetationLayer::Write(File& file)
{
    file.WriteUInt8(kind).WriteUInt8(flags).WriteColor(color);
    file.WriteFloat(billboardWidth).WriteFloat(billboardHeight).WriteFloat(viewDistance).WriteFloat(drawingParameter).WriteFloat(parameterB);
    file.WriteFloat(parameterC).WriteFloat(parameterD).WriteFloat(parameterE).WriteFloat(parameterF).WriteFloat(parameterG);
    file.WriteFloat(rangeLower).WriteFloat(rangeUpper).WriteFloat(parameterJ).WriteFloat(parameterK);
    file.WriteFloat(swayAmplitude).WriteFloat(swaySpeed).WriteFloat(parameterH).WriteFloat(parameterI).WriteFloat(parameterA);
    // A layer without its resource writes an empty name, which keeps the record in step and which
    // Read takes as no resource.
    if (kind == kKindBillboards) file.WriteString(m_texture ? m_texture->GetName() : String());
    else if (kind == kKindModels) file.WriteString(m_objectModel ? m_objectModel->GetName() : String());
    TerrainLayerMask::WriteChunks(file, m_chunks, m_masks);
    file.WriteString(name);
    return true;
}

bool TerrainVegetationLayer::CopyFrom(const TerrainVegetationLayer& other)
{
    if (this == &other) return true;
    kind             = other.kind;
    flags            = other.flags;
    color            = other.color;
    billboardWidth   = other.billboardWidth;
    billboardHeight  = other.billboardHeight;
    parameterA       = other.parameterA;
    viewDistance     = other.viewDistance;
    drawingParameter = other.drawingParameter;
    parameterB       = other.parameterB;
    parameterC       = other.parameterC;
    parameterD       = other.parameterD;
    parameterE       = other.parameterE;
    parameterF       = other.parameterF;
    parameterG       = other.parameterG;
    swayAmplitude    = other.swayAmplitude;
    swaySpeed        = other.swaySpeed;
    parameterH       = other.parameterH;
    parameterI       = other.parameterI;
    rangeLower       = other.rangeLower;
    rangeUpper       = other.rangeUpper;
    parameterJ       = other.parameterJ;
    parameterK       = other.parameterK;
    name             = other.name;
    // The kind copied above picks the one resource to share. The other layer keeps its own
    // reference, so this release cannot destroy a resource that both hold.
    ReleaseResources();
    if (kind == kKindBillboards && other.m_texture)
    {
        m_texture = other.m_texture;
        m_texture->AddRef();
    }
    else if (kind == kKindModels && other.m_objectModel)
    {
        m_objectModel = other.m_objectModel;
        m_objectModel->AddRef();
    }
    TerrainLayerMask::CopyChunks(other.m_chunks, other.m_masks, m_chunks, m_masks);
    return true;
}
