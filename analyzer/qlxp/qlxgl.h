// The OpenGL side of the qlxp layer: entry points loaded by name into pointers (called by their
// usual gl names through the defines below), context creation, shader programs and the off-screen target.
#pragma once

#include <windows.h>
#include <stdint.h>
#ifndef GL_GLEXT_PROTOTYPES
// Routes the OpenGL calls of every including source through function pointers filled at run time.
// The system headers come first and supply the types, the function list then declares one pointer
// per name, and the defines at the end turn the usual names into those pointers. A context has to
// be current and qlxgl_load_functions has to run before code uses a renamed call, which includes
// building shader programs and the off-screen target. The pointers and the two lookup hooks are
// globals, so a change to one is seen by all users.
#define GL_GLEXT_PROTOTYPES 1  // declarations only: their types give the pointers' types, nothing links them
#endif
#include <GL/gl.h>
#include <GL/glext.h>
#include <GL/wglext.h>

#include "analyzer/qlxp/qlxgl_funcs.h"

// Only pointers to these two structs appear here, so forward declarations are enough; a source
// that touches their members needs the full definitions.
struct qlxp_app;
struct qlxp_state;

// One pointer per entry point, null while its version (or its extension) is not available.
#define QLXGL_DECLARE(major, minor, name) extern decltype(&::name) qlxgl_##name;
// This must expand before the defines below. decltype(&::glClear) takes the exact function pointer
// type from the header, calling convention included; once glClear is a macro, the same text would
// name the pointer variable and give a pointer to a pointer. These are extern declarations, so one
// source file has to define the variables.
QLXGL_FUNCS(QLXGL_DECLARE)
#undef QLXGL_DECLARE
extern PFNWGLCREATECONTEXTATTRIBSARBPROC qlxgl_wglCreateContextAttribsARB;
// The two WGL pointers use the PFN typedefs because wglext.h declares its prototypes only under a
// switch of its own, WGL_WGLEXT_PROTOTYPES, which this header does not set; decltype would have
// nothing to refer to.
extern PFNWGLSWAPINTERVALEXTPROC qlxgl_wglSwapIntervalEXT;

// Looks a name up in a loaded library; tests replace it to play a driver.
typedef void* (*qlxgl_lookup_fn)(const char* name);
// Two lookups are needed because wglGetProcAddress generally returns null for the old functions
// that opengl32.dll exports itself, while the export table lacks the newer ones. A replacement has
// to be in place before the loading it is meant to affect, since pointers already filled do not
// change with the hook.
extern qlxgl_lookup_fn qlxgl_wgl_lookup;     // "wglGetProcAddress" of opengl32.dll
extern qlxgl_lookup_fn qlxgl_export_lookup;  // opengl32.dll's own exports

void* qlxgl_get_proc(const char* name);
// One extension name can be the start of another, as GL_EXT_texture is of GL_EXT_texture3D, so a
// bare substring hit does not prove that an extension is present.
int qlxgl_has_extension(const char* extensions, const char* name);
// Call it with the context current on this thread: wglGetProcAddress finds nothing without one.
// The addresses it returns belong to that context's pixel format and driver, so they may not hold
// for a context created on another device.
void qlxgl_load_functions(qlxp_state* state, qlxp_app* app);
// The device context needs its pixel format set first, because WGL refuses to create a context
// without one. wglCreateContextAttribsARB can itself be looked up only while some context is
// current, so asking for attributes takes an earlier, plain context.
HGLRC qlxgl_create_context(qlxp_app* app, HDC dc);
// The sources come without lengths, so each piece has to end with a zero byte. OpenGL joins the
// pieces into one text, which means a #version line belongs in the first piece.
GLuint qlxgl_compile_shader(GLenum kind, const char* const* sources, int count, char* message, int messageSize);
// Attribute names are passed in here because glBindAttribLocation takes effect only at the next
// link; binding them on the finished program would change nothing until it was linked again.
GLuint qlxgl_link_program(GLuint vertexShader, GLuint fragmentShader, const char* const* attributeNames,
                          int count, char* message, int messageSize);
// Vertex and fragment sources end with a null; attribute names too.
GLuint qlxgl_build_program(const char* const* vertexSources, const char* const* fragmentSources,
                           const char* const* attributeNames);
// The signature has to match GLDEBUGPROC, and APIENTRY matters in 32-bit builds, where a wrong
// calling convention would unbalance the stack. Unless GL_DEBUG_OUTPUT_SYNCHRONOUS is enabled, the
// driver may call it from another thread.
void APIENTRY qlxgl_debug_filter(GLenum source, GLenum type, GLuint id, GLenum severity, GLsizei length,
                                 const GLchar* message, const void* user);
// The three object names come back through the pointers and nothing is returned, so a caller
// cannot learn of a failure from a result.
void qlxgl_create_framebuffer(int width, int height, GLuint* framebuffer, GLuint* texture, GLuint* depth);
// The version the loader settled on (major * 10 + minor), for tests.
int qlxgl_loaded_version(void);

// Calls by the usual names go through the loaded pointers.
#define glAccum qlxgl_glAccum
// These are plain token replacements, so they also work without parentheses: testing
// glDispatchCompute against null tests the pointer. A header that declares gl functions itself
// must be included before this one, or its declarations are renamed too.
#define glAlphaFunc qlxgl_glAlphaFunc
// Immediate mode, the matrix stack and display lists are absent from core profile contexts.
// opengl32.dll still exports them, so a non-null pointer does not prove that the current context
// accepts the call.
#define glBegin qlxgl_glBegin
#define glBindTexture qlxgl_glBindTexture
#define glBlendFunc qlxgl_glBlendFunc
#define glCallList qlxgl_glCallList
#define glClear qlxgl_glClear
#define glClearColor qlxgl_glClearColor
#define glClearDepth qlxgl_glClearDepth
#define glClearStencil qlxgl_glClearStencil
#define glColor3f qlxgl_glColor3f
#define glColor3ub qlxgl_glColor3ub
#define glColor3ubv qlxgl_glColor3ubv
#define glColor4f qlxgl_glColor4f
#define glColor4fv qlxgl_glColor4fv
#define glColor4ub qlxgl_glColor4ub
#define glColor4ubv qlxgl_glColor4ubv
#define glColorMask qlxgl_glColorMask
#define glColorPointer qlxgl_glColorPointer
#define glCopyTexSubImage2D qlxgl_glCopyTexSubImage2D
#define glCullFace qlxgl_glCullFace
#define glDeleteLists qlxgl_glDeleteLists
#define glDeleteTextures qlxgl_glDeleteTextures
#define glDepthFunc qlxgl_glDepthFunc
#define glDepthMask qlxgl_glDepthMask
#define glDisable qlxgl_glDisable
#define glDisableClientState qlxgl_glDisableClientState
#define glDrawArrays qlxgl_glDrawArrays
#define glDrawBuffer qlxgl_glDrawBuffer
#define glDrawElements qlxgl_glDrawElements
#define glEnable qlxgl_glEnable
#define glEnableClientState qlxgl_glEnableClientState
#define glEnd qlxgl_glEnd
#define glEndList qlxgl_glEndList
#define glFinish qlxgl_glFinish
#define glFlush qlxgl_glFlush
#define glFrontFace qlxgl_glFrontFace
#define glFrustum qlxgl_glFrustum
#define glGenLists qlxgl_glGenLists
#define glGenTextures qlxgl_glGenTextures
#define glGetError qlxgl_glGetError
#define glGetFloatv qlxgl_glGetFloatv
#define glGetIntegerv qlxgl_glGetIntegerv
#define glGetString qlxgl_glGetString
#define glGetTexImage qlxgl_glGetTexImage
#define glHint qlxgl_glHint
#define glIsEnabled qlxgl_glIsEnabled
#define glLineStipple qlxgl_glLineStipple
#define glLineWidth qlxgl_glLineWidth
#define glLoadIdentity qlxgl_glLoadIdentity
#define glLoadMatrixf qlxgl_glLoadMatrixf
#define glMatrixMode qlxgl_glMatrixMode
#define glMultMatrixf qlxgl_glMultMatrixf
#define glNewList qlxgl_glNewList
#define glNormal3f qlxgl_glNormal3f
#define glOrtho qlxgl_glOrtho
#define glPixelStorei qlxgl_glPixelStorei
#define glPointSize qlxgl_glPointSize
#define glPolygonMode qlxgl_glPolygonMode
#define glPolygonOffset qlxgl_glPolygonOffset
#define glPopAttrib qlxgl_glPopAttrib
#define glPopMatrix qlxgl_glPopMatrix
#define glPushAttrib qlxgl_glPushAttrib
#define glPushMatrix qlxgl_glPushMatrix
#define glReadBuffer qlxgl_glReadBuffer
#define glReadPixels qlxgl_glReadPixels
#define glRectf qlxgl_glRectf
#define glRecti qlxgl_glRecti
#define glRotatef qlxgl_glRotatef
#define glScalef qlxgl_glScalef
#define glScissor qlxgl_glScissor
#define glShadeModel qlxgl_glShadeModel
#define glStencilFunc qlxgl_glStencilFunc
#define glStencilMask qlxgl_glStencilMask
#define glStencilOp qlxgl_glStencilOp
#define glTexCoord2f qlxgl_glTexCoord2f
#define glTexCoord2i qlxgl_glTexCoord2i
#define glTexCoordPointer qlxgl_glTexCoordPointer
#define glTexEnvi qlxgl_glTexEnvi
#define glTexImage2D qlxgl_glTexImage2D
#define glTexParameterfv qlxgl_glTexParameterfv
#define glTexParameteri qlxgl_glTexParameteri
#define glTexSubImage2D qlxgl_glTexSubImage2D
#define glTranslatef qlxgl_glTranslatef
#define glVertex2f qlxgl_glVertex2f
#define glVertex2i qlxgl_glVertex2i
#define glVertex3f qlxgl_glVertex3f
#define glVertexPointer qlxgl_glVertexPointer
#define glViewport qlxgl_glViewport
// From here on the names are newer than the exports of opengl32.dll and have to come from the
// driver. Check the pointer, or the version it depends on, before calling: a null one crashes
// instead of raising a GL error.
#define glTexImage3D qlxgl_glTexImage3D
#define glTexSubImage3D qlxgl_glTexSubImage3D
#define glDrawRangeElements qlxgl_glDrawRangeElements
#define glActiveTexture qlxgl_glActiveTexture
#define glClientActiveTexture qlxgl_glClientActiveTexture
#define glCompressedTexImage2D qlxgl_glCompressedTexImage2D
#define glBlendFuncSeparate qlxgl_glBlendFuncSeparate
#define glBlendColor qlxgl_glBlendColor
#define glBlendEquation qlxgl_glBlendEquation
#define glGenBuffers qlxgl_glGenBuffers
#define glDeleteBuffers qlxgl_glDeleteBuffers
#define glBindBuffer qlxgl_glBindBuffer
#define glBufferData qlxgl_glBufferData
#define glBufferSubData qlxgl_glBufferSubData
#define glMapBuffer qlxgl_glMapBuffer
#define glUnmapBuffer qlxgl_glUnmapBuffer
#define glGenQueries qlxgl_glGenQueries
#define glDeleteQueries qlxgl_glDeleteQueries
#define glBeginQuery qlxgl_glBeginQuery
#define glEndQuery qlxgl_glEndQuery
#define glGetQueryObjectiv qlxgl_glGetQueryObjectiv
#define glGetQueryObjectuiv qlxgl_glGetQueryObjectuiv
#define glAttachShader qlxgl_glAttachShader
#define glBindAttribLocation qlxgl_glBindAttribLocation
#define glBlendEquationSeparate qlxgl_glBlendEquationSeparate
#define glCompileShader qlxgl_glCompileShader
#define glCreateProgram qlxgl_glCreateProgram
#define glCreateShader qlxgl_glCreateShader
#define glDeleteProgram qlxgl_glDeleteProgram
#define glDeleteShader qlxgl_glDeleteShader
#define glDetachShader qlxgl_glDetachShader
#define glDisableVertexAttribArray qlxgl_glDisableVertexAttribArray
#define glDrawBuffers qlxgl_glDrawBuffers
#define glEnableVertexAttribArray qlxgl_glEnableVertexAttribArray
#define glGetAttribLocation qlxgl_glGetAttribLocation
#define glGetProgramInfoLog qlxgl_glGetProgramInfoLog
#define glGetProgramiv qlxgl_glGetProgramiv
#define glGetShaderInfoLog qlxgl_glGetShaderInfoLog
#define glGetShaderiv qlxgl_glGetShaderiv
#define glGetUniformLocation qlxgl_glGetUniformLocation
#define glLinkProgram qlxgl_glLinkProgram
#define glShaderSource qlxgl_glShaderSource
#define glStencilFuncSeparate qlxgl_glStencilFuncSeparate
#define glStencilOpSeparate qlxgl_glStencilOpSeparate
#define glUniform1f qlxgl_glUniform1f
#define glUniform1i qlxgl_glUniform1i
#define glUniform2f qlxgl_glUniform2f
#define glUniform3f qlxgl_glUniform3f
#define glUniform4f qlxgl_glUniform4f
#define glUniform1fv qlxgl_glUniform1fv
#define glUniform2fv qlxgl_glUniform2fv
#define glUniform3fv qlxgl_glUniform3fv
#define glUniform4fv qlxgl_glUniform4fv
#define glUniformMatrix4fv qlxgl_glUniformMatrix4fv
#define glUseProgram qlxgl_glUseProgram
#define glValidateProgram qlxgl_glValidateProgram
#define glVertexAttrib4f qlxgl_glVertexAttrib4f
#define glVertexAttribPointer qlxgl_glVertexAttribPointer
#define glBindFramebuffer qlxgl_glBindFramebuffer
#define glBindRenderbuffer qlxgl_glBindRenderbuffer
#define glBindVertexArray qlxgl_glBindVertexArray
#define glBlitFramebuffer qlxgl_glBlitFramebuffer
#define glCheckFramebufferStatus qlxgl_glCheckFramebufferStatus
#define glClearBufferfv qlxgl_glClearBufferfv
#define glDeleteFramebuffers qlxgl_glDeleteFramebuffers
#define glDeleteRenderbuffers qlxgl_glDeleteRenderbuffers
#define glDeleteVertexArrays qlxgl_glDeleteVertexArrays
#define glFramebufferRenderbuffer qlxgl_glFramebufferRenderbuffer
#define glFramebufferTexture2D qlxgl_glFramebufferTexture2D
#define glGenFramebuffers qlxgl_glGenFramebuffers
#define glGenRenderbuffers qlxgl_glGenRenderbuffers
#define glGenVertexArrays qlxgl_glGenVertexArrays
#define glGenerateMipmap qlxgl_glGenerateMipmap
// Core profile contexts reject glGetString(GL_EXTENSIONS) and give the names one by one through
// this call, whereas qlxgl_has_extension searches a single string.
#define glGetStringi qlxgl_glGetStringi
#define glMapBufferRange qlxgl_glMapBufferRange
#define glRenderbufferStorage qlxgl_glRenderbufferStorage
#define glRenderbufferStorageMultisample qlxgl_glRenderbufferStorageMultisample
#define glBindBufferBase qlxgl_glBindBufferBase
// Like attribute locations, this binding waits for the next link. qlxgl_link_program has no
// parameter for fragment outputs, so a caller that sets them here has to link the program again.
#define glBindFragDataLocation qlxgl_glBindFragDataLocation
#define glUniform1ui qlxgl_glUniform1ui
#define glVertexAttribIPointer qlxgl_glVertexAttribIPointer
#define glDrawArraysInstanced qlxgl_glDrawArraysInstanced
#define glDrawElementsInstanced qlxgl_glDrawElementsInstanced
#define glGetUniformBlockIndex qlxgl_glGetUniformBlockIndex
#define glUniformBlockBinding qlxgl_glUniformBlockBinding
#define glTexBuffer qlxgl_glTexBuffer
#define glPrimitiveRestartIndex qlxgl_glPrimitiveRestartIndex
#define glFramebufferTexture qlxgl_glFramebufferTexture
#define glFenceSync qlxgl_glFenceSync
#define glClientWaitSync qlxgl_glClientWaitSync
#define glDeleteSync qlxgl_glDeleteSync
#define glTexImage2DMultisample qlxgl_glTexImage2DMultisample
#define glGetQueryObjectui64v qlxgl_glGetQueryObjectui64v
#define glGetQueryObjecti64v qlxgl_glGetQueryObjecti64v
#define glQueryCounter qlxgl_glQueryCounter
#define glGenSamplers qlxgl_glGenSamplers
#define glDeleteSamplers qlxgl_glDeleteSamplers
#define glBindSampler qlxgl_glBindSampler
#define glSamplerParameteri qlxgl_glSamplerParameteri
#define glVertexAttribDivisor qlxgl_glVertexAttribDivisor
#define glPatchParameteri qlxgl_glPatchParameteri
#define glProgramUniform1i qlxgl_glProgramUniform1i
#define glBindImageTexture qlxgl_glBindImageTexture
#define glMemoryBarrier qlxgl_glMemoryBarrier
#define glTexStorage2D qlxgl_glTexStorage2D
#define glDispatchCompute qlxgl_glDispatchCompute
// Takes a callback of the type qlxgl_debug_filter has; the user pointer given here arrives as its
// last argument.
#define glDebugMessageCallback qlxgl_glDebugMessageCallback
#define glDebugMessageControl qlxgl_glDebugMessageControl
#define glObjectLabel qlxgl_glObjectLabel
#define glBufferStorage qlxgl_glBufferStorage
#define glClearTexImage qlxgl_glClearTexImage
#define glClipControl qlxgl_glClipControl
#define glCreateBuffers qlxgl_glCreateBuffers
#define glNamedBufferSubData qlxgl_glNamedBufferSubData
// WGL extensions depend on the driver, so either of these can be null even where the newest gl
// names above are loaded.
#define wglCreateContextAttribsARB qlxgl_wglCreateContextAttribsARB
#define wglSwapIntervalEXT qlxgl_wglSwapIntervalEXT
