// The Gaussian kernel of the soft blur's middle pass: density samples taken
// at each tap's true distance from the centre, and their integer weights.
#pragma once

#include <cstdint>

namespace ko {

// The normal probability density of a at standard deviation sigma.
double NormalDensity(double a, double sigma);

// Fills t_kernel, t_kernelSum, t_weight and t_weightTotal for a kernel
// of (2r + 1) x (2r + 1) taps spaced `scale` pixels apart, sampled from a
// normal density of standard deviation sigma. r runs from 1 to 3; any other
// r leaves the tables as they are. Entries beyond the (2r + 1)-square are
// not touched. A weight whose value is not a number is taken as 0.
void BuildGaussKernel(int32_t r, double sigma, double scale);

// Fills the same tables for a kernel of (2r + 1) x (2r + 1) taps whose
// spacing over the density's standard deviation is ratioX across and
// ratioY down: t_weight[j][i], column tap j and tap row i, from
// exp(-(tx^2 + ty^2) / 2) with tx = (j - r) * ratioX and ty = (i - r) *
// ratioY. The samples are summed in ascending order, so that the kernel of
// (ratioY, ratioX) is exactly the transpose of that of (ratioX, ratioY).
void BuildGaussKernelXY(int32_t r, double ratioX, double ratioY);

// Numbers the distinct values among weights[0..n-1] in the order of their
// first appearance: classOf[i] receives the class of weight i, firstOf[c]
// the index of class c's first weight. Returns the number of classes, 1 to
// n; 0 (nothing written) when n is not from 1 to 256 or a pointer is null.
int32_t GroupEqualWeights(const int32_t* weights, uint8_t* classOf, uint8_t* firstOf, int32_t n);

}  // namespace ko
