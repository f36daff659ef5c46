/*
 * Writes the plain and JSON lines for a failed image piece by piece through stdio, building no
 * string on the way. The JSON name is decoded byte by byte, so whatever bytes it holds, the record
 * stays valid UTF-8.
 */
#include "bare_record.h"

#include <cstdint>

namespace kocli {
namespace {

// The length of the UTF-8 sequence at s (1 to 4), or 0 when it is not one.
int Utf8Length(const unsigned char* s) noexcept {
    const unsigned char c = s[0];
    int n = 0;
    uint32_t v = 0;
    if (c < 0x80) return 1;
    if ((c & 0xe0) == 0xc0)
        n = 2, v = c & 0x1f;
    else if ((c & 0xf0) == 0xe0)
        n = 3, v = c & 0x0f;
    else if ((c & 0xf8) == 0xf0)
        n = 4, v = c & 0x07;
    else
        return 0;
    for (int k = 1; k < n; ++k) {
        if ((s[k] & 0xc0) != 0x80) return 0;  // also stops at the terminating zero
        v = (v << 6) | (s[k] & 0x3f);
    }
    // Smallest value each length may carry, indexed by n: the bytes C0 AF give n = 2 and v = 0x2f,
    // below 0x80, so this overlong form is refused, as are surrogates.
    const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (v < least[n] || v > 0x10ffff || (v >= 0xd800 && v <= 0xdfff)) return 0;
    return n;
}

// text as a JSON string.
void PutJsonString(std::FILE* out, const char* text) noexcept {
    std::fputc('"', out);
    const auto* s = reinterpret_cast<const unsigned char*>(text);
    while (*s) {
        const unsigned char c = *s;
        if (c == '"' || c == '\\') {
            std::fputc('\\', out);
            std::fputc(c, out);
            ++s;
        } else if (c < 0x20) {
            std::fprintf(out, "\\u%04x", c);
            ++s;
        } else if (const int n = Utf8Length(s); n > 0) {
            std::fwrite(s, 1, static_cast<size_t>(n), out);
            s += n;
        } else {
            // Only one byte is passed over, so the next is tried afresh: E2 82 41 gives two
            // U+FFFD, then A.
            std::fputs("\xef\xbf\xbd", out);  // U+FFFD
            ++s;
        }
    }
    std::fputc('"', out);
}

}  // namespace

void PutOutOfMemoryLine(const char* input) noexcept {
    std::fputs("koshadow: ", stderr);
    std::fputs(input, stderr);
    std::fputs(": out of memory\n", stderr);
    std::fflush(stderr);
}

void PutOutOfMemoryRecord(std::FILE* report, const char* input, int exitCode, bool status,
                          double seconds) noexcept {
    // Keys go out in alphabetical order, as nlohmann::json sorts them in the ordinary record.
    std::fprintf(report, "{\"error\":\"out of memory\",\"exit\":%d,\"input\":", exitCode);
    PutJsonString(report, input);
    if (status) std::fprintf(report, ",\"status\":\"failed\",\"time\":%.6f", seconds);
    std::fputs("}\n", report);
    std::fflush(report);
}

}  // namespace kocli
