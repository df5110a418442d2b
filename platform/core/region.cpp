// Regions as bands of rectangles, combined by sweeping both regions' bands from top to bottom.
#include "region.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace rt {

namespace {

using Span = std::pair<int, int>;           // columns [first, second)
using Spans = std::vector<Span>;

// Builds a region's rectangles band by band, merging a band into the one above it when they
// touch and hold the same columns.
class BandWriter {
public:
    explicit BandWriter(std::vector<PixelRect>& out) : out_(out) {}

    void Add(int top, int bottom, const Spans& spans)
    {
        if (spans.empty() || bottom <= top)
            return;
        if (lastStart_ < out_.size() && out_.back().bottom == top && SameColumns(spans)) {
            for (size_t i = lastStart_; i < out_.size(); ++i)
                out_[i].bottom = bottom;
            return;
        }
        lastStart_ = out_.size();
        for (const Span& s : spans)
            out_.push_back({s.first, top, s.second, bottom});
    }

private:
    bool SameColumns(const Spans& spans) const
    {
        if (out_.size() - lastStart_ != spans.size())
            return false;
        for (size_t i = 0; i < spans.size(); ++i)
            if (out_[lastStart_ + i].left != spans[i].first || out_[lastStart_ + i].right != spans[i].second)
                return false;
        return true;
    }

    std::vector<PixelRect>& out_;
    size_t lastStart_ = static_cast<size_t>(-1);
};

// Sorted, merged spans of a set of possibly overlapping ones.
Spans Merge(Spans spans)
{
    std::sort(spans.begin(), spans.end());
    Spans merged;
    for (const Span& s : spans) {
        if (!merged.empty() && s.first <= merged.back().second)
            merged.back().second = std::max(merged.back().second, s.second);
        else
            merged.push_back(s);
    }
    return merged;
}

// The rows where any of the rectangles begins or ends, top to bottom.
std::vector<int> BandEdges(const std::vector<PixelRect>& rects)
{
    std::vector<int> rows;
    for (const PixelRect& r : rects) {
        if (r.Empty())
            continue;
        rows.push_back(r.top);
        rows.push_back(r.bottom);
    }
    std::sort(rows.begin(), rows.end());
    rows.erase(std::unique(rows.begin(), rows.end()), rows.end());
    return rows;
}

// The columns of a region's band that covers row y; `at` walks down the rectangles as y grows.
Spans ColumnsAt(std::span<const PixelRect> rects, size_t& at, int y)
{
    while (at < rects.size() && rects[at].bottom <= y)
        ++at;
    Spans spans;
    for (size_t i = at; i < rects.size() && rects[i].top <= y && rects[i].top == rects[at].top; ++i)
        spans.push_back({rects[i].left, rects[i].right});
    return spans;
}

} // namespace

PixelRect PixelRect::Intersected(const PixelRect& other) const
{
    PixelRect r{std::max(left, other.left), std::max(top, other.top),
                std::min(right, other.right), std::min(bottom, other.bottom)};
    return r.Empty() ? PixelRect{} : r;
}

PixelRect PixelRect::United(const PixelRect& other) const
{
    if (Empty())
        return other;
    if (other.Empty())
        return *this;
    return {std::min(left, other.left), std::min(top, other.top), std::max(right, other.right),
            std::max(bottom, other.bottom)};
}

PixelRegion::PixelRegion(const PixelRect& rect)
{
    if (!rect.Empty())
        bounds_ = rect;
}

bool operator==(const PixelRegion& a, const PixelRegion& b)
{
    if (!a.rects_ || !b.rects_)
        return !a.rects_ && !b.rects_ && a.bounds_ == b.bounds_;
    if (a.rects_ == b.rects_)
        return true;
    // Banded rectangles are never empty, so equal sets of pixels have equal bytes.
    return a.bounds_ == b.bounds_ && a.rects_->size() == b.rects_->size() &&
           std::memcmp(a.rects_->data(), b.rects_->data(), a.rects_->size() * sizeof(PixelRect)) == 0;
}

void PixelRegion::Adopt(std::vector<PixelRect> rects)
{
    bounds_ = {};
    for (const PixelRect& r : rects)
        bounds_ = bounds_.United(r);
    if (rects.size() < 2)
        rects_.reset();
    else
        rects_ = std::make_shared<const std::vector<PixelRect>>(std::move(rects));
}

PixelRegion PixelRegion::FromRects(const std::vector<PixelRect>& rects)
{
    const std::vector<int> rows = BandEdges(rects);
    std::vector<PixelRect> banded;
    BandWriter writer(banded);
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        Spans spans;
        for (const PixelRect& r : rects)
            if (!r.Empty() && r.top <= rows[i] && rows[i] < r.bottom)
                spans.push_back({r.left, r.right});
        writer.Add(rows[i], rows[i + 1], Merge(std::move(spans)));
    }
    PixelRegion region;
    region.Adopt(std::move(banded));
    return region;
}

PixelRegion PixelRegion::Combine(const PixelRegion& a, const PixelRegion& b, Op op)
{
    // The last few combinations are kept: a tick that stamps the same parts at the same places
    // joins the same regions again.
    struct Combined {
        Op op;
        PixelRegion a, b, result;
    };
    static Recent<Combined, 4> recent;
    if (const Combined* c = recent.Find([&](const Combined& c) { return c.op == op && c.a == a && c.b == b; }))
        return c->result;
    PixelRegion result = Sweep(a, b, op);
    recent.Keep({op, a, b, result});
    return result;
}

PixelRegion PixelRegion::Sweep(const PixelRegion& a, const PixelRegion& b, Op op)
{
    std::vector<PixelRect> both(a.Rects().begin(), a.Rects().end());
    both.insert(both.end(), b.Rects().begin(), b.Rects().end());
    const std::vector<int> rows = BandEdges(both);

    std::vector<PixelRect> banded;
    BandWriter writer(banded);
    size_t atA = 0, atB = 0;
    for (size_t i = 0; i + 1 < rows.size(); ++i) {
        const int y = rows[i];
        const Spans first = ColumnsAt(a.Rects(), atA, y);
        const Spans second = ColumnsAt(b.Rects(), atB, y);
        // Walk every column edge of both, left to right, and keep where the operation holds.
        std::vector<std::pair<int, int>> edges;     // column, which region (1 or 2) toggles
        for (const Span& s : first)
            edges.insert(edges.end(), {{s.first, 1}, {s.second, 1}});
        for (const Span& s : second)
            edges.insert(edges.end(), {{s.first, 2}, {s.second, 2}});
        std::sort(edges.begin(), edges.end());
        Spans spans;
        bool inFirst = false, inSecond = false;
        int start = 0;
        bool was = false;
        for (size_t e = 0; e < edges.size();) {
            const int x = edges[e].first;
            for (; e < edges.size() && edges[e].first == x; ++e)
                (edges[e].second == 1 ? inFirst : inSecond) ^= true;
            bool now = false;
            switch (op) {
            case Op::Union: now = inFirst || inSecond; break;
            case Op::Intersect: now = inFirst && inSecond; break;
            case Op::Subtract: now = inFirst && !inSecond; break;
            case Op::Xor: now = inFirst != inSecond; break;
            }
            if (now && !was)
                start = x;
            else if (!now && was)
                spans.push_back({start, x});
            was = now;
        }
        writer.Add(y, rows[i + 1], spans);
    }
    PixelRegion result;
    result.Adopt(std::move(banded));
    return result;
}

bool PixelRegion::Contains(int x, int y) const
{
    if (!bounds_.Contains(x, y))
        return false;
    for (const PixelRect& r : Rects()) {
        if (r.top > y)
            break;
        if (r.Contains(x, y))
            return true;
    }
    return false;
}

bool PixelRegion::Meets(const PixelRect& rect) const
{
    if (bounds_.Intersected(rect).Empty())
        return false;
    if (rect.Contains(bounds_))
        return true;
    for (const PixelRect& r : Rects())
        if (!r.Intersected(rect).Empty())
            return true;
    return false;
}

long long PixelRegion::Area() const
{
    long long area = 0;
    for (const PixelRect& r : Rects())
        area += r.Area();
    return area;
}

PixelRegion PixelRegion::United(const PixelRegion& other) const
{
    if (other.Empty())
        return *this;
    if (Empty())
        return other;
    // A rectangle around the whole of the other region is the union itself: the common case of
    // a part repainted where it was repainted before.
    if (IsRect() && bounds_.Contains(other.bounds_))
        return *this;
    if (other.IsRect() && other.bounds_.Contains(bounds_))
        return other;
    return Combine(*this, other, Op::Union);
}

PixelRegion PixelRegion::Intersected(const PixelRegion& other) const
{
    if (Empty() || other.Empty() || bounds_.Intersected(other.bounds_).Empty())
        return {};
    // A rectangle around the whole of the other region leaves that region as it is.
    if (IsRect() && bounds_.Contains(other.bounds_))
        return other;
    if (other.IsRect() && other.bounds_.Contains(bounds_))
        return *this;
    if (IsRect() && other.IsRect())
        return PixelRegion(bounds_.Intersected(other.bounds_));
    return Combine(*this, other, Op::Intersect);
}

PixelRegion PixelRegion::Subtracted(const PixelRegion& other) const
{
    if (Empty() || other.Empty() || bounds_.Intersected(other.bounds_).Empty())
        return *this;
    if (other.IsRect() && other.bounds_.Contains(bounds_))
        return {};
    return Combine(*this, other, Op::Subtract);
}

PixelRegion PixelRegion::Xored(const PixelRegion& other) const
{
    return Combine(*this, other, Op::Xor);
}

PixelRegion PixelRegion::Translated(int dx, int dy) const
{
    PixelRegion moved = *this;
    moved.Translate(dx, dy);
    return moved;
}

void PixelRegion::Translate(int dx, int dy)
{
    if (Empty() || (dx == 0 && dy == 0))
        return;
    if (!rects_) {
        bounds_ = bounds_.Translated(dx, dy);
        return;
    }
    // The last few shifts are kept: a part is made into a region at the same place tick after
    // tick, from rectangles shared with the record's region.
    struct Shifted {
        std::shared_ptr<const std::vector<PixelRect>> from, to;
        int dx, dy;
    };
    static Recent<Shifted, 8> recent;
    bounds_ = bounds_.Translated(dx, dy);
    if (const Shifted* s = recent.Find([&](const Shifted& s) { return s.from == rects_ && s.dx == dx && s.dy == dy; })) {
        rects_ = s->to;
        return;
    }
    std::vector<PixelRect> moved = *rects_;
    for (PixelRect& r : moved)
        r = r.Translated(dx, dy);
    auto to = std::make_shared<const std::vector<PixelRect>>(std::move(moved));
    recent.Keep({rects_, to, dx, dy});
    rects_ = std::move(to);
}

} // namespace rt
