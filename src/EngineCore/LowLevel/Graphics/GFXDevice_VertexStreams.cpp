// Skinning and vertex streams of a material draw. A skinned mesh is skinned by the generic
// vertex program (its bones in the vertex constants) or here on the processor into the
// device's skinning buffer; then the nine streams of the context are filled.
#include "EngineCore/LowLevel/Graphics/GFXDevice.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"
#include "EngineCore/LowLevel/Graphics/GFXMaterial.h"
#include "EngineCore/LowLevel/Graphics/GFXVertexBuffer.h"
#include <cmath>
#include <cstring>

namespace
{
typedef GFXDeviceContext C;
typedef GFXVertexBuffer  VB;

// The program's bone palette holds 18 matrices of three rows, fed from register 2 on.
constexpr uint32_t kMaxProgramBones   = 18;
constexpr uint32_t kFirstSkinRegister = 2;
constexpr uint32_t kSkinTarget        = 72;
constexpr uint32_t kMaxInfluences     = 4;
// Approximately 1/255. Weights are summed as raw bytes and the sum is scaled once at the end:
// weights 204 and 51 add up to 255 and so give a total of 1.
constexpr float    kWeightScale       = 0.003921569f;
// Lock hints of the skinning buffer.
constexpr uint8_t kHintDiscard = 1;
constexpr uint8_t kHintAppend  = 2;

// Binds one component of a buffer into a stream: its device buffer when it has one, else the
// copy in memory. The stream's bit joins the set streams when the buffer has the component.
void BindComponent(C* context, uint32_t& streams, uint32_t stream, const VB* buffer, uint32_t component, uint32_t base)
{
    // A missing buffer or component leaves the stream's bit unset, and SetStreams later passes the
    // collected bits to ClearStreams, so a stream of an earlier draw does not stay bound.
    if (!buffer || !buffer->HasComponent(component)) return;
    const uint32_t offset = uint32_t(buffer->GetComponentOffset(component)) + base;
    if (buffer->GetDeviceBuffer())
        context->SetStream(stream, buffer->GetDeviceBuffer(), nullptr, buffer->GetStride(), offset);
    else
        context->SetStream(stream, 0, buffer->GetData(), buffer->GetStride(), offset);
    streams |= 1u << stream;
}
}

bool GFXDevice::UploadSkinMatrices()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    // Bones past the palette are dropped, not reported. The last one that fits, j = 17, ends at
    // register 2 + 3 * 17 + 2 = 55.
    uint32_t count = m_boneMatrices.GetCount();
    if (count > kMaxProgramBones) count = kMaxProgramBones;
    for (uint32_t j = 0; j < count; ++j)
    {
        const Matrix44* bone = m_boneMatrices[j];
        // A null bone writes nothing, so its three registers keep what they held before.
        if (!bone) continue;
        for (uint32_t r = 0; r < 3; ++r)
        {
            // The matrix stores its columns one after another with the translation in m[12] to
            // m[14]. Picking every fourth value turns it into rows with the translation in w, and
            // the fourth row is not sent.
            const float row[4] = {bone->m[r], bone->m[r + 4], bone->m[r + 8], bone->m[r + 12]};
            context->WriteConstant(false, kFirstSkinRegister + 3 * j + r, row, uint8_t(kSkinTarget + 3 * j + r));
        }
    }
    return true;
}

bool GFXDevice::SkinVerticesOnCPU()
{
    VB* source = m_boundVertexBuffer;
    // SetupVertexStreams reads this flag to decide between the skinning buffer and the source
    // buffer, so it is cleared before the early returns.
    m_skinnedInProgram = 0;
    if (!source) return true;
    const uint32_t n = source->GetVertexCount();
    if (!ReserveSkinningVertices(n)) return false;
    VB* target = m_dynamicBuffers[kDynamicSkinning];
    // Without bones or a readable source nothing is written and the call still succeeds. The
    // source lock comes last in the condition, so no earlier return leaves it locked.
    if (!target || m_boneMatrices.GetCount() == 0 || !source->Lock(VB::kLockModeRead, 0, 0, 0)) return true;

    uint32_t first = m_skinningNextVertex;
    bool     locked;
    // The skinning buffer is filled like a ring: a draw is appended after the previous one while
    // it fits, otherwise writing restarts at 0 with the discard hint. With room for 1000 vertices
    // and draws of 300, a start at 600 appends (900 < 1000) and the next start at 900 goes back to
    // 0. The 64-bit sum cannot wrap.
    if (uint64_t(n) + first < target->GetVertexCount())
        locked = target->Lock(VB::kLockModeWrite, first, n, kHintAppend);
    else
    {
        first  = 0;
        locked = target->Lock(VB::kLockModeWrite, 0, n, kHintDiscard);
    }
    // SetStreams turns this into the byte offset of the draw, so it must name the same start that
    // was locked.
    m_skinningFirstVertex = first;
    if (locked)
    {
        const uint8_t* in        = static_cast<const uint8_t*>(source->GetLockPointer());
        uint8_t*       out       = static_cast<uint8_t*>(target->GetLockPointer());
        const uint32_t inStride  = source->GetStride();
        const uint32_t outStride = target->GetStride();
        const uint32_t bones     = m_boneMatrices.GetCount();
        uint32_t influences      = source->GetInfluenceCount();
        if (influences > kMaxInfluences) influences = kMaxInfluences;
        // Normals are lit only by directional and point lights.
        const bool normals = (LightList(kPassDirectionalList).GetCount() + LightList(kPassPointList).GetCount()) > 0 &&
                             source->HasComponent(VB::kComponentNormal) && target->HasComponent(VB::kComponentNormal);
        const int8_t wo = source->GetComponentOffset(VB::kComponentWeights);
        const int8_t io = source->GetComponentOffset(VB::kComponentIndices);
        // The offsets are signed and a negative one means there is no such component. Without
        // positions or bone indices the loop below does not run at all.
        const bool   positions = source->HasComponent(VB::kComponentPosition) && io >= 0;
        for (uint32_t v = 0; v < n && positions; ++v)
        {
            const uint8_t* s = in + size_t(v) * inStride;
            uint8_t*       d = out + size_t(v) * outStride;
            const Vector3 p = VB::ReadVector(s + source->GetComponentOffset(VB::kComponentPosition));
            const Vector3 nrm = normals ? VB::ReadVector(s + source->GetComponentOffset(VB::kComponentNormal)) : Vector3(0, 0, 0);
            Vector3 sp(0.0f, 0.0f, 0.0f), sn(0.0f, 0.0f, 0.0f);
            for (uint32_t i = 0; i < influences; ++i)
            {
                const float w = float(s[wo + i]);
                // The first zero weight ends the vertex's list, so used influences must be packed
                // at the front: weights 200, 0, 55 would apply only the first.
                if (w == 0.0f) break;
                // Mesh data is not trusted: an index past the bones skips its influence.
                const uint8_t index = s[io + i];
                if (index >= bones || !m_boneMatrices[index]) continue;
                // The position takes the translation e[12] to e[14]. The normal below leaves it
                // out, because a direction must turn with the bone but not move.
                const float* e = m_boneMatrices[index]->m;
                sp.x += w * (e[0] * p.x + e[4] * p.y + e[8] * p.z + e[12]);
                sp.y += w * (e[1] * p.x + e[5] * p.y + e[9] * p.z + e[13]);
                sp.z += w * (e[2] * p.x + e[6] * p.y + e[10] * p.z + e[14]);
                if (normals)
                {
                    sn.x += w * (e[0] * nrm.x + e[4] * nrm.y + e[8] * nrm.z);
                    sn.y += w * (e[1] * nrm.x + e[5] * nrm.y + e[9] * nrm.z);
                    sn.z += w * (e[2] * nrm.x + e[6] * nrm.y + e[10] * nrm.z);
                }
            }
            // Written for each vertex, even when no influence applied; the position is then the
            // origin. Skipped influences are not made up for by raising the weights of the others.
            VB::WriteVector(d + target->GetComponentOffset(VB::kComponentPosition),
                        Vector3(sp.x * kWeightScale, sp.y * kWeightScale, sp.z * kWeightScale));
            if (normals)
            {
                Vector3 u(sn.x * kWeightScale, sn.y * kWeightScale, sn.z * kWeightScale);
                const float squared = u.x * u.x + u.y * u.y + u.z * u.z;
                // Blended normals can cancel each other out. Below a length of about 0.00001 the
                // normal becomes zero, which avoids dividing by a value at or near zero.
                if (squared > 1e-10f)
                {
                    const float inverse = 1.0f / std::sqrt(squared);
                    u = Vector3(u.x * inverse, u.y * inverse, u.z * inverse);
                }
                else
                    u = Vector3(0.0f, 0.0f, 0.0f);
                VB::WriteVector(d + target->GetComponentOffset(VB::kComponentNormal), u);
            }
            if (source->HasComponent(VB::kComponentTexCoord0) && target->HasComponent(VB::kComponentTexCoord0))
                std::memcpy(d + target->GetComponentOffset(VB::kComponentTexCoord0),
                            s + source->GetComponentOffset(VB::kComponentTexCoord0), 8);
            if (source->HasComponent(VB::kComponentColor) && target->HasComponent(VB::kComponentColor))
                std::memcpy(d + target->GetComponentOffset(VB::kComponentColor),
                            s + source->GetComponentOffset(VB::kComponentColor), 4);
        }
        // Moves on only after a successful lock, so the next draw appends right behind these
        // vertices and does not overwrite them.
        m_skinningNextVertex = first + n;
        target->Unlock();
    }
    source->Unlock();
    return true;
}

bool GFXDevice::SetupVertexStreams()
{
    C* context = C::GetCurrent();
    if (!context) return true;
    m_colorStreamBound = 0;
    if (!m_boundVertexBuffer)
    {
        context->ClearStreams();
        return true;
    }
    const bool onCPU = m_skinned && !m_skinnedInProgram && m_dynamicBuffers[kDynamicSkinning];
    const VB*  tangents = m_vertexFeatures.tangentFrame ? m_boundTangentBuffer : nullptr;
    // Draws skinned on the processor start at a new place in the buffer, and the lightmap stream
    // depends on the material and the pass, which the kept record does not hold. Neither kind may
    // reuse kept streams.
    const bool keepable = !onCPU && !m_boundLightmapCoordBuffer;
    KeptStreams& k = m_keptStreams;
    // The kept streams count only while the context, the buffers and the skinning mode match and
    // the stream write counter has not moved since they were recorded.
    if (keepable && k.context == context && k.streamWrites == C::GetStreamWrites() &&
        k.buffers[0] == m_boundVertexBuffer && k.buffers[1] == tangents && k.buffers[2] == m_boundColorBuffer &&
        k.skinnedInProgram == m_skinnedInProgram)
    {
        // XOR gives 0 only for equal stamps, and OR keeps every difference, so one test covers up
        // to three buffers: 5 ^ 5 is 0, while 5 ^ 7 leaves 2 and forces a new setup.
        uint64_t stamps = k.stamps[0] ^ m_boundVertexBuffer->GetContentStamp();
        if (tangents) stamps |= k.stamps[1] ^ tangents->GetContentStamp();
        if (m_boundColorBuffer) stamps |= k.stamps[2] ^ m_boundColorBuffer->GetContentStamp();
        if (stamps == 0)
        {
            // The flag was cleared above, so the early return has to restore it from the record.
            m_colorStreamBound = k.colorStreamBound;
            return true;
        }
    }
    return SetStreams(context, keepable, tangents);
}

// Apart, so that the check before it, which nearly every draw ends at, stays small.
__attribute__((noinline)) bool GFXDevice::SetStreams(C* context, bool keepable, const VB* tangents)
{
    KeptStreams& k = m_keptStreams;
    // The record is void while the streams change. It stays void for a draw that is not keepable,
    // since a null context cannot match the current one.
    k.context = nullptr;
    const bool onCPU = m_skinned && !m_skinnedInProgram && m_dynamicBuffers[kDynamicSkinning];
    // The streams are set over those of the previous draw (each one only noted as changed when
    // it is), then the ones this draw does not set are cleared.
    uint32_t streams = 0;

    const VB*  source = onCPU ? m_dynamicBuffers[kDynamicSkinning] : m_boundVertexBuffer;
    // The skinned vertices start partway into the shared buffer: first vertex 600 with a stride of
    // 32 gives a base of 19200 bytes.
    const uint32_t base = onCPU ? m_skinningFirstVertex * source->GetStride() : 0;
    BindComponent(context, streams, C::kStreamPosition, source, VB::kComponentPosition, base);
    BindComponent(context, streams, C::kStreamNormal, source, VB::kComponentNormal, base);
    BindComponent(context, streams, C::kStreamTexCoord0, source, VB::kComponentTexCoord0, base);
    // SkinVerticesOnCPU does not write a second texture coordinate, so that stream is not taken
    // from the skinning buffer.
    if (!onCPU) BindComponent(context, streams, C::kStreamTexCoord1, source, VB::kComponentTexCoord1, base);
    if (m_skinnedInProgram)
    {
        BindComponent(context, streams, C::kStreamWeights, source, VB::kComponentWeights, base);
        BindComponent(context, streams, C::kStreamMatrixIndices, source, VB::kComponentIndices, base);
    }
    if (m_vertexFeatures.tangentFrame && m_boundTangentBuffer)
        BindComponent(context, streams, C::kStreamTangent, m_boundTangentBuffer, VB::kComponentTangent, 0);

    const uint32_t lightmapFlags = GFXMaterial::kFlagVertexColors | GFXMaterial::kFlagLightmapMode;
    // The lightmap stream needs both material flags, hence the comparison with the whole mask and
    // not just a test for nonzero.
    if (m_boundLightmapCoordBuffer && m_boundLightmapTexture && m_boundMaterial &&
        (m_boundMaterial->GetFlags() & lightmapFlags) == lightmapFlags && !m_draw.additionalPass)
    {
        // The selector is added to the first texture coordinate component, so a value above 2
        // falls back to set 0.
        uint32_t set = m_boundLightmapCoordBuffer->GetTexCoordSetSelector();
        if (set > 2) set = 0;
        BindComponent(context, streams, C::kStreamLightmapCoord, m_boundLightmapCoordBuffer, VB::kComponentTexCoord0 + set,
                      0);
    }
    // The component is checked here as well as in BindComponent, because the flag may be set only
    // when the stream is really bound.
    if (m_boundColorBuffer && m_boundColorBuffer->HasComponent(VB::kComponentColor))
    {
        BindComponent(context, streams, C::kStreamColor, m_boundColorBuffer, VB::kComponentColor, 0);
        m_colorStreamBound = 1;
    }
    context->ClearStreams(streams);
    if (keepable)
    {
        const VB* buffers[3] = {m_boundVertexBuffer, tangents, m_boundColorBuffer};
        for (uint32_t i = 0; i < 3; ++i)
        {
            k.buffers[i] = buffers[i];
            k.stamps[i]  = buffers[i] ? buffers[i]->GetContentStamp() : 0;
        }
        k.skinnedInProgram = m_skinnedInProgram;
        k.colorStreamBound = m_colorStreamBound;
        // Read after the streams are set and cleared, so that the writes of this very call do not
        // make the record look outdated on the next draw.
        k.streamWrites     = C::GetStreamWrites();
        k.context          = context;
    }
    return true;
}

void GFXDevice::BindDynamicColoredBuffer(GFXVertexBuffer* buffer)
{
    // One buffer supplies both vertices and colours. All buffers are set before
    // SetupVertexStreams, which reads them; a null buffer makes it clear the streams.
    SetIndexBuffer(nullptr);
    SetVertexBuffer(buffer);
    SetColorBuffer(buffer);
    SetTangentBuffer(nullptr);
    UpdateViewport(1.0f);
    UpdateProgramConstants();
    SetupVertexStreams();
}
