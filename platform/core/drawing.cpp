// Drawing on back buffers, with the drawings since each Cls kept: a picture drawn again as it
// stood after a Cls, a part shaped again or a canvas committed again, costs no pixel work.
#include "runtime.h"

#include <algorithm>

namespace rt {

namespace {

// A buffer that takes drawing after drawing without a Cls stops keeping them; the next Cls
// then forgets its image at once.
constexpr size_t KeptDrawings = 64;

bool DrawsFrom(const Buffer& buffer, int32_t source)
{
    for (const Drawing& d : buffer.drawings)
        if (d.kind == Drawing::Kind::Copy && d.source == source)
            return true;
    return false;
}

void Forget(Buffer& buffer)
{
    if (buffer.area.Empty())
        return;
    SettleCopiesOf(buffer);
    const PixelRect forgotten = buffer.area;
    buffer.area = {};
    buffer.version++;
    Repaint(*buffer.owner, forgotten);
}

void Keep(Buffer& buffer, Drawing drawing)
{
    if (!buffer.recorded)
        return;
    if (buffer.drawings.size() >= KeptDrawings) {
        buffer.recorded = false;
        buffer.drawings.clear();
        return;
    }
    buffer.drawings.push_back(std::move(drawing));
}

// The pixel work of a drawing.
void Paint(Buffer& buffer, const Drawing& d)
{
    SettleCopiesOf(buffer);
    const PixelRect box = d.area.Bounds();
    buffer.Cover(box, d.background);
    switch (d.kind) {
    case Drawing::Kind::Picture: {
        // A copy, not a blend: the picture's transparent pixels are copied as they are, as the
        // window system's own copy does; the clip keeps them off the outline's pixels.
        const Bitmap& source = d.picture->image;
        for (const PixelRect& r : d.area.Rects())
            for (int y = r.top; y < r.bottom; ++y)
                std::copy_n(source.Row(y - d.originY) + (r.left - d.originX), r.Width(), buffer.At(r.left, y));
        break;
    }
    case Drawing::Kind::Copy: {
        const Buffer* from = FindBuffer(d.source);
        for (const PixelRect& rect : d.area.Rects()) {
            // The part of this rectangle the source has drawn, in destination pixels; what the
            // source never drew is its background colour.
            const PixelRect drawn = from ? from->area.Translated(-d.dx, -d.dy).Intersected(rect) : PixelRect{};
            for (int row = rect.top; row < rect.bottom; ++row) {
                Argb* out = buffer.At(rect.left, row);
                if (drawn.Empty() || row < drawn.top || row >= drawn.bottom) {
                    std::fill_n(out, rect.Width(), d.sourceBackground);
                    continue;
                }
                std::fill_n(out, drawn.left - rect.left, d.sourceBackground);
                std::copy_n(from->At(drawn.left + d.dx, row + d.dy), drawn.Width(), out + (drawn.left - rect.left));
                std::fill_n(out + (drawn.right - rect.left), rect.right - drawn.right, d.sourceBackground);
            }
        }
        break;
    }
    case Drawing::Kind::Fill:
        for (const PixelRect& rect : d.area.Rects())
            for (int y = rect.top; y < rect.bottom; ++y)
                std::fill_n(buffer.At(rect.left, y), rect.Width(), d.colour);
        break;
    }
    buffer.version++;
    R().pixelsTouched += box.Area();
    Repaint(*buffer.owner, box);
}

void StopRedrawing(Buffer& buffer)
{
    buffer.redrawing = false;
    buffer.showing.clear();
    auto& redrawing = R().redrawing;
    redrawing.erase(std::remove(redrawing.begin(), redrawing.end(), buffer.hdc), redrawing.end());
}

} // namespace

void Draw(Buffer& buffer, Drawing drawing)
{
    if (buffer.redrawing) {
        const size_t next = buffer.drawings.size();
        if (next < buffer.showing.size() && buffer.showing[next] == drawing) {
            buffer.drawings.push_back(std::move(drawing));
            return;
        }
        Settle(buffer);
    }
    Paint(buffer, drawing);
    Keep(buffer, std::move(drawing));
}

void DrawUnrecorded(Buffer& buffer, const Drawing& drawing)
{
    Settle(buffer);
    Paint(buffer, drawing);
    buffer.recorded = false;
    buffer.drawings.clear();
}

void Clear(Buffer& buffer)
{
    // Still redrawing: the image is made of the same drawings as before, compared afresh.
    if (buffer.redrawing) {
        buffer.drawings.clear();
        return;
    }
    if (buffer.recorded && !buffer.drawings.empty()) {
        // Swapped, not moved: both lists keep their room from one redrawing to the next.
        buffer.showing.swap(buffer.drawings);
        buffer.drawings.clear();
        buffer.redrawing = true;
        R().redrawing.push_back(buffer.hdc);
        return;
    }
    buffer.drawings.clear();
    buffer.recorded = true;
    Forget(buffer);
}

void Settle(Buffer& buffer)
{
    if (!buffer.redrawing)
        return;
    // Every drawing since the Cls matched one the image is made of, in order.
    const bool same = buffer.drawings.size() == buffer.showing.size();
    StopRedrawing(buffer);
    if (same)
        return;
    // The image holds more than was drawn again: it is made afresh from what was.
    std::vector<Drawing> again = std::move(buffer.drawings);
    buffer.drawings.clear();
    Forget(buffer);
    for (Drawing& d : again) {
        Paint(buffer, d);
        Keep(buffer, std::move(d));
    }
}

std::optional<Color> BackBufferColor(Surface& surface, int x, int y)
{
    Buffer* buffer = FindBuffer(surface.hdc);
    if (!buffer)
        return std::nullopt;
    Settle(*buffer);
    return FromArgb(buffer->PixelAt(x, y, BackgroundOf(surface)));
}

void SettleAll()
{
    while (!R().redrawing.empty()) {
        Buffer* buffer = FindBuffer(R().redrawing.back());
        if (buffer && buffer->redrawing)
            Settle(*buffer);
        else
            R().redrawing.pop_back();
    }
}

void Abandon(Buffer& buffer)
{
    SettleCopiesOf(buffer);
    StopRedrawing(buffer);
}

void SettleCopiesOf(const Buffer& source)
{
    if (R().redrawing.empty())
        return;
    const std::vector<int32_t> redrawing = R().redrawing;
    for (int32_t hdc : redrawing) {
        Buffer* buffer = FindBuffer(hdc);
        if (buffer && buffer != &source && buffer->redrawing && DrawsFrom(*buffer, source.hdc))
            Settle(*buffer);
    }
}

} // namespace rt
