/*
 * Reads and writes the directory tables of TIFF-structured blocks held in memory, in either byte
 * order. Offsets count from the start of the buffer, and the functions that read a buffer check
 * each range against its size first, because Reader itself checks nothing. Going into a file,
 * ReadExifForTiff finds the Exif IFD, AppendIfdCopy can then move it to the end of another buffer,
 * and PatchIfd0Long can point an existing IFD0 entry at the place returned. Coming out,
 * ExifBlockFromTiff builds a fresh header and IFD0 and uses AppendIfdCopy for the rest.
 */
#include "image/tiff_exif.h"

#include <algorithm>
#include <cstring>

namespace ko::host {
namespace {

// Bounds the walk over a directory whose 16-bit count could claim up to 65535 entries.
constexpr size_t kMaxEntries = 4096;

// A view that owns nothing: p must outlive it and must not be reallocated meanwhile. The caller
// has to know that at + 2 or at + 4 lies within n before it reads.
struct Reader {
    const uint8_t* p;
    size_t n;
    bool big;
    uint32_t U16(size_t at) const {
        return big ? (uint32_t{p[at]} << 8) | p[at + 1] : (uint32_t{p[at + 1]} << 8) | p[at];
    }
    uint32_t U32(size_t at) const {
        return big ? (U16(at) << 16) | U16(at + 2) : (U16(at + 2) << 16) | U16(at);
    }
};

void Put16(std::vector<uint8_t>& d, size_t at, uint32_t v, bool big) {
    d[at] = static_cast<uint8_t>(big ? v >> 8 : v);
    d[at + 1] = static_cast<uint8_t>(big ? v : v >> 8);
}

// The two halves swap places with the byte order: 0x00010002 is written 00 01 00 02 when big, 02
// 00 01 00 when little.
void Put32(std::vector<uint8_t>& d, size_t at, uint32_t v, bool big) {
    Put16(d, at, big ? v >> 16 : v & 0xFFFF, big);
    Put16(d, at + 2, big ? v & 0xFFFF : v >> 16, big);
}

// Bytes a value of the TIFF type takes, 0 for an unknown or pointer type.
size_t TypeSize(uint32_t type) {
    switch (type) {
        case 1:
        case 2:
        case 6:
        case 7:
            return 1;
        case 3:
        case 8:
            return 2;
        case 4:
        case 9:
        case 11:
            return 4;
        case 5:
        case 10:
        case 12:
            return 8;
        default:
            return 0;  // 13 (IFD) and the rest
    }
}

// The ASCII value of IFD0's entry `tag`, or empty.
std::string AsciiField(const Reader& r, size_t ifd, uint32_t tag) {
    if (ifd + 2 > r.n) return {};
    const size_t count = std::min<size_t>(r.U16(ifd), kMaxEntries);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > r.n) return {};
        if (r.U16(e) != tag || r.U16(e + 2) != 2) continue;
        const size_t len = r.U32(e + 4);
        // A value of up to four bytes sits in the entry itself, a longer one at the offset stored
        // there: "abc" with its NUL has length 4 and is read from e + 8.
        const size_t at = len <= 4 ? e + 8 : r.U32(e + 8);
        // Comparing len with what is left after at, instead of adding the two, keeps the test free
        // of overflow.
        if (len == 0 || at > r.n || len > r.n - at) return {};
        std::string s(reinterpret_cast<const char*>(r.p + at), len);
        // Cuts at the first NUL, so the terminator and any padding go; a text without one keeps
        // its full length.
        s.resize(std::strlen(s.c_str()));
        return s;
    }
    return {};
}

}  // namespace

bool ReadExifForTiff(const std::vector<uint8_t>& exif, ExifForTiff& out) {
    if (exif.size() < 8) return false;
    const bool big = exif[0] == 'M' && exif[1] == 'M';
    if (!big && !(exif[0] == 'I' && exif[1] == 'I')) return false;
    const Reader r{exif.data(), exif.size(), big};
    if (r.U16(2) != 42) return false;
    out = ExifForTiff{};
    out.bigEndian = big;
    const size_t ifd = r.U32(4);
    out.make = AsciiField(r, ifd, 0x010F);
    out.model = AsciiField(r, ifd, 0x0110);
    // A directory out of reach still counts as success: the byte order is known and the other
    // fields stay at their defaults.
    if (ifd + 2 > r.n) return true;
    const size_t count = std::min<size_t>(r.U16(ifd), kMaxEntries);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > r.n) break;
        if (r.U16(e) == kExifIfdTag && r.U32(e + 4) == 1) {
            const size_t at = r.U32(e + 8);
            // Offsets below 8 would fall inside the header, and 0 is kept to mean none. Only the
            // room for the entry count is checked here; AppendIfdCopy checks the entries.
            if (at >= 8 && at + 2 <= r.n) out.exifIfd = at;
        }
    }
    return true;
}

// Works in two passes: the first chooses entries and adds up their data, the second writes into
// dst, which is resized once between them. src must not point into dst, since that resize may move
// its storage.
uint32_t AppendIfdCopy(const uint8_t* src, size_t n, bool bigEndian, size_t ifd, std::vector<uint8_t>& dst) {
    const Reader r{src, n, bigEndian};
    if (dst.empty() || ifd + 2 > n) return 0;
    const size_t count = std::min<size_t>(r.U16(ifd), kMaxEntries);
    // The entries that can be carried: a known type, inside src.
    std::vector<size_t> kept;
    size_t data = 0;
    for (size_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > n) break;
        const size_t size = TypeSize(r.U16(e + 2));
        // Taken in 64 bits, as 8 bytes times a 32-bit count does not fit in 32.
        const uint64_t bytes = uint64_t{size} * r.U32(e + 4);
        if (size == 0 || r.U16(e) == 0xA005) continue;  // a pointer to the interoperability IFD
        if (bytes > 4) {
            const size_t at = r.U32(e + 8);
            if (at > n || bytes > n - at) continue;
            // Values are padded to an even length, so the next one starts on an even offset: 7
            // bytes take up 8.
            data += static_cast<size_t>(bytes + (bytes & 1));
        }
        kept.push_back(e);
    }
    // Values shared by many entries would be copied many times: a copy
    // never holds more than its source.
    if (kept.empty() || data > n) return 0;
    const size_t begin = dst.size() + (dst.size() & 1);
    // The entry count, 12 bytes an entry, and a next-directory offset that stays zero, which ends
    // the chain. Three entries make 42 bytes.
    const size_t table = 2 + 12 * kept.size() + 4;
    if (begin + table + data > UINT32_MAX) return 0;
    dst.resize(begin + table + data, 0);
    Put16(dst, begin, static_cast<uint32_t>(kept.size()), bigEndian);
    size_t value = begin + table;
    for (size_t i = 0; i < kept.size(); ++i) {
        const size_t e = kept[i], d = begin + 2 + 12 * i;
        // Copies tag, type, count and value field as they are, which is right only because both
        // sides share one byte order. A value of up to 4 bytes is complete with this.
        std::memcpy(&dst[d], src + e, 12);
        const uint64_t bytes = uint64_t{TypeSize(r.U16(e + 2))} * r.U32(e + 4);
        if (bytes <= 4) continue;
        std::memcpy(&dst[value], src + r.U32(e + 8), static_cast<size_t>(bytes));
        // The copied field still holds the offset into src; it now has to name the place in dst.
        Put32(dst, d + 8, static_cast<uint32_t>(value), bigEndian);
        value += static_cast<size_t>(bytes + (bytes & 1));
    }
    return static_cast<uint32_t>(begin);
}

// Overwrites four bytes in place, so the file keeps its size and the entry must have been reserved
// when it was written.
bool PatchIfd0Long(std::vector<uint8_t>& file, uint16_t tag, uint32_t value) {
    if (file.size() < 8) return false;
    const bool big = file[0] == 'M';
    const Reader r{file.data(), file.size(), big};
    if (r.U16(2) != 42) return false;
    const size_t ifd = r.U32(4);
    if (ifd + 2 > file.size()) return false;
    const size_t count = r.U16(ifd);
    for (size_t i = 0; i < count; ++i) {
        const size_t e = ifd + 2 + 12 * i;
        if (e + 12 > file.size()) return false;
        const uint32_t type = r.U16(e + 2);
        if (r.U16(e) == tag && (type == 4 || type == 13) && r.U32(e + 4) == 1) {
            Put32(file, e + 8, value, big);
            return true;
        }
    }
    return false;
}

std::vector<uint8_t> ExifBlockFromTiff(const uint8_t* file, size_t n, bool bigEndian, size_t ifd,
                                       const std::string& make, const std::string& model) {
    // The header and IFD0: Make, Model (as there are) and the Exif IFD's
    // place, in the order of their tags; their texts after it.
    struct Text {
        uint16_t tag;
        const std::string* value;
    };
    std::vector<Text> texts;
    if (!make.empty()) texts.push_back({0x010F, &make});
    if (!model.empty()) texts.push_back({0x0110, &model});
    const size_t entries = texts.size() + 1;
    // IFD0 starts at 8 and its entries at 10. With both texts there are three entries, so this
    // part is 8 + 2 + 36 + 4 = 50 bytes and the first long text goes to 50.
    std::vector<uint8_t> b(8 + 2 + 12 * entries + 4, 0);
    b[0] = b[1] = bigEndian ? 'M' : 'I';
    Put16(b, 2, 42, bigEndian);
    Put32(b, 4, 8, bigEndian);
    Put16(b, 8, static_cast<uint32_t>(entries), bigEndian);
    for (size_t i = 0; i < texts.size(); ++i) {
        const size_t e = 10 + 12 * i;
        const std::string& s = *texts[i].value;
        const size_t len = s.size() + 1;
        Put16(b, e, texts[i].tag, bigEndian);
        Put16(b, e + 2, 2, bigEndian);
        Put32(b, e + 4, static_cast<uint32_t>(len), bigEndian);
        if (len <= 4) {
            std::memcpy(&b[e + 8], s.c_str(), len);
        } else {
            // Longer texts are appended at even offsets: a 5-byte text at 50 ends at 55, and the
            // next goes to 56. The resize may move the storage, so places in b are kept as
            // indices, not pointers.
            const size_t at = b.size() + (b.size() & 1);
            b.resize(at + len, 0);
            std::memcpy(&b[at], s.c_str(), len);
            Put32(b, e + 8, static_cast<uint32_t>(at), bigEndian);
        }
    }
    const size_t pointer = 10 + 12 * texts.size();
    // The copy goes behind the texts, and its place is known only now, so the pointer entry, last
    // by tag order, is filled in afterwards.
    const uint32_t at = AppendIfdCopy(file, n, bigEndian, ifd, b);
    // Without an Exif IFD to copy no block is made, even when make or model is given.
    if (at == 0) return {};
    Put16(b, pointer, kExifIfdTag, bigEndian);
    Put16(b, pointer + 2, 4, bigEndian);
    Put32(b, pointer + 4, 1, bigEndian);
    Put32(b, pointer + 8, at, bigEndian);
    return b;
}

}  // namespace ko::host
