// EXIF between a TIFF-structured EXIF block and a TIFF file's own
// directories: the block's camera fields (Make, Model) and its Exif IFD,
// when it has one, go into the file, and come out of it again as a block.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ko::host {

// What a TIFF writer takes from an EXIF block.
struct ExifForTiff {
    bool bigEndian = false;
    std::string make, model;  // IFD0's, empty when absent
    size_t exifIfd = 0;       // where the Exif IFD lies in the block, 0: none
};

// Reads the block's byte order, camera fields and Exif IFD; false when the
// block is not TIFF-structured.
bool ReadExifForTiff(const std::vector<uint8_t>& exif, ExifForTiff& out);

// Appends a copy of the IFD at `ifd` of `src` (a TIFF-structured block or
// file of n bytes, offsets counted from its start) to `dst`, whose values
// are laid out after it, their offsets counted from dst's start; both of
// one byte order. Entries pointing to other directories, of unknown types
// or reaching outside src are left out. Returns where the copy begins, or
// 0 when there is nothing to copy or the result would pass 4 GiB (dst
// must not be empty: a copy never begins at 0).
uint32_t AppendIfdCopy(const uint8_t* src, size_t n, bool bigEndian, size_t ifd, std::vector<uint8_t>& dst);

// Sets the value of IFD0's entry `tag` (a LONG or IFD, one value) in the
// classic TIFF file; false when there is no such entry.
bool PatchIfd0Long(std::vector<uint8_t>& file, uint16_t tag, uint32_t value);

// An EXIF block of the byte order given, holding make and model (when not
// empty) in its IFD0 and a copy of the Exif IFD at `ifd` of the classic
// TIFF file; empty when there is nothing to hold.
std::vector<uint8_t> ExifBlockFromTiff(const uint8_t* file, size_t n, bool bigEndian, size_t ifd,
                                       const std::string& make, const std::string& model);

constexpr uint16_t kExifIfdTag = 0x8769;

}  // namespace ko::host
