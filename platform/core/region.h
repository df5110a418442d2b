// Rectangles and regions of whole pixels: the outlines of windows, clipping areas and the
// parts of a picture that need repainting. Toolkit-neutral, so every host reads the same data.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <utility>
#include <vector>

namespace rt {

// A rectangle of pixels; right and bottom are exclusive, as in the window system's own records.
struct PixelRect {
    int left = 0, top = 0, right = 0, bottom = 0;

    static PixelRect Sized(int left, int top, int width, int height)
    {
        return {left, top, left + width, top + height};
    }
    int Width() const { return right - left; }
    int Height() const { return bottom - top; }
    long long Area() const { return Empty() ? 0 : static_cast<long long>(Width()) * Height(); }
    bool Empty() const { return right <= left || bottom <= top; }
    bool Contains(int x, int y) const { return x >= left && x < right && y >= top && y < bottom; }
    bool Contains(const PixelRect& other) const
    {
        return other.Empty() || (other.left >= left && other.right <= right &&
                                 other.top >= top && other.bottom <= bottom);
    }
    PixelRect Intersected(const PixelRect& other) const;
    // The smallest rectangle holding both; an empty one adds nothing.
    PixelRect United(const PixelRect& other) const;
    PixelRect Translated(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
    friend bool operator==(const PixelRect& a, const PixelRect& b)
    {
        return (a.Empty() && b.Empty()) ||
               (a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom);
    }
};

// A set of pixels, kept as rectangles in horizontal bands: the bands run top to bottom, each
// band's rectangles left to right with gaps between them, and two bands that touch never hold
// the same columns. So equal sets of pixels always have equal rectangles, and the number of
// rectangles says whether a region is one rectangle.
class PixelRegion {
public:
    PixelRegion() = default;
    explicit PixelRegion(const PixelRect& rect);
    // The union of any rectangles, overlapping or not; empty ones add nothing.
    static PixelRegion FromRects(const std::vector<PixelRect>& rects);

    bool Empty() const { return bounds_.Empty(); }
    // The rectangles, top band first; they stay valid while the region lives unchanged.
    std::span<const PixelRect> Rects() const
    {
        if (rects_)
            return *rects_;
        return Empty() ? std::span<const PixelRect>() : std::span<const PixelRect>(&bounds_, 1);
    }
    int RectCount() const { return rects_ ? static_cast<int>(rects_->size()) : Empty() ? 0 : 1; }
    PixelRect Bounds() const { return bounds_; }
    bool Contains(int x, int y) const;
    // Whether any pixel of the region lies inside the rectangle.
    bool Meets(const PixelRect& rect) const;
    long long Area() const;

    PixelRegion United(const PixelRegion& other) const;
    PixelRegion Intersected(const PixelRegion& other) const;
    PixelRegion Intersected(const PixelRect& rect) const { return Intersected(PixelRegion(rect)); }
    PixelRegion Subtracted(const PixelRegion& other) const;
    PixelRegion Xored(const PixelRegion& other) const;
    PixelRegion Translated(int dx, int dy) const;
    void Translate(int dx, int dy);
    PixelRegion& operator+=(const PixelRect& rect) { return *this = United(PixelRegion(rect)); }
    PixelRegion& operator+=(const PixelRegion& other) { return *this = United(other); }

    friend bool operator==(const PixelRegion& a, const PixelRegion& b);

private:
    enum class Op { Union, Intersect, Subtract, Xor };
    bool IsRect() const { return RectCount() == 1; }
    static PixelRegion Combine(const PixelRegion& a, const PixelRegion& b, Op op);
    static PixelRegion Sweep(const PixelRegion& a, const PixelRegion& b, Op op);
    void Adopt(std::vector<PixelRect> rects);

    // A region of one rectangle is its bounds alone. Larger ones share their rectangles
    // between copies, and these never change once made: a region copied from a record, an
    // outline or a clip costs nothing, and one compared with its copy is equal at once.
    std::shared_ptr<const std::vector<PixelRect>> rects_;
    PixelRect bounds_;
};

// The last few results of a computation that ticks repeat with the same inputs, found by a
// test of those inputs; the oldest makes room for the newest.
template <class Entry, size_t Kept>
class Recent {
public:
    template <class Match>
    const Entry* Find(Match match) const
    {
        for (const Entry& entry : entries_)
            if (match(entry))
                return &entry;
        return nullptr;
    }
    void Keep(Entry entry)
    {
        if (entries_.size() < Kept) {
            entries_.push_back(std::move(entry));
            return;
        }
        entries_[oldest_] = std::move(entry);
        oldest_ = (oldest_ + 1) % Kept;
    }

private:
    std::vector<Entry> entries_;
    size_t oldest_ = 0;
};

} // namespace rt
