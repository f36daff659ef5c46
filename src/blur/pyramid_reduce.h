// The first stage of the pyramid blur: the source shrunk by block means and
// streamed one reduced row at a time through a window of five rows, plus the
// triangular table of Gaussian weights that the reconstruction uses.
#pragma once

#include <cstddef>
#include <cstdint>

#include "ko32base.h"
#include "ko_platform.h"

namespace ko {

// The shared state of one pass over one source. Filled by BuildPyramidState,
// owned by the caller, given back with FreePyramidState.
struct PyramidState {
    plat::HGLOBAL work;    // the work block, locked for the state's life; null when not allocated
    int32_t block;         // A: width of the block of source pixels behind one reduced pixel
    int32_t reach;         // S: from the first column of a block to the centre of the block two to its left
    int32_t blockY;        // height of a block: A, or the block size of the scale down
    int32_t reachY;        // S of the rows: from the first row of a block to the centre of the one two above
    int32_t reducedWidth;  // W': block columns
    int32_t nextRow;       // first source row of the next band; 0 before the first call, -1 when used up
    int32_t ring;          // 0..4: the row buffer that receives the next reduced row
    size_t accUnits;       // accumulator size in 16-bit units (2 * R); wide enough for any width
    uint32_t* acc;         // R sums, of which the first bpp * W' are used
    uint8_t* rows[5];      // the five reduced-row buffers, R bytes each
    uint8_t** weightRows;  // N rows of the weight table; row i holds i + 1 entries (gridWidth 0)
    int32_t gridWidth;     // 0: one scale both ways; else row |dy| holds gridWidth entries, |dx| = 0..
    bool everyColumn;      // scale 0 across: blocks one column wide, every column rebuilt, none in between
    bool everyRow;         // scale 0 down: blocks one row high, every row rebuilt, none in between
    uint16_t* columnSums;  // 8-bit sources: the band's sum of each source column, else null
};

// Pyramid scale of a softness: (2s + 1) / 3, clamped to 1..100.
int32_t PyramidScale(int32_t softness);

// Scale of the softness one way when the other way has a softness of its
// own (other): 0 for no softness at all, which leaves that way unsoftened,
// as the shadow mask builder leaves a mask of no softness either way; else
// PyramidScale. Equal softnesses take PyramidScale both ways.
int32_t PyramidScaleXY(int32_t softness, int32_t other);

// Sizes derived from the scale f (1..100; 0, no softening one way, takes
// blocks of one pixel).
constexpr int32_t PyramidBlock(int32_t f) {
    return f < 1 ? 1 : (4 * f + 4) / 5;
}
constexpr int32_t PyramidReach(int32_t a) {
    return 2 * a - a / 2;
}
constexpr int32_t PyramidTableSize(int32_t a) {
    return 2 * a + a / 2 + 1;
}

// Layout of the work block for a reduced row of `rowBytes` (R, even) and a
// weight table of n rows: every piece at its offset, each aligned for its
// type. False when the sizes do not fit memory.
struct PyramidLayout {
    size_t rowBytes;      // R
    size_t accOffset;     // accumulator row, 4 * R bytes
    size_t tableOffset;   // weight triangle, T bytes
    size_t ptrOffset;     // n row pointers
    size_t columnOffset;  // 8-bit sources: one 16-bit sum per source column (2 * W bytes)
    size_t total;         // whole block, including 8 spare bytes
};
bool PyramidWorkLayout(int64_t bytesPerPixel, int64_t width, int32_t f, PyramidLayout* out);
// The same for scale fx across and fy down (0..100, not both 0): equal
// scales are the layout above; otherwise blocks are A(fx) wide and A(fy)
// high and the weights a grid of N(fx) x N(fy) bytes with N(fy) row
// pointers.
bool PyramidWorkLayoutXY(int64_t bytesPerPixel, int64_t width, int32_t fx, int32_t fy, PyramidLayout* out);

// Weight of the offsets (adx, ady), both 0 or more, at scale fx across and
// fy down: 128 e^(-2 (adx^2 / fx^2 + ady^2 / fy^2)) truncated, its
// exponent worked out as -2 (adx^2 fy^2 + ady^2 fx^2) / (fx^2 fy^2) in
// doubles. Both products are exact and name the same fraction as the
// single scale's -2 (adx^2 + ady^2) / f^2 when fx = fy = f, so the
// correctly rounded quotient, and with it every weight, is the same. A
// scale of 0 one way keeps only offset 0 that way: the weight is then
// 128 e^(-2 d^2 / f^2) of the other way's offset d and scale f, and 0 off
// that line.
uint8_t PyramidGridWeight(int32_t fx, int32_t fy, int32_t adx, int32_t ady);

// Fills state for a source described by info (nBytesPerPixel and nWidth are
// read) at pyramid scale f (1..100). Returns 1, or 0 after reporting
// ERR_FAIL at site 7 of group 999 when the work block cannot be had (also
// for sizes that do not fit memory or a null argument). FreePyramidState
// must follow either way.
int32_t BuildPyramidState(PyramidState* state, int32_t f, const BUFINFO* info);
// With scale fx across and fy down (each 0..100, not both 0); equal scales
// are BuildPyramidState's state.
int32_t BuildPyramidStateXY(PyramidState* state, int32_t fx, int32_t fy, const BUFINFO* info);

// The same state over memory of the caller's, for the workers of a pass
// on several threads: PyramidStateBytes (0 when the sizes do not fit) bytes
// at memory, zeroed here. Never given to FreePyramidState.
size_t PyramidStateBytes(int32_t fx, int32_t fy, const BUFINFO* info);
void PlacePyramidState(PyramidState* state, int32_t fx, int32_t fy, const BUFINFO* info, uint8_t* memory);

// Moves the caller's window one reduced row down: after a call that returns
// 1, window[2] is the next reduced row and window[0..4] rows k-2..k+2 (null
// where a row does not exist). source must be locked by the caller; line
// holds at least nBytesPerPixel * nWidth bytes and receives source rows.
// Returns 0 when no reduced row is left, and also when a source row cannot
// be read; *pReadFailed (when not null) tells the two apart: 1 for a failed
// read (or unusable arguments), 0 for the end of the rows. Nothing is
// reported. The window's buffers stay valid until the next call. When
// sourceRows (not null) is the address of row 0 of the locked source, whose
// rows follow each other without gaps, rows are read there and line is not
// used.
int32_t NextReducedRow(HKOBUF source, uint8_t* window[5], PyramidState* state, uint8_t* line,
                       const BUFINFO* info, int32_t* pReadFailed = nullptr,
                       const uint8_t* sourceRows = nullptr);

// Unlocks and frees the work block, if any. Safe on a state whose build
// failed, and on a null state.
void FreePyramidState(PyramidState* state);

// Weight of the offsets (dx, dy) from the table of a built state.
inline int32_t PyramidWeight(const PyramidState& st, int32_t dx, int32_t dy) {
    const int32_t ax = dx < 0 ? -dx : dx, ay = dy < 0 ? -dy : dy;
    if (st.gridWidth) return st.weightRows[ay][ax];
    return ax >= ay ? st.weightRows[ax][ay] : st.weightRows[ay][ax];
}

}  // namespace ko
