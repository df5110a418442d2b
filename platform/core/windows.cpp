// Native windows as the core decides them: a shaped form's window covers only its outline's
// bounding box, so a canvas as large as the work area costs what its parts cost. Changes made
// inside a handler go to the host in one batch once events run.
#include "runtime.h"

#include <algorithm>
#include <cstring>

namespace rt {

namespace {

// What the window shows is kept for windows up to this size; a canvas without an outline
// covers the whole work area and is composed when painted instead.
constexpr long long PresentedPixels = 1 << 16;

bool Shaped(Form& form) { return form.Style.Border == FormBorder::None; }

bool Presents(const NativeState& n) { return n.geometry.Area() <= PresentedPixels; }

// Equal to the pixel, empty rectangles included: an empty form moved elsewhere is moved.
bool SameRect(const PixelRect& a, const PixelRect& b)
{
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// The form's pixels over a rectangle of its own pixels: the background, then what was drawn.
void Compose(Form& form, const PixelRect& rect, Argb* out, int stride)
{
    const Argb background = BackgroundOf(form);
    Buffer* buffer = FindBuffer(form.hdc);
    if (buffer)
        Settle(*buffer);
    const PixelRect drawn = buffer ? buffer->area.Intersected(rect) : PixelRect{};
    for (int y = rect.top; y < rect.bottom; ++y, out += stride) {
        if (drawn.Empty() || y < drawn.top || y >= drawn.bottom) {
            std::fill_n(out, rect.Width(), background);
            continue;
        }
        std::fill_n(out, drawn.left - rect.left, background);
        const Argb* source = buffer->At(drawn.left, y);
        Argb* to = out + (drawn.left - rect.left);
        for (int x = 0; x < drawn.Width(); ++x)
            to[x] = Transparent(source[x]) ? background : source[x];
        std::fill_n(out + (drawn.right - rect.left), rect.right - drawn.right, background);
    }
    R().pixelsTouched += rect.Area();
}

// Composes the window pixels of `area` into what the window shows; returns the part that
// changed, so that a part stamped again where it stood costs the window system nothing.
PixelRegion Present(Form& form, const PixelRegion& area)
{
    NativeState& n = *form.native();
    if (!Presents(n))
        return area;
    if (n.presented.width != n.geometry.Width() || n.presented.height != n.geometry.Height()) {
        n.presented = Bitmap(n.geometry.Width(), n.geometry.Height());
        n.presentedValid = {};
    }
    std::vector<PixelRect> changed;
    std::vector<Argb> row;
    for (const PixelRect& r : area.Rects()) {
        row.resize(static_cast<size_t>(r.Width()));
        const bool known = PixelRegion(r).Subtracted(n.presentedValid).Empty();
        for (int y = r.top; y < r.bottom; ++y) {
            Compose(form, PixelRect{r.left, y, r.right, y + 1}.Translated(n.originX, n.originY), row.data(), 0);
            Argb* shown = n.presented.Row(y) + r.left;
            if (!known || std::memcmp(shown, row.data(), row.size() * sizeof(Argb)) != 0) {
                std::memcpy(shown, row.data(), row.size() * sizeof(Argb));
                changed.push_back({r.left, y, r.right, y + 1});
            }
        }
    }
    n.presentedValid += area;
    return PixelRegion::FromRects(changed);
}

// How a form's window is to change, worked out from the form and what its window was last
// given, before the host hears of any of it.
struct LayoutPlan {
    // A form whose rectangle and outline are as they were keeps its window's place and cut:
    // what a tick redraws as it stood costs no region work.
    bool recut = false;
    PixelRect cutFrom;                    // the form's rectangle the cut is made from
    PixelRect geometry;                   // the window's rectangle, screen pixels
    // The window is placed at geometry, its top-left corner at this form pixel; a window that
    // only moves keeps its pixels, as the window system carries them along.
    bool place = false;
    int originX = 0, originY = 0;
    bool onlyMoves = false;
    std::optional<PixelRegion> mask;      // the outline in window pixels; none: not cut
    bool reshape = false;                 // the window takes mask as its new outline
    bool repaintAll = false;              // every pixel is painted again, not only the dirty ones
    bool shown = false;                   // the window is to be mapped
};

LayoutPlan PlanLayout(Form& form)
{
    const NativeState& n = *form.native();
    LayoutPlan plan;
    const PixelRect own = FormPixelRect(form);
    plan.recut = !n.cutValid || !SameRect(own, n.cutFrom) || n.cutVersion != n.outlineVersion;
    plan.geometry = n.cutGeometry;
    if (plan.recut) {
        plan.cutFrom = own;
        plan.geometry = own;
        if (const auto outline = VisibleOutline(form)) {
            const PixelRect box = outline->Bounds();
            plan.geometry = box.Translated(own.left, own.top);
            plan.mask = outline->Translated(-box.left, -box.top);
        }
        const PixelRect& geometry = plan.geometry;
        plan.place = !geometry.Empty() && !(geometry == n.geometry);
        if (plan.place) {
            plan.originX = geometry.left - own.left;
            plan.originY = geometry.top - own.top;
            const bool sameSize =
                geometry.Width() == n.geometry.Width() && geometry.Height() == n.geometry.Height();
            plan.onlyMoves = sameSize && n.shown;
            plan.repaintAll = !sameSize || plan.originX != n.originX || plan.originY != n.originY;
        }
        plan.reshape = plan.mask.has_value() != n.mask.has_value() ||
                       (plan.mask && !(*plan.mask == *n.mask));
        if (plan.reshape)
            plan.repaintAll = true;
    }
    plan.shown = n.visible && !plan.geometry.Empty();
    // A window being mapped is painted afresh: nothing is repainted while it is hidden.
    if (plan.shown && !n.shown)
        plan.repaintAll = true;
    return plan;
}

// Paints the window: all of it, or the dirty pixels that turned out to show something new.
void RepaintNative(Form& form, bool all)
{
    NativeState& n = *form.native();
    const PixelRect window = PixelRect::Sized(0, 0, n.geometry.Width(), n.geometry.Height());
    if (all) {
        n.presentedValid = {};
        Present(form, PixelRegion(window));
        H().RepaintWindow(form, PixelRegion(window));
    } else if (!n.dirty.Empty()) {
        const PixelRegion local = n.dirty.Translated(-n.originX, -n.originY).Intersected(window);
        if (const PixelRegion changed = Present(form, local); !changed.Empty())
            H().RepaintWindow(form, changed);
    }
    n.dirty = {};
}

// Brings the native window in line with the form: geometry, outline, mapping and the pixels
// to repaint, in that order.
void ApplyLayout(Form& form)
{
    NativeState& n = *form.native();
    n.layoutPending = false;
    if (!n.created) {
        // A window made ahead is hidden and has the form's band already.
        if (!n.window)
            H().CreateWindow(form, n.topMost);
        n.created = true;
    }
    n.createPending = false;
    LayoutPlan plan = PlanLayout(form);
    if (plan.recut) {
        n.cutValid = true;
        n.cutFrom = plan.cutFrom;
        n.cutVersion = n.outlineVersion;
        n.cutGeometry = plan.geometry;
    }
    if (plan.place) {
        n.originX = plan.originX;
        n.originY = plan.originY;
        H().PlaceWindow(form, plan.geometry, plan.onlyMoves);
        n.geometry = plan.geometry;
    }
    RepaintNative(form, plan.repaintAll);
    // The new outline goes on once the pixels inside it are painted: a window system that shows
    // an outline at once would otherwise show a strip of the old picture in it for a moment.
    if (plan.reshape) {
        H().ShapeWindow(form, plan.mask && !plan.mask->Empty() ? &*plan.mask : nullptr);
        n.mask = std::move(plan.mask);
    }
    if (plan.shown != n.shown) {
        n.shown = plan.shown;
        H().ShowWindow(form, plan.shown);
    }
    if (n.raisePending) {
        n.raisePending = false;
        H().RaiseWindow(form);
    }
}

bool WantsShown(Form& form)
{
    const NativeState& n = *form.native();
    if (!n.visible)
        return false;
    const PixelRect local = LocalRect(form);
    const Region* outline = n.outline.Value() != 0 ? FindRegion(n.outline) : nullptr;
    return outline ? outline->pixels.Meets(local) : !local.Empty();
}

// Queues the form's native changes; a form shown or raised goes to the end of the queue, so
// that windows are mapped and stacked in the order the program asked for.
void QueueLayout(Form& form, bool toEnd)
{
    NativeState& n = *form.native();
    auto& pending = R().pendingLayouts;
    if (n.layoutPending && !toEnd)
        return;
    if (n.layoutPending)
        pending.erase(std::remove(pending.begin(), pending.end(), &form), pending.end());
    n.layoutPending = true;
    pending.push_back(&form);
}

// Queues the form's native changes; a form queued already goes to the end only when it is to
// be shown or hidden.
void QueueLayout(Form& form)
{
    const NativeState& n = *form.native();
    QueueLayout(form, !n.layoutPending || WantsShown(form) != n.shown);
}

} // namespace

Argb BackgroundOf(const Surface& surface) { return ToArgb(surface.SurfaceBackColor()); }

Form* OwnerForm(Surface& surface) { return dynamic_cast<Form*>(&surface); }

PixelRect FormPixelRect(Form& form)
{
    NativeState& n = *form.native();
    const double scaleX = H().TwipsPerPixelX(), scaleY = H().TwipsPerPixelY();
    if (n.rectValid && n.rectScaleX == scaleX && n.rectScaleY == scaleY)
        return n.rect;
    n.rect = PixelRect::Sized(TwipsToPixelsX(form.Left()).Value(), TwipsToPixelsY(form.Top()).Value(),
                              std::max(0, TwipsToPixelsX(form.Width()).Value()),
                              std::max(0, TwipsToPixelsY(form.Height()).Value()));
    n.rectValid = true;
    n.rectScaleX = scaleX;
    n.rectScaleY = scaleY;
    return n.rect;
}

PixelRect LocalRect(Form& form)
{
    const NativeState& n = *form.native();
    if (n.rectValid && n.rectScaleX == H().TwipsPerPixelX() && n.rectScaleY == H().TwipsPerPixelY())
        return PixelRect::Sized(0, 0, n.rect.Width(), n.rect.Height());
    // Only the size: a form being narrowed is asked whether it still shows at every step.
    return PixelRect::Sized(0, 0, std::max(0, TwipsToPixelsX(form.Width()).Value()),
                            std::max(0, TwipsToPixelsY(form.Height()).Value()));
}

std::optional<PixelRegion> VisibleOutline(Form& form)
{
    const NativeState& n = *form.native();
    if (n.outline.Value() == 0)
        return std::nullopt;
    const Region* region = FindRegion(n.outline);
    if (!region)
        return std::nullopt;
    return region->pixels.Intersected(LocalRect(form));
}

bool HitTest(Form& form, int x, int y)
{
    if (!form.Loaded() || !form.native()->visible || !LocalRect(form).Contains(x, y))
        return false;
    const auto outline = VisibleOutline(form);
    return !outline || outline->Contains(x, y);
}

void WindowPixels(Form& form, const PixelRect& local, Argb* out, int stride)
{
    const NativeState& n = *form.native();
    if (Presents(n) && n.presented.width == n.geometry.Width() &&
        PixelRegion(local).Subtracted(n.presentedValid).Empty()) {
        for (int y = local.top; y < local.bottom; ++y, out += stride)
            std::memcpy(out, n.presented.Row(y) + local.left, static_cast<size_t>(local.Width()) * sizeof(Argb));
        return;
    }
    Compose(form, local.Translated(n.originX, n.originY), out, stride);
}

void Relayout(Form& form)
{
    NativeState& n = *form.native();
    n.rectValid = false;
    if ((!n.created && !n.createPending) || !Shaped(form))
        return;
    if (R().where.empty()) {
        ApplyLayout(form);
        return;
    }
    QueueLayout(form);
}

void FlushLayouts()
{
    // What the handlers drew again is settled first: a picture that turned out different is
    // repainted with the rest.
    SettleAll();
    // A window may be repainted or unloaded while the list is worked through.
    while (!R().pendingLayouts.empty()) {
        std::vector<Form*> pending;
        pending.swap(R().pendingLayouts);
        for (Form* form : pending) {
            const NativeState& n = *form->native();
            if (n.layoutPending && (n.created || n.createPending))
                ApplyLayout(*form);
        }
        // The list keeps its room for the next batch when nothing was queued meanwhile.
        pending.clear();
        if (R().pendingLayouts.empty())
            R().pendingLayouts.swap(pending);
    }
}

void ShowNative(Form& form, bool show)
{
    NativeState& n = *form.native();
    n.visible = show;
    if (!Shaped(form)) {
        if (n.created)
            H().ShowWindow(form, show);
        return;
    }
    if (show && !n.created)
        n.createPending = true;
    Relayout(form);
}

void RaiseNative(Form& form)
{
    NativeState& n = *form.native();
    if (!n.created && !n.createPending)
        return;
    if (R().where.empty() && n.created) {
        H().RaiseWindow(form);
        return;
    }
    n.raisePending = true;
    QueueLayout(form, true);
}

void SetTopMost(Form& form, bool topMost)
{
    NativeState& n = *form.native();
    if (n.topMost == topMost)
        return;
    n.topMost = topMost;
    if (n.window && Shaped(form))
        H().SetTopMost(form, topMost);
}

void Repaint(Surface& surface, const PixelRect& rect)
{
    Form* form = OwnerForm(surface);
    if (!form || !form->native()->created || !form->native()->shown)
        return;
    form->native()->dirty += rect;
    Relayout(*form);
}

void DestroyNative(Form& form)
{
    NativeState& n = *form.native();
    if (n.outline.Value() != 0) {
        R().objects.Erase(n.outline.Value());
        n.outline = 0;
    }
    auto& pending = R().pendingLayouts;
    pending.erase(std::remove(pending.begin(), pending.end(), &form), pending.end());
    if (n.window)
        H().DestroyWindow(form);
    n.window.reset();
    n.created = n.createPending = n.layoutPending = n.raisePending = false;
    n.shown = false;
    n.dirty = {};
    n.mask.reset();
    n.cutValid = false;
    n.geometry = {};
    n.originX = n.originY = 0;
    n.presented = {};
    n.presentedValid = {};
}

bool MakeWindowAhead()
{
    Runtime& r = R();
    if (!r.windowsToMake || !r.where.empty() || !r.host)
        return false;
    // A form with a kept picture and no outline yet is one whose picture the program is
    // putting together, to be cut and shown as a whole: it comes first. One already cut waits
    // for a moment of its own and comes next. A form that only holds a menu has neither a kept
    // picture nor an outline, and gets no window.
    Form* next = nullptr;
    for (Form* form : r.forms) {
        const NativeState& n = *form->native();
        if (!Shaped(*form) || n.window || n.createPending)
            continue;
        const bool cut = n.outline.Value() != 0;
        if (form->AutoRedraw && !cut) {
            next = form;
            break;
        }
        if (!next && cut)
            next = form;
    }
    if (!next) {
        r.windowsToMake = false;
        return false;
    }
    H().CreateWindow(*next, next->native()->topMost);
    return true;
}

bool WindowsToMake() { return R().windowsToMake; }

HostWindow* HostWindowOf(const Form& form) { return form.native()->window.get(); }

void SetHostWindow(Form& form, std::unique_ptr<HostWindow> window) { form.native()->window = std::move(window); }

bool IsTopMost(const Form& form) { return form.native()->topMost; }

PixelPoint WindowOrigin(const Form& form) { return {form.native()->originX, form.native()->originY}; }

bool IsModal(const Form& form) { return form.native()->modal; }

} // namespace rt

using namespace rt;

bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                  uint32_t flags)
{
    Form* form = FindWindow(window);
    if (!form || !form->Loaded())
        return false;
    constexpr int32_t HWND_NOTOPMOST = -2;
    if (insertAfter == HWND_TOPMOST)
        SetTopMost(*form, true);
    else if (insertAfter.Value() == HWND_NOTOPMOST)
        SetTopMost(*form, false);
    if (!(flags & SWP_NOMOVE))
        form->Move(x * Screen.TwipsPerPixelX(), y * Screen.TwipsPerPixelY());
    if (!(flags & SWP_NOSIZE)) {
        form->Width = cx * Screen.TwipsPerPixelX();
        form->Height = cy * Screen.TwipsPerPixelY();
    }
    if (flags & SWP_SHOWWINDOW)
        ShowNative(*form, true);
    constexpr uint32_t SWP_HIDEWINDOW = 0x80;
    if (flags & SWP_HIDEWINDOW)
        ShowNative(*form, false);
    RaiseNative(*form);
    return true;
}
