// Direct3D 11 output of the player: the device, flip-model swap chain and render target of the
// process, and the blitter that draws a decoding handle's planes through pixel shaders.
#pragma once

#include <cstdint>

#include "zarvo/zarvo.h"

struct HWND__;
struct ID3D11Device;
struct ID3D11DeviceContext;
struct IDXGISwapChain;
struct ID3D11RenderTargetView;
struct ID3D11PixelShader;
struct ID3D11VertexShader;
struct ID3D11RasterizerState;
struct ID3D11BlendState;
struct ID3D11SamplerState;
struct ID3D11DepthStencilState;
struct ID3D11InputLayout;
struct ID3D11Buffer;
struct ID3D11Texture2D;
struct ID3D11ShaderResourceView;

// Releases a COM reference and clears the pointer.
template <class T>
void D3dOutRelease(T *&p)
{
  if (p) {
    p->Release();
    p = nullptr;
  }
}

// ---------------------------------------------------------------------------------------------
// The output (one per process, used from the player's window thread only)

struct D3dOutState {
  void *createDeviceAndSwapChain;  // D3D11CreateDeviceAndSwapChain once found
  ID3D11Device *device;
  ID3D11DeviceContext *context;
  IDXGISwapChain *swapChain;
  ID3D11RenderTargetView *targetView;
  int32_t width, height;
  uint32_t syncInterval;     // 1 at start; 0 when the player paces frames itself
  uint8_t clearColor[4];     // R, G, B, A
  uint8_t checkerColors[2][4];
  uint32_t hdr;              // the back buffer is 16-bit float (scRGB)
  uint32_t colorSpaceSet;    // the scRGB colour space was accepted
};
extern D3dOutState g_d3dOut;
// Seam: the library D3D11CreateDeviceAndSwapChain is looked up in ("D3D11.DLL").
extern const char *g_d3dOutLibrary;

ID3D11Device *D3dOutOpen(HWND__ *window, int32_t width, int32_t height, int hdr);
int D3dOutCreateTargetView();
ID3D11DeviceContext *D3dOutBindTarget();
long D3dOutPresent();
int D3dOutResize(HWND__ *window, int32_t width, int32_t height, int hdr);
void D3dOutClose();

// ---------------------------------------------------------------------------------------------
// The blitter

enum {
  D3DOUT_SDR_SHADERS = 4,   // + 1 alpha texture, + 2 sRGB to linear (flag bit 31)
  D3DOUT_HDR_SHADERS = 8,   // + 4 alpha texture, + 2 tone map (HDR mode 1), + 1 PQ (HDR mode 2)
  D3DOUT_PLANES = 5,        // Y, Cr, Cb, alpha, HDR
  D3DOUT_CONSTANT_BYTES = 192,
};

enum : uint32_t {
  D3DOUT_MODE_PREMULTIPLIED = 1,
  D3DOUT_MODE_OPAQUE = 2,
  D3DOUT_MODE_CHECKERBOARD = 3,
  D3DOUT_FLAG_LINEAR = 0x80000000u,  // SDR: convert sRGB to linear light
  D3DOUT_OPEN_ALPHA_AS_PICTURE = 0x800,
};

struct D3dOutVideo;
struct D3dOutBlitter;

struct D3dOutBlitterOps {
  D3dOutVideo *(*openVideo)(D3dOutBlitter *b, HZARVO handle, void *callerValue);
  void (*destroy)(D3dOutBlitter *b);
};

struct D3dOutBlitter {
  const D3dOutBlitterOps *ops;
  ID3D11PixelShader *sdr[D3DOUT_SDR_SHADERS];
  ID3D11PixelShader *hdr[D3DOUT_HDR_SHADERS];
  ID3D11PixelShader *checkerboard;
  ID3D11VertexShader *vertexShader;
  ID3D11RasterizerState *rasterizer;
  ID3D11BlendState *premultiplied;
  ID3D11BlendState *straight;
  ID3D11SamplerState *sampler;
  ID3D11DepthStencilState *depthStencil;
  ID3D11InputLayout *inputLayout;
  ID3D11Buffer *vertexBuffer;
  ID3D11Device *device;
};

struct D3dOutVideoOps {
  void (*none)(D3dOutVideo *v);
  void (*mark)(D3dOutVideo *v);
  void (*draw)(D3dOutVideo *v, D3dOutBlitter *b, ID3D11DeviceContext *context);
  void (*setPosition)(D3dOutVideo *v, float x0, float y0, float x1, float y1);
  void (*setCorners)(D3dOutVideo *v, float x0, float y0, float x1, float y1, float x2, float y2);
  void (*setSourceRect)(D3dOutVideo *v, float u0, float v0, float u1, float v1);
  void (*setAlphaMode)(D3dOutVideo *v, float alpha, uint32_t word);
  void (*setHdr)(D3dOutVideo *v, uint32_t mode, float exposure, float nits);
  void (*free)(D3dOutVideo *v);
};

struct D3dOutVideo {
  const D3dOutVideoOps *ops;
  void *callerValue;
  ID3D11ShaderResourceView *exposedViews[D3DOUT_PLANES];
  ID3D11Texture2D *textures[D3DOUT_PLANES];
  ID3D11ShaderResourceView *views[D3DOUT_PLANES];
  ID3D11Buffer *constants;
  ID3D11Device *device;
  D3dOutBlitter *blitter;
  HZARVO handle;
  ZarvoFrameBuffers frameBuffers;
  uint32_t frameWidth, frameHeight;
  uint32_t uploadNeeded;
  float p0[2], p1[2], p2[2];
  float alpha;
  uint32_t modeAndFlags;  // mode in bits 0-27, flags in bits 28-31
  float source[4];        // u0, v0, u1, v1
  uint32_t hdrMode;
  float exposure;
  float level;            // nits / 80
};

D3dOutBlitter *D3dOutCreateBlitter(ID3D11Device *device);
void D3dOutDestroyBlitter(D3dOutBlitter *b);
D3dOutVideo *D3dOutOpenVideoTextures(D3dOutBlitter *b, HZARVO handle, void *callerValue);
void D3dOutFreeVideoTextures(D3dOutVideo *v);

void D3dOutMarkFrame(D3dOutVideo *v);
void D3dOutDrawVideo(D3dOutVideo *v, D3dOutBlitter *b, ID3D11DeviceContext *context);
void D3dOutSetPosition(D3dOutVideo *v, float x0, float y0, float x1, float y1);
void D3dOutSetCorners(D3dOutVideo *v, float x0, float y0, float x1, float y1, float x2, float y2);
void D3dOutSetSourceRect(D3dOutVideo *v, float u0, float v0, float u1, float v1);
void D3dOutSetAlphaMode(D3dOutVideo *v, float alpha, uint32_t word);
void D3dOutSetHdr(D3dOutVideo *v, uint32_t mode, float exposure, float nits);

// The pixel shader a draw uses: 0-3 SDR, 4-11 HDR (4 + HDR number), 12 the checkerboard.
int D3dOutShaderIndex(uint32_t mode, uint32_t flags, int hdrTexture, int alphaTexture,
                      uint32_t hdrMode);
// The twelve float4 constants of a draw (mode 3: the checkerboard column).
void D3dOutFillConstants(const D3dOutVideo *v, float constants[48]);
