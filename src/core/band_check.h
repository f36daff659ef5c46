// Checks of the band a pass takes, where the band is handed over.
//
// Each banded pass states the band its body takes (which rows or pieces,
// how many of them, what its scratch is sized from) and checks it with
// KO_CHECK_BAND at the top of the body and where the band is split into the
// units its scratch holds. Debug builds and the sanitizer builds (which
// define KOSHADOW_CHECK_BANDS) check; other builds compile the checks to
// nothing, so a check never costs a release build.
#pragma once

#if !defined(NDEBUG) || defined(KOSHADOW_CHECK_BANDS)
#define KO_CHECK_BANDS_ON 1
#else
#define KO_CHECK_BANDS_ON 0
#endif

namespace ko {

// Writes which contract failed, and where, to standard error and aborts.
[[noreturn]] void BandContractBroken(const char* what, const char* file, int line);

}  // namespace ko

#if KO_CHECK_BANDS_ON
#define KO_CHECK_BAND(cond) \
    ((cond) ? static_cast<void>(0) : ::ko::BandContractBroken(#cond, __FILE__, __LINE__))
#else
#define KO_CHECK_BAND(cond) static_cast<void>(0)
#endif
