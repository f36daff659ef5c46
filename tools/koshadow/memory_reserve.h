// Memory held back for cleanup after an allocation failed. A JSON value's
// destructor allocates, and a destructor that throws ends the process: with
// many images at once under a small limit that happens, as an exception
// unwinds or when a record's temporaries go, in the tool's code and in the
// host library's alike. Each thread holds a few small blocks back and lets
// one go when a small allocation finds no memory, so that the failure can
// be recorded rather than end the run. Large allocations fail as usual.
#pragma once

namespace kocli {

// Turns the reserve on for the rest of the run.
void InstallMemoryReserve();

// Holds this thread's blocks back again, as far as memory allows.
void RefillMemoryReserve() noexcept;

// Gives this thread's blocks back: each thread that refilled calls it
// before it ends.
void ReleaseMemoryReserve() noexcept;

// Readies this thread to make, print and let go of a JSON record: it
// refills the reserve, and Ready() says whether it is whole. A record is
// made only then; without, the image fails for want of memory with lines
// that ask for none (bare_record.h).
class RecordScope {
  public:
    RecordScope() noexcept;
    RecordScope(const RecordScope&) = delete;
    RecordScope& operator=(const RecordScope&) = delete;
    bool Ready() const noexcept { return ready_; }

  private:
    bool ready_;
};

}  // namespace kocli
