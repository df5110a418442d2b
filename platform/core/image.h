// Pixel images and the back buffers of persistent images: plain memory that every host can
// show as it is (32-bit pixels, 0xAARRGGBB, rows top to bottom).
#pragma once

#include "platform.h"
#include "region.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace rt {

using Argb = uint32_t;

constexpr Argb ToArgb(Color color)
{
    return 0xFF000000u | (static_cast<Argb>(color & 0xFF) << 16) | (static_cast<Argb>(color) & 0xFF00u) |
           ((static_cast<Argb>(color) >> 16) & 0xFFu);
}
constexpr Color FromArgb(Argb pixel)
{
    return RGB(static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>((pixel >> 8) & 0xFF),
               static_cast<int>(pixel & 0xFF));
}
constexpr bool Transparent(Argb pixel) { return (pixel >> 24) == 0; }

struct Bitmap {
    int width = 0, height = 0;
    std::vector<Argb> pixels;

    Bitmap() = default;
    Bitmap(int w, int h, Argb fill = 0) : width(w), height(h), pixels(static_cast<size_t>(w) * h, fill) {}
    bool Valid(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
    Argb* Row(int y) { return pixels.data() + static_cast<size_t>(y) * width; }
    const Argb* Row(int y) const { return pixels.data() + static_cast<size_t>(y) * width; }
    Argb At(int x, int y) const { return Row(y)[x]; }
};

// Decodes the XPM text the pictures are written in: one character per pixel, colours as
// "#RRGGBB" or "None". Anything else gives an empty image.
Bitmap DecodeXpm(const char* const* xpm);

// One drawing on a back buffer: what it drew, where, and from what. Kept so that the same
// drawing after a Cls is recognised and left out, and so that the drawings since a Cls can be
// made again once one of them turns out to differ.
struct Drawing {
    enum class Kind { Picture, Copy, Fill };
    Kind kind = Kind::Picture;
    PixelRegion area;                     // the pixels it covers, clip applied
    Argb background = 0;                  // the owner's colour for pixels it newly covers
    std::shared_ptr<const Picture::Data> picture;   // Picture: drawn with its top-left at origin
    int originX = 0, originY = 0;
    int32_t source = 0;                   // Copy: the source's drawing context, as it was
    long long sourceVersion = 0;
    Argb sourceBackground = 0;
    int dx = 0, dy = 0;                   // Copy: source pixel minus target pixel
    Argb colour = 0;                      // Fill

    friend bool operator==(const Drawing& a, const Drawing& b)
    {
        return a.kind == b.kind && a.background == b.background && a.picture == b.picture &&
               a.originX == b.originX && a.originY == b.originY && a.source == b.source &&
               a.sourceVersion == b.sourceVersion && a.sourceBackground == b.sourceBackground &&
               a.dx == b.dx && a.dy == b.dy && a.colour == b.colour && a.area == b.area;
    }
};

// A back buffer that holds only the rectangle drawn since its last Cls; everything outside
// that rectangle is the background colour. Coordinates are pixels of its owner.
//
// A Cls does not forget the image at once: the drawings that follow it are compared with the
// ones the image was made of, and as long as they are the same, the pixels are already there.
// Only a drawing that differs, a reader, or the end of the handler's batch settles the image.
struct Buffer {
    Bitmap image;                          // covers `capacity`
    PixelRect area;                       // the part of the surface that has been drawn
    PixelRect capacity;                   // where `image` lies in the owner's pixels
    std::optional<PixelRegion> clip;      // selected clipping region
    Surface* owner = nullptr;
    int32_t hdc = 0;

    std::vector<Drawing> drawings;        // since the last Cls, in order
    bool recorded = true;                 // `drawings` holds every drawing since the last Cls
    std::vector<Drawing> showing;         // while redrawing: what the image is still made of
    bool redrawing = false;
    long long version = 0;                // counts changes of the image's pixels

    // Makes `rect` drawable: grows the drawn area to cover it, filling new pixels with the
    // background colour.
    void Cover(const PixelRect& rect, Argb background);
    Argb PixelAt(int x, int y, Argb background) const;
    Argb* At(int x, int y) { return image.Row(y - capacity.top) + (x - capacity.left); }
    const Argb* At(int x, int y) const { return image.Row(y - capacity.top) + (x - capacity.left); }
};

// Drawing on back buffers (drawing.cpp).
void Draw(Buffer& buffer, Drawing drawing);
void Clear(Buffer& buffer);
// Brings the image in line with what was drawn on it since its last Cls.
void Settle(Buffer& buffer);
void SettleAll();
// Settles every image that was redrawn from this one, before this one changes or goes.
void SettleCopiesOf(const Buffer& source);
// The buffer is going: the images redrawn from it are settled first.
void Abandon(Buffer& buffer);
// A drawing that cannot be compared (a buffer copied onto itself): the image is settled, the
// drawing made at once, and the next Cls forgets the image at once.
void DrawUnrecorded(Buffer& buffer, const Drawing& drawing);

} // namespace rt

struct Picture::Data {
    rt::Bitmap image;
};
