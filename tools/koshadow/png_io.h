// Reading any PNG as 8-bit RGBA, and writing RGBA or grey PNGs without ever
// leaving a half-written file under the final name.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kocli {

// An 8-bit RGBA picture, straight (not premultiplied) alpha, rows without
// gaps.
struct Image {
    int32_t width = 0;
    int32_t height = 0;
    bool hasAlpha = false;  // the file had an alpha channel or a transparent colour
    std::vector<uint8_t> rgba;
};

// Reads every PNG kind (grey, grey + alpha, RGB, RGBA, palette, 1- to
// 16-bit, interlaced) into 8-bit RGBA. Images of more than maxPixels pixels
// are refused from their header, before their pixels are read. Returns an
// empty string, or the fault in a few words.
std::string ReadPng(const std::filesystem::path& path, int64_t maxPixels, Image& out);

// The same for a PNG file's bytes in memory.
std::string DecodePng(const uint8_t* data, size_t size, int64_t maxPixels, Image& out);

// Writes channels (1: grey, 4: RGBA) x width x height bytes as an 8-bit
// PNG. The file is written under a temporary name in the same directory and
// renamed when complete; if *cancel turns true before that, or anything
// fails, the temporary file is removed and the final name is not touched.
// Returns an empty string, or the fault ("cancelled" after a cancel).
std::string WritePngAtomic(const std::filesystem::path& path, int32_t width, int32_t height, int channels,
                           const uint8_t* pixels, const std::atomic<bool>* cancel);

}  // namespace kocli
