/*
 * Declares a table of function pointers for OpenGL ES 2.0 calls and the one shared instance of it,
 * g_gles2. Callers write g_gles2.Viewport(...) in place of glViewport(...), so replacing an entry
 * redirects whoever goes through the table. The entries add no checks or state: the library's own
 * rules on the current context, bindings and call order apply unchanged.
 */
#pragma once
#include <GLES2/gl2.h>
#include <GLES2/gl2ext.h>

// The OpenGL ES 2.0 entry points the device calls, reached through one table so that tests
// can record or answer them (a test saves the table, replaces entries and restores it).
// By default every entry is the library's own function.
struct GLES2Functions
{
    void (*Viewport)(GLint x, GLint y, GLsizei width, GLsizei height);
    void (*Scissor)(GLint x, GLint y, GLsizei width, GLsizei height);
    void (*Enable)(GLenum capability);
    void (*Disable)(GLenum capability);
    void (*BlendFunc)(GLenum source, GLenum destination);
    void (*ColorMask)(GLboolean red, GLboolean green, GLboolean blue, GLboolean alpha);
    void (*CullFace)(GLenum face);
    void (*DepthFunc)(GLenum function);
    void (*DepthMask)(GLboolean write);
    void (*PolygonOffset)(GLfloat factor, GLfloat units);
    void (*StencilMask)(GLuint mask);
    void (*StencilFunc)(GLenum function, GLint reference, GLuint mask);
    void (*StencilOp)(GLenum stencilFail, GLenum depthFail, GLenum depthPass);
    // Uniform1i and Uniform4fv write to the program in use, so this call has to come before them.
    void (*UseProgram)(GLuint program);
    // Takes GL_TEXTURE0 plus the unit number, not the bare number: unit 3 is GL_TEXTURE0 + 3.
    void (*ActiveTexture)(GLenum unit);
    // Binds on the unit last given to ActiveTexture; TexParameteri and TexParameterf then change
    // the texture bound there.
    void (*BindTexture)(GLenum target, GLuint texture);
    // For a sampler uniform the value is the bare unit number, neither a GL_TEXTURE0 constant nor
    // a texture name.
    void (*Uniform1i)(GLint location, GLint value);
    void (*TexParameteri)(GLenum target, GLenum name, GLint value);
    void (*TexParameterf)(GLenum target, GLenum name, GLfloat value);
    void (*Flush)();
    void (*Finish)();
    const GLubyte* (*GetString)(GLenum name);
    void (*GetIntegerv)(GLenum name, GLint* values);
    void (*GetFloatv)(GLenum name, GLfloat* values);
    // Reading an error also clears it, so a check in one place hides it from the next.
    GLenum (*GetError)();

    // Buffers, vertex attributes and draws.
    void (*GenBuffers)(GLsizei count, GLuint* names);
    // Deleting a bound buffer puts its binding in the current context back to 0, which a cache of
    // bindings has to follow.
    void (*DeleteBuffers)(GLsizei count, const GLuint* names);
    void (*BindBuffer)(GLenum target, GLuint buffer);
    void (*BufferData)(GLenum target, GLsizeiptr size, const void* data, GLenum usage);
    void (*BufferSubData)(GLenum target, GLintptr offset, GLsizeiptr size, const void* data);
    void (*GetBufferParameteriv)(GLenum target, GLenum name, GLint* values);
    // With an array buffer bound, pointer is a byte offset into it and the slot remembers that
    // buffer, so the bind comes first.
    void (*VertexAttribPointer)(GLuint slot, GLint components, GLenum type, GLboolean normalized, GLsizei stride, const void* pointer);
    void (*EnableVertexAttribArray)(GLuint slot);
    void (*DisableVertexAttribArray)(GLuint slot);
    void (*DrawArrays)(GLenum mode, GLint first, GLsizei count);
    // With an element buffer bound, indices is a byte offset into it, otherwise an address in
    // memory.
    void (*DrawElements)(GLenum mode, GLsizei count, GLenum type, const void* indices);
    void (*ClearColor)(GLfloat red, GLfloat green, GLfloat blue, GLfloat alpha);
    void (*ClearDepthf)(GLfloat depth);
    void (*ClearStencil)(GLint stencil);
    void (*Clear)(GLbitfield mask);
    void (*DeleteShader)(GLuint shader);

    // Shaders, programs and uniforms.
    GLuint (*CreateShader)(GLenum type);
    void (*ShaderSource)(GLuint shader, GLsizei count, const GLchar* const* strings, const GLint* lengths);
    void (*CompileShader)(GLuint shader);
    void (*GetShaderiv)(GLuint shader, GLenum name, GLint* values);
    void (*GetShaderInfoLog)(GLuint shader, GLsizei size, GLsizei* length, GLchar* log);
    GLuint (*CreateProgram)();
    void (*AttachShader)(GLuint program, GLuint shader);
    // Takes effect at the next LinkProgram, so it has to be called before linking.
    void (*BindAttribLocation)(GLuint program, GLuint slot, const GLchar* name);
    void (*LinkProgram)(GLuint program);
    void (*GetProgramiv)(GLuint program, GLenum name, GLint* values);
    void (*GetProgramInfoLog)(GLuint program, GLsizei size, GLsizei* length, GLchar* log);
    // Gives -1 for a name the linked program does not use.
    GLint (*GetUniformLocation)(GLuint program, const GLchar* name);
    void (*DeleteProgram)(GLuint program);
    // count is in vectors of four floats: a count of 2 reads 8 floats.
    void (*Uniform4fv)(GLint location, GLsizei count, const GLfloat* values);

    // Textures, render buffers, framebuffers and read-back.
    void (*GenTextures)(GLsizei count, GLuint* names);
    void (*DeleteTextures)(GLsizei count, const GLuint* names);
    void (*TexImage2D)(GLenum target, GLint level, GLint internalFormat, GLsizei width, GLsizei height, GLint border,
                       GLenum format, GLenum type, const void* pixels);
    void (*CompressedTexImage2D)(GLenum target, GLint level, GLenum internalFormat, GLsizei width, GLsizei height,
                                 GLint border, GLsizei size, const void* data);
    void (*TexSubImage2D)(GLenum target, GLint level, GLint x, GLint y, GLsizei width, GLsizei height, GLenum format,
                          GLenum type, const void* pixels);
    void (*GenRenderbuffers)(GLsizei count, GLuint* names);
    void (*DeleteRenderbuffers)(GLsizei count, const GLuint* names);
    void (*BindRenderbuffer)(GLenum target, GLuint name);
    void (*RenderbufferStorage)(GLenum target, GLenum format, GLsizei width, GLsizei height);
    void (*GenFramebuffers)(GLsizei count, GLuint* names);
    void (*DeleteFramebuffers)(GLsizei count, const GLuint* names);
    void (*BindFramebuffer)(GLenum target, GLuint name);
    void (*FramebufferTexture2D)(GLenum target, GLenum attachment, GLenum textureTarget, GLuint texture, GLint level);
    void (*FramebufferRenderbuffer)(GLenum target, GLenum attachment, GLenum renderbufferTarget, GLuint renderbuffer);
    GLenum (*CheckFramebufferStatus)(GLenum target);
    void (*PixelStorei)(GLenum name, GLint value);
    void (*ReadPixels)(GLint x, GLint y, GLsizei width, GLsizei height, GLenum format, GLenum type, void* pixels);
    void (*CopyTexImage2D)(GLenum target, GLint level, GLenum internalFormat, GLint x, GLint y, GLsizei width,
                           GLsizei height, GLint border);
    void (*CopyTexSubImage2D)(GLenum target, GLint level, GLint xOffset, GLint yOffset, GLint x, GLint y,
                              GLsizei width, GLsizei height);

    // The table of the library's own functions.
    static GLES2Functions Library();
};

// The table the device calls through.
extern GLES2Functions g_gles2;
