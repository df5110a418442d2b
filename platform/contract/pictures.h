// Colours, pictures built into the program, and the persistent images drawn with them.
#pragma once

#include "numbers.h"

#include <cstdint>
#include <memory>

// A colour as the runtime writes it: 0x00BBGGRR.
using Color = int32_t;
constexpr Color RGB(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// A bitmap picture, loaded from XPM text built into the program.
class Picture {
public:
    Picture();
    explicit Picture(const char* const* xpm);
    ~Picture();
    Picture(Picture&&) noexcept;
    Picture& operator=(Picture&&) noexcept;
    int PixelWidth() const;
    int PixelHeight() const;
    Color Pixel(int x, int y) const;   // -1 where the picture is transparent
    struct Data;
    const Data* data() const { return data_.get(); }
    // The pixels never change once loaded; drawings made with them share them.
    const std::shared_ptr<const Data>& SharedData() const { return data_; }

private:
    std::shared_ptr<const Data> data_;
};

constexpr int32_t SRCCOPY = 0xCC0020;

// A persistent image (AutoRedraw): all drawing goes into a back buffer, a repaint shows it.
// The buffer keeps only what was drawn since its last Cls, so its size follows the drawing
// and not the window.
class Surface {
public:
    virtual ~Surface();
    const Long hdc;                       // the back buffer's drawing context
    void Cls();                           // forget the image: all BackColor again
    void PaintPicture(const Picture& picture, Single X, Single Y, int32_t rop = SRCCOPY);
    // The colour of every pixel nothing was drawn on since the last Cls.
    virtual Color SurfaceBackColor() const = 0;

protected:
    Surface();
};
