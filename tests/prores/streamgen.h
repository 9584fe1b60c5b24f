// Test-stream generator: pictures (from RGB photos) into ProRes frames with the library's
// forward transform and quantiser, an entropy coder and the frame and picture header writers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace prgen {

// 10-bit YCbCr planes; chroma is half width for 4:2:2 ((width + 1) / 2), full width for 4:4:4.
struct Image {
  int width = 0, height = 0, chromaWidth = 0;
  bool is444 = false;
  std::vector<uint16_t> y, cb, cr;
  int alphaBits = 0;             // 0 none, 8 or 16
  std::vector<uint16_t> alpha;   // width x height samples at alphaBits
};

// Narrow-range conversion of 8-bit RGB(A) with the matrix code (1 BT.709, 9 BT.2020, else BT.601).
Image FromRgb8(const uint8_t *rgb, int width, int height, int channels, int matrixCode, bool is444);
// Loads a PNG or JPEG with stb_image; empty image on failure. alphaBits 8 or 16 keeps the
// picture's alpha channel (made opaque when it has none).
Image LoadPhoto(const std::string &path, int matrixCode, bool is444, int alphaBits = 0);
// The photo's 8-bit RGB pixels (width x height x 3), empty on failure.
std::vector<uint8_t> LoadRgb8(const std::string &path);
// A deterministic synthetic picture (gradients, edges and noise).
Image Synthetic(int width, int height, uint32_t seed, bool is444);
// The benchmark picture: smooth gradients, soft noise and a few hard shapes, closer to camera
// material than pure noise; 4:4:4 carries 16-bit alpha with an opaque half and a soft ramp.
Image CameraLike(int width, int height, bool is444);

struct Options {
  int quantIndex = 1;      // slice quantisation index, 1..224
  int log2SliceWidth = 3;  // 0..3
  int interlace = 0;       // 0 progressive, 1 top field first, 2 bottom field first
  bool compact = false;    // the 24-byte frame header form
  int matrixCode = 1;      // matrix coefficients byte of the header
  bool loadLuma = false, loadChroma = false;
  uint8_t lumaMatrix[64] = {}, chromaMatrix[64] = {};
};

std::vector<uint8_t> EncodeFrame(const Image &image, const Options &options);

// Entropy coding of one component's quantised blocks (raster order, 64 each) as the decoder
// reads them: `blocks` blocks, `coeffsPerBlock` coefficients each, in the given scan.
std::vector<uint8_t> EncodeComponent(const std::vector<int16_t> &blocks, int blockCount, int coeffsPerBlock,
                                     const uint8_t *scan, int blockSize = 64);

// Appends one codeword of value v with descriptor d (MSB first) to a bit string.
struct BitWriter {
  std::vector<uint8_t> bytes;
  uint32_t acc = 0;
  int bits = 0;
  void Put(uint32_t value, int n);
  void PutCode(uint32_t descriptor, uint32_t value);
  std::vector<uint8_t> Finish();
};

}  // namespace prgen
