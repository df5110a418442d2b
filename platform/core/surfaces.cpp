// Pictures and persistent images: back buffers that keep what was drawn on them.
#include "runtime.h"

#include <algorithm>

using namespace rt;

// A default picture still gets a Data of its own, so the size and pixel methods read data_ without
// testing it for null.
Picture::Picture() : data_(std::make_shared<const Data>()) {}
Picture::Picture(const char* const* xpm) : data_(std::make_shared<const Data>(Data{DecodeXpm(xpm)})) {}
Picture::~Picture() = default;
// A move leaves the source's data_ null, so a moved-from picture must be assigned again before its
// size or pixels are read.
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
int Picture::PixelWidth() const { return data_->image.width; }
int Picture::PixelHeight() const { return data_->image.height; }
// Returns -1 both outside the picture and on a transparent pixel; a caller cannot tell the two
// apart.
Color Picture::Pixel(int x, int y) const
{
    if (!data_->image.Valid(x, y))
        return -1;
    const Argb pixel = data_->image.At(x, y);
    return Transparent(pixel) ? -1 : FromArgb(pixel);
}

Surface::Surface() : hdc(NewHandle())
{
    Buffer& buffer = R().buffers[hdc.Value()];
    buffer.owner = this;
    buffer.hdc = hdc.Value();
}

Surface::~Surface()
{
    // The table entry goes last, because Abandon still works on the buffer stored in it.
    if (Buffer* buffer = FindBuffer(hdc))
        Abandon(*buffer);
    R().buffers.erase(hdc.Value());
}

void Surface::Cls()
{
    if (Buffer* buffer = FindBuffer(hdc))
        Clear(*buffer);
}

void Surface::PaintPicture(const Picture& picture, Single X, Single Y, int32_t rop)
{
    Buffer* buffer = FindBuffer(hdc);
    if (!buffer || rop != SRCCOPY)
        return;
    // The picture lands on the pixel the outline's shift gives, so the two always agree.
    const Bitmap& source = picture.data()->image;
    // At 15 twips per pixel an X of 150 gives left 10, and a picture 32 pixels wide then ends
    // before pixel 42.
    const PixelRect target = PixelRect::Sized(TwipsToPixelsX(X).Value(), TwipsToPixelsY(Y).Value(),
                                              source.width, source.height);
    Drawing drawing;
    drawing.kind = Drawing::Kind::Picture;
    drawing.area = buffer->clip ? buffer->clip->Intersected(target) : PixelRegion(target);
    if (drawing.area.Empty())
        return;
    drawing.background = BackgroundOf(*this);
    drawing.picture = picture.SharedData();
    // The origin is the corner of the whole target, not of the clipped area, so a clip trims the
    // picture without shifting it.
    drawing.originX = target.left;
    drawing.originY = target.top;
    Draw(*buffer, std::move(drawing));
}
