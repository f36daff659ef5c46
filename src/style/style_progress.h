// The progress of a style operation: units of work counted over all its
// passes and mapped onto the host's percent range.
#pragma once

#include <cstdint>

#include "core/progress.h"

namespace ko {

struct StyleProgress {
    const PROGRESSINFO* info = nullptr;
    int32_t pos = 0;
    int32_t total = 1;
    int32_t last = -1;

    // Counts units done; false when the host or Esc cancels (reported).
    bool Step(int32_t units) {
        pos += units;
        if (pos > total) pos = total;
        return ReportProgress(info, pos, total, &last) != 0;
    }
};

}  // namespace ko
