// The rows of a picture read in order by a RowReader, served in any order
// to several threads from a window of the rows read last. A row that has
// left the window is read again from the file's start, so every row can be
// asked for; a window as large as the encoder's reach never needs that.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "image/row_reader.h"

namespace ko::host {

class RowWindow {
  public:
    // open gives a reader at the picture's first row, or null and the
    // fault; capacity is the rows the window holds.
    using Opener = std::function<std::unique_ptr<RowReader>(std::string& fault)>;
    RowWindow(Opener open, int32_t capacity);

    // Opens the first reader: an empty string or the fault.
    std::string Start();
    const Image& Header() const { return header_; }
    // Row y into out (Header().RowBytes() bytes); from any thread. After a
    // fault the rows are zeros and Fault() says what went wrong.
    void Row(int32_t y, uint8_t* out);
    std::string Fault() const;
    // How often the file was read again from its start.
    int Restarts() const;

  private:
    std::string Reopen();

    Opener open_;
    int32_t capacity_;
    Image header_;
    size_t rowBytes_ = 0;
    mutable std::mutex mutex_;
    std::unique_ptr<RowReader> reader_;
    std::vector<uint8_t> ring_;
    int32_t next_ = 0;  // rows read so far
    std::string fault_;
    int restarts_ = 0;
};

}  // namespace ko::host
