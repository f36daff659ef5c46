/*
 * ko_rect.h - the rectangle record of the koShadow interface.
 *
 * On Windows this is the system's RECT from windows.h. Elsewhere it is
 * defined here with the same layout, four signed 32-bit integers, unless the
 * host defines KOSHADOW_NO_RECT because it brings a RECT of its own.
 */
#ifndef KO_RECT_H
#define KO_RECT_H

#include <stdint.h>

#if defined(_WIN32)
#include <windows.h>
#elif !defined(KOSHADOW_NO_RECT)
typedef struct tagRECT {
    int32_t left;
    int32_t top;
    int32_t right;
    int32_t bottom;
} RECT;
#endif

#endif /* KO_RECT_H */
