// A buffer of the buffer service, freed when it goes out of scope unless
// released.
#pragma once

#include "ko32base.h"
#include "ko32base_memory.h"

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
    void Reset() {
        if (h_) buf32Free(h_);
        h_ = 0;
    }
    // Frees the buffer, its memory going back to the system rather than
    // kept by the service for the next buffer of its size.
    void GiveBack() {
        if (h_) buf32FreeToSystem(h_);
        h_ = 0;
    }
    HKOBUF Release() {
        const HKOBUF h = h_;
        h_ = 0;
        return h;
    }

  private:
    HKOBUF h_ = 0;
};

}  // namespace ko::host
