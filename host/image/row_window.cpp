/*
 * Keeps the last rows read in a ring, where row y sits in slot y % capacity_, and reads forward on
 * demand. Start must succeed before rows are asked for, as it sizes the ring. One mutex covers the
 * reader, the ring and the fault, so threads take turns, and the first fault stays for good.
 */
#include "image/row_window.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <utility>

namespace ko::host {

RowWindow::RowWindow(Opener open, int32_t capacity)
    : open_(std::move(open)), capacity_(std::max(1, capacity)) {}

std::string RowWindow::Reopen() {
    std::string fault;
    reader_ = open_(fault);
    if (!reader_) return fault.empty() ? "cannot be read again" : fault;
    const Image& h = reader_->Header();
    // Zero marks the first opening, which fixes the layout and sizes the ring; later openings must
    // match it, or the rows would not fit.
    if (rowBytes_ == 0) {
        header_.width = h.width;
        header_.height = h.height;
        header_.channels = h.channels;
        header_.depth = h.depth;
        header_.format = h.format;
        rowBytes_ = header_.RowBytes();
        capacity_ = std::min(capacity_, std::max(1, header_.height));
        try {
            ring_.resize(rowBytes_ * static_cast<size_t>(capacity_));
        } catch (const std::bad_alloc&) {
            return NoMemoryFor(header_.width, header_.height);
        }
    } else if (h.width != header_.width || h.height != header_.height || h.channels != header_.channels ||
               h.depth != header_.depth) {
        return "the file changed while it was read";
    }
    next_ = 0;
    return {};
}

std::string RowWindow::Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    fault_ = Reopen();
    return fault_;
}

void RowWindow::Row(int32_t y, uint8_t* out) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (fault_.empty() && (y < 0 || y >= header_.height)) fault_ = "a row outside the picture was asked for";
    // With capacity 4 and 10 rows read, rows 6 to 9 are held; row 5 starts the file again.
    if (fault_.empty() && y < next_ - capacity_) {
        ++restarts_;
        fault_ = Reopen();
    }
    while (fault_.empty() && next_ <= y) {
        // Up to the row asked for, in runs that do not wrap the ring.
        const int32_t slot = next_ % capacity_;
        // With capacity 4, next_ 6 and y 9, this reads two rows into slots 2 and 3, then two into
        // 0 and 1.
        const int32_t count = std::min(y + 1 - next_, capacity_ - slot);
        fault_ = reader_->Read(ring_.data() + static_cast<size_t>(slot) * rowBytes_, count);
        next_ += count;
    }
    if (!fault_.empty()) {
        std::memset(out, 0, rowBytes_);
        return;
    }
    std::memcpy(out, ring_.data() + static_cast<size_t>(y % capacity_) * rowBytes_, rowBytes_);
}

std::string RowWindow::Fault() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fault_;
}

int RowWindow::Restarts() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return restarts_;
}

}  // namespace ko::host
