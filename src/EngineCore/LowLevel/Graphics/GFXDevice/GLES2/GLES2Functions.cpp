#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"

GLES2Functions GLES2Functions::Library()
{
    GLES2Functions f;
    f.Viewport      = &glViewport;
    f.Scissor       = &glScissor;
    f.Enable        = &glEnable;
    f.Disable       = &glDisable;
    f.BlendFunc     = &glBlendFunc;
    f.ColorMask     = &glColorMask;
    f.CullFace      = &glCullFace;
    f.DepthFunc     = &glDepthFunc;
    f.DepthMask     = &glDepthMask;
    f.PolygonOffset = &glPolygonOffset;
    f.StencilMask   = &glStencilMask;
    f.StencilFunc   = &glStencilFunc;
    f.StencilOp     = &glStencilOp;
    f.UseProgram    = &glUseProgram;
    f.ActiveTexture = &glActiveTexture;
    f.BindTexture   = &glBindTexture;
    f.Uniform1i     = &glUniform1i;
    f.TexParameteri = &glTexParameteri;
    f.TexParameterf = &glTexParameterf;
    f.Flush         = &glFlush;
    f.Finish        = &glFinish;
    f.GetString     = &glGetString;
    f.GetIntegerv   = &glGetIntegerv;
    f.GetFloatv     = &glGetFloatv;
    return f;
}

GLES2Functions g_gles2 = GLES2Functions::Library();
