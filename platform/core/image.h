// Pixel images and the back buffers of persistent images: plain memory that every host can
// show as it is (32-bit pixels, 0xAARRGGBB, rows top to bottom).
#pragma once

#include "platform.h"
#include "region.h"

#include <cstdint>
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

// A back buffer that holds only the rectangle drawn since its last Cls; everything outside
// that rectangle is the background colour. Coordinates are pixels of its owner.
struct Buffer {
    Bitmap image;                          // covers `capacity`
    PixelRect area;                       // the part of the surface that has been drawn
    PixelRect capacity;                   // where `image` lies in the owner's pixels
    std::optional<PixelRegion> clip;      // selected clipping region
    Surface* owner = nullptr;

    // Makes `rect` drawable: grows the drawn area to cover it, filling new pixels with the
    // background colour.
    void Cover(const PixelRect& rect, Argb background);
    Argb PixelAt(int x, int y, Argb background) const;
    Argb* At(int x, int y) { return image.Row(y - capacity.top) + (x - capacity.left); }
    const Argb* At(int x, int y) const { return image.Row(y - capacity.top) + (x - capacity.left); }
};

} // namespace rt

struct Picture::Data {
    rt::Bitmap image;
};
