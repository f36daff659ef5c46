// The soft blur's three passes (box mean, spaced Gaussian, box mean) run
// together over bands of rows, on the worker threads or the caller's, each
// band from the source to the destination through two small rings of rows
// that stay in cache, so that the frame is read once and written once.
#pragma once

#include <cstdint>

#include "koshadow.h"

namespace ko {

// What SoftBlurBands returns when it does not run: one thread for a mask
// no taller than a few bands, several threads for a mask so short beside
// the taps' reach that it gives fewer bands than threads, rows whose
// addresses do not follow from the first, or worker scratch not had. The
// caller then runs the passes one after another.
constexpr int32_t kBandsNotRun = -1;

// Softens src into dst (two different locked 8-bit buffers of width x
// height) by the box radius and the Gaussian spacing of one softness, with
// the kernel tables already built for it. The same bytes as the passes one
// after another, and the same progress reports: the steps of the first box
// pass, the Gaussian pass and the second box pass on the scale that
// t_progressTotal sets, in that order, made by the calling thread; a band
// runs once the steps of its share have been made.
//
// Returns 0; ERR_CANCELLED when a step says stop (reported at the site of
// the pass that step belongs to); or kBandsNotRun, with nothing reported.
int32_t SoftBlurBands(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t boxRadius,
                      double spacing, const PROGRESSINFO* progress);

// The same with box windows of 2 * boxRadiusX + 1 columns by 2 * boxRadiusY
// + 1 rows and the Gaussian's column taps spacingX, its tap rows spacingY
// apart; with equal values the bytes of SoftBlurBands.
int32_t SoftBlurBandsXY(HKOBUF src, HKOBUF dst, int32_t width, int32_t height, int32_t boxRadiusX,
                        int32_t boxRadiusY, double spacingX, double spacingY, const PROGRESSINFO* progress);

}  // namespace ko
