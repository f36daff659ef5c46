// The version of the library that runs, as every face shows it.
#pragma once

#include <string>

namespace ko::host {

// "MAJOR.MINOR.PATCH" of koGetVersion().
std::string LibraryVersion();

}  // namespace ko::host
