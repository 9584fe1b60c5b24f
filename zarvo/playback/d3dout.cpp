// Direct3D 11 output: the device and flip-model swap chain of the player's window, its render
// target, resizing and presenting. Direct3D 11 is looked up at run time; without it the player
// draws with GDI.
#include <windows.h>
#include <d3d11.h>
#include <dxgi1_4.h>

#include "zarvo/playback/d3dout.h"

// Keeps one device, its swap chain and the target view in g_d3dOut, which the functions below
// share. D3dOutOpen looks up the entry point, creates the objects and the view, and tears them
// down again if a step fails. A frame then runs through D3dOutBindTarget, the caller's drawing and
// D3dOutPresent. D3dOutResize replaces the buffers and the view between frames.
D3dOutState g_d3dOut = {nullptr, nullptr, nullptr, nullptr, nullptr, 0, 0, 1,
                        {0, 16, 64, 0}, {{255, 255, 255, 255}, {192, 192, 192, 255}}, 0, 0};
const char *g_d3dOutLibrary = "D3D11.DLL";

namespace {

DXGI_FORMAT BackBufferFormat(int hdr)
{
  return hdr ? DXGI_FORMAT_R16G16B16A16_FLOAT : DXGI_FORMAT_R8G8B8A8_UNORM;
}

}  // namespace

int D3dOutCreateTargetView()
{
  D3dOutState &s = g_d3dOut;
  if (!s.swapChain || !s.device)
    return 0;
  ID3D11Texture2D *back = nullptr;
  if (FAILED(s.swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back))))
    return 0;
  const HRESULT hr = s.device->CreateRenderTargetView(back, nullptr, &s.targetView);
  // GetBuffer added a reference that has to go on success and on failure alike. The view holds its
  // own, and a leftover one would make a later ResizeBuffers fail.
  back->Release();
  return SUCCEEDED(hr) ? 1 : 0;
}

ID3D11Device *D3dOutOpen(HWND window, int32_t width, int32_t height, int hdr)
{
  D3dOutState &s = g_d3dOut;
  // The address survives D3dOutClose, so reopening skips the library lookup.
  if (!s.createDeviceAndSwapChain) {
    HMODULE module = LoadLibraryA(g_d3dOutLibrary);
    if (!module)
      return nullptr;
    FARPROC fn = GetProcAddress(module, "D3D11CreateDeviceAndSwapChain");
    if (!fn)
      return nullptr;
    s.createDeviceAndSwapChain = reinterpret_cast<void *>(fn);
  }
  s.width = width;
  s.height = height;
  s.hdr = hdr ? 1 : 0;
  s.colorSpaceSet = 0;
  DXGI_SWAP_CHAIN_DESC desc = {};
  desc.BufferDesc.Width = UINT(width);
  desc.BufferDesc.Height = UINT(height);
  desc.BufferDesc.Format = BackBufferFormat(hdr);
  // A flip-model chain accepts no multisampling and needs at least two buffers.
  desc.SampleDesc.Count = 1;
  desc.BufferUsage = DXGI_USAGE_RENDER_TARGET_OUTPUT;
  desc.BufferCount = 3;
  desc.OutputWindow = window;
  desc.Windowed = TRUE;
  desc.SwapEffect = DXGI_SWAP_EFFECT_FLIP_SEQUENTIAL;
  desc.Flags = DXGI_SWAP_CHAIN_FLAG_ALLOW_MODE_SWITCH;
  const D3D_FEATURE_LEVEL levels[] = {D3D_FEATURE_LEVEL_11_0, D3D_FEATURE_LEVEL_10_0};
  auto create = reinterpret_cast<PFN_D3D11_CREATE_DEVICE_AND_SWAP_CHAIN>(s.createDeviceAndSwapChain);
  if (FAILED(create(nullptr, D3D_DRIVER_TYPE_HARDWARE, nullptr, 0, levels, 2, D3D11_SDK_VERSION,
                    &desc, &s.swapChain, &s.device, nullptr, &s.context))) {
    // D3dOutClose skips null pointers, so it can clear a partly created set.
    D3dOutClose();
    return nullptr;
  }
  if (!D3dOutCreateTargetView()) {
    D3dOutClose();
    return nullptr;
  }
  if (hdr) {
    // Without the version-3 interface (older systems, Wine) the chain stays in its default
    // colour space: the float values are still linear light.
    IDXGISwapChain3 *chain3 = nullptr;
    if (SUCCEEDED(s.swapChain->QueryInterface(__uuidof(IDXGISwapChain3),
                                              reinterpret_cast<void **>(&chain3)))) {
      s.colorSpaceSet =
          SUCCEEDED(chain3->SetColorSpace1(DXGI_COLOR_SPACE_RGB_FULL_G10_NONE_P709)) ? 1 : 0;
      chain3->Release();
    }
  }
  UpdateWindow(window);
  return s.device;
}

ID3D11DeviceContext *D3dOutBindTarget()
{
  D3dOutState &s = g_d3dOut;
  if (!s.context || !s.targetView)
    return s.context;
  // Presenting a flip-model chain unbinds the back buffer, so the target must be bound again for
  // each frame.
  s.context->OMSetRenderTargets(1, &s.targetView, nullptr);
  D3D11_VIEWPORT viewport = {0.0f, 0.0f, float(s.width), float(s.height), 0.0f, 1.0f};
  s.context->RSSetViewports(1, &viewport);
  // Bytes become the 0 to 1 range: the initial blue of 64 gives about 0.251.
  const float clear[4] = {s.clearColor[0] / 255.0f, s.clearColor[1] / 255.0f,
                          s.clearColor[2] / 255.0f, s.clearColor[3] / 255.0f};
  s.context->ClearRenderTargetView(s.targetView, clear);
  return s.context;
}

long D3dOutPresent()
{
  if (!g_d3dOut.swapChain)
    return E_POINTER;
  return g_d3dOut.swapChain->Present(g_d3dOut.syncInterval, 0);
}

int D3dOutResize(HWND, int32_t width, int32_t height, int hdr)
{
  D3dOutState &s = g_d3dOut;
  if (!s.swapChain || !s.context)
    return 0;
  // The context references the bound view, and ResizeBuffers fails while a reference to a back
  // buffer remains, so unbinding and releasing come first.
  s.context->OMSetRenderTargets(0, nullptr, nullptr);
  D3dOutRelease(s.targetView);
  s.width = width;
  s.height = height;
  s.hdr = hdr ? 1 : 0;
  // On failure targetView stays null, and D3dOutBindTarget then returns the context without
  // binding or clearing.
  if (FAILED(s.swapChain->ResizeBuffers(3, UINT(width), UINT(height), BackBufferFormat(hdr), 0)))
    return 0;
  return D3dOutCreateTargetView();
}

void D3dOutClose()
{
  D3dOutState &s = g_d3dOut;
  D3dOutRelease(s.targetView);
  D3dOutRelease(s.swapChain);
  D3dOutRelease(s.context);
  D3dOutRelease(s.device);
}
