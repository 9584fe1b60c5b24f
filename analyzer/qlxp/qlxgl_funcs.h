// The OpenGL entry points the qlxp layer loads by name: X(major, minor, name), where major.minor is
// the first OpenGL version that has the entry point (1.1 entries load at every version).
#pragma once

// An X-macro: QLXGL_FUNCS names no action itself but applies whatever macro it is given to each
// entry in turn. The loader expands it once to define a pointer called qlxgl_ plus the name, and
// again to fill that pointer when the context's version reaches the entry's, or set it to null. An
// entry marked 4, 3 is therefore null on a 3.3 context unless the loader's fallback table supplies
// it, so callers test late entries first. Entries do not depend on their order. Notes inside the
// list must be block comments, because a line comment ending in a backslash would swallow the
// lines after it.
#define QLXGL_FUNCS(X) \
  /* fixed-function drawing, matrices and state: every version */ \
  X(1, 1, glAccum) X(1, 1, glAlphaFunc) X(1, 1, glBegin) X(1, 1, glBindTexture) X(1, 1, glBlendFunc) \
  X(1, 1, glCallList) X(1, 1, glClear) X(1, 1, glClearColor) X(1, 1, glClearDepth) X(1, 1, glClearStencil) \
  X(1, 1, glColor3f) X(1, 1, glColor3ub) X(1, 1, glColor3ubv) X(1, 1, glColor4f) X(1, 1, glColor4fv) \
  X(1, 1, glColor4ub) X(1, 1, glColor4ubv) X(1, 1, glColorMask) X(1, 1, glColorPointer) \
  X(1, 1, glCopyTexSubImage2D) X(1, 1, glCullFace) X(1, 1, glDeleteLists) X(1, 1, glDeleteTextures) \
  X(1, 1, glDepthFunc) X(1, 1, glDepthMask) X(1, 1, glDisable) X(1, 1, glDisableClientState) \
  X(1, 1, glDrawArrays) X(1, 1, glDrawBuffer) X(1, 1, glDrawElements) X(1, 1, glEnable) \
  X(1, 1, glEnableClientState) X(1, 1, glEnd) X(1, 1, glEndList) X(1, 1, glFinish) X(1, 1, glFlush) \
  X(1, 1, glFrontFace) X(1, 1, glFrustum) X(1, 1, glGenLists) X(1, 1, glGenTextures) \
  X(1, 1, glGetError) X(1, 1, glGetFloatv) X(1, 1, glGetIntegerv) X(1, 1, glGetString) \
  X(1, 1, glGetTexImage) X(1, 1, glHint) X(1, 1, glIsEnabled) X(1, 1, glLineStipple) X(1, 1, glLineWidth) \
  X(1, 1, glLoadIdentity) X(1, 1, glLoadMatrixf) X(1, 1, glMatrixMode) X(1, 1, glMultMatrixf) \
  X(1, 1, glNewList) X(1, 1, glNormal3f) X(1, 1, glOrtho) X(1, 1, glPixelStorei) X(1, 1, glPointSize) \
  X(1, 1, glPolygonMode) X(1, 1, glPolygonOffset) X(1, 1, glPopAttrib) X(1, 1, glPopMatrix) \
  X(1, 1, glPushAttrib) X(1, 1, glPushMatrix) X(1, 1, glReadBuffer) X(1, 1, glReadPixels) \
  X(1, 1, glRectf) X(1, 1, glRecti) X(1, 1, glRotatef) X(1, 1, glScalef) X(1, 1, glScissor) \
  X(1, 1, glShadeModel) X(1, 1, glStencilFunc) X(1, 1, glStencilMask) X(1, 1, glStencilOp) \
  X(1, 1, glTexCoord2f) X(1, 1, glTexCoord2i) X(1, 1, glTexCoordPointer) X(1, 1, glTexEnvi) \
  X(1, 1, glTexImage2D) X(1, 1, glTexParameterfv) X(1, 1, glTexParameteri) X(1, 1, glTexSubImage2D) \
  X(1, 1, glTranslatef) X(1, 1, glVertex2f) X(1, 1, glVertex2i) X(1, 1, glVertex3f) \
  X(1, 1, glVertexPointer) X(1, 1, glViewport) \
  /* 1.2 to 1.5: 3D textures, multitexture, blending, buffer objects, queries */ \
  X(1, 2, glTexImage3D) X(1, 2, glTexSubImage3D) X(1, 2, glDrawRangeElements) \
  X(1, 3, glActiveTexture) X(1, 3, glClientActiveTexture) X(1, 3, glCompressedTexImage2D) \
  X(1, 4, glBlendFuncSeparate) X(1, 4, glBlendColor) X(1, 4, glBlendEquation) \
  X(1, 5, glGenBuffers) X(1, 5, glDeleteBuffers) X(1, 5, glBindBuffer) X(1, 5, glBufferData) \
  X(1, 5, glBufferSubData) X(1, 5, glMapBuffer) X(1, 5, glUnmapBuffer) X(1, 5, glGenQueries) \
  X(1, 5, glDeleteQueries) X(1, 5, glBeginQuery) X(1, 5, glEndQuery) X(1, 5, glGetQueryObjectiv) \
  X(1, 5, glGetQueryObjectuiv) \
  /* 2.0: shaders, programs, uniforms and vertex attributes */ \
  X(2, 0, glAttachShader) X(2, 0, glBindAttribLocation) X(2, 0, glBlendEquationSeparate) \
  X(2, 0, glCompileShader) X(2, 0, glCreateProgram) X(2, 0, glCreateShader) X(2, 0, glDeleteProgram) \
  X(2, 0, glDeleteShader) X(2, 0, glDetachShader) X(2, 0, glDisableVertexAttribArray) \
  X(2, 0, glDrawBuffers) X(2, 0, glEnableVertexAttribArray) X(2, 0, glGetAttribLocation) \
  X(2, 0, glGetProgramInfoLog) X(2, 0, glGetProgramiv) X(2, 0, glGetShaderInfoLog) \
  X(2, 0, glGetShaderiv) X(2, 0, glGetUniformLocation) X(2, 0, glLinkProgram) X(2, 0, glShaderSource) \
  X(2, 0, glStencilFuncSeparate) X(2, 0, glStencilOpSeparate) X(2, 0, glUniform1f) X(2, 0, glUniform1i) \
  X(2, 0, glUniform2f) X(2, 0, glUniform3f) X(2, 0, glUniform4f) X(2, 0, glUniform1fv) \
  X(2, 0, glUniform2fv) X(2, 0, glUniform3fv) X(2, 0, glUniform4fv) X(2, 0, glUniformMatrix4fv) \
  X(2, 0, glUseProgram) X(2, 0, glValidateProgram) X(2, 0, glVertexAttrib4f) \
  X(2, 0, glVertexAttribPointer) \
  /* 3.0: framebuffers, vertex arrays, integer attributes, indexed strings */ \
  X(3, 0, glBindFramebuffer) X(3, 0, glBindRenderbuffer) X(3, 0, glBindVertexArray) \
  X(3, 0, glBlitFramebuffer) X(3, 0, glCheckFramebufferStatus) X(3, 0, glClearBufferfv) \
  X(3, 0, glDeleteFramebuffers) X(3, 0, glDeleteRenderbuffers) X(3, 0, glDeleteVertexArrays) \
  X(3, 0, glFramebufferRenderbuffer) X(3, 0, glFramebufferTexture2D) X(3, 0, glGenFramebuffers) \
  X(3, 0, glGenRenderbuffers) X(3, 0, glGenVertexArrays) X(3, 0, glGenerateMipmap) X(3, 0, glGetStringi) \
  X(3, 0, glMapBufferRange) X(3, 0, glRenderbufferStorage) X(3, 0, glRenderbufferStorageMultisample) \
  X(3, 0, glBindBufferBase) X(3, 0, glBindFragDataLocation) X(3, 0, glUniform1ui) \
  X(3, 0, glVertexAttribIPointer) \
  /* 3.1 to 3.3: instancing, uniform blocks, sync, 64-bit query results, samplers */ \
  X(3, 1, glDrawArraysInstanced) X(3, 1, glDrawElementsInstanced) X(3, 1, glGetUniformBlockIndex) \
  X(3, 1, glUniformBlockBinding) X(3, 1, glTexBuffer) X(3, 1, glPrimitiveRestartIndex) \
  X(3, 2, glFramebufferTexture) X(3, 2, glFenceSync) X(3, 2, glClientWaitSync) X(3, 2, glDeleteSync) \
  X(3, 2, glTexImage2DMultisample) \
  X(3, 3, glGetQueryObjectui64v) X(3, 3, glGetQueryObjecti64v) X(3, 3, glQueryCounter) \
  X(3, 3, glGenSamplers) X(3, 3, glDeleteSamplers) X(3, 3, glBindSampler) X(3, 3, glSamplerParameteri) \
  X(3, 3, glVertexAttribDivisor) \
  /* 4.x: tessellation, image binding, compute, debug output, storage, clip control */ \
  X(4, 0, glPatchParameteri) X(4, 1, glProgramUniform1i) X(4, 2, glBindImageTexture) \
  X(4, 2, glMemoryBarrier) X(4, 2, glTexStorage2D) X(4, 3, glDispatchCompute) \
  X(4, 3, glDebugMessageCallback) X(4, 3, glDebugMessageControl) X(4, 3, glObjectLabel) \
  X(4, 4, glBufferStorage) X(4, 4, glClearTexImage) X(4, 5, glClipControl) \
  X(4, 5, glCreateBuffers) X(4, 5, glNamedBufferSubData)
