#pragma once
#include <cstring>
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"
#include "EngineCore/LowLevel/Graphics/GFXDeviceContext.h"

// The constant banks of the current context as a draw commits them: the upload at the draw
// empties the banks, so the snapshot is taken at the render-state calls the commit issues just
// before it (every commit after a context reset enables or disables something). The GL table is
// restored at the end.
class ConstantSnapshot
{
public:
    ConstantSnapshot()
    {
        s_current     = this;
        m_savedEnable  = g_gles2.Enable;
        m_savedDisable = g_gles2.Disable;
        g_gles2.Enable  = &OnEnable;
        g_gles2.Disable = &OnDisable;
    }
    ~ConstantSnapshot()
    {
        g_gles2.Enable  = m_savedEnable;
        g_gles2.Disable = m_savedDisable;
        s_current       = nullptr;
    }
    ConstantSnapshot(const ConstantSnapshot&) = delete;
    ConstantSnapshot& operator=(const ConstantSnapshot&) = delete;

    void Clear() { m_taken = false; }
    bool Taken() const { return m_taken; }
    // The written register of a bank that feeds the uniform (false: none).
    bool Get(bool fragment, uint8_t uniform, float (&out)[4]) const
    {
        if (!m_taken) return false;
        const GFXConstantBank& bank = fragment ? m_fragment : m_vertex;
        for (uint32_t r = 0; r < GFXConstantBank::kRegisterCount; ++r)
            if (bank.IsDirty(r) && bank.targets[r] == uniform)
            {
                std::memcpy(out, bank.registers[r], sizeof(out));
                return true;
            }
        return false;
    }
    // Whether any written register of a bank feeds a uniform in [first, last].
    bool AnyIn(bool fragment, uint8_t first, uint8_t last) const
    {
        const GFXConstantBank& bank = fragment ? m_fragment : m_vertex;
        for (uint32_t r = 0; m_taken && r < GFXConstantBank::kRegisterCount; ++r)
            if (bank.IsDirty(r) && bank.targets[r] >= first && bank.targets[r] <= last) return true;
        return false;
    }

private:
    static void Take()
    {
        GFXDeviceContext* context = GFXDeviceContext::GetCurrent();
        if (!s_current || !context) return;
        std::memcpy(static_cast<void*>(&s_current->m_vertex), &context->GetVertexBank(), sizeof(GFXConstantBank));
        std::memcpy(static_cast<void*>(&s_current->m_fragment), &context->GetFragmentBank(), sizeof(GFXConstantBank));
        s_current->m_taken = true;
    }
    static void OnEnable(GLenum capability)
    {
        Take();
        s_current->m_savedEnable(capability);
    }
    static void OnDisable(GLenum capability)
    {
        Take();
        s_current->m_savedDisable(capability);
    }

    static inline ConstantSnapshot* s_current = nullptr;
    void (*m_savedEnable)(GLenum)  = nullptr;
    void (*m_savedDisable)(GLenum) = nullptr;
    GFXConstantBank m_vertex {};
    GFXConstantBank m_fragment {};
    bool m_taken = false;
};
