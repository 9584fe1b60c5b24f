// Encoders' bit helpers over the shared bit packer: bit copies between a reader and a writer and
// the coded-size estimate of a byte histogram.
#pragma once

#include <cstdint>

#include "zarvo/bitpack.h"

// Appends n bits from the reader to the writer: whole bytes first, then the rest in one step.
void ZarvoCompCopyBits(ZarvoBitWriter *w, ZarvoBitReader *r, uint32_t n);
// Coded size in bytes of a histogram of 256 bins followed by their total; rewrites the bins.
int64_t ZarvoCompHistogramBytes(uint32_t *histogram);
