// Pictures from XPM text, and back buffers that grow with what is drawn on them.
#include "image.h"

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

namespace rt {

namespace {

// An empty optional means the text is no colour; a value of 0 is a valid answer, the fully
// transparent pixel.
std::optional<Argb> ParseColour(std::string_view text)
{
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.size() == 4 && (text == "None" || text == "none" || text == "NONE"))
        return Argb{0};
    if (text.size() != 7 || text[0] != '#')
        return std::nullopt;
    Argb rgb = 0;
    for (char c : text.substr(1)) {
        int digit = -1;
        if (c >= '0' && c <= '9') digit = c - '0';
        else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
        if (digit < 0)
            return std::nullopt;
        // Each digit moves the earlier ones up four bits, so "#FF8000" ends as 0xFF8000 and is
        // returned as 0xFFFF8000.
        rgb = rgb << 4 | static_cast<Argb>(digit);
    }
    return 0xFF000000u | rgb;
}

} // namespace

Bitmap DecodeXpm(const char* const* xpm)
{
    if (!xpm || !xpm[0])
        return {};
    int width = 0, height = 0, colours = 0, perPixel = 0;
    // One character per pixel is required because the palette is keyed by a single char.
    if (std::sscanf(xpm[0], "%d %d %d %d", &width, &height, &colours, &perPixel) != 4 ||
        width <= 0 || height <= 0 || colours <= 0 || perPixel != 1)
        return {};
    std::map<char, Argb> palette;
    for (int i = 1; i <= colours; ++i) {
        const char* line = xpm[i];
        if (!line || std::strlen(line) < 4)
            return {};
        // The first character is the pixel's key and may itself be a space, so the search for the
        // colour starts after it.
        std::string_view rest(line + 1);
        const size_t c = rest.find(" c ");
        if (c == std::string_view::npos)
            return {};
        const auto colour = ParseColour(rest.substr(c + 3));
        if (!colour)
            return {};
        palette[line[0]] = *colour;
    }
    Bitmap image(width, height);
    for (int y = 0; y < height; ++y) {
        // Rows follow the header and the colour lines: with 3 colours, row 0 is xpm[4]. Characters
        // beyond the width are ignored.
        const char* row = xpm[1 + colours + y];
        if (!row || std::strlen(row) < static_cast<size_t>(width))
            return {};
        for (int x = 0; x < width; ++x) {
            const auto found = palette.find(row[x]);
            if (found == palette.end())
                return {};
            image.Row(y)[x] = found->second;
        }
    }
    return image;
}

void Buffer::Cover(const PixelRect& rect, Argb background)
{
    if (rect.Empty())
        return;
    const PixelRect want = area.United(rect);
    // A wanted area of 0 to 10 both ways gets a capacity from -16 to 26 across and -4 to 14 down,
    // 42 by 18 pixels.
    if (!capacity.Contains(want)) {
        // Grow with a little slack, so that a part moving a pixel a tick does not reallocate.
        const PixelRect cap{want.left - 16, want.top - 4, want.right + 16, want.bottom + 4};
        Bitmap grown(cap.Width(), cap.Height(), background);
        for (int y = area.top; y < area.bottom; ++y)
            std::memcpy(grown.Row(y - cap.top) + (area.left - cap.left), At(area.left, y),
                        static_cast<size_t>(area.Width()) * sizeof(Argb));
        image = std::move(grown);
        // Changed only after the copy, because At finds the old pixels through the old capacity.
        capacity = cap;
    } else {
        // The new pixels of the drawn area start as background.
        const PixelRegion fresh = PixelRegion(want).Subtracted(PixelRegion(area));
        // The slack may still hold the background colour of an earlier call, so it is filled again
        // as it joins the drawn area.
        for (const PixelRect& r : fresh.Rects())
            for (int y = r.top; y < r.bottom; ++y)
                std::fill_n(At(r.left, y), r.Width(), background);
    }
    area = want;
}

Argb Buffer::PixelAt(int x, int y, Argb background) const
{
    // Pixels in the slack count as undrawn, whatever the image holds there.
    return area.Contains(x, y) ? *At(x, y) : background;
}

} // namespace rt
