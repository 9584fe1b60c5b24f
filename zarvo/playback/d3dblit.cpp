// Direct3D 11 texture blitter: a decoding handle decodes straight into planes that are uploaded
// as single-channel textures, and a pixel shader turns them into RGB while a quad is drawn. The
// shaders are compiled at run time from the text below; each variant is written out in full,
// since the compiler of some systems has neither user functions nor fmod.
#include <windows.h>
#include <d3d11.h>
#include <d3dcompiler.h>

#include <cstring>
#include <string>

#include "zarvo/handle.h"
#include "zarvo/playback/d3dout.h"

namespace {

// Prepended to every shader body, so both stages see one layout: twelve float4 values, the 48
// floats of D3dOutFillConstants, where c[4 * n] is the first component of cn. The texture
// registers follow the plane order of the views array.
const char kHead[] =
    "cbuffer K : register(b0) { float4 c0; float4 c1; float4 c2; float4 c3; float4 c4; float4 c5;"
    " float4 c6; float4 c7; float4 c8; float4 c9; float4 c10; float4 c11; };\n"
    "Texture2D t0 : register(t0); Texture2D t1 : register(t1); Texture2D t2 : register(t2);\n"
    "Texture2D t3 : register(t3); Texture2D t4 : register(t4);\n"
    "SamplerState s0 : register(s0);\n";

// q is a corner of the unit square. With p0 = (0,0), p1 = (1,0), p2 = (0,1) the constants are c5 =
// (2, 0, 0, -2) and c6 = (-1, 1), so q = (1,1) lands at clip position (1, -1), the bottom right.
// tex.xy addresses the full-size planes and tex.zw the chroma planes.
const char kVertex[] =
    "void main(float2 q : POSITION, out float4 pos : SV_Position, out float4 tex : TEXCOORD0) {\n"
    "  pos = float4(c5.x * q.x + c5.y * q.y + c6.x, c5.z * q.x + c5.w * q.y + c6.y, 0.0, 1.0);\n"
    "  tex = q.x * c7 + q.y * c8 + c9;\n"
    "}\n";

const char kPixelHead[] = "float4 main(float4 pos : SV_Position, float4 tex : TEXCOORD0) : SV_Target {\n";

// Bit 1 of n takes alpha from t3, bit 2 adds the conversion to linear light; D3dOutShaderIndex
// builds the same bits. The sampled alpha replaces col.w before the multiplication by c0, so the
// overall alpha still scales it.
std::string SdrSource(int n)
{
  std::string s = kPixelHead;
  s += "  float y = t0.Sample(s0, tex.xy).x;\n"
       "  float a = t1.Sample(s0, tex.zw).x;\n"
       "  float b = t2.Sample(s0, tex.zw).x;\n"
       "  float4 col = a * c1 + y * c4 + b * c2 + c3;\n";
  if (n & 1)
    s += "  col.w = t3.Sample(s0, tex.xy).x;\n";
  s += "  col = col * c0;\n";
  if (n & 2)  // sRGB to linear light
    s += "  col.xyz = col.xyz * (col.xyz * (0.305306 * col.xyz + 0.682171) + 0.0125229);\n";
  s += "  return col;\n}\n";
  return s;
}

// Bit 1 of n selects PQ output, bit 2 tone mapping, bit 4 alpha from t3. The negative values are
// clamped before each pow, which is undefined for them. Full intensity with zero chroma gives l =
// 1 and, from the matrix rows, about 125 per channel; at 80 nits per unit that is 10000 nits.
std::string HdrSource(int n)
{
  std::string s = kPixelHead;
  s += "  float i = (t0.Sample(s0, tex.xy).x + t4.Sample(s0, tex.xy).x) * c1.x;\n"
       "  float ct = t1.Sample(s0, tex.zw).x * c2.x + c2.z;\n"
       "  float cp = t2.Sample(s0, tex.zw).x * c2.y + c2.w;\n"
       "  float3 lms = float3(i + 0.00860904 * ct + 0.11103 * cp, i - 0.00860904 * ct - 0.11103 * cp,"
       " i + 0.560031 * ct - 0.320627 * cp);\n"
       "  float3 x = pow(max(lms, 0.0), 1.0 / 78.84375);\n"
       "  float3 l = pow(max(x - 0.8359375, 0.0) / (18.8515625 - 18.6875 * x), 1.0 / 0.1593017578125);\n"
       "  float3 rgb = float3(429.576 * l.x - 313.307 * l.y + 8.73068 * l.z,"
       " -98.9162 * l.x + 247.95 * l.y - 24.0339 * l.z, -3.24374 * l.x - 12.3642 * l.y + 140.608 * l.z);\n"
       "  rgb = rgb * c1.y;\n";
  // Bit 2 wins if both output bits are set. The curve approaches c1.z without reaching it: an
  // input of 1 gives half the level, 3 gives three quarters.
  if (n & 2) {  // tone map to the level
    s += "  rgb = rgb / (rgb + 1.0) * c1.z;\n";
  } else if (n & 1) {  // PQ-encoded for a 10000-nit signal
    // 0.008 is 1/125, so the 10000-nit value of 125 becomes 1, and the curve maps 1 to 19.6875 /
    // 19.6875 = 1.
    s += "  float3 p = pow(max(rgb * 0.008, 0.0), 0.1593017578125);\n"
         "  rgb = pow((0.8359375 + 18.8515625 * p) / (1.0 + 18.6875 * p), 78.84375);\n";
  }
  s += (n & 4) ? "  float alpha = t3.Sample(s0, tex.xy).x;\n" : "  float alpha = 1.0;\n";
  s += "  return float4(rgb, alpha) * c0;\n}\n";
  return s;
}

// The parity of the cell sum picks the colour without fmod: cell (3, 2) gives s = 5, 2.5 - 2 =
// 0.5, doubled to 1, hence c0; an even sum gives c1.
const char kCheckerboard[] =
    "float4 main(float4 pos : SV_Position, float4 tex : TEXCOORD0) : SV_Target {\n"
    "  float2 cell = floor(tex.xy * c2.xy);\n"
    "  float s = cell.x + cell.y;\n"
    "  float odd = (s * 0.5 - floor(s * 0.5)) * 2.0;\n"
    "  return c1 + (c0 - c1) * odd;\n"
    "}\n";

// Remembers a failed lookup as well, so a missing DLL is searched for once. The module stays
// loaded because the returned pointer refers into it.
pD3DCompile Compiler()
{
  static pD3DCompile compile;
  static int state;  // 0 not looked up, 1 missing, 2 present
  if (state == 0) {
    HMODULE module = LoadLibraryA("d3dcompiler_47.dll");
    compile = module ? reinterpret_cast<pD3DCompile>(reinterpret_cast<void *>(
                            GetProcAddress(module, "D3DCompile")))
                      : nullptr;
    state = compile ? 2 : 1;
  }
  return compile;
}

// Returns a blob the caller must release, or null when the compiler is missing or rejects the
// source. The message blob can also carry warnings from a successful compile, so it is printed and
// released before the result is checked.
ID3DBlob *Compile(const std::string &body, const char *profile)
{
  pD3DCompile compile = Compiler();
  if (!compile)
    return nullptr;
  const std::string source = kHead + body;
  ID3DBlob *code = nullptr, *errors = nullptr;
  const HRESULT hr = compile(source.data(), source.size(), "blit", nullptr, nullptr, "main",
                             profile, 0, 0, &code, &errors);
  if (errors) {
    OutputDebugStringA(static_cast<const char *>(errors->GetBufferPointer()));
    errors->Release();
  }
  if (FAILED(hr)) {
    D3dOutRelease(code);
    return nullptr;
  }
  return code;
}

bool PixelShader(ID3D11Device *d, const std::string &body, ID3D11PixelShader **out)
{
  ID3DBlob *code = Compile(body, "ps_4_0");
  if (!code)
    return false;
  const HRESULT hr = d->CreatePixelShader(code->GetBufferPointer(), code->GetBufferSize(), nullptr, out);
  code->Release();
  return SUCCEEDED(hr);
}

// Also runs on a half-built blitter, whose remaining members are still null from the memset. The
// device is left alone, because D3dOutCreateBlitter has taken no reference yet when it fails.
void ReleaseBlitter(D3dOutBlitter *b)
{
  for (auto &s : b->sdr)
    D3dOutRelease(s);
  for (auto &s : b->hdr)
    D3dOutRelease(s);
  D3dOutRelease(b->checkerboard);
  D3dOutRelease(b->vertexShader);
  D3dOutRelease(b->rasterizer);
  D3dOutRelease(b->premultiplied);
  D3dOutRelease(b->straight);
  D3dOutRelease(b->sampler);
  D3dOutRelease(b->depthStencil);
  D3dOutRelease(b->inputLayout);
  D3dOutRelease(b->vertexBuffer);
}

bool MakeShaders(D3dOutBlitter *b)
{
  ID3D11Device *d = b->device;
  ID3DBlob *vs = Compile(kVertex, "vs_4_0");
  if (!vs)
    return false;
  // One float2 per vertex, matching the parameter q. The layout is checked against the input
  // signature in the compiled vertex shader, so the blob is released after both calls.
  const D3D11_INPUT_ELEMENT_DESC element = {"POSITION", 0, DXGI_FORMAT_R32G32_FLOAT, 0, 0,
                                            D3D11_INPUT_PER_VERTEX_DATA, 0};
  bool ok = SUCCEEDED(d->CreateVertexShader(vs->GetBufferPointer(), vs->GetBufferSize(), nullptr,
                                            &b->vertexShader)) &&
            SUCCEEDED(d->CreateInputLayout(&element, 1, vs->GetBufferPointer(), vs->GetBufferSize(),
                                           &b->inputLayout));
  vs->Release();
  // Each array index is the bit set handed to the source builder, so the order here must agree
  // with D3dOutShaderIndex. The first failure ends both loops and the caller releases what was
  // made.
  for (int n = 0; ok && n < D3DOUT_SDR_SHADERS; ++n)
    ok = PixelShader(d, SdrSource(n), &b->sdr[n]);
  for (int n = 0; ok && n < D3DOUT_HDR_SHADERS; ++n)
    ok = PixelShader(d, HdrSource(n), &b->hdr[n]);
  return ok && PixelShader(d, kCheckerboard, &b->checkerboard);
}

bool MakeStates(D3dOutBlitter *b)
{
  ID3D11Device *d = b->device;
  // Strip order: the first three corners form one triangle and the last three the other. Swapping
  // the last two would leave part of the quad undrawn.
  const float corners[8] = {0, 0, 1, 0, 0, 1, 1, 1};
  D3D11_BUFFER_DESC vb = {sizeof(corners), D3D11_USAGE_IMMUTABLE, D3D11_BIND_VERTEX_BUFFER, 0, 0, 0};
  D3D11_SUBRESOURCE_DATA data = {corners, 0, 0};
  if (FAILED(d->CreateBuffer(&vb, &data, &b->vertexBuffer)))
    return false;
  D3D11_BLEND_DESC blend = {};
  D3D11_RENDER_TARGET_BLEND_DESC &rt = blend.RenderTarget[0];
  rt.BlendEnable = TRUE;
  // The colour already contains its alpha here, so the source factor is one. The destination
  // factor of zero for alpha makes the target's alpha that of the picture instead of a blend.
  rt.SrcBlend = D3D11_BLEND_ONE;
  rt.DestBlend = D3D11_BLEND_INV_SRC_ALPHA;
  rt.BlendOp = D3D11_BLEND_OP_ADD;
  rt.SrcBlendAlpha = D3D11_BLEND_ONE;
  rt.DestBlendAlpha = D3D11_BLEND_ZERO;
  rt.BlendOpAlpha = D3D11_BLEND_OP_ADD;
  rt.RenderTargetWriteMask = D3D11_COLOR_WRITE_ENABLE_ALL;
  if (FAILED(d->CreateBlendState(&blend, &b->premultiplied)))
    return false;
  // The description is reused with just the source factor changed; an edit to the fields above
  // affects both blend states.
  rt.SrcBlend = D3D11_BLEND_SRC_ALPHA;
  if (FAILED(d->CreateBlendState(&blend, &b->straight)))
    return false;
  D3D11_SAMPLER_DESC sampler = {};
  sampler.Filter = D3D11_FILTER_MIN_MAG_LINEAR_MIP_POINT;
  sampler.AddressU = sampler.AddressV = sampler.AddressW = D3D11_TEXTURE_ADDRESS_CLAMP;
  sampler.MaxAnisotropy = 16;
  sampler.ComparisonFunc = D3D11_COMPARISON_NEVER;
  sampler.MinLOD = 0.0f;
  sampler.MaxLOD = D3D11_FLOAT32_MAX;
  if (FAILED(d->CreateSamplerState(&sampler, &b->sampler)))
    return false;
  D3D11_RASTERIZER_DESC raster = {};
  raster.FillMode = D3D11_FILL_SOLID;
  // No culling, since corners given in mirrored order reverse the winding and the quad would
  // vanish.
  raster.CullMode = D3D11_CULL_NONE;
  raster.DepthClipEnable = TRUE;
  if (FAILED(d->CreateRasterizerState(&raster, &b->rasterizer)))
    return false;
  D3D11_DEPTH_STENCIL_DESC depth = {};
  depth.DepthEnable = FALSE;
  depth.DepthWriteMask = D3D11_DEPTH_WRITE_MASK_ZERO;
  depth.StencilEnable = FALSE;
  return SUCCEEDED(d->CreateDepthStencilState(&depth, &b->depthStencil));
}

const D3dOutBlitterOps kBlitterOps = {D3dOutOpenVideoTextures, D3dOutDestroyBlitter};

void NoOperation(D3dOutVideo *) {}

// Filled by position, so the entries must keep the order of the members in D3dOutVideoOps. The
// first slot has nothing to do for this blitter.
const D3dOutVideoOps kVideoOps = {NoOperation,        D3dOutMarkFrame,     D3dOutDrawVideo,
                                  D3dOutSetPosition,  D3dOutSetCorners,    D3dOutSetSourceRect,
                                  D3dOutSetAlphaMode, D3dOutSetHdr,        D3dOutFreeVideoTextures};

void Set4(float *c, float x, float y, float z, float w)
{
  c[0] = x, c[1] = y, c[2] = z, c[3] = w;
}

}  // namespace

D3dOutBlitter *D3dOutCreateBlitter(ID3D11Device *device)
{
  if (!device)
    return nullptr;
  auto *b = static_cast<D3dOutBlitter *>(ZarvoAlloc(sizeof(D3dOutBlitter)));
  if (!b)
    return nullptr;
  std::memset(static_cast<void *>(b), 0, sizeof(*b));
  b->ops = &kBlitterOps;
  b->device = device;
  if (!MakeStates(b) || !MakeShaders(b)) {
    ReleaseBlitter(b);
    ZarvoFree(b);
    return nullptr;
  }
  // The reference is taken once nothing can fail any more, and D3dOutDestroyBlitter gives it back.
  device->AddRef();
  return b;
}

void D3dOutDestroyBlitter(D3dOutBlitter *b)
{
  if (!b)
    return;
  ReleaseBlitter(b);
  D3dOutRelease(b->device);
  ZarvoFree(b);
}

// The result borrows the device, blitter and handle without taking references, so they must
// outlive its use. Returns null on a null argument or any failure, after releasing the textures
// made so far.
D3dOutVideo *D3dOutOpenVideoTextures(D3dOutBlitter *b, HZARVO h, void *callerValue)
{
  if (!b || !h)
    return nullptr;
  auto *v = static_cast<D3dOutVideo *>(ZarvoAlloc(sizeof(D3dOutVideo)));
  if (!v)
    return nullptr;
  std::memset(static_cast<void *>(v), 0, sizeof(*v));
  v->ops = &kVideoOps;
  v->callerValue = callerValue;
  v->device = b->device;
  v->blitter = b;
  v->handle = h;
  v->frameWidth = h->width;
  v->frameHeight = h->height;
  ZarvoFrameBuffers &fb = v->frameBuffers;
  // Buffers the handle already has are reused, together with their current set; otherwise new ones
  // are allocated.
  bool ok = ZarvoGetFrameBuffersInfo(h, &fb) &&
            (h->frameBuffers || ZarvoAllocateFrameBuffers(h, &fb, 64));
  if (ok && h->frameBuffers)
    fb.currentSet = h->frameBuffers->currentSet;
  // The first set decides which planes exist. A missing plane keeps a null texture and view, and
  // those nulls later select the shader and the constants. Planes other than the two chroma ones
  // get the luma size.
  for (int p = 0; ok && p < D3DOUT_PLANES; ++p) {
    const ZarvoPlane &plane = fb.sets[0][p];
    if (!plane.pitch || !plane.data)
      continue;
    const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
    D3D11_TEXTURE2D_DESC desc = {};
    desc.Width = chroma ? fb.chromaWidth : fb.lumaWidth;
    desc.Height = chroma ? fb.chromaHeight : fb.lumaHeight;
    desc.MipLevels = 1;
    desc.ArraySize = 1;
    desc.Format = DXGI_FORMAT_R8_UNORM;
    desc.SampleDesc.Count = 1;
    desc.Usage = D3D11_USAGE_DEFAULT;
    desc.BindFlags = D3D11_BIND_SHADER_RESOURCE;
    ok = SUCCEEDED(v->device->CreateTexture2D(&desc, nullptr, &v->textures[p])) &&
         SUCCEEDED(v->device->CreateShaderResourceView(v->textures[p], nullptr, &v->views[p]));
  }
  // Swaps the views but not the textures: uploads still go plane by plane, while register t0 now
  // shows the alpha plane as the picture.
  if (ok && (h->flags & D3DOUT_OPEN_ALPHA_AS_PICTURE) && v->views[ZPLANE_Y] &&
      v->views[ZPLANE_ALPHA]) {
    ID3D11ShaderResourceView *t = v->views[ZPLANE_Y];
    v->views[ZPLANE_Y] = v->views[ZPLANE_ALPHA];
    v->views[ZPLANE_ALPHA] = t;
  }
  if (ok) {
    D3D11_BUFFER_DESC cb = {D3DOUT_CONSTANT_BYTES, D3D11_USAGE_DEFAULT, D3D11_BIND_CONSTANT_BUFFER,
                            0, 0, 0};
    ok = SUCCEEDED(v->device->CreateBuffer(&cb, nullptr, &v->constants));
  }
  if (!ok) {
    D3dOutFreeVideoTextures(v);
    return nullptr;
  }
  // Registered after the last step that can fail, so the handle is not given an address inside a v
  // that was freed above.
  ZarvoRegisterFrameBuffers(h, &v->frameBuffers);
  // Copied after the swap and without extra references; D3dOutFreeVideoTextures releases the
  // originals alone.
  std::memcpy(v->exposedViews, v->views, sizeof(v->views));
  D3dOutSetCorners(v, 0, 0, 1, 0, 0, 1);
  D3dOutSetSourceRect(v, 0, 0, 1, 1);
  D3dOutSetAlphaMode(v, 1.0f, 0);
  D3dOutSetHdr(v, 0, 1.0f, 80.0f);
  return v;
}

void D3dOutFreeVideoTextures(D3dOutVideo *v)
{
  if (!v)
    return;
  D3dOutRelease(v->constants);
  for (int p = 0; p < D3DOUT_PLANES; ++p) {
    D3dOutRelease(v->views[p]);
    D3dOutRelease(v->textures[p]);
  }
  ZarvoFree(v);
}

// Just sets a flag; the copy happens in the next D3dOutDrawVideo, so several marks between two
// draws cost one upload.
void D3dOutMarkFrame(D3dOutVideo *v)
{
  v->uploadNeeded = 1;
}

void D3dOutSetPosition(D3dOutVideo *v, float x0, float y0, float x1, float y1)
{
  D3dOutSetCorners(v, x0, y0, x1, y0, x0, y1);
}

// Coordinates run from 0 to 1 across the target with the origin at the top left. p0 is the origin
// corner, p1 the end of the horizontal edge and p2 of the vertical one; the fourth corner follows
// as p1 + p2 - p0, so the shape is a parallelogram.
void D3dOutSetCorners(D3dOutVideo *v, float x0, float y0, float x1, float y1, float x2, float y2)
{
  v->p0[0] = x0, v->p0[1] = y0;
  v->p1[0] = x1, v->p1[1] = y1;
  v->p2[0] = x2, v->p2[1] = y2;
}

void D3dOutSetSourceRect(D3dOutVideo *v, float u0, float v0, float u1, float v1)
{
  Set4(v->source, u0, v0, u1, v1);
}

// The low 28 bits of word are the mode and the top 4 are flags; the draw splits them with those
// masks.
void D3dOutSetAlphaMode(D3dOutVideo *v, float alpha, uint32_t word)
{
  v->alpha = alpha;
  v->modeAndFlags = word;
}

void D3dOutSetHdr(D3dOutVideo *v, uint32_t mode, float exposure, float nits)
{
  v->hdrMode = mode;
  v->exposure = exposure;
  // One unit of shader output stands for 80 nits, so 200 nits become 2.5. Only the tone-mapping
  // shaders read this value.
  v->level = nits / 80.0f;
}

// Numbers the SDR shaders first, then the HDR ones, then the checkerboard. An HDR picture with an
// alpha texture and hdrMode 1 gets D3DOUT_SDR_SHADERS + 6. The linear flag has no effect on HDR
// pictures.
int D3dOutShaderIndex(uint32_t mode, uint32_t flags, int hdrTexture, int alphaTexture,
                      uint32_t hdrMode)
{
  if (mode == D3DOUT_MODE_CHECKERBOARD)
    return D3DOUT_SDR_SHADERS + D3DOUT_HDR_SHADERS;
  if (hdrTexture)
    return D3DOUT_SDR_SHADERS + (alphaTexture ? 4 : 0) + (hdrMode == 1 ? 2 : 0) +
           (hdrMode == 2 ? 1 : 0);
  return ((flags & D3DOUT_FLAG_LINEAR) ? 2 : 0) + (alphaTexture ? 1 : 0);
}

void D3dOutFillConstants(const D3dOutVideo *v, float c[48])
{
  std::memset(c, 0, 48 * sizeof(float));
  const uint32_t mode = v->modeAndFlags & 0x0FFFFFFF;
  const ZarvoFrameBuffers &fb = v->frameBuffers;
  if (mode == D3DOUT_MODE_CHECKERBOARD) {
    for (int k = 0; k < 4; ++k) {
      c[k] = g_d3dOut.checkerColors[0][k] / 255.0f;
      c[4 + k] = g_d3dOut.checkerColors[1][k] / 255.0f;
    }
    Set4(c + 8, v->frameWidth * 0.125f, v->frameHeight * 0.125f, 0, 0);
  } else {
    // Premultiplied blending does not multiply the colour by alpha, so fading must scale it here:
    // alpha 0.5 gives c0 = (0.5, 0.5, 0.5, 0.5), and (1, 1, 1, 0.5) in the other modes.
    const float k = mode == D3DOUT_MODE_PREMULTIPLIED ? v->alpha : 1.0f;
    Set4(c, k, k, k, v->alpha);
    const float *m = v->handle->matrix;
    // The HDR shaders use five matrix values: the intensity scale, two chroma scales and two
    // chroma offsets. The SDR shaders take all sixteen as c1 to c4.
    if (v->views[ZPLANE_HDR]) {
      Set4(c + 4, m[0], v->exposure, v->level, 0);
      Set4(c + 8, m[1], m[2], m[3], m[4]);
    } else {
      std::memcpy(c + 4, m, 16 * sizeof(float));
    }
  }
  const float *p0 = v->p0, *p1 = v->p1, *p2 = v->p2;
  // Turns 0 to 1 coordinates into clip space from -1 to 1; the vertical terms are negated because
  // clip space points up.
  Set4(c + 20, 2 * (p1[0] - p0[0]), 2 * (p2[0] - p0[0]), -2 * (p1[1] - p0[1]), -2 * (p2[1] - p0[1]));
  Set4(c + 24, 2 * p0[0] - 1, 1 - 2 * p0[1], 0, 0);
  // The planes can be larger than the picture, and these factors keep the padding out of view:
  // 1080 rows in a 1088-row plane give ty = 0.9926. Chroma uses half the frame size, rounded down.
  const float sy = float(v->frameWidth) / float(fb.lumaWidth);
  const float ty = float(v->frameHeight) / float(fb.lumaHeight);
  const float sc = float(v->frameWidth / 2) / float(fb.chromaWidth);
  const float tc = float(v->frameHeight / 2) / float(fb.chromaHeight);
  const float *s = v->source;
  Set4(c + 28, (s[2] - s[0]) * sy, 0, (s[2] - s[0]) * sc, 0);
  Set4(c + 32, 0, (s[3] - s[1]) * ty, 0, (s[3] - s[1]) * tc);
  Set4(c + 36, s[0] * sy, s[1] * ty, s[0] * sc, s[1] * tc);
}

// A null b means the blitter that opened the video. Nothing is drawn when the devices differ, as
// Direct3D objects cannot be mixed between devices. The render target and viewport must already be
// set by the caller.
void D3dOutDrawVideo(D3dOutVideo *v, D3dOutBlitter *b, ID3D11DeviceContext *context)
{
  if (!b)
    b = v->blitter;
  if (!context || !b || b->device != v->device)
    return;
  if (v->uploadNeeded) {
    v->uploadNeeded = 0;
    const ZarvoFrameBuffers &fb = v->frameBuffers;
    // A set number out of range falls back to set 0 instead of reading past the array.
    const ZarvoPlane *set = fb.sets[fb.currentSet < ZARVO_MAX_SETS ? fb.currentSet : 0];
    for (int p = 0; p < D3DOUT_PLANES; ++p)
      if (v->textures[p] && set[p].data)
        context->UpdateSubresource(v->textures[p], 0, nullptr, set[p].data, set[p].pitch, 0);
  }
  float constants[48];
  D3dOutFillConstants(v, constants);
  // Without a box the whole buffer is written, so D3DOUT_CONSTANT_BYTES must not exceed the 192
  // bytes of this array.
  context->UpdateSubresource(v->constants, 0, nullptr, constants, 0, 0);

  context->VSSetConstantBuffers(0, 1, &v->constants);
  context->PSSetConstantBuffers(0, 1, &v->constants);
  context->PSSetSamplers(0, 1, &b->sampler);
  context->RSSetState(b->rasterizer);
  context->OMSetDepthStencilState(b->depthStencil, 0);
  context->PSSetShaderResources(0, D3DOUT_PLANES, v->views);
  context->VSSetShader(b->vertexShader, nullptr, 0);

  const uint32_t mode = v->modeAndFlags & 0x0FFFFFFF;
  const int alphaTexture = v->views[ZPLANE_ALPHA] != nullptr;
  const int index = D3dOutShaderIndex(mode, v->modeAndFlags & 0xF0000000u,
                                      v->views[ZPLANE_HDR] != nullptr, alphaTexture, v->hdrMode);
  ID3D11PixelShader *shader = index < D3DOUT_SDR_SHADERS ? b->sdr[index]
                              : index < D3DOUT_SDR_SHADERS + D3DOUT_HDR_SHADERS
                                  ? b->hdr[index - D3DOUT_SDR_SHADERS]
                                  : b->checkerboard;
  context->PSSetShader(shader, nullptr, 0);
  // A null blend state turns blending off. The 0.999 limit tolerates rounding in a computed alpha.
  // With the planes swapped, the alpha slot holds luma, which must not be used as transparency.
  const bool opaque = (!alphaTexture && v->alpha >= 0.999f) || mode >= D3DOUT_MODE_OPAQUE ||
                      (v->handle->flags & D3DOUT_OPEN_ALPHA_AS_PICTURE);
  ID3D11BlendState *blend =
      opaque ? nullptr : mode == D3DOUT_MODE_PREMULTIPLIED ? b->premultiplied : b->straight;
  context->OMSetBlendState(blend, nullptr, 0xFFFFFFFF);

  // Eight bytes are the two floats of one corner.
  const UINT stride = 8, offset = 0;
  context->IASetPrimitiveTopology(D3D11_PRIMITIVE_TOPOLOGY_TRIANGLESTRIP);
  context->IASetInputLayout(b->inputLayout);
  context->IASetVertexBuffers(0, 1, &b->vertexBuffer, &stride, &offset);
  context->Draw(4, 0);

  // Everything is unbound again, all five views included, so the textures are free for the
  // next upload.
  ID3D11Buffer *noBuffer = nullptr;
  ID3D11SamplerState *noSampler = nullptr;
  ID3D11ShaderResourceView *noViews[D3DOUT_PLANES] = {};
  context->VSSetConstantBuffers(0, 1, &noBuffer);
  context->PSSetConstantBuffers(0, 1, &noBuffer);
  context->VSSetShader(nullptr, nullptr, 0);
  context->PSSetShader(nullptr, nullptr, 0);
  context->PSSetSamplers(0, 1, &noSampler);
  context->PSSetShaderResources(0, D3DOUT_PLANES, noViews);
  // Null selects the Direct3D defaults, not what the caller had bound before, so a caller must set
  // its own states again; the triangle-strip topology stays in place.
  context->RSSetState(nullptr);
  context->OMSetDepthStencilState(nullptr, 0);
  context->OMSetBlendState(nullptr, nullptr, 0xFFFFFFFF);
  context->IASetInputLayout(nullptr);
  context->IASetVertexBuffers(0, 1, &noBuffer, &stride, &offset);
}
