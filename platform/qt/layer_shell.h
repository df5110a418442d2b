// The Wayland host, for compositors that offer layer-shell (sway, labwc, KWin): the desktop
// host's toolkit parts (dialogs, the pop-up menu, boxes, the clock) on the toolkit's Wayland
// platform, with each shaped form a layer surface of its own.
// - Placed by anchors and margins: every surface hangs from the bottom-left corner of the
//   primary output, on the overlay layer, with no exclusive zone of its own, so that the
//   compositor keeps it clear of the bars' zones and above every ordinary window; nothing is
//   restacked against other programs.
// - Cut by the input region: the outline is the surface's input region and its pixels outside
//   it are transparent, so presses between the pieces reach what lies below.
// - Stacked among themselves by mapping order: a surface mapped later lies above, so a raise
//   maps it again, and the top-most band is mapped again above it.
// - No keyboard, no task-list entry: dialogs and boxes are the toolkit's own windows, and
//   take the keyboard.
// - The best score lives where the X11 host keeps it: the settings file of the system part.
#pragma once

#include "qt/host.h"

#include <QMargins>

#include <vector>

namespace rt {

// The margins that put a surface anchored at the bottom-left corner of the output where the
// core placed it: the core's screen pixels of the geometry, measured from the left edge and
// from the bottom of the work area. The compositor measures from the edges of what the bars
// leave free, so a piece the core sets on the work area's bottom lies just above any bar.
QMargins AnchorMargins(const PixelRect& geometry, const PixelRect& workArea);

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
    void BeforePopup(QWidget& popup) override;

private:
    // The shown surfaces in mapping order, bottom first, and whether each is in the top band.
    struct Shown {
        Form* form;
        bool topMost;
    };
    void MapAbove(Form& form);
    void Remap(Form& form);
    void Anchor(Form& form);
    void ScreenSeen();
    std::vector<Shown> shown_;
    QTimer* settle_ = nullptr;
    QScreen* primary_ = nullptr;
};

} // namespace rt
