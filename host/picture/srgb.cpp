#include "picture/srgb.h"

#include <memory>

namespace ko::host {
namespace {

// The fifth root of a in (0, 1] by Newton's method from 1, which comes
// down to the root from above; a fixed count of steps keeps the result the
// same everywhere.
double FifthRoot(double a) {
    double r = 1.0;
    for (int i = 0; i < 24; ++i) {
        const double r2 = r * r;
        r = (4.0 * r + a / (r2 * r2)) / 5.0;
    }
    return r;
}

// x^2.4 for x in [0, 1]: x^2 times the fifth root of x^2.
double Pow24(double x) {
    const double x2 = x * x;
    return x2 <= 0.0 ? 0.0 : x2 * FifthRoot(x2);
}

std::unique_ptr<SrgbTables> Make() {
    auto t = std::make_unique<SrgbTables>();
    for (int32_t v = 0; v < 65536; ++v) {
        const double x = double(v) / 65535.0;
        const double lin = x <= 0.04045 ? x / 12.92 : Pow24((x + 0.055) / 1.055);
        const double code = lin * 65535.0 + 0.5;
        t->linear[v] = uint16_t(code >= 65535.0 ? 65535 : int32_t(code));
    }
    // The inverse: for each linear value the code whose decoded value lies
    // nearest (the lower one on a tie); the decoded values never decrease.
    int32_t v = 0;
    for (int32_t lin = 0; lin < 65536; ++lin) {
        while (v < 65535 && t->linear[v + 1] <= lin) ++v;
        int32_t best = v;
        if (v < 65535 && lin - t->linear[v] > t->linear[v + 1] - lin) best = v + 1;
        t->encoded[lin] = uint16_t(best);
    }
    return t;
}

}  // namespace

const SrgbTables& Srgb() {
    static const std::unique_ptr<SrgbTables> tables = Make();
    return *tables;
}

}  // namespace ko::host
