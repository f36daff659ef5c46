// A buffer of the buffer service, freed when it goes out of scope unless
// released.
#pragma once

#include "ko32base.h"

namespace ko::host {

class OwnedBuffer {
  public:
    OwnedBuffer() = default;
    OwnedBuffer(const OwnedBuffer&) = delete;
    OwnedBuffer& operator=(const OwnedBuffer&) = delete;
    ~OwnedBuffer() {
        if (h_) buf32Free(h_);
    }
    HKOBUF* Out() { return &h_; }
    HKOBUF Get() const { return h_; }
    HKOBUF Release() {
        const HKOBUF h = h_;
        h_ = 0;
        return h;
    }

  private:
    HKOBUF h_ = 0;
};

}  // namespace ko::host
