// Regions, brushes and drawing contexts behind whole-number handles, and window outlines.
#include "runtime.h"

#include <algorithm>
#include <cstring>

namespace rt {

Region* FindRegion(HRGN handle)
{
    auto it = R().objects.find(handle.Value());
    return it == R().objects.end() ? nullptr : std::get_if<Region>(&it->second);
}

Buffer* FindBuffer(HDC dc)
{
    auto it = R().buffers.find(dc.Value());
    return it == R().buffers.end() ? nullptr : &it->second;
}

Form* FindWindow(HWND hwnd)
{
    auto it = R().windows.find(hwnd.Value());
    return it == R().windows.end() ? nullptr : it->second;
}

} // namespace rt

using namespace rt;

namespace {

Brush* FindBrush(HBRUSH handle)
{
    auto it = R().objects.find(handle.Value());
    return it == R().objects.end() ? nullptr : std::get_if<Brush>(&it->second);
}

HRGN NewRegion(PixelRegion pixels)
{
    const int32_t handle = NewHandle();
    R().objects.emplace(handle, Region{std::move(pixels)});
    return handle;
}

int Kind(const PixelRegion& region)
{
    if (region.Empty())
        return NULLREGION;
    return region.RectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

bool IsIdentity(const XFORM* x)
{
    return !x || (x->eM11 == 1 && x->eM12 == 0 && x->eM21 == 0 && x->eM22 == 1 && x->eDx == 0 &&
                  x->eDy == 0);
}

} // namespace

HRGN ExtCreateRegion(const XFORM* xform, uint32_t count, const void* rgnData)
{
    if (!rgnData || count < sizeof(RGNDATAHEADER) || !IsIdentity(xform))
        return 0;
    RGNDATAHEADER header;
    std::memcpy(&header, rgnData, sizeof header);
    if (header.dwSize != sizeof(RGNDATAHEADER) || header.iType != RDH_RECTANGLES)
        return 0;
    // The byte count must cover every rectangle the header claims.
    if (header.nCount > (count - sizeof(RGNDATAHEADER)) / sizeof(RECT))
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(rgnData) + sizeof(RGNDATAHEADER);
    std::vector<PixelRect> rects;
    for (uint32_t i = 0; i < header.nCount; ++i) {
        RECT r;
        std::memcpy(&r, bytes + i * sizeof(RECT), sizeof r);
        rects.push_back({r.left, r.top, r.right, r.bottom});
    }
    return NewRegion(PixelRegion::FromRects(rects));
}

HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    return NewRegion(PixelRegion(PixelRect{left, top, right, bottom}));
}

int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode)
{
    Region* d = FindRegion(dest);
    Region* a = FindRegion(src1);
    Region* b = FindRegion(src2);
    constexpr int RGN_AND = 1, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
    if (!d || !a || (mode != RGN_COPY && !b))
        return RGNERROR;
    switch (mode) {
    case RGN_AND: d->pixels = a->pixels.Intersected(b->pixels); break;
    case RGN_OR: d->pixels = a->pixels.United(b->pixels); break;
    case RGN_XOR: d->pixels = a->pixels.Xored(b->pixels); break;
    case RGN_DIFF: d->pixels = a->pixels.Subtracted(b->pixels); break;
    case RGN_COPY: d->pixels = a->pixels; break;
    default: return RGNERROR;
    }
    return Kind(d->pixels);
}

int OffsetRgn(HRGN region, int32_t dx, int32_t dy)
{
    Region* r = FindRegion(region);
    if (!r)
        return RGNERROR;
    r->pixels.Translate(dx, dy);
    return Kind(r->pixels);
}

int GetRgnBox(HRGN region, RECT* box)
{
    Region* r = FindRegion(region);
    if (!r || !box)
        return RGNERROR;
    const PixelRect b = r->pixels.Bounds();
    *box = r->pixels.Empty() ? RECT{0, 0, 0, 0} : RECT{b.left, b.top, b.right, b.bottom};
    return Kind(r->pixels);
}

bool DeleteObject(Long object)
{
    // A window's outline belongs to the window; only the window lets it go.
    if (R().windowOutlines.count(object.Value()))
        return false;
    return R().objects.erase(object.Value()) > 0;
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush)
{
    if (!brush || brush->lbStyle != BS_SOLID)
        return 0;
    const int32_t handle = NewHandle();
    R().objects.emplace(handle, Brush{brush->lbColor});
    return handle;
}

int SetWindowRgn(HWND window, HRGN region, bool redraw)
{
    Form* form = FindWindow(window);
    if (!form || !form->Loaded() || !H().AcceptsOutline(*form))
        return 0;
    if (region.Value() != 0 && (!FindRegion(region) || R().windowOutlines.count(region.Value())))
        return 0;
    Form::Native& n = *form->native();
    if (n.outline.Value() != 0) {
        R().windowOutlines.erase(n.outline.Value());
        R().objects.erase(n.outline.Value());
    }
    n.outline = region;
    if (region.Value() != 0)
        R().windowOutlines.insert(region.Value());
    if (redraw)
        Repaint(*form, LocalRect(*form));
    Relayout(*form);
    return 1;
}

int GetWindowRgn(HWND window, HRGN region)
{
    Form* form = FindWindow(window);
    Region* into = FindRegion(region);
    if (!form || !into)
        return RGNERROR;
    Region* outline = FindRegion(form->native()->outline);
    if (!outline)
        return RGNERROR;
    into->pixels = outline->pixels;
    return Kind(into->pixels);
}

int SelectClipRgn(HDC dc, HRGN region)
{
    Buffer* buffer = FindBuffer(dc);
    if (!buffer)
        return RGNERROR;
    if (region.Value() == 0) {
        buffer->clip.reset();
        return SIMPLEREGION;
    }
    Region* r = FindRegion(region);
    if (!r)
        return RGNERROR;
    buffer->clip = r->pixels;                 // a copy: the caller keeps its region
    return Kind(r->pixels);
}

bool FillRgn(HDC dc, HRGN region, HBRUSH brush)
{
    Buffer* buffer = FindBuffer(dc);
    Region* r = FindRegion(region);
    Brush* b = FindBrush(brush);
    if (!buffer || !r || !b)
        return false;
    PixelRegion area = r->pixels;
    if (buffer->clip)
        area = area.Intersected(*buffer->clip);
    if (area.Empty())
        return true;
    buffer->Cover(area.Bounds(), BackgroundOf(*buffer->owner));
    const Argb colour = ToArgb(b->color);
    for (const PixelRect& rect : area.Rects())
        for (int y = rect.top; y < rect.bottom; ++y)
            std::fill_n(buffer->At(rect.left, y), rect.Width(), colour);
    R().pixelsTouched += area.Bounds().Area();
    Repaint(*buffer->owner, area.Bounds());
    return true;
}

bool BitBlt(HDC dest, int32_t x, int32_t y, int32_t width, int32_t height, HDC src,
            int32_t srcX, int32_t srcY, int32_t rop)
{
    Buffer* to = FindBuffer(dest);
    Buffer* from = FindBuffer(src);
    if (!to || !from || rop != SRCCOPY)
        return false;
    if (width <= 0 || height <= 0)
        return true;
    PixelRegion area{PixelRect::Sized(x, y, width, height)};
    if (to->clip)
        area = area.Intersected(*to->clip);
    if (area.Empty())
        return true;
    const PixelRect box = area.Bounds();
    to->Cover(box, BackgroundOf(*to->owner));
    // What the source never drew is its background colour.
    const Argb sourceBackground = BackgroundOf(*from->owner);
    const int dx = srcX - x, dy = srcY - y;
    for (const PixelRect& rect : area.Rects()) {
        // The part of this rectangle the source has drawn, in destination pixels.
        const PixelRect drawn = from->area.Translated(-dx, -dy).Intersected(rect);
        for (int row = rect.top; row < rect.bottom; ++row) {
            Argb* out = to->At(rect.left, row);
            if (drawn.Empty() || row < drawn.top || row >= drawn.bottom) {
                std::fill_n(out, rect.Width(), sourceBackground);
                continue;
            }
            std::fill_n(out, drawn.left - rect.left, sourceBackground);
            std::copy_n(from->At(drawn.left + dx, row + dy), drawn.Width(), out + (drawn.left - rect.left));
            std::fill_n(out + (drawn.right - rect.left), rect.right - drawn.right, sourceBackground);
        }
    }
    R().pixelsTouched += box.Area();
    Repaint(*to->owner, box);
    return true;
}
