/*
 * Reads and patches single fields inside a raw EXIF block, and turns pixels to match an
 * orientation. The block is a TIFF structure whose first two bytes give its byte order, II for low
 * byte first and MM for high byte first, and the reads and writes of fields follow it. Fields are
 * overwritten in place and never added, so the block keeps its size and its offsets stay valid.
 * ApplyOrientation does not touch the EXIF block: a caller that turns the pixels also has to call
 * ClearExifOrientation, or viewers will turn them again.
 */
#include "image/exif.h"

#include <cstring>
#include <new>
#include <utility>

namespace ko::host {
namespace {

// Where IFD0's orientation value lies in the block, or 0.
size_t OrientationAt(const std::vector<uint8_t>& e, bool& bigEndian) {
    // The header takes 8 bytes: byte order, magic number and the offset of IFD0. A found value
    // lies past it, so 0 is free to mean "none".
    if (e.size() < 8) return 0;
    if (e[0] == 'I' && e[1] == 'I')
        bigEndian = false;
    else if (e[0] == 'M' && e[1] == 'M')
        bigEndian = true;
    else
        return 0;
    auto u16 = [&](size_t p) -> uint32_t {
        return bigEndian ? (uint32_t{e[p]} << 8) | e[p + 1] : (uint32_t{e[p + 1]} << 8) | e[p];
    };
    auto u32 = [&](size_t p) -> uint32_t {
        return bigEndian ? (u16(p) << 16) | u16(p + 2) : (u16(p + 2) << 16) | u16(p);
    };
    const size_t ifd = u32(4);
    if (ifd + 2 > e.size()) return 0;
    const size_t count = u16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t entry = ifd + 2 + 12 * i;
        // count comes from the file and may promise more entries than the block holds, so each
        // 12-byte entry is checked before it is read.
        if (entry + 12 > e.size()) return 0;
        // Tag 0x0112 is the orientation, type 3 a SHORT. A single SHORT is stored in the entry
        // itself, at byte 8, so no further offset has to be followed.
        if (u16(entry) == 0x0112 && u16(entry + 2) == 3 && u32(entry + 4) == 1) return entry + 8;
    }
    return 0;
}

}  // namespace

int ExifOrientation(const std::vector<uint8_t>& exif) {
    bool big = false;
    const size_t at = OrientationAt(exif, big);
    if (at == 0) return 1;
    // The value fills the first two of the four value bytes in either byte order: 00 06 in an MM
    // block and 06 00 in an II block both give 6. Values outside 1 to 8 count as 1.
    const int v = big ? (exif[at] << 8) | exif[at + 1] : (exif[at + 1] << 8) | exif[at];
    return v >= 1 && v <= 8 ? v : 1;
}

void ClearExifOrientation(std::vector<uint8_t>& exif) {
    bool big = false;
    const size_t at = OrientationAt(exif, big);
    if (at == 0) return;
    exif[at] = big ? 0 : 1;
    exif[at + 1] = big ? 1 : 0;
}

void SetExifDimensions(std::vector<uint8_t>& e, uint32_t width, uint32_t height) {
    if (e.size() < 8 || !((e[0] == 'I' && e[1] == 'I') || (e[0] == 'M' && e[1] == 'M'))) return;
    const bool big = e[0] == 'M';
    auto u16 = [&](size_t p) -> uint32_t {
        return big ? (uint32_t{e[p]} << 8) | e[p + 1] : (uint32_t{e[p + 1]} << 8) | e[p];
    };
    auto u32 = [&](size_t p) -> uint32_t {
        return big ? (u16(p) << 16) | u16(p + 2) : (u16(p + 2) << 16) | u16(p);
    };
    // Writes the low bytes of v in the block's order: 0x0102 in two bytes becomes 01 02 for MM and
    // 02 01 for II.
    auto put = [&](size_t p, uint32_t v, int bytes) {
        for (int k = 0; k < bytes; ++k)
            e[p + static_cast<size_t>(k)] = static_cast<uint8_t>(v >> (8 * (big ? bytes - 1 - k : k)));
    };
    // The entries of the IFD at offset ifd, calling f(entry) for each.
    auto each = [&](size_t ifd, auto&& f) {
        // An offset below 8 would point into the header. This also makes the second walk do
        // nothing when sub is still 0 because IFD0 names no Exif sub-IFD.
        if (ifd < 8 || ifd + 2 > e.size()) return;
        const size_t count = u16(ifd);
        for (size_t i = 0; i < count; ++i) {
            const size_t entry = ifd + 2 + 12 * i;
            if (entry + 12 > e.size()) return;
            f(entry);
        }
    };
    size_t sub = 0;
    each(u32(4), [&](size_t entry) {
        // Tag 0x8769 in IFD0 holds the offset of the Exif sub-IFD, where the size fields are.
        if (u16(entry) == 0x8769 && u32(entry + 4) == 1) sub = u32(entry + 8);
    });
    each(sub, [&](size_t entry) {
        const uint32_t tag = u16(entry), type = u16(entry + 2);
        if ((tag != 0xA002 && tag != 0xA003) || u32(entry + 4) != 1) return;
        const uint32_t v = tag == 0xA002 ? width : height;
        // The field keeps the type it has, LONG or SHORT. A width of 70000 does not fit a SHORT
        // and would be cut to 4464, so it is not written.
        if (type == 4) put(entry + 8, v, 4);
        if (type == 3 && v <= 0xFFFF) put(entry + 8, v, 2);
    });
}

bool ApplyOrientation(Image& image, int o) {
    if (o <= 1 || o > 8) return true;
    const bool swap = o >= 5;  // 5..8 turn by a quarter
    const int32_t w = image.width, h = image.height;
    const int32_t ow = swap ? h : w, oh = swap ? w : h;
    const size_t bpp = image.BytesPerPixel();
    // The turned picture needs a second buffer of the same size. With nothrow a failure comes back
    // as null, before the image has been changed.
    std::unique_ptr<uint8_t[]> out(new (std::nothrow)
                                       uint8_t[bpp * static_cast<size_t>(w) * static_cast<size_t>(h)]);
    if (!out) return false;
    for (int32_t y = 0; y < oh; ++y) {
        uint8_t* dst = out.get() + static_cast<size_t>(y) * static_cast<size_t>(ow) * bpp;
        for (int32_t x = 0; x < ow; ++x, dst += bpp) {
            // The stored pixel (sx, sy) shown at (x, y).
            int32_t sx = x, sy = y;
            // Works backwards from the shown pixel, so each destination pixel is filled once. For
            // o = 6 and a stored 3 x 2 picture the result is 2 x 3, and (0, 0) takes stored (0,
            // 1): the bottom left corner moves to the top left.
            switch (o) {
                case 2:
                    sx = w - 1 - x;
                    break;
                case 3:
                    sx = w - 1 - x;
                    sy = h - 1 - y;
                    break;
                case 4:
                    sy = h - 1 - y;
                    break;
                case 5:
                    sx = y;
                    sy = x;
                    break;
                case 6:
                    sx = y;
                    sy = h - 1 - x;
                    break;
                case 7:
                    sx = w - 1 - y;
                    sy = h - 1 - x;
                    break;
                case 8:
                    sx = w - 1 - y;
                    sy = x;
                    break;
                default:
                    break;
            }
            std::memcpy(
                dst,
                image.pixels.get() +
                    (static_cast<size_t>(sy) * static_cast<size_t>(w) + static_cast<size_t>(sx)) * bpp,
                bpp);
        }
    }
    image.pixels = std::move(out);
    image.width = ow;
    image.height = oh;
    // A quarter turn exchanges the axes, so their resolutions change places too.
    if (swap) std::swap(image.meta.dpiX, image.meta.dpiY);
    return true;
}

}  // namespace ko::host
