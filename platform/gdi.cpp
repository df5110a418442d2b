// Regions, brushes and drawing contexts behind whole-number handles, and window outlines.
#include "internal.h"

#include <QPainter>

#include <cstring>

namespace rt {

// Regions and brushes share one table and one run of handles, so a brush's handle is found here
// too; get_if turns it into null, as for an unknown handle.
Region* FindRegion(HRGN handle)
{
    auto it = R().objects.find(handle.Value());
    return it == R().objects.end() ? nullptr : std::get_if<Region>(&it->second);
}

} // namespace rt

using namespace rt;

namespace {

Brush* FindBrush(HBRUSH handle)
{
    auto it = R().objects.find(handle.Value());
    return it == R().objects.end() ? nullptr : std::get_if<Brush>(&it->second);
}

// Each call makes a new table entry, which stays until DeleteObject erases it or, once it is a
// window's outline, until the window lets it go.
HRGN NewRegion(QRegion pixels)
{
    const int32_t handle = NewHandle();
    R().objects.emplace(handle, Region{std::move(pixels)});
    return handle;
}

// Works from the number of rectangles Qt splits the region into: an L shape needs two and is
// COMPLEXREGION, while one plain rectangle is SIMPLEREGION.
int Kind(const QRegion& region)
{
    if (region.isEmpty())
        return NULLREGION;
    return region.rectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// A null transform counts as identity. The comparison is exact because ExtCreateRegion applies no
// transform and has to refuse every other one.
bool IsIdentity(const XFORM* x)
{
    return !x || (x->eM11 == 1 && x->eM12 == 0 && x->eM21 == 0 && x->eM22 == 1 && x->eDx == 0 &&
                  x->eDy == 0);
}

} // namespace

// Builds a region from a header followed by an array of rectangles. Any mismatch in the header
// gives 0, but a header that claims no rectangles gives a valid handle to an empty region.
HRGN ExtCreateRegion(const XFORM* xform, uint32_t count, const void* rgnData)
{
    if (!rgnData || count < sizeof(RGNDATAHEADER) || !IsIdentity(xform))
        return 0;
    RGNDATAHEADER header;
    // Copied rather than cast, since the caller's bytes need not be aligned for the structure; the
    // rectangles below are read the same way.
    std::memcpy(&header, rgnData, sizeof header);
    if (header.dwSize != sizeof(RGNDATAHEADER) || header.iType != RDH_RECTANGLES)
        return 0;
    // The byte count must cover every rectangle the header claims.
    if (header.nCount > (count - sizeof(RGNDATAHEADER)) / sizeof(RECT))
        return 0;
    const auto* bytes = static_cast<const unsigned char*>(rgnData) + sizeof(RGNDATAHEADER);
    QRegion pixels;
    for (uint32_t i = 0; i < header.nCount; ++i) {
        RECT r;
        std::memcpy(&r, bytes + i * sizeof(RECT), sizeof r);
        // Right and bottom are exclusive: left 2 and right 5 cover three columns, 2 to 4. Empty or
        // reversed rectangles are skipped, not swapped as in CreateRectRgn.
        if (r.right > r.left && r.bottom > r.top)
            pixels += QRect(r.left, r.top, r.right - r.left, r.bottom - r.top);
    }
    return NewRegion(std::move(pixels));
}

HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    // Corners may come in either order: left 10 and right 4 become 4 and 10. Equal edges still
    // yield a handle, to an empty region.
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    QRegion pixels;
    if (right > left && bottom > top)
        pixels = QRegion(left, top, right - left, bottom - top);
    return NewRegion(std::move(pixels));
}

// The destination must be an existing region, and its old pixels are replaced. It may also be one
// of the sources, because the result is worked out in full before it is assigned.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode)
{
    Region* d = FindRegion(dest);
    Region* a = FindRegion(src1);
    Region* b = FindRegion(src2);
    constexpr int RGN_AND = 1, RGN_XOR = 3, RGN_DIFF = 4, RGN_COPY = 5;
    // RGN_COPY reads only the first source, so the second handle may be anything in that mode.
    if (!d || !a || (mode != RGN_COPY && !b))
        return RGNERROR;
    switch (mode) {
    case RGN_AND: d->pixels = a->pixels.intersected(b->pixels); break;
    case RGN_OR: d->pixels = a->pixels.united(b->pixels); break;
    case RGN_XOR: d->pixels = a->pixels.xored(b->pixels); break;
    case RGN_DIFF: d->pixels = a->pixels.subtracted(b->pixels); break;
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
    r->pixels.translate(dx, dy);
    return Kind(r->pixels);
}

int GetRgnBox(HRGN region, RECT* box)
{
    Region* r = FindRegion(region);
    if (!r || !box)
        return RGNERROR;
    // QRect::right() is the last column inside, one less than the exclusive edge RECT holds, so
    // the edges are computed from the width and height: left 2 and width 3 give right 5.
    const QRect b = r->pixels.boundingRect();
    *box = r->pixels.isEmpty() ? RECT{0, 0, 0, 0}
                               : RECT{b.left(), b.top(), b.left() + b.width(), b.top() + b.height()};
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

// On success the window owns the region and the caller must no longer delete it; on a return of 0
// the caller keeps it. A zero region handle takes the outline away.
int SetWindowRgn(HWND window, HRGN region, bool redraw)
{
    Form* form = FindWindow(window);
    if (!form || !form->Loaded() || R().failSetWindowRgn)
        return 0;
    // A region that already outlines a window is refused, this window's own included; otherwise
    // the erase below would destroy the very region being set.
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
        Repaint(*form, QRect(QPoint(0, 0), FormPixelRect(*form).size()));
    // Needed even after Repaint, which returns early for a window that is not created or not
    // shown, and which is skipped when redraw is false.
    Relayout(*form);
    return 1;
}

// Copies the outline's pixels into a region the caller made beforehand. A window without an
// outline gives RGNERROR and leaves that region as it was.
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
    // A zero handle lifts the clip, so later drawing reaches the whole surface again; an unknown
    // handle is an error and keeps the clip in force.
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
    QRegion area = r->pixels;
    if (buffer->clip)
        area = area.intersected(*buffer->clip);
    // Nothing left to paint after clipping counts as success; false is kept for bad handles.
    if (area.isEmpty())
        return true;
    buffer->Cover(area.boundingRect(), BackgroundOf(*buffer->owner));
    QPainter p(&buffer->image);
    // The image's first pixel stands for capacity's top left corner. With capacity starting at
    // (20, 10), surface pixel (25, 12) lands at (5, 2) in the image.
    p.translate(-buffer->capacity.topLeft());
    for (const QRect& rect : area)
        p.fillRect(rect, ToQColor(b->color));
    // The painter must let go of the image before Repaint, which outside a handler can compose the
    // window from this buffer at once.
    p.end();
    const QRect box = area.boundingRect();
    R().pixelsTouched += static_cast<long long>(box.width()) * box.height();
    Repaint(*buffer->owner, box);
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
    const QRect target(x, y, width, height);
    QRegion area(target);
    if (to->clip)
        area = area.intersected(*to->clip);
    if (area.isEmpty())
        return true;
    const QRect box = area.boundingRect();
    to->Cover(box, BackgroundOf(*to->owner));
    QPainter p(&to->image);
    p.translate(-to->capacity.topLeft());
    p.setClipRegion(area);
    // Source mode replaces what the destination held, alpha included, instead of blending with it.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    // What the source never drew is its background colour.
    p.fillRect(box, BackgroundOf(*from->owner));
    if (!from->area.isEmpty()) {
        // The shift leads from source to destination coordinates: with x 100 and srcX 30 it is 70,
        // so source column 35 lands on column 105.
        const QPoint shift(x - srcX, y - srcY);
        const QRect source = from->area.translated(shift).intersected(box);
        if (!source.isEmpty()) {
            const double ratio = R().dpr;
            // Undoes the shift to get back to source coordinates, then counts from the corner of
            // the source's image.
            const QRect inSource = source.translated(-shift).translated(-from->capacity.topLeft());
            // The source rectangle is given in the image's own pixels, hence the ratio: at 2, a
            // part 10 units wide reads 20 image pixels.
            p.drawImage(source, from->image,
                        QRectF(QPointF(inSource.topLeft()) * ratio, QSizeF(inSource.size()) * ratio));
        }
    }
    p.end();
    R().pixelsTouched += static_cast<long long>(box.width()) * box.height();
    Repaint(*to->owner, box);
    return true;
}
