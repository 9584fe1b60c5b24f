// Direct3D 11 output and blitter under a headless display: frames drawn into the back buffer and
// read back through a staging copy, against the copy's double reference, the HDR peak in every
// HDR mode, blending, placement, the checkerboard and the shader choice.
#include <windows.h>
#include <d3d11.h>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <vector>

#include "tests/zarvo/zarvo_writer.h"
#include "zarvo/handle.h"
#include "zarvo/playback/d3dout.h"

namespace {

// Pins the shader numbering, which the blitter's draws depend on, row by row without needing a
// device.
TEST(D3dOutShaders, ChoiceTable)
{
  struct Case {
    uint32_t mode, flags;
    int hdr, alpha;
    uint32_t hdrMode;
    int shader;
  };
  // Without HDR, an alpha plane adds 1 and the linear flag adds 2, so both together give 3. With
  // HDR the base is 4, HDR mode 2 adds 1, mode 1 adds 2, and an alpha plane adds 4: alpha with
  // mode 1 gives 4 + 2 + 4 = 10. The linear flag changes nothing under HDR, and mode 3 gives 12
  // whatever the other inputs are.
  const Case cases[] = {
      {0, 0, 0, 0, 0, 0},  {0, D3DOUT_FLAG_LINEAR, 0, 0, 0, 2}, {1, 0, 0, 1, 0, 1},
      {2, D3DOUT_FLAG_LINEAR, 0, 1, 0, 3}, {0, 0, 1, 0, 0, 4}, {0, 0, 1, 0, 2, 5},
      {0, 0, 1, 0, 1, 6},  {0, 0, 1, 1, 0, 8},  {0, 0, 1, 1, 2, 9},  {0, 0, 1, 1, 1, 10},
      {0, D3DOUT_FLAG_LINEAR, 1, 0, 0, 4}, {3, 0, 1, 1, 1, 12}, {3, 0, 0, 0, 0, 12},
  };
  for (const Case &c : cases)
    EXPECT_EQ(D3dOutShaderIndex(c.mode, c.flags, c.hdr, c.alpha, c.hdrMode), c.shader)
        << c.mode << " " << c.hdr << " " << c.alpha << " " << c.hdrMode;
}

TEST(D3dOutShaders, MissingLibraryLeavesTheEntryUnset)
{
  const char *saved = g_d3dOutLibrary;
  void *entry = g_d3dOut.createDeviceAndSwapChain;
  // The entry starts out null so that the check after the open proves the failed load did not set
  // it.
  g_d3dOut.createDeviceAndSwapChain = nullptr;
  g_d3dOutLibrary = "velk_no_such_d3d11.dll";
  EXPECT_EQ(D3dOutOpen(nullptr, 64, 48, 0), nullptr);
  EXPECT_EQ(g_d3dOut.createDeviceAndSwapChain, nullptr);
  // Both globals outlive this test, and the fixture below needs the real library. The checks above
  // are EXPECT, not ASSERT, so a failure still reaches this restore.
  g_d3dOutLibrary = saved;
  g_d3dOut.createDeviceAndSwapChain = entry;
}

float HalfToFloat(uint16_t h)
{
  // A normal half has an implicit leading bit, hence m | 1024 scaled by 2^(e - 25): 0x3C00 has e
  // 15 and m 0, so 1024 / 1024 = 1.0. With e 0 there is no implicit bit and the scale is fixed at
  // 2^-24.
  const int e = (h >> 10) & 31, m = h & 1023;
  const float v = e ? std::ldexp(float(m | 1024), e - 25) : std::ldexp(float(m), -24);
  return (h & 0x8000) ? -v : v;
}

double Pq(double x)  // the ST 2084 inverse EOTF of x (1.0 = 10000 nits)
{
  // The clamp keeps a negative x from giving NaN, since pow has no real result for a negative base
  // with a fractional exponent. For 1000 nits x is 0.1 and the result is about 0.752.
  const double p = std::pow(std::max(x, 0.0), 0.1593017578125);
  return std::pow((0.8359375 + 18.8515625 * p) / (1 + 18.6875 * p), 78.84375);
}

// Each test gets its own window, device and blitter. It then fills planes directly through
// OpenFrame and compares what DrawAndRead returns with values worked out on the CPU.
struct Output : ::testing::Test {
  // The size makes the placement fractions and checkerboard cells below fall on whole pixels: a
  // quarter of 64 is 16, and a quarter of 48 is 12.
  static constexpr int W = 64, H = 48;
  HWND window = nullptr;
  D3dOutBlitter *blitter = nullptr;
  std::vector<uint8_t> image;
  HZARVO handle = nullptr;
  D3dOutVideo *video = nullptr;

  void SetUp() override
  {
    WNDCLASSA wc = {};
    wc.lpfnWndProc = DefWindowProcA;
    wc.hInstance = GetModuleHandleA(nullptr);
    wc.lpszClassName = "VelkD3dOutTest";
    // The class stays registered for the whole process, so from the second test on this call
    // fails. That does no harm, because the window is created by class name and only the window is
    // checked.
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "VelkD3dOutTest", "", WS_OVERLAPPEDWINDOW, 0, 0, W + 16, H + 40,
                             nullptr, nullptr, wc.hInstance, nullptr);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(D3dOutOpen(window, W, H, 0), nullptr);
    blitter = D3dOutCreateBlitter(g_d3dOut.device);
    ASSERT_NE(blitter, nullptr) << "shaders did not compile";
    // Takes the generation 2 decoder out, so the planes hold just what OpenFrame writes.
    ZarvoSetVideoDecoder(2, nullptr);
  }
  void TearDown() override
  {
    // Users go before what they use: video, handle, blitter, device, then the window. GoogleTest
    // runs TearDown even when an ASSERT ended SetUp early, so some of these pointers may still be
    // null.
    D3dOutFreeVideoTextures(video);
    ZarvoClose(handle);
    D3dOutDestroyBlitter(blitter);
    D3dOutClose();
    if (window)
      DestroyWindow(window);
    // The decoder setting is not part of the fixture, so it has to be put back for later tests.
    ZarvoSetVideoDecoder(2, &g_zarvoGen2Decoder);
  }

  // A frame of W x H in a handle, its planes filled by fill(plane, x, y), drawn through a video.
  template <class Fill>
  void OpenFrame(uint32_t videoFlags, Fill fill, uint32_t openFlags = 0)
  {
    // The built bytes are kept in a member so that they live until TearDown has closed the handle
    // opened on them.
    image = ztest::Build(ztest::Picture(W, H, videoFlags));
    handle = ZarvoOpen(image.data(), ZOF_MEMORY_IMAGE | openFlags);
    ASSERT_NE(handle, nullptr);
    video = blitter->ops->openVideo(blitter, handle, this);
    ASSERT_NE(video, nullptr);
    // Once the handle points at the video's own buffers, planes written through the video are the
    // ones the handle sees too.
    ASSERT_EQ(handle->frameBuffers, &video->frameBuffers);
    ZarvoFrameBuffers &fb = video->frameBuffers;
    for (int p = 0; p < ZPLANE_COUNT; ++p) {
      ZarvoPlane &plane = fb.sets[fb.currentSet][p];
      // Planes the stream does not have, such as alpha or HDR in a plain frame, carry no data
      // pointer.
      if (!plane.data)
        continue;
      // Only Cr and Cb use the chroma size; alpha and HDR planes are filled at luma size.
      const bool chroma = p == ZPLANE_CR || p == ZPLANE_CB;
      const uint32_t rows = chroma ? fb.chromaHeight : fb.lumaHeight;
      const uint32_t cols = chroma ? fb.chromaWidth : fb.lumaWidth;
      for (uint32_t y = 0; y < rows; ++y)
        for (uint32_t x = 0; x < cols; ++x)
          plane.data[size_t(y) * plane.pitch + x] = fill(p, x, y);
    }
    // Comes after the last plane write and before the first draw.
    video->ops->mark(video);
  }

  // Draws the video once and reads the back buffer: 4 channels per pixel in 0..1.
  std::vector<float> DrawAndRead()
  {
    // Binding also clears the target, so repeated draws within a test do not blend over each
    // other's pixels.
    ID3D11DeviceContext *context = D3dOutBindTarget();
    if (video)
      video->ops->draw(video, nullptr, context);
    return ReadBack();
  }

  std::vector<float> ReadBack()
  {
    ID3D11Texture2D *back = nullptr;
    // GetBuffer adds a reference. It is released below, because DXGI refuses to resize a swap
    // chain while a back buffer reference is held.
    g_d3dOut.swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back));
    D3D11_TEXTURE2D_DESC desc;
    back->GetDesc(&desc);
    // CopyResource needs matching size and format, so the back buffer's description is reused. A
    // staging texture that the CPU can read may not have bind flags.
    desc.Usage = D3D11_USAGE_STAGING;
    desc.BindFlags = 0;
    desc.CPUAccessFlags = D3D11_CPU_ACCESS_READ;
    desc.MiscFlags = 0;
    ID3D11Texture2D *staging = nullptr;
    g_d3dOut.device->CreateTexture2D(&desc, nullptr, &staging);
    g_d3dOut.context->CopyResource(staging, back);
    D3D11_MAPPED_SUBRESOURCE map;
    // The values start at zero, so a failed Map returns a black transparent image rather than
    // leftover memory.
    std::vector<float> out(size_t(desc.Width) * desc.Height * 4);
    if (SUCCEEDED(g_d3dOut.context->Map(staging, 0, D3D11_MAP_READ, 0, &map))) {
      for (uint32_t y = 0; y < desc.Height; ++y)
        for (uint32_t i = 0; i < desc.Width * 4; ++i) {
          // Rows are found by RowPitch, which may be larger than the pixel bytes of a row.
          const uint8_t *row = static_cast<const uint8_t *>(map.pData) + size_t(y) * map.RowPitch;
          float v;
          if (desc.Format == DXGI_FORMAT_R16G16B16A16_FLOAT) {
            uint16_t h;
            std::memcpy(&h, row + 2 * i, 2);
            v = HalfToFloat(h);
          } else {
            v = row[i] / 255.0f;
          }
          out[size_t(y) * desc.Width * 4 + i] = v;
        }
      g_d3dOut.context->Unmap(staging, 0);
    }
    staging->Release();
    back->Release();
    return out;
  }

  // The pointer leads into img and is valid only while that vector lives. After a resize the new
  // width has to be passed.
  static const float *Px(const std::vector<float> &img, int x, int y, int width = W)
  {
    return &img[(size_t(y) * width + x) * 4];
  }
};

TEST_F(Output, SdrFrameAgainstTheDoubleReference)
{
  std::mt19937 rng(5);
  // One block of 64 x 64 bytes for each of Y, Cr and Cb, indexed by plane, row and column. The
  // reference below reads the same bytes.
  std::vector<uint8_t> noise(3 * 64 * 64);
  for (auto &b : noise)
    b = uint8_t(rng());
  OpenFrame(0, [&](int p, uint32_t x, uint32_t y) { return noise[(p * 64 + y) * 64 + x]; });
  // Three textures for a frame without alpha and HDR planes; shader 0.
  EXPECT_NE(video->views[ZPLANE_Y], nullptr);
  EXPECT_EQ(video->views[ZPLANE_ALPHA], nullptr);
  EXPECT_EQ(video->views[ZPLANE_HDR], nullptr);
  const std::vector<float> img = DrawAndRead();
  // The matrix rows are Cr, Cb, offsets and Y, applied here to samples scaled to 0..1.
  const float *m = handle->matrix;
  double worst = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Chroma at the pixel: weights 9, 3, 3, 1 over the nearest samples, edges repeated.
      auto sample = [&](int p, int cx, int cy) {
        cx = std::max(0, std::min(cx, W / 2 - 1));
        cy = std::max(0, std::min(cy, H / 2 - 1));
        return noise[(p * 64 + cy) * 64 + cx] / 255.0;
      };
      // An odd pixel leans to the next chroma sample, an even one to the previous. Column 5 takes
      // 3/4 of sample 2 and 1/4 of sample 3, and both directions multiplied give the 9, 3, 3, 1.
      const int cx = x / 2, cy = y / 2, nx = (x & 1) ? cx + 1 : cx - 1, ny = (y & 1) ? cy + 1 : cy - 1;
      auto chroma = [&](int p) {
        return (9 * sample(p, cx, cy) + 3 * sample(p, nx, cy) + 3 * sample(p, cx, ny) +
                sample(p, nx, ny)) / 16.0;
      };
      const double yv = noise[y * 64 + x] / 255.0, cr = chroma(ZPLANE_CR), cb = chroma(ZPLANE_CB);
      for (int ch = 0; ch < 3; ++ch) {
        // The reference is clamped because the 8-bit back buffer cannot hold values outside 0..1.
        const double ref = std::max(0.0, std::min(1.0, cr * m[ch] + cb * m[4 + ch] + m[8 + ch] +
                                                           yv * m[12 + ch]));
        worst = std::max(worst, std::fabs(Px(img, x, y)[ch] - ref));
      }
    }
  std::printf("largest difference from the reference %.4f\n", worst);
  // Slightly more than three steps of 1/255.
  EXPECT_LT(worst, 0.012);
}

TEST_F(Output, AlphaPlaneAndLinearLight)
{
  // Flat Y 150, Cr 90, Cb 170 with an alpha plane of 64: straight blending by the plane.
  OpenFrame(ZVF_ALPHA, [](int p, uint32_t, uint32_t) {
    return uint8_t(p == 0 ? 150 : p == 1 ? 90 : p == 2 ? 170 : 64);
  }, ZOF_ALPHA);
  ASSERT_NE(video->views[ZPLANE_ALPHA], nullptr);
  const float *m = handle->matrix;
  float src[3];
  for (int ch = 0; ch < 3; ++ch)
    src[ch] = std::max(0.0f, std::min(1.0f, 90 / 255.0f * m[ch] + 170 / 255.0f * m[4 + ch] +
                                                m[8 + ch] + 150 / 255.0f * m[12 + ch]));
  // With a near 0.25, a quarter of the picture is expected over three quarters of the clear
  // colour.
  const float clear[3] = {0.0f, 16 / 255.0f, 64 / 255.0f}, a = 64 / 255.0f;
  std::vector<float> img = DrawAndRead();
  for (int ch = 0; ch < 3; ++ch)
    EXPECT_NEAR(Px(img, 7, 9)[ch], src[ch] * a + clear[ch] * (1 - a), 2.0 / 255) << ch;
  // Opaque mode with sRGB to linear light.
  video->ops->setAlphaMode(video, 1.0f, D3DOUT_MODE_OPAQUE | D3DOUT_FLAG_LINEAR);
  img = DrawAndRead();
  for (int ch = 0; ch < 3; ++ch) {
    const float x = src[ch];
    // A cubic fit of the sRGB curve: 0.5 gives about 0.215, where the exact curve gives 0.214. The
    // alpha plane is still present but has no part in the opaque result.
    EXPECT_NEAR(Px(img, 7, 9)[ch], x * (x * (0.305306f * x + 0.682171f) + 0.0125229f), 2.0 / 255);
  }
}

TEST_F(Output, PlacementBlendingAndCheckerboard)
{
  // A flat colour: Y 150, Cr 90, Cb 170.
  OpenFrame(0, [](int p, uint32_t, uint32_t) { return uint8_t(p == 0 ? 150 : p == 1 ? 90 : 170); });
  const std::vector<float> full = DrawAndRead();
  // Points into full, which has to stay alive as the reference for the later draws.
  const float *src = Px(full, 10, 10);
  const float clear[3] = {0.0f, 16 / 255.0f, 64 / 255.0f};

  video->ops->setPosition(video, 0.25f, 0.25f, 0.75f, 0.75f);
  const std::vector<float> quarter = DrawAndRead();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Fractions 0.25 and 0.75 of 64 x 48 cover columns 16 to 47 and rows 12 to 35.
      const bool inside = x >= 16 && x < 48 && y >= 12 && y < 36;
      for (int ch = 0; ch < 3; ++ch)
        ASSERT_NEAR(Px(quarter, x, y)[ch], inside ? src[ch] : clear[ch], 1.5 / 255) << x << "," << y;
    }
  // Corners (0,0), (1,0) and (0,1) span the whole target again, so the pixels sampled below are
  // covered.
  video->ops->setCorners(video, 0, 0, 1, 0, 0, 1);

  // This frame has no alpha plane, so in modes 0 and 1 the weight is the constant alpha. Mode 2 is
  // opaque and ignores it: alpha 0.5 still gives weight 1.
  struct Blend {
    uint32_t mode;
    float alpha, weight;  // of the picture over the clear colour
  } blends[] = {{1, 0.5f, 0.5f}, {0, 0.5f, 0.5f}, {2, 0.5f, 1.0f}, {0, 1.0f, 1.0f}, {1, 0.25f, 0.25f}};
  for (const Blend &b : blends) {
    video->ops->setAlphaMode(video, b.alpha, b.mode);
    const std::vector<float> img = DrawAndRead();
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(Px(img, 20, 20)[ch], src[ch] * b.weight + clear[ch] * (1 - b.weight), 1.5 / 255)
          << "mode " << b.mode << " alpha " << b.alpha;
  }

  // Checkerboard: cells of 8 x 8 pixels for a 64 x 48 frame, odd cells in the first colour.
  video->ops->setAlphaMode(video, 1.0f, D3DOUT_MODE_CHECKERBOARD);
  const std::vector<float> board = DrawAndRead();
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      // Cell (0,0) is even and expects 192/255 in red; its neighbour starting at column 8 is odd
      // and expects 1.0.
      const bool odd = ((x / 8 + y / 8) & 1) != 0;
      ASSERT_NEAR(Px(board, x, y)[0], odd ? 1.0f : 192 / 255.0f, 0.5 / 255) << x << "," << y;
    }

  // A resize and a bind cover the whole new area with the clear colour.
  ASSERT_EQ(D3dOutResize(window, 32, 24, 0), 1);
  ASSERT_EQ(D3dOutResize(window, 32, 24, 1), 1);  // and back to 8 bits
  ASSERT_EQ(D3dOutResize(window, 32, 24, 0), 1);
  // Nothing is drawn after this, so the pixels read back come from the bind's clear alone.
  D3dOutBindTarget();
  const std::vector<float> cleared = ReadBack();
  // Guards the indexing below, as ReadBack sizes its result from the actual back buffer.
  ASSERT_EQ(cleared.size(), size_t(32 * 24 * 4));
  for (int i = 0; i < 32 * 24; ++i)
    for (int ch = 0; ch < 3; ++ch)
      ASSERT_NEAR(cleared[4 * i + ch], clear[ch], 0.5 / 255);
}

TEST_F(Output, HdrPeakInEveryMode)
{
  // Opened for HDR: a float back buffer, with or without the scRGB colour-space call (Wine has
  // no version-3 swap chain; the open carries on).
  D3dOutDestroyBlitter(blitter);
  // SetUp opened an 8-bit output. The blitter belongs to that device, so it goes first and a new
  // one is made on the new device.
  D3dOutClose();
  ASSERT_NE(D3dOutOpen(window, W, H, 1), nullptr);
  blitter = D3dOutCreateBlitter(g_d3dOut.device);
  ASSERT_NE(blitter, nullptr);
  ID3D11Texture2D *back = nullptr;
  g_d3dOut.swapChain->GetBuffer(0, __uuidof(ID3D11Texture2D), reinterpret_cast<void **>(&back));
  D3D11_TEXTURE2D_DESC desc;
  back->GetDesc(&desc);
  back->Release();
  EXPECT_EQ(desc.Format, DXGI_FORMAT_R16G16B16A16_FLOAT);
  std::printf("scRGB colour space %s\n", g_d3dOut.colorSpaceSet ? "set" : "not available");
  OpenFrame(ZVF_HDR, [](int p, uint32_t, uint32_t) { return uint8_t(p == 1 || p == 2 ? 128 : 255); });
  ASSERT_NE(video->views[ZPLANE_HDR], nullptr);
  // The file's peak of 1000 nits: P/2 = PQ(0.1) / 2; chroma neutral at 128.
  const double peak = 1000;
  // Edited in place before the first draw. The offset of -128/255 cancels the chroma samples of
  // 128, leaving neutral grey. m[0] is about 0.376, half the signal of 0.752 that mode 2 expects
  // with luma and HDR planes both at 255.
  float *m = handle->matrix;
  m[0] = float(Pq(peak / 10000) / 2);
  m[1] = m[2] = 1.0f;
  m[3] = m[4] = -128 / 255.0f;
  // In units of 80 nits the peak is 1000 / 80 = 12.5, and exposure 0.5 halves it to 6.25. Tone
  // mapping gives 12.5 / 13.5 * 5, about 4.63, below the limit of 400 / 80 = 5.
  struct Mode {
    uint32_t mode;
    float exposure, nits;
    double expected;
  } modes[] = {
      {0, 1.0f, 80.0f, peak / 80},                              // linear light, 1.0 = 80 nits
      {0, 0.5f, 80.0f, peak / 160},
      {1, 1.0f, 400.0f, (peak / 80) / (peak / 80 + 1) * 5.0},   // tone-mapped to 400 nits
      {2, 1.0f, 80.0f, Pq(peak / 10000)},                       // PQ signal
  };
  for (const Mode &md : modes) {
    video->ops->setHdr(video, md.mode, md.exposure, md.nits);
    const std::vector<float> img = DrawAndRead();
    // The margin is mostly relative, since the expected values run from about 0.75 to 12.5.
    for (int ch = 0; ch < 3; ++ch)
      EXPECT_NEAR(Px(img, 30, 20)[ch], md.expected, md.expected * 0.01 + 0.002)
          << "mode " << md.mode << " channel " << ch;
    EXPECT_NEAR(Px(img, 30, 20)[3], 1.0, 0.001);
  }
}

}  // namespace
