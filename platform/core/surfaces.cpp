// Pictures and persistent images: back buffers that keep what was drawn on them.
#include "runtime.h"

#include <algorithm>

using namespace rt;

Picture::Picture() : data_(std::make_unique<Data>()) {}
Picture::Picture(const char* const* xpm) : data_(std::make_unique<Data>())
{
    data_->image = DecodeXpm(xpm);
}
Picture::~Picture() = default;
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
int Picture::PixelWidth() const { return data_->image.width; }
int Picture::PixelHeight() const { return data_->image.height; }
Color Picture::Pixel(int x, int y) const
{
    if (!data_->image.Valid(x, y))
        return -1;
    const Argb pixel = data_->image.At(x, y);
    return Transparent(pixel) ? -1 : FromArgb(pixel);
}

Surface::Surface() : hdc(NewHandle())
{
    R().buffers[hdc.Value()].owner = this;
}

Surface::~Surface() { R().buffers.erase(hdc.Value()); }

void Surface::Cls()
{
    Buffer* buffer = FindBuffer(hdc);
    if (!buffer || buffer->area.Empty())
        return;
    const PixelRect forgotten = buffer->area;
    buffer->area = {};
    Repaint(*this, forgotten);
}

void Surface::PaintPicture(const Picture& picture, Single X, Single Y, int32_t rop)
{
    Buffer* buffer = FindBuffer(hdc);
    if (!buffer || rop != SRCCOPY)
        return;
    // The picture lands on the pixel the outline's shift gives, so the two always agree.
    const Bitmap& source = picture.data()->image;
    const PixelRect target = PixelRect::Sized(TwipsToPixelsX(X).Value(), TwipsToPixelsY(Y).Value(),
                                              source.width, source.height);
    PixelRegion drawn(target);
    if (buffer->clip)
        drawn = drawn.Intersected(*buffer->clip);
    if (drawn.Empty())
        return;
    buffer->Cover(drawn.Bounds(), BackgroundOf(*this));
    // A copy, not a blend: the picture's transparent pixels are copied as they are, as the
    // window system's own copy does; the clip keeps them off the outline's pixels.
    for (const PixelRect& r : drawn.Rects())
        for (int y = r.top; y < r.bottom; ++y)
            std::copy_n(source.Row(y - target.top) + (r.left - target.left), r.Width(), buffer->At(r.left, y));
    R().pixelsTouched += drawn.Bounds().Area();
    Repaint(*this, drawn.Bounds());
}
