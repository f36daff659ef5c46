// koshadow serve: the browser page and its WebAssembly module served on
// 127.0.0.1 by a small HTTP server of its own. Only the files found in the
// page's folder when the server starts are served; every other path is
// unknown to it.
#pragma once

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace kocli {

struct ServeOptions {
    int64_t port = 8018;
    std::string dir;  // empty: the page installed with the tool
    bool open = false;
};

void AddServeOptions(CLI::App& cmd, ServeOptions& s);
int RunServe(const ServeOptions& options);

}  // namespace kocli
