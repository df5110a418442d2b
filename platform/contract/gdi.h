// Window-system, drawing and system functions, with the meaning the shaping library relies on.
// Regions and brushes are GDI objects: non-zero whole handles into one table, 0 meaning none.
#pragma once

#include "numbers.h"
#include "pictures.h"

#include <cstdint>

using HRGN = Long;
using HBRUSH = Long;
using HWND = Long;
using HDC = Long;

struct RECT {
    int32_t left, top, right, bottom;
};
struct RGNDATAHEADER {
    uint32_t dwSize, iType, nCount, nRgnSize;
    RECT rcBound;
};
struct XFORM {
    float eM11, eM12, eM21, eM22, eDx, eDy;
};
struct LOGBRUSH {
    uint32_t lbStyle;
    Color lbColor;
    uintptr_t lbHatch;
};

constexpr uint32_t RDH_RECTANGLES = 1;
// CombineRgn's modes: the intersection, union, either but not both, the first less the second,
// and a copy of the first.
constexpr int RGN_AND = 1, RGN_OR = 2, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
constexpr int NULLREGION = 1, SIMPLEREGION = 2, COMPLEXREGION = 3, RGNERROR = 0;
constexpr uint32_t BS_SOLID = 0;
constexpr int SM_CYCAPTION = 4;
constexpr int SM_CYFULLSCREEN = 17;
constexpr HWND HWND_TOPMOST = -1;
constexpr uint32_t SWP_NOSIZE = 0x1, SWP_NOMOVE = 0x2, SWP_SHOWWINDOW = 0x40;

// A region of the union of the record's rectangles. The record is accepted only when dwSize
// is 32, iType is RDH_RECTANGLES and count covers nCount rectangles; otherwise 0.
HRGN ExtCreateRegion(const XFORM* xform, uint32_t count, const void* rgnData);
HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom);
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode);
int OffsetRgn(HRGN region, int32_t dx, int32_t dy);
int GetRgnBox(HRGN region, RECT* box);
bool DeleteObject(Long object);
// The window takes the region as its outline and frees its previous one; 0 removes the
// outline. Returns 0 on failure, when the region stays the caller's.
int SetWindowRgn(HWND window, HRGN region, bool redraw);
// Copies the window's outline into an existing region; RGNERROR when it has none.
int GetWindowRgn(HWND window, HRGN region);
int SelectClipRgn(HDC dc, HRGN region);
bool FillRgn(HDC dc, HRGN region, HBRUSH brush);
HBRUSH CreateBrushIndirect(const LOGBRUSH* brush);
bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src,
            int32_t srcX, int32_t srcY, int32_t rop);

int32_t GetSystemMetrics(int index);
bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                  uint32_t flags);
void Sleep(uint32_t milliseconds);
