// Real generation-2 files for decoding tests and benchmarks: a moving, textured picture coded by
// the generation-2 encoder through a compression context.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ztest {

// A B,G,R,A picture of frame k: gradients, moving discs and fine texture.
std::vector<uint8_t> MovingPicture(uint32_t width, uint32_t height, uint32_t k);

// Writes `frames` frames of MovingPicture to path with the slice code (0..3 = 2, 3, 4, 8 slices)
// at about bytesPerFrame each, a key frame every keyEvery frames. 1 on success.
int WriteGen2File(const std::string &path, uint32_t width, uint32_t height, uint32_t frames,
                  uint32_t sliceCode, uint32_t bytesPerFrame, int32_t keyEvery = 10);

}  // namespace ztest
