// What an image will cost, known from its size and the shadow's parameters
// before a pixel is read: where the shadow lies (exactly for the offset
// types, as a bound for the floor types, whose placement follows from the
// object's bounds), the canvas, and the run's peak memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "request/shadow_request.h"
#include "picture/composite.h"
#include "koshadow.h"

namespace ko::host {

struct Forecast {
    bool exact = false;  // pos is the placement the library will give
    // The placement; for the floor types a bound on its size at (0, 0), for
    // the lights the placement of an object as large as the image, which
    // bounds the size of any other's.
    SHADOWPOS pos{};
    Layout canvas;
    uint64_t peakBytes = 0;      // the run's peak memory with the picture held whole
    uint64_t leanPeakBytes = 0;  // and down the lean road, the picture read twice by rows
    // Where pos is only a bound from above: a placement and canvas the
    // shadow fills at the least, whatever the object's shape, when known.
    bool hasLeast = false;
    SHADOWPOS leastPos{};
    Layout leastCanvas;
};

// The forecast for a width x height image of depth bits a sample (8 or 16)
// written as output; false when the parameters do not give a placement at
// that size. The memory counts an image with alpha and the threads of one
// image on every core the process may use.
bool ForecastImage(int32_t width, int32_t height, const ShadowRequest& req, bool shadowOnly, Forecast& out,
                   int depth = 8, Format output = Format::kPng);

// The peak memory of making the shadow at pos of a width x height image
// with the library's engines, and the picture when shadowOnly is false.
uint64_t PeakBytes(int32_t width, int32_t height, const SHADOWPOS& pos, bool scaled, bool shadowOnly,
                   int depth = 8);

// The peak memory of reading a width x height image and its mask, and with
// scans a scan of the mask's content (its bounds, a floor placement).
uint64_t ReadPeakBytes(int32_t width, int32_t height, int depth, bool scans);

// The rows of the picture the lean road holds as it reads it again, to
// serve an encoder of format f with threads threads writing a canvas
// canvasWidth wide without reading the file again.
int32_t LeanWindowRows(Format f, int64_t canvasWidth, int threads);

// Refusals of the sizes against the limits: an empty string, or the line.
std::string CheckPixels(const SHADOWPOS& pos, const Layout& canvas, bool shadowOnly, int64_t maxPixels);
std::string CheckMemory(uint64_t peakBytes, uint64_t maxMemory);

// Half the memory the process may use: the machine's, or the limit of its
// own control group or of its address space when lower.
uint64_t DefaultMaxMemory();

// The lowest memory limit over a process's control group and the groups
// above it, from the text of /proc/self/cgroup and the groups' mount
// point (/sys/fs/cgroup): version 2's memory.max, version 1's
// memory/.../memory.limit_in_bytes. 0 when none is set.
uint64_t CgroupMemoryLimit(const std::string& procSelfCgroup, const std::filesystem::path& root);

// "1500000", "512M", "4G", "2.5GiB": bytes, with binary multiples.
std::string ParseByteSize(const std::string& text, uint64_t& out);

// "3.1 GiB", "512 MiB".
std::string FormatBytes(uint64_t bytes);

}  // namespace ko::host
