// The lines of an image that failed for want of memory, written straight
// to their streams with no memory asked for: when even the record could
// not be made, the run still says which image failed and why.
#pragma once

#include <cstdio>

namespace kocli {

// "koshadow: NAME: out of memory" on standard error.
void PutOutOfMemoryLine(const char* input) noexcept;

// The image's JSON failure record, as the record made with memory states
// it: error, exit and input, and with `status` its status and time taken.
// A name that is not UTF-8 has its stray bytes shown as U+FFFD.
void PutOutOfMemoryRecord(std::FILE* report, const char* input, int exitCode, bool status,
                          double seconds) noexcept;

}  // namespace kocli
