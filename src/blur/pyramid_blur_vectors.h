// The pyramid rebuilder's inner loops: the records they work on, the table
// of them that the fast rebuilder picks at the active vector level, and the
// vector bodies, one file per instruction set (pyramid_blur_sse2.cpp,
// pyramid_blur_avx2.cpp); the portable table lives in pyramid_blur.cpp.
// Declarations only: this header is compiled with each set's flags.
#pragma once

#include <cstddef>
#include <cstdint>

namespace ko {

struct PyramidTerm {
    float w;
    const float* src;  // reduced row half, at the offset of block 0 of this class
};

// Most lanes of one block class: (80 + 1) / 2 pixels, in whole vectors.
constexpr int32_t kPyramidMaxLanes = 48;

// The terms of one parity class of blocks in the block-by-block rebuild: q
// is the parity of the first rebuilt pixel inside the block (always 0 for
// an even A; for an odd A the blocks alternate, even blocks starting at px
// 0 and odd blocks at px 1), lane i is px = q + 2i.
struct PyramidBlockClass {
    int32_t count;             // terms
    int32_t nVec;              // vectors of lanes
    const float* row[25];      // reduced row, padded: row[t][b] is the value of block b's term t
    const float* weight[25];   // lane weights of term t
    const float* colDen[5];    // per lane, the weight sum of neighbour column k
    const float* interiorDen;  // per lane, the weight sum when all five columns exist
};

struct PyramidBlockJob {
    int32_t reducedWidth;
    int32_t block;
    bool oddBlock;
    PyramidBlockClass cls[2];
};

struct PyramidKernels {
    void (*accumulate)(float*, int32_t, const PyramidTerm*, int32_t);
    void (*divide)(int32_t*, const float*, int32_t, float);
    void (*addVectors)(float*, const float*, int32_t);
    void (*rebuildBlocks)(int32_t*, const PyramidBlockJob&);
    void (*expand)(uint8_t*, const int32_t*, int32_t);
    void (*between)(const uint8_t*, const uint8_t*, uint8_t*, int32_t);
    void (*interleave)(int32_t*, const int32_t*, size_t, int32_t, int32_t);
    int32_t lanes;
};

// The loops that the vector bodies finish their rows with, or borrow where
// a wider form gains nothing.
void PyramidInterleavePortable(int32_t* compact, const int32_t* rows, size_t stride, int32_t a, int32_t n);
void PyramidBetweenPortable(const uint8_t* above, const uint8_t* below, uint8_t* out, int32_t n);
void PyramidExpandPortable(uint8_t* out, const int32_t* c, int32_t n);
void PyramidExpandSse2(uint8_t* out, const int32_t* c, int32_t n);
void PyramidInterleaveSse2(int32_t* compact, const int32_t* rows, size_t stride, int32_t a, int32_t n);

// The loops of each level, in full.
extern const PyramidKernels kPyramidPortable;
extern const PyramidKernels kPyramidSse2;
extern const PyramidKernels kPyramidAvx2;

}  // namespace ko
