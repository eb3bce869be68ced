/*
 * Swaps the two draw entries of the shared GL table for static hooks that run a callback and then
 * forward the call. The hooks are plain function pointers with no object behind them, so the
 * callback and the forwarding targets are static.
 */
#pragma once
#include <functional>
#include <GLES2/gl2.h>
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"

// Calls a function at every draw call the device makes through its GL table while it lives,
// before the draw goes on to the library.
class DrawWatch
{
public:
    explicit DrawWatch(std::function<void()> onDraw)
    {
        s_onDraw   = std::move(onDraw);
        // Read before the entries are replaced: a forwarding pointer holding Elements would make
        // that hook call itself without end.
        m_elements = g_gles2.DrawElements;
        m_arrays   = g_gles2.DrawArrays;
        s_elements = m_elements;
        s_arrays   = m_arrays;
        g_gles2.DrawElements = &Elements;
        g_gles2.DrawArrays   = &Arrays;
    }
    ~DrawWatch()
    {
        g_gles2.DrawElements = m_elements;
        g_gles2.DrawArrays   = m_arrays;
        // Static, so without this the callback's captures would outlive the watch.
        s_onDraw             = nullptr;
    }
    // A copy's destructor would unhook the table while the first watch still lives.
    DrawWatch(const DrawWatch&) = delete;
    DrawWatch& operator=(const DrawWatch&) = delete;

private:
    static void Elements(GLenum mode, GLsizei count, GLenum type, const void* indices)
    {
        // Calling an empty std::function throws, so an empty one is skipped and the draw still
        // goes on.
        if (s_onDraw) s_onDraw();
        s_elements(mode, count, type, indices);
    }
    static void Arrays(GLenum mode, GLint first, GLsizei count)
    {
        if (s_onDraw) s_onDraw();
        s_arrays(mode, first, count);
    }
    static inline std::function<void()> s_onDraw;
    static inline void (*s_elements)(GLenum, GLsizei, GLenum, const void*) = nullptr;
    static inline void (*s_arrays)(GLenum, GLint, GLsizei)                 = nullptr;
    void (*m_elements)(GLenum, GLsizei, GLenum, const void*);
    void (*m_arrays)(GLenum, GLint, GLsizei);
};
