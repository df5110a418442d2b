// Regions, brushes and drawing contexts behind whole-number handles, and window outlines.
#include "runtime.h"

#include <algorithm>
#include <cstring>

namespace rt {

// Keeps regions and brushes in one table sorted by handle, and carries out the region, clipping,
// fill and copy calls on them. A call first turns its handles into pointers, and an unknown handle
// or one of the wrong kind ends it with its failure value before anything changes. Region edits
// work on the stored pixels in place and raise outlineVersion when the region is a window's
// outline. FillRgn and BitBlt describe a Drawing, cut to the target's clip, and pass it on to the
// buffer's drawing functions.
Object* ObjectTable::Find(int32_t handle)
{
    const auto it = std::lower_bound(items_.begin(), items_.end(), handle,
                                     [](const auto& item, int32_t h) { return item.first < h; });
    return it != items_.end() && it->first == handle ? &it->second : nullptr;
}

void ObjectTable::Add(int32_t handle, Object object)
{
    // The place found is before the first handle that is not smaller, which keeps the table sorted
    // for the binary searches: 7 added to 3, 5, 9 goes in before 9.
    const auto it = std::lower_bound(items_.begin(), items_.end(), handle,
                                     [](const auto& item, int32_t h) { return item.first < h; });
    items_.insert(it, {handle, std::move(object)});
}

bool ObjectTable::Erase(int32_t handle)
{
    const auto it = std::lower_bound(items_.begin(), items_.end(), handle,
                                     [](const auto& item, int32_t h) { return item.first < h; });
    if (it == items_.end() || it->first != handle)
        return false;
    items_.erase(it);
    return true;
}

Region* FindRegion(HRGN handle)
{
    Object* object = R().objects.Find(handle.Value());
    return object ? std::get_if<Region>(object) : nullptr;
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

int LiveRegions()
{
    int count = 0;
    for (const auto& [handle, object] : R().objects)
        count += std::holds_alternative<Region>(object);
    return count;
}

int LiveBrushes()
{
    int count = 0;
    for (const auto& [handle, object] : R().objects)
        count += std::holds_alternative<Brush>(object);
    return count;
}

const PixelRegion* RegionPixels(HRGN region)
{
    const Region* found = FindRegion(region);
    return found ? &found->pixels : nullptr;
}

HRGN OutlineOf(const Form& form) { return form.native()->outline; }

} // namespace rt

using namespace rt;

namespace {

Brush* FindBrush(HBRUSH handle)
{
    Object* object = R().objects.Find(handle.Value());
    return object ? std::get_if<Brush>(object) : nullptr;
}

HRGN NewRegion(PixelRegion pixels)
{
    const int32_t handle = NewHandle();
    R().objects.Add(handle, Region{std::move(pixels)});
    return handle;
}

int Kind(const PixelRegion& region)
{
    if (region.Empty())
        return NULLREGION;
    return region.RectCount() == 1 ? SIMPLEREGION : COMPLEXREGION;
}

// A window's outline region changed in place: the window is cut afresh at its next layout.
void OutlineEdited(HRGN region)
{
    // A region that no window has taken cannot be an outline, so edits of scratch regions skip the
    // walk over the forms.
    const Region* r = FindRegion(region);
    if (!r || !r->window)
        return;
    for (Form* form : R().forms)
        if (form->native()->outline == region)
            form->native()->outlineVersion++;
}

// The union of `count` RECT records. The parts are made into regions several times a tick,
// always from the same few records: the regions of the records seen last are kept.
PixelRegion RegionOfRecords(const unsigned char* bytes, uint32_t count)
{
    struct Built {
        std::vector<unsigned char> records;
        PixelRegion region;
    };
    static Recent<Built, 8> recent;
    // The raw bytes are the key, so the same rectangles in another order count as a different
    // list. Lengths are compared before the bytes because memcmp reads `size` bytes from both
    // sides.
    const size_t size = size_t(count) * sizeof(RECT);
    if (const Built* built = recent.Find([&](const Built& b) {
            return b.records.size() == size && std::memcmp(b.records.data(), bytes, size) == 0;
        }))
        return built->region;
    std::vector<PixelRect> rects;
    rects.reserve(count);
    for (uint32_t i = 0; i < count; ++i) {
        RECT r;
        std::memcpy(&r, bytes + i * sizeof(RECT), sizeof r);
        rects.push_back({r.left, r.top, r.right, r.bottom});
    }
    const PixelRegion region = PixelRegion::FromRects(rects);
    recent.Keep({std::vector<unsigned char>(bytes, bytes + size), region});
    return region;
}

// No transform at all counts as identity. The comparison is exact: a mere shift, say an eDx of 1,
// makes ExtCreateRegion refuse.
bool IsIdentity(const XFORM* x)
{
    return !x || (x->eM11 == 1 && x->eM12 == 0 && x->eM21 == 0 && x->eM22 == 1 && x->eDx == 0 &&
                  x->eDy == 0);
}

} // namespace

HRGN ExtCreateRegion(const XFORM* xform, uint32_t count, const void* rgnData)
{
    // The size check comes first: the header is copied out below, and subtracting its size from a
    // smaller unsigned `count` would wrap round. With a 32-byte header and 16-byte RECTs, a count
    // of 64 has room for two rectangles, so an nCount of 3 is refused.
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
    return NewRegion(RegionOfRecords(bytes, header.nCount));
}

HRGN CreateRectRgn(int32_t left, int32_t top, int32_t right, int32_t bottom)
{
    if (right < left)
        std::swap(left, right);
    if (bottom < top)
        std::swap(top, bottom);
    return NewRegion(PixelRegion(PixelRect{left, top, right, bottom}));
}

// Each result is built as a value of its own before it is assigned, so `dest` may also be one of
// the sources. RGN_COPY does not read src2, which may then be 0. An unknown mode leaves `dest` as
// it was.
int CombineRgn(HRGN dest, HRGN src1, HRGN src2, int mode)
{
    Region* d = FindRegion(dest);
    Region* a = FindRegion(src1);
    Region* b = FindRegion(src2);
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
    OutlineEdited(dest);
    return Kind(d->pixels);
}

int OffsetRgn(HRGN region, int32_t dx, int32_t dy)
{
    Region* r = FindRegion(region);
    if (!r)
        return RGNERROR;
    // Nothing moves, so outlineVersion stays and the window is not cut again for it.
    if (dx == 0 && dy == 0)
        return Kind(r->pixels);
    r->pixels.Translate(dx, dy);
    OutlineEdited(region);
    return Kind(r->pixels);
}

int GetRgnBox(HRGN region, RECT* box)
{
    Region* r = FindRegion(region);
    if (!r || !box)
        return RGNERROR;
    // An empty region is no error: it gives a box of zeros and NULLREGION, whatever Bounds returns
    // for it.
    const PixelRect b = r->pixels.Bounds();
    *box = r->pixels.Empty() ? RECT{0, 0, 0, 0} : RECT{b.left, b.top, b.right, b.bottom};
    return Kind(r->pixels);
}

bool DeleteObject(Long object)
{
    // A window's outline belongs to the window; only the window lets it go.
    if (const Region* region = FindRegion(object); region && region->window)
        return false;
    // Brushes and regions no window has taken both end here. A drawing context clipped with the
    // region keeps its clip, having copied the pixels.
    return R().objects.Erase(object.Value());
}

HBRUSH CreateBrushIndirect(const LOGBRUSH* brush)
{
    if (!brush || brush->lbStyle != BS_SOLID)
        return 0;
    const int32_t handle = NewHandle();
    R().objects.Add(handle, Brush{brush->lbColor});
    return handle;
}

// On success the region becomes the window's: DeleteObject then refuses it, and the next
// successful call here erases it. When 0 is returned, the region remains the caller's to delete. A
// region handle of 0 removes the outline.
int SetWindowRgn(HWND window, HRGN region, bool redraw)
{
    Form* form = FindWindow(window);
    if (!form || !form->Loaded() || !H().AcceptsOutline(*form))
        return 0;
    // A region that already serves as an outline is refused, the window's own included; otherwise
    // the erase below would destroy the very region being set.
    if (region.Value() != 0 && (!FindRegion(region) || FindRegion(region)->window))
        return 0;
    Form::Native& n = *form->native();
    // An outline of the same pixels as the one the window has changes nothing to repaint: a
    // canvas committed again as it stood, a part shaped again.
    const Region* before = FindRegion(n.outline);
    const Region* after = FindRegion(region);
    // Decided before the erase, which ends the region `before` points at.
    const bool same = before && after ? before->pixels == after->pixels : !before && !after;
    if (n.outline.Value() != 0)
        R().objects.Erase(n.outline.Value());
    n.outline = region;
    if (Region* taken = FindRegion(region))
        taken->window = true;
    if (!same) {
        // The version rises even without `redraw`, which governs the repaint alone.
        n.outlineVersion++;
        if (redraw)
            Repaint(*form, LocalRect(*form));
    }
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
    // Handle 0 takes the clip away, so drawing is no longer limited; an empty region, in contrast,
    // is kept as a clip and lets nothing be drawn.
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
    Drawing drawing;
    drawing.kind = Drawing::Kind::Fill;
    drawing.area = buffer->clip ? r->pixels.Intersected(*buffer->clip) : r->pixels;
    if (drawing.area.Empty())
        return true;
    drawing.background = BackgroundOf(*buffer->owner);
    drawing.colour = ToArgb(b->color);
    Draw(*buffer, std::move(drawing));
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
    const PixelRect rect = PixelRect::Sized(x, y, width, height);
    Drawing drawing;
    drawing.kind = Drawing::Kind::Copy;
    drawing.area = to->clip ? to->clip->Intersected(rect) : PixelRegion(rect);
    if (drawing.area.Empty())
        return true;
    drawing.background = BackgroundOf(*to->owner);
    // The copy is made of the source as it stands; a source drawn again since is settled.
    Settle(*from);
    drawing.source = from->hdc;
    // The version takes part in comparing drawings, so the same copy from a source changed since
    // counts as a different one. It is read after Settle, which may change the image.
    drawing.sourceVersion = from->version;
    drawing.sourceBackground = BackgroundOf(*from->owner);
    // The offset is added to a target pixel to find its source: copying from srcX 50 to x 10 gives
    // dx 40, so target pixel 12 reads source pixel 52.
    drawing.dx = srcX - x;
    drawing.dy = srcY - y;
    if (from == to)
        DrawUnrecorded(*to, drawing);
    else
        Draw(*to, std::move(drawing));
    return true;
}
