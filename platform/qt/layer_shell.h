// The Wayland host, for compositors that offer layer-shell (sway, labwc, KWin): the desktop
// host's toolkit parts (dialogs, the pop-up menu, boxes, the clock) on the toolkit's Wayland
// platform, with each shaped form a layer surface of its own.
// - Placed by anchors and margins: every surface hangs from the bottom-left corner of the
//   primary output, on the overlay layer, with no exclusive zone of its own, so that the
//   compositor keeps it clear of the bars' zones and above every ordinary window; nothing is
//   restacked against other programs.
// - Cut by the input region: the outline is the surface's input region and its pixels outside
//   it are transparent, so presses between the pieces reach what lies below.
// - Stacked among themselves by mapping order: a surface mapped later lies above. A surface
//   once mapped stays mapped, hidden by an empty input region and cleared pixels, and once a
//   handler has raised what it wanted, only a surface the compositor stacks under one it must
//   lie above, where the two overlap, is mapped again (the top-most band above the rest).
// - No keyboard, no task-list entry: dialogs and boxes are the toolkit's own windows, and
//   take the keyboard; a surface takes it only while its pop-up menu is open.
// - The best score lives where the X11 host keeps it: the settings file of the system part.
#pragma once

#include "qt/host.h"

#include <QMargins>
#include <QRegion>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace rt {

// The margins that put a surface anchored at the bottom-left corner of the output where the
// core placed it: the core's screen pixels of the geometry, measured from the left edge and
// from the bottom of the work area. The compositor measures from the edges of what the bars
// leave free, so a piece the core sets on the work area's bottom lies just above any bar.
QMargins AnchorMargins(const PixelRect& geometry, const PixelRect& workArea);

// The surfaces to map again, in turn, so that wherever two overlap the one that `order` puts
// higher lies above: `order` bottom first, `mapped` in the compositor's mapping order (a
// surface mapped later lies above), left as the remaps leave it. Bottom first, a surface
// mapped below one it overlaps and must lie above is mapped again, which puts it on top of
// all mapped so far; where two surfaces do not overlap, their order does not show.
template <typename Surface, typename Overlap>
std::vector<Surface> MapAgain(const std::vector<Surface>& order, std::vector<Surface>& mapped, Overlap overlap)
{
    std::vector<Surface> again;
    for (size_t i = 0; i < order.size(); ++i) {
        const Surface& surface = order[i];
        const auto at = std::find(mapped.begin(), mapped.end(), surface);
        if (at == mapped.end())
            continue;
        const bool below = std::any_of(order.begin(), order.begin() + i, [&](const Surface& under) {
            return overlap(surface, under) && std::find(at, mapped.end(), under) != mapped.end();
        });
        if (!below)
            continue;
        mapped.erase(at);
        mapped.push_back(surface);
        again.push_back(surface);
    }
    return again;
}

// Whether the Wayland compositor of the session offers layer-shell (one round trip to it);
// false without a compositor.
bool CompositorOffersLayerShell();

class LayerShellHost : public QtHost {
public:
    LayerShellHost();
    ~LayerShellHost() override;

    PixelRect ScreenArea() override;
    PixelRect WorkArea() override;
    void Sleep(uint32_t milliseconds) override;

    void CreateWindow(Form& form, bool topMost) override;
    void PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly) override;
    void ShapeWindow(Form& form, const PixelRegion* mask) override;
    void ShowWindow(Form& form, bool shown) override;
    void RaiseWindow(Form& form) override;
    void SetTopMost(Form& form, bool topMost) override;
    void DestroyWindow(Form& form) override;
    void ShowDialog(Form& form) override;

    QRect GameMonitor() const override;
    void BringGameForward() override;

protected:
    // Nothing of another program lies above the overlay layer.
    void RestoreStacking() override {}
    void MenuOpens(Form& owner, QWidget& popup) override;
    void MenuClosed(Form& owner) override;

private:
    // A shown surface in the order the game asks for, and whether it is in the top-most band.
    struct Shown {
        Form* form;
        bool topMost;
    };
    void PutOnTop(Form& form, bool topMost);
    void Forget(Form& form);
    // Maps again, once no handler runs, the surfaces that the compositor stacks otherwise than
    // the order says where they overlap.
    void RestackSoon();
    void Restack();
    bool Overlap(Form& a, Form& b) const;
    void Anchor(Form& form);
    void TakeKeyboard(Form& form, bool take);
    void ScreenSeen();
    std::vector<Shown> order_;            // bottom first: the top-most band above the rest
    std::vector<Form*> mapped_;           // as the compositor stacks them: in mapping order
    std::set<Form*> parked_;              // mapped, but hidden by the game
    std::map<Form*, std::optional<QRegion>> outlines_;   // as the core last cut them
    bool restackDue_ = false;
    QTimer* settle_ = nullptr;
    QScreen* primary_ = nullptr;
};

} // namespace rt
