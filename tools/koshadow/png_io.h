// Reading any PNG as 8-bit RGBA, and writing RGBA or grey PNGs to an open
// stream. Both check a cancel flag between groups of rows, so that a stop
// is heard within milliseconds whatever the image's size.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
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

// Looks at an image's size before its pixels are read: returns an empty
// string to go on, or why the image is refused.
using HeaderCheck = std::function<std::string(int32_t width, int32_t height)>;

// Reads every PNG kind (grey, grey + alpha, RGB, RGBA, palette, 1- to
// 16-bit, interlaced) into 8-bit RGBA; the path "-" reads standard input.
// Images of more than maxPixels pixels are refused from their header, and
// so is any that check (may be empty) refuses, before their pixels are
// read. Returns an empty string, or the fault in a few words ("cancelled"
// once *cancel turns true).
std::string ReadPng(const std::filesystem::path& path, int64_t maxPixels, const HeaderCheck& check,
                    Image& out, const std::atomic<bool>* cancel);

// Writes channels (1: grey, 4: RGBA) x width x height bytes as an 8-bit
// PNG to stream. Returns an empty string, or the fault ("cancelled" once
// *cancel turns true; the stream then holds part of the file).
std::string WritePng(std::FILE* stream, int32_t width, int32_t height, int channels, const uint8_t* pixels,
                     const std::atomic<bool>* cancel);

}  // namespace kocli
