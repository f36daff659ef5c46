/**
 * @file ko_rect.h
 * @brief The rectangle record of the koShadow interface.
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
/** @brief A rectangle of four signed 32-bit integers, the layout of the
 * Windows RECT. Whether right and bottom are inclusive is said by each
 * function that fills one.
 * @ownership The caller's record.
 * @threads Written by one call at a time. */
typedef struct tagRECT {
    int32_t left;   /**< the left column */
    int32_t top;    /**< the top row */
    int32_t right;  /**< the right column */
    int32_t bottom; /**< the bottom row */
} RECT;
#endif

#endif /* KO_RECT_H */
