/*
 * Collects the addresses of the linked OpenGL ES functions in a table and creates the shared table
 * g_gles2 from it. Library() only takes addresses and calls nothing in the library, so it needs no
 * current context. It returns a new table by value on each call, so a caller can use one to put
 * entries back, and g_gles2 changes only when somebody assigns to it.
 */
#include "EngineCore/LowLevel/Graphics/GFXDevice/GLES2/GLES2Functions.h"

GLES2Functions GLES2Functions::Library()
{
    GLES2Functions f;
    // An assignment compiles only if the entry's type matches the library's declaration, which
    // checks the signatures written in the struct.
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
    f.GetError = &glGetError;
    f.GenBuffers = &glGenBuffers;
    f.DeleteBuffers = &glDeleteBuffers;
    f.BindBuffer = &glBindBuffer;
    f.BufferData = &glBufferData;
    f.BufferSubData = &glBufferSubData;
    f.GetBufferParameteriv = &glGetBufferParameteriv;
    f.VertexAttribPointer = &glVertexAttribPointer;
    f.EnableVertexAttribArray = &glEnableVertexAttribArray;
    f.DisableVertexAttribArray = &glDisableVertexAttribArray;
    f.DrawArrays = &glDrawArrays;
    f.DrawElements = &glDrawElements;
    f.ClearColor = &glClearColor;
    f.ClearDepthf = &glClearDepthf;
    f.ClearStencil = &glClearStencil;
    f.Clear = &glClear;
    f.DeleteShader = &glDeleteShader;
    f.GenTextures = &glGenTextures;
    f.DeleteTextures = &glDeleteTextures;
    f.TexImage2D = &glTexImage2D;
    f.CompressedTexImage2D = &glCompressedTexImage2D;
    f.TexSubImage2D = &glTexSubImage2D;
    f.GenRenderbuffers = &glGenRenderbuffers;
    f.DeleteRenderbuffers = &glDeleteRenderbuffers;
    f.BindRenderbuffer = &glBindRenderbuffer;
    f.RenderbufferStorage = &glRenderbufferStorage;
    f.GenFramebuffers = &glGenFramebuffers;
    f.DeleteFramebuffers = &glDeleteFramebuffers;
    f.BindFramebuffer = &glBindFramebuffer;
    f.FramebufferTexture2D = &glFramebufferTexture2D;
    f.FramebufferRenderbuffer = &glFramebufferRenderbuffer;
    f.CheckFramebufferStatus = &glCheckFramebufferStatus;
    f.PixelStorei = &glPixelStorei;
    f.ReadPixels = &glReadPixels;
    f.CopyTexImage2D = &glCopyTexImage2D;
    f.CopyTexSubImage2D = &glCopyTexSubImage2D;
    return f;
}

// Filled during static initialisation, whose order between source files is not fixed: a static
// constructor elsewhere must not count on calling through the table.
GLES2Functions g_gles2 = GLES2Functions::Library();
