// The compressed image data of a PNG, made on several threads as one valid
// zlib stream: the filtered rows are cut into segments, each compressed on
// its own with the last 32 KB before it as its dictionary and ended on a
// byte boundary, and the segments' Adler-32 sums are combined. The bytes do
// not depend on the number of threads.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ko::host {

enum PngFilter : int {
    kFilterNone = 0,
    kFilterSub,
    kFilterUp,
    kFilterAverage,
    kFilterPaeth,
    kFilterAdaptive
};

// The defaults, chosen by measurement (docs/png-compression.md).
constexpr int kDefaultPngLevel = 4;
constexpr int kDefaultPngFilter = kFilterUp;

struct DeflateJob {
    int32_t height = 0;
    size_t rowBytes = 0;       // without the filter byte
    size_t bytesPerPixel = 1;  // for the filters, at least 1
    int level = 6;             // zlib level 0..9
    int filter = kFilterAdaptive;
    int threads = 1;
    // Fills out with raw row y (PNG byte order); called from any thread.
    std::function<void(int32_t y, uint8_t* out)> row;
    const std::atomic<bool>* cancel = nullptr;
};

// Rows a segment holds for rows of rowBytes bytes.
int32_t DeflateSegmentRows(size_t rowBytes);

// Runs the job. write(data, size, last) receives the zlib stream in order,
// one segment at a time, on the calling thread, with the count of rows
// finished so far; it returns false to stop. Returns an empty string,
// "cancelled", or the fault.
std::string DeflateRows(const DeflateJob& job,
                        const std::function<bool(const uint8_t* data, size_t size, int32_t rowsDone)>& write);

// Filters one row (PNG filter type 0..4) given the raw row above (nullptr
// for the first row). out receives rowBytes bytes, without the type byte.
void FilterRow(int type, const uint8_t* row, const uint8_t* above, size_t rowBytes, size_t bpp, uint8_t* out);

}  // namespace ko::host
