// OpenGL loading for the qlxp layer: pixel format, context, entry points by version, extension
// test, the two shader programs, the debug filter and framebuffers.
#include "analyzer/qlxp/qlxp.h"

#include <stdio.h>
#include <string.h>

// Brings up OpenGL for a window and holds the function pointers that the layer calls through.
// Control runs in a fixed order: a pixel format is set on the device context, a context is created
// and made current, and then the entry points are loaded by its version and the two shader
// programs are built. The pointers are process-wide and null until loaded, and a null one means
// the feature is absent. The shader and framebuffer helpers call through the same pointers, so
// they need that context current. Broken built-in shaders end the program, while most other
// failures are returned as 0 or null.
#define QLXGL_DEFINE(major, minor, name) decltype(qlxgl_##name) qlxgl_##name;
// decltype copies the type of an earlier declaration, so a name added to the list also needs its
// qlxgl_ declaration or this line does not compile.
QLXGL_FUNCS(QLXGL_DEFINE)
#undef QLXGL_DEFINE
PFNWGLCREATECONTEXTATTRIBSARBPROC qlxgl_wglCreateContextAttribsARB;
PFNWGLSWAPINTERVALEXTPROC qlxgl_wglSwapIntervalEXT;

namespace {

// Doubles as the flag that LoadOpenGL has already run. The module stays loaded because the
// pointers below lead into it.
HMODULE g_opengl;
PROC(WINAPI* g_wglGetProcAddress)(LPCSTR);
HGLRC(WINAPI* g_wglCreateContext)(HDC);
BOOL(WINAPI* g_wglMakeCurrent)(HDC, HGLRC);
BOOL(WINAPI* g_wglDeleteContext)(HGLRC);
// Major * 10 + minor, so 4.5 is stored as 45; it is 0 until qlxgl_load_functions has run.
int g_loaded_version;

// Copies the bits of an untyped address into a typed function pointer, which avoids a cast for
// each signature. T must be a pointer of the same size as void*.
template <typename T>
void Bind(T& slot, void* proc) {
  memcpy(&slot, &proc, sizeof slot);
}

// Can be called repeatedly: after the first success it returns at once. qlxp_fatal does not
// return, so callers may use the four WGL pointers without testing them.
void LoadOpenGL(void) {
  if (g_opengl) return;
  g_opengl = LoadLibraryA("opengl32.dll");
  if (!g_opengl) qlxp_fatal("Couldn't load opengl32.dll");
  Bind(g_wglGetProcAddress, reinterpret_cast<void*>(GetProcAddress(g_opengl, "wglGetProcAddress")));
  Bind(g_wglCreateContext, reinterpret_cast<void*>(GetProcAddress(g_opengl, "wglCreateContext")));
  Bind(g_wglMakeCurrent, reinterpret_cast<void*>(GetProcAddress(g_opengl, "wglMakeCurrent")));
  Bind(g_wglDeleteContext, reinterpret_cast<void*>(GetProcAddress(g_opengl, "wglDeleteContext")));
  if (!g_wglGetProcAddress || !g_wglCreateContext || !g_wglMakeCurrent || !g_wglDeleteContext)
    qlxp_fatal("Couldn't find the WGL functions of opengl32.dll");
}

void* DefaultWglLookup(const char* name) {
  LoadOpenGL();
  return reinterpret_cast<void*>(g_wglGetProcAddress(name));
}

void* DefaultExportLookup(const char* name) {
  LoadOpenGL();
  return reinterpret_cast<void*>(GetProcAddress(g_opengl, name));
}

// Points at the string owned by OpenGL, not a copy, and is set again at each load.
const char* g_extensions_text;  // null for a context above 2.x: the indexed list is used

// Entry points that an extension may provide below their core version.
struct Fallback {
  // Address of the qlxgl_ pointer to fill, untyped so that pointers of different signatures fit in
  // one table.
  void* slot;
  int version;  // major * 100 + minor of the core version
  const char* extension;
  const char* name;
};

const char* ShaderKindName(GLenum kind) {
  switch (kind) {
    case GL_VERTEX_SHADER: return "vertex";
    case GL_FRAGMENT_SHADER: return "fragment";
    case GL_COMPUTE_SHADER: return "compute";
    default: return "unknown";
  }
}

// Builds a rectangle from gl_VertexID alone, with no vertex attributes. IDs 0, 1, 2, 3 give the
// corners (0,0), (1,0), (1,1), (0,1). xform[0] holds two opposite corners in clip space and
// xform[1] the matching texture coordinates; mix picks between them per axis.
const char* const kQuadVertex[] = {
    "#version 130\n"
    "uniform vec4 xform[2];\n"
    "out vec2 tc;\n"
    "void main() {\n"
    "  vec2 corner = vec2(gl_VertexID == 1 || gl_VertexID == 2 ? 1.0 : 0.0, gl_VertexID >= 2 ? 1.0 : 0.0);\n"
    "  gl_Position = vec4(mix(xform[0].xy, xform[0].zw, corner), 0.0, 1.0);\n"
    "  tc = mix(xform[1].xy, xform[1].zw, corner);\n"
    "}\n",
    nullptr};
const char* const kQuadFragment[] = {
    "#version 130\n"
    "uniform sampler2D image;\n"
    "in vec2 tc;\n"
    "out vec4 outcolor;\n"
    "void main() { outcolor = texture(image, tc); }\n",
    nullptr};
// Positions pass through unchanged, so the vertex data must already be in clip space.
const char* const kTextVertex[] = {
    "#version 130\n"
    "in vec4 pos;\n"
    "in vec4 texcoord;\n"
    "in vec4 color;\n"
    "out vec4 tc;\n"
    "out vec4 col;\n"
    "void main() { gl_Position = pos; tc = texcoord; col = color; }\n",
    nullptr};
// The texture's red channel acts as coverage: it scales only the alpha, so the colour stays
// unchanged at glyph edges and blending has to be on for the text to look right.
const char* const kTextFragment[] = {
    "#version 130\n"
    "uniform sampler2D image;\n"
    "in vec4 tc;\n"
    "in vec4 col;\n"
    "out vec4 outcolor;\n"
    "void main() { outcolor = vec4(col.rgb, col.a * texture(image, tc.xy).r); }\n",
    nullptr};
const char* const kQuadAttributes[] = {nullptr};
// The index in this list becomes the attribute location: pos 0, texcoord 1, color 2. Vertex setup
// that uses fixed locations depends on this order.
const char* const kTextAttributes[] = {"pos", "texcoord", "color", nullptr};

}  // namespace

// qlxgl_get_proc calls through these two pointers, so replacing them redirects the lookups made
// through it.
qlxgl_lookup_fn qlxgl_wgl_lookup = DefaultWglLookup;
qlxgl_lookup_fn qlxgl_export_lookup = DefaultExportLookup;

// Asks WGL first and the exports of opengl32.dll second. WGL answers for the current context, so a
// context must be current before this is used for anything beyond the 1.1 names. The result is
// null when neither knows the name.
void* qlxgl_get_proc(const char* name) {
  void* p = qlxgl_wgl_lookup(name);
  intptr_t v = reinterpret_cast<intptr_t>(p);
  // Some drivers answer these for failure or for the core 1.1 names (Wine answers null).
  if (v == 0 || v == 1 || v == 2 || v == 3 || v == -1) p = qlxgl_export_lookup(name);
  return p;
}

// Returns 1 only for a whole-name match. A non-null text is searched as a space-separated list; a
// null one means asking the current context for its names by index. A null or empty name gives 0.
int qlxgl_has_extension(const char* extensions, const char* name) {
  if (!name || !*name) return 0;
  size_t n = strlen(name);
  if (extensions) {
    // strstr also finds prefixes: GL_ARB_debug would hit inside GL_ARB_debug_output, so both
    // neighbours of the hit must be a space or an end of the text. Skipping the whole hit loses
    // nothing, since a name without spaces cannot hide another name's start.
    for (const char* at = extensions; (at = strstr(at, name)) != nullptr; at += n) {
      bool start = at == extensions || at[-1] == ' ';
      bool end = at[n] == ' ' || at[n] == 0;
      if (start && end) return 1;
    }
    return 0;
  }
  // The indexed query needs glGetStringi, which is null below 3.0, so the answer there is no
  // extension.
  if (!qlxgl_glGetStringi || !qlxgl_glGetIntegerv) return 0;
  GLint count = 0;
  qlxgl_glGetIntegerv(GL_NUM_EXTENSIONS, &count);
  for (GLint i = 0; i < count; i++) {
    const GLubyte* e = qlxgl_glGetStringi(GL_EXTENSIONS, (GLuint)i);
    if (e && strcmp(reinterpret_cast<const char*>(e), name) == 0) return 1;
  }
  return 0;
}

int qlxgl_loaded_version(void) { return g_loaded_version; }

// Chooses and sets the format, returning 1 on success and 0 when a system call fails. Windows lets
// a window's pixel format be set only once, so this must be right before SetPixelFormat is
// reached. qlxp_sys must be loaded; qlxp_g.app may be null.
int qlxp_set_pixel_format(HDC dc, int software) {
  LARGE_INTEGER t0, t1, frequency;
  QueryPerformanceCounter(&t0);
  PIXELFORMATDESCRIPTOR want;
  memset(&want, 0, sizeof want);
  want.nSize = sizeof want;
  want.nVersion = 1;
  want.dwFlags = PFD_DRAW_TO_WINDOW | PFD_SUPPORT_OPENGL | PFD_DOUBLEBUFFER;
  want.iPixelType = PFD_TYPE_RGBA;
  want.cColorBits = 32;
  want.cDepthBits = 24;
  want.iLayerType = PFD_MAIN_PLANE;
  int format = 0;
  if (software) {
    // With this flag in the wanted set, the test in the loop rejects formats supplied by a display
    // driver. It also stays set for the ChoosePixelFormat call if the search finds nothing.
    want.dwFlags |= PFD_GENERIC_FORMAT;
    PIXELFORMATDESCRIPTOR pfd;
    // The return value is the highest format index, and indexes start at 1. A failed call gives 0,
    // which skips the search.
    int count = qlxp_sys.DescribePixelFormat(dc, 1, sizeof pfd, &pfd);
    for (int i = 1; i <= count && !format; i++) {
      if (!qlxp_sys.DescribePixelFormat(dc, i, sizeof pfd, &pfd)) continue;
      // Every wanted flag must be present and extra ones are allowed. Colour depth must be exactly
      // 32 bits, while 24 bits of depth is a minimum. The first match wins because the loop stops
      // once format is set.
      if ((pfd.dwFlags & want.dwFlags) == want.dwFlags && !(pfd.dwFlags & PFD_GENERIC_ACCELERATED) &&
          pfd.iPixelType == want.iPixelType && pfd.cColorBits == want.cColorBits &&
          pfd.cDepthBits >= want.cDepthBits && pfd.iLayerType == want.iLayerType)
        format = i;
    }
  }
  if (!format) format = qlxp_sys.ChoosePixelFormat(dc, &want);
  if (!format) return 0;
  PIXELFORMATDESCRIPTOR chosen;
  if (!qlxp_sys.DescribePixelFormat(dc, format, sizeof chosen, &chosen)) return 0;
  if (!(chosen.dwFlags & PFD_SUPPORT_OPENGL)) qlxp_fatal("Couldn't get an OpenGL pixel format");
  bool generic = (chosen.dwFlags & PFD_GENERIC_FORMAT) && !(chosen.dwFlags & PFD_GENERIC_ACCELERATED);
  // Any format but the unaccelerated generic one is hardware rendering, a driver's own formats too.
  if (software && !generic)
    qlxp_warning("Warning: You requested software-rendering, but could only find hardware-rendering.");
  if (!qlxp_sys.SetPixelFormat(dc, format, &chosen)) return 0;
  if (qlxp_g.app) qlxp_g.app->software = generic ? 1 : 0;
  QueryPerformanceCounter(&t1);
  QueryPerformanceFrequency(&frequency);
  // Adds the elapsed seconds rather than storing them, and only on the successful path.
  if (qlxp_g.app) qlxp_g.app->startup_timings[8] += (float)((double)(t1.QuadPart - t0.QuadPart) / (double)frequency.QuadPart);
  return 1;
}

// Returns a context that is already current on dc, or null. The plain context comes first because
// wglCreateContextAttribsARB can only be looked up while some context is current.
HGLRC qlxgl_create_context(qlxp_app* app, HDC dc) {
  LoadOpenGL();
  HGLRC legacy = g_wglCreateContext(dc);
  if (!legacy) return nullptr;
  if (!g_wglMakeCurrent(dc, legacy)) {
    g_wglDeleteContext(legacy);
    return nullptr;
  }
  Bind(qlxgl_wglCreateContextAttribsARB, qlxgl_get_proc("wglCreateContextAttribsARB"));
  // Without the extension the plain context is kept, still current, and the requested version,
  // profile and debug options have no effect.
  if (!qlxgl_wglCreateContextAttribsARB) return legacy;
  // Room for four key and value pairs plus the terminating 0. Options left at 0 are omitted, so a
  // request for 3.0 sends only the major version and relies on the default minor of 0.
  int attributes[9];
  int n = 0;
  if (app->gl_version[0]) attributes[n++] = 0x2091, attributes[n++] = app->gl_version[0];  // major version
  if (app->gl_version[1]) attributes[n++] = 0x2092, attributes[n++] = app->gl_version[1];  // minor version
  if (app->debug) attributes[n++] = 0x2094, attributes[n++] = 1;    // context flags: debug
  if (app->profile) attributes[n++] = 0x9126, attributes[n++] = 2;  // profile mask: compatibility
  attributes[n] = 0;
  // The plain context is released before it is deleted. From here there is no way back to it: if
  // the new request fails, the caller gets null.
  g_wglMakeCurrent(nullptr, nullptr);
  g_wglDeleteContext(legacy);
  HGLRC context = qlxgl_wglCreateContextAttribsARB(dc, nullptr, attributes);
  if (context && !g_wglMakeCurrent(dc, context)) {
    g_wglDeleteContext(context);
    return nullptr;
  }
  return context;
}

// Needs a current context. The version is read first, since it decides which entries of the list
// are loaded; app->gl_version is overwritten with the version obtained.
void qlxgl_load_functions(qlxp_state* state, qlxp_app* app) {
  Bind(qlxgl_glGetString, qlxgl_get_proc("glGetString"));
  Bind(qlxgl_glGetIntegerv, qlxgl_get_proc("glGetIntegerv"));
  Bind(qlxgl_glGetError, qlxgl_get_proc("glGetError"));
  GLint major = 2, minor = 0;  // a context that does not answer counts as 2.0
  if (qlxgl_glGetIntegerv) {
    qlxgl_glGetIntegerv(GL_MAJOR_VERSION, &major);
    qlxgl_glGetIntegerv(GL_MINOR_VERSION, &minor);
  }
  // Contexts below 3.0 reject the two version queries with an error, which is cleared here so that
  // later checks do not see it. The limit of 16 keeps the loop finite if glGetError keeps
  // reporting.
  if (qlxgl_glGetError)
    for (int i = 0; i < 16 && qlxgl_glGetError() != GL_NO_ERROR; i++) {
    }
  if (major < 1) major = 2, minor = 0;
  // Two encodings are in use: 4.5 is 405 here, for comparing with the list and the fallbacks, but
  // 45 in g_loaded_version, where the minor is capped at 9 to keep one digit.
  int version = major * 100 + minor;
  g_loaded_version = major * 10 + (minor < 10 ? minor : 9);
  g_extensions_text = nullptr;
  if (major <= 2 && qlxgl_glGetString)
    g_extensions_text = reinterpret_cast<const char*>(qlxgl_glGetString(GL_EXTENSIONS));
// The else branch matters on a second load: it clears pointers left by an earlier context of a
// higher version.
#define QLXGL_LOAD(maj, min, name) \
  if (version >= (maj) * 100 + (min)) \
    Bind(qlxgl_##name, qlxgl_get_proc(#name)); \
  else \
    qlxgl_##name = nullptr;
  QLXGL_FUNCS(QLXGL_LOAD)
#undef QLXGL_LOAD
  // glGetStringi (3.0) came with the list above; below 3.0 the extensions text is used.
  // Below their core version these come from the extensions that define them (their real names:
  // buffer storage, clip control and timer queries keep the core function names).
  const Fallback fallbacks[] = {
      {&qlxgl_glBufferStorage, 404, "GL_ARB_buffer_storage", "glBufferStorage"},
      {&qlxgl_glClipControl, 405, "GL_ARB_clip_control", "glClipControl"},
      {&qlxgl_glFramebufferTexture, 302, "GL_ARB_geometry_shader4", "glFramebufferTextureARB"},
      {&qlxgl_glDebugMessageCallback, 403, "GL_ARB_debug_output", "glDebugMessageCallbackARB"},
      {&qlxgl_glGetQueryObjectiv, 105, "GL_ARB_occlusion_query", "glGetQueryObjectivARB"},
      {&qlxgl_glGetQueryObjectui64v, 303, "GL_ARB_timer_query", "glGetQueryObjectui64v"},
  };
  // Must follow the list, which would otherwise overwrite these slots with null, and which
  // supplies glGetStringi for the extension test. On 3.3 (303), for example, glClipControl (405)
  // is tried through its extension, while glGetQueryObjectui64v (303) is skipped.
  for (const Fallback& f : fallbacks) {
    if (version >= f.version) continue;
    if (qlxgl_has_extension(g_extensions_text, f.extension)) {
      void* p = qlxgl_get_proc(f.name);
      memcpy(f.slot, &p, sizeof p);
    }
  }
  state->quad_program = state->text_program = 0;
  if (qlxgl_glCreateShader && qlxgl_glUseProgram) {
    state->quad_program = qlxgl_build_program(kQuadVertex, kQuadFragment, kQuadAttributes);
    // glUniform1i acts on the program in use, so each program is selected before its image sampler
    // is tied to texture unit 0. The text program is left in use afterwards.
    qlxgl_glUseProgram(state->quad_program);
    qlxgl_glUniform1i(qlxgl_glGetUniformLocation(state->quad_program, "image"), 0);
    state->quad_xform = qlxgl_glGetUniformLocation(state->quad_program, "xform");
    state->text_program = qlxgl_build_program(kTextVertex, kTextFragment, kTextAttributes);
    qlxgl_glUseProgram(state->text_program);
    qlxgl_glUniform1i(qlxgl_glGetUniformLocation(state->text_program, "image"), 0);
  }
  app->gl_version[0] = major;
  app->gl_version[1] = minor;
  qlxp_load_builtin_font();
}

// Returns a shader that the caller must delete, or 0 with the reason in message. The message is
// emptied first, so it stays empty on success. Sources are null-terminated strings, as no lengths
// are passed.
GLuint qlxgl_compile_shader(GLenum kind, const char* const* sources, int count, char* message, int messageSize) {
  if (message && messageSize > 0) message[0] = 0;
  if (!qlxgl_glCreateShader) {
    qlxp_concat3(message, messageSize, "No OpenGL shader support", nullptr, nullptr);
    return 0;
  }
  GLuint shader = qlxgl_glCreateShader(kind);
  if (!shader) {
    qlxp_concat3(message, messageSize, "Couldn't allocate shader object", nullptr, nullptr);
    return 0;
  }
  qlxgl_glShaderSource(shader, count, sources, nullptr);
  qlxgl_glCompileShader(shader);
  GLint ok = 0;
  qlxgl_glGetShaderiv(shader, GL_COMPILE_STATUS, &ok);
  if (!ok) {
    char log[1024] = "";
    qlxgl_glGetShaderInfoLog(shader, sizeof log, nullptr, log);
    char head[64];
    snprintf(head, sizeof head, "Compile error for %s shader: ", ShaderKindName(kind));
    qlxp_concat3(message, messageSize, head, log, nullptr);
    qlxgl_glDeleteShader(shader);
    return 0;
  }
  return shader;
}

// Returns a program that the caller must delete, or 0 with the reason in message. The two shaders
// stay the caller's in either case.
GLuint qlxgl_link_program(GLuint vertexShader, GLuint fragmentShader, const char* const* attributeNames, int count,
                          char* message, int messageSize) {
  if (message && messageSize > 0) message[0] = 0;
  if (!qlxgl_glCreateProgram) {
    qlxp_concat3(message, messageSize, "No OpenGL shader support", nullptr, nullptr);
    return 0;
  }
  GLuint program = qlxgl_glCreateProgram();
  if (!program) {
    qlxp_concat3(message, messageSize, "Couldn't allocate program object in qlxgl_link_program", nullptr, nullptr);
    return 0;
  }
  qlxgl_glAttachShader(program, vertexShader);
  qlxgl_glAttachShader(program, fragmentShader);
  // Locations take effect only at the next link, so this has to come before glLinkProgram. A null
  // or empty name is skipped but keeps its index: with "pos", "", "color", color still gets
  // location 2.
  for (int i = 0; i < count; i++)
    if (attributeNames && attributeNames[i] && attributeNames[i][0])
      qlxgl_glBindAttribLocation(program, (GLuint)i, attributeNames[i]);
  qlxgl_glLinkProgram(program);
  // Detaching lets a later glDeleteShader free the shaders at once; the linked program no longer
  // needs them.
  qlxgl_glDetachShader(program, vertexShader);
  qlxgl_glDetachShader(program, fragmentShader);
  GLint ok = 0;
  qlxgl_glGetProgramiv(program, GL_LINK_STATUS, &ok);
  if (!ok) {
    char log[1024] = "";
    qlxgl_glGetProgramInfoLog(program, sizeof log, nullptr, log);
    qlxp_concat3(message, messageSize, "Link error: ", log, nullptr);
    qlxgl_glDeleteProgram(program);
    return 0;
  }
  return program;
}

// For programs the layer cannot run without: a failure is fatal, so the result is nonzero. The
// source lists must end with a null pointer; attributeNames may be null, otherwise it ends the
// same way.
GLuint qlxgl_build_program(const char* const* vertexSources, const char* const* fragmentSources,
                           const char* const* attributeNames) {
  char message[1024];
  int vertexCount = 0, fragmentCount = 0, attributeCount = 0;
  while (vertexSources[vertexCount]) vertexCount++;
  while (fragmentSources[fragmentCount]) fragmentCount++;
  while (attributeNames && attributeNames[attributeCount]) attributeCount++;
  GLuint vs = qlxgl_compile_shader(GL_VERTEX_SHADER, vertexSources, vertexCount, message, sizeof message);
  // The text goes through "%s" because a driver's log may contain percent signs.
  if (!vs) qlxp_fatal("%s", message);
  GLuint fs = qlxgl_compile_shader(GL_FRAGMENT_SHADER, fragmentSources, fragmentCount, message, sizeof message);
  if (!fs) qlxp_fatal("%s", message);
  GLuint program = qlxgl_link_program(vs, fs, attributeNames, attributeCount, message, sizeof message);
  qlxgl_glDeleteShader(vs);
  qlxgl_glDeleteShader(fs);
  if (!program) qlxp_fatal("%s", message);
  return program;
}

// The parameters follow OpenGL's debug callback type, so it can be passed to
// glDebugMessageCallback.
void APIENTRY qlxgl_debug_filter(GLenum, GLenum type, GLuint, GLenum severity, GLsizei, const GLchar* message,
                                 const void*) {
  if (type == 0x8250 && severity == 0x9147) return;  // performance notes of medium severity
  if (message) qlxp_sys.OutputDebugStringA(message);
}

// Makes a framebuffer with an optional colour texture and depth buffer; pass null for a part that
// is not wanted. The caller owns the objects.
void qlxgl_create_framebuffer(int width, int height, GLuint* framebuffer, GLuint* texture, GLuint* depth) {
  *framebuffer = 0;
  // Without framebuffer support the result is framebuffer 0, and texture and depth are left
  // unwritten, so callers should initialise those themselves.
  if (!qlxgl_glGenFramebuffers) return;
  qlxgl_glGenFramebuffers(1, framebuffer);
  qlxgl_glBindFramebuffer(GL_FRAMEBUFFER, *framebuffer);
  if (texture) {
    qlxgl_glGenTextures(1, texture);
    qlxgl_glBindTexture(GL_TEXTURE_2D, *texture);
    qlxgl_glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_RGBA, GL_UNSIGNED_BYTE, nullptr);
    // The default minifying filter expects mipmaps. Only level 0 exists here, so without this the
    // texture would count as incomplete when sampled.
    qlxgl_glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    qlxgl_glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, *texture, 0);
  }
  if (depth) {
    qlxgl_glGenRenderbuffers(1, depth);
    qlxgl_glBindRenderbuffer(GL_RENDERBUFFER, *depth);
    qlxgl_glRenderbufferStorage(GL_RENDERBUFFER, GL_DEPTH_COMPONENT24, width, height);
    qlxgl_glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_DEPTH_ATTACHMENT, GL_RENDERBUFFER, *depth);
    qlxgl_glBindRenderbuffer(GL_RENDERBUFFER, 0);
  }
  // Leaves the window's framebuffer bound, whatever was bound on entry. A new colour texture stays
  // bound to GL_TEXTURE_2D.
  qlxgl_glBindFramebuffer(GL_FRAMEBUFFER, 0);
}
