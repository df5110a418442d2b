// The desktop host: Qt 6 widgets on X11. Shaped forms become frameless tool windows cut by a
// mask; dialog forms become fixed dialogs built from their controls; the clock is the real one.
#pragma once

#include "core/runtime.h"

#include <QImage>
#include <QPointer>
#include <QRegion>
#include <QWidget>

#include <map>

class QEventLoop;
class QTimer;
struct xcb_connection_t;

namespace rt {

class QtHost : public Host {
public:
    QtHost();
    ~QtHost() override;

    PixelRect ScreenArea() override;
    PixelRect WorkArea() override;
    double TwipsPerPixelX() override;
    double TwipsPerPixelY() override;
    int CaptionHeight() override;

    double Now() override;
    void Sleep(uint32_t milliseconds) override;
    void WakeAt(double due) override;
    void PumpEvents() override;

    void CreateWindow(Form& form, bool topMost) override;
    void PlaceWindow(Form& form, const PixelRect& geometry, bool moveOnly) override;
    void ShapeWindow(Form& form, const PixelRegion* mask) override;
    void RepaintWindow(Form& form, const PixelRegion& area) override;
    void ShowWindow(Form& form, bool shown) override;
    void RaiseWindow(Form& form) override;
    void SetTopMost(Form& form, bool topMost) override;
    bool AcceptsOutline(Form&) override { return true; }
    void DestroyWindow(Form& form) override;
    void SetCaption(Form& form) override;

    void ShowDialog(Form& form) override;
    void RunModal(Form& form) override;
    void EndModal(Form& form) override;

    Menu* PopupMenu(Form& owner, Menu& menu) override;
    void MessageBox(const std::string& title, const std::string& text, BoxKind kind) override;
    [[noreturn]] void Exit(int status) override;

private:
    QTimer* wakeUp_ = nullptr;
    std::map<Form*, QEventLoop*> modalLoops_;
};

// The Qt widget behind a form's window, kept in the form's native state.
struct QtWindow : HostWindow {
    explicit QtWindow(std::unique_ptr<QWidget> widget);
    ~QtWindow() override;
    QWidget* widget() const { return widget_.get(); }

private:
    std::unique_ptr<QWidget> widget_;
};

QWidget* WidgetOf(Form& form);

// Conversions between the core's data and Qt's.
QRegion ToQRegion(const PixelRegion& region);
QRect ToQRect(const PixelRect& rect);
QColor ToQColor(Color color);
QImage ToQImage(const Picture& picture);

// Shaped windows (window.cpp).
std::unique_ptr<QWidget> MakeShapedWidget(Form& form, bool topMost);
Qt::WindowFlags ShapedFlags(bool topMost);
void DetachShapedWidget(QWidget& widget);

// Dialogs (dialog.cpp).
std::unique_ptr<QWidget> MakeDialog(Form& form);
void DetachDialog(QWidget& widget);

// The X11 side (x11.cpp): requests the window manager takes in the standard way.
xcb_connection_t* X11Connection();        // nullptr off X11
// Keeps a window out of the taskbar and the pager whatever type the toolkit gave it.
void SkipTaskbar(QWidget& widget, bool justMapped = false);
// Moves a mapped window straight through the X server, past the toolkit.
bool MoveDirectly(QWidget& widget, const QPoint& at);
[[noreturn]] void LostDisplay();

// Fonts (fonts.cpp): the faces the version box names, with stand-ins where they are missing;
// font_check.cpp: whether any font has the program's Japanese texts.
void InstallFonts();
// Says once on stderr which fonts to install when none has the program's Japanese texts.
void CheckFonts();

// Starts the toolkit on the display and the runtime on this host, without running the event
// loop; false, after one line saying why, when there is no display (program.cpp).
bool StartDesktopHost(int& argc, char** argv, const std::string& title, const Picture* icon);

} // namespace rt
