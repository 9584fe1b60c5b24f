// 8x8 transform toolkit shared by the generation-1 decoder and encoder: forward transforms,
// reciprocal quantisation, dequantising inverse transforms, and the coefficient and residue codings
// with their writers and the coefficient bit count. Plain integer code; nothing allocates.
#pragma once

#include <cstdint>

#include "zarvo/bitpack.h"
#include "zarvo/gen1/gen1_bits.h"

// Quantiser tables by level q = 0..15, natural order: dequantisation (D) and reciprocal (R).
extern const int32_t ZarvoDIntra[16][64];
extern const int32_t ZarvoDInter[16][64];
extern const int32_t ZarvoRIntra[16][64];
extern const int32_t ZarvoRInter[16][64];

// Coefficient scan: scan position k -> natural position row x 8 + column.
extern const uint8_t ZarvoGen1Scan[64];

// Forward transforms of 64 contiguous bytes, row by row; output in natural order.
void ZarvoFdct8x8U8(int32_t *out, const uint8_t *in);
void ZarvoFdct8x8S8(int32_t *out, const int8_t *in);

// Quantised coefficients in natural order.
void ZarvoQuantIntra(int16_t *out, const int32_t *in, uint32_t q);
void ZarvoQuantInter(int16_t *out, const int32_t *in, uint32_t q);

// Dequantising inverse transforms; pixels wrap modulo 256.
void ZarvoIdctPut(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, const int32_t *table);
void ZarvoIdctPut2x(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, const int32_t *table);
void ZarvoIdctPutIntra(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, uint32_t q);
void ZarvoIdctPutIntra2x(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, uint32_t q);
void ZarvoIdctPutInter(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, uint32_t q);
void ZarvoIdctAddInter(uint8_t *dst, intptr_t pitch, const int16_t *coeffs, uint32_t q,
                       const uint8_t *ref, intptr_t refPitch);

// Coefficients 1..63 (natural order entries; entry 0 is the caller's DC).
void ZarvoReadDctCoeffs(int16_t *coeffs, ZarvoGen1Bits *bits);
// Entries 1..63 must have magnitudes below 2^15.
void ZarvoWriteDctCoeffs(ZarvoBitWriter *w, const int16_t *coeffs);
uint32_t ZarvoCoeffBitCount(const int16_t *coeffs);

// Residues of count c: scan order into a block the caller zeroed, natural order, or added to a
// reference block (destination = reference + residue, modulo 256).
void ZarvoDecodeResidue(int8_t *scanOrder, ZarvoGen1Bits *bits, uint32_t count);
void ZarvoReadResidueBlock(int8_t *natural, ZarvoGen1Bits *bits, uint32_t count);
void ZarvoAddResidue(uint8_t *dst, intptr_t pitch, ZarvoGen1Bits *bits, uint32_t count,
                     const uint8_t *ref, intptr_t refPitch);
// 0 for an all-zero block (nothing written); otherwise writes every pass and returns 1.
int ZarvoWriteResidue(ZarvoBitWriter *w, const int8_t *natural);
