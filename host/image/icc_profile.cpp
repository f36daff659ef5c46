// The ICC profile a file brings is checked with lcms2 before it travels on
// to the output: one that lcms2 cannot read, or whose colour space is not
// the picture's, is dropped with a warning rather than copied into a file
// that other programs then refuse.
#include <lcms2.h>

#include "image/codec.h"

namespace ko::host {

void CheckIccProfile(Image& image, CodecContext& ctx) {
    std::vector<uint8_t>& icc = image.meta.icc;
    if (icc.empty()) return;
    const cmsHPROFILE profile =
        cmsOpenProfileFromMemTHR(nullptr, icc.data(), static_cast<cmsUInt32Number>(icc.size()));
    const char* fault = nullptr;
    if (!profile || icc.size() > UINT32_MAX) {
        fault = "it cannot be read";
    } else {
        const cmsColorSpaceSignature space = cmsGetColorSpace(profile);
        const bool grey = image.channels <= 2;
        if (grey ? space != cmsSigGrayData : space != cmsSigRgbData)
            fault = grey ? "it is not for grey pictures" : "it is not for RGB pictures";
    }
    if (profile) cmsCloseProfile(profile);
    if (!fault) return;
    ctx.warnings.push_back("the ICC profile (" + std::to_string(icc.size()) +
                           " bytes) was dropped: " + fault);
    icc.clear();
    icc.shrink_to_fit();
}

}  // namespace ko::host
