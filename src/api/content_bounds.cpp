// The content-bounds exports: the smallest rectangle holding every non-zero
// pixel of an 8-bit mask.
#include "koshadow.h"
#include "services/buffer_service.h"
#include "services/error_service.h"
#include "shadow/content_rect.h"

using namespace ko;

extern "C" {

// Finds where a mask's content lies and how large it is. koGetRealBuf leaves the work to
// CutToContent, while koGetRealBufWHOffset scans for the bounds, makes a temporary cut and
// measures that. koGetRealBufRect calls the latter and keeps only the size.
KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBuf(HKOBUF hBuf, HKOBUF* phResult, int32_t* pLeft,
                                                int32_t* pTop) {
    if (!phResult || !pLeft || !pTop) return 0;
    return CutToContent(hBuf, phResult, pLeft, pTop);
}

KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBufWHOffset(HKOBUF hBuf, int32_t* pWidth, int32_t* pHeight,
                                                        int32_t* pLeft, int32_t* pTop) {
    if (!pWidth || !pHeight || !pLeft || !pTop) return 0;
    ContentRect r;
    // Only kNoInfo is reported here; kRefused returns 0 with no report from this function.
    switch (ScanContent(hBuf, &r)) {
        case ScanResult::kOk:
            break;
        case ScanResult::kNoInfo:
            ReportError(ERR_FAIL, kGroupExport, site::kContentInfo);
            return 0;
        case ScanResult::kRefused:
            return 0;
    }
    *pLeft = r.left;
    *pTop = r.top;
    // The offsets are already written, so a failure from here on returns 0 with only the width and
    // height untouched.
    OwnedBuffer cut;
    if (!buf32GetBuf(hBuf, r.left, r.top, r.width, r.height, cut.Out())) {
        ReportError(ERR_FAIL, kGroupExport, site::kContentCut);
        return 0;
    }
    BUFINFO info;
    if (!buf32GetInfo(cut.get(), &info)) {
        ReportError(ERR_FAIL, kGroupExport, site::kContentCutInfo);
        return 0;
    }
    *pWidth = info.nWidth;
    *pHeight = info.nHeight;
    return 1;
}

KOSHADOW_API int32_t KOSHADOW_CALL koGetRealBufRect(HKOBUF hBuf, RECT* pRect) {
    if (!pRect) return 0;
    int32_t w = 0, h = 0, x = 0, y = 0;
    if (!koGetRealBufWHOffset(hBuf, &w, &h, &x, &y)) return 0;
    // The offset is dropped: 30 by 20 content found at (5, 7) gives 0, 0, 30, 20.
    pRect->left = 0;
    pRect->top = 0;
    pRect->right = w;
    pRect->bottom = h;
    return 1;
}

}  // extern "C"
