// The commands of the tool. Each returns the process's exit code: 0 done,
// 1 some image could not be processed, 2 wrong usage (checked before any
// image is read), 128 + the signal when stopped.
#pragma once

#include "args.h"

namespace kocli {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

int RunMake(const MakeOptions& options);
int RunPredict(const PredictOptions& options);
int RunBounds(const InputOptions& options);
int RunDemo(const DemoOptions& options);

// Prints "koshadow: <message>" on standard error.
void Complain(const std::string& message);

}  // namespace kocli
