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
    void (*UseProgram)(GLuint program);
    void (*ActiveTexture)(GLenum unit);
    void (*BindTexture)(GLenum target, GLuint texture);
    void (*Uniform1i)(GLint location, GLint value);
    void (*TexParameteri)(GLenum target, GLenum name, GLint value);
    void (*TexParameterf)(GLenum target, GLenum name, GLfloat value);
    void (*Flush)();
    void (*Finish)();
    const GLubyte* (*GetString)(GLenum name);
    void (*GetIntegerv)(GLenum name, GLint* values);
    void (*GetFloatv)(GLenum name, GLfloat* values);

    // The table of the library's own functions.
    static GLES2Functions Library();
};

// The table the device calls through.
extern GLES2Functions g_gles2;
