/*
 * Turns the library's packed version number into dotted text: 10203 becomes "1.2.3".
 */
#include "library_call/version.h"

#include "koshadow.h"

namespace ko::host {

std::string LibraryVersion() {
    const int32_t v = koGetVersion();
    return std::to_string(v / 10000) + "." + std::to_string(v / 100 % 100) + "." + std::to_string(v % 100);
}

}  // namespace ko::host
