// The form runtime over Qt: forms and their native windows, controls, the timer, menus,
// message boxes, the event pump and the program's lifetime.
#include "internal.h"

#include <QApplication>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QFont>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSocketNotifier>
#include <QStyle>
#include <QTimer>
#include <QWindow>

#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace rt {

// Built on the first call, so a surface or timer constructed during static initialisation finds it
// whatever the order of the globals.
Runtime& R()
{
    // Never destroyed: forms held by static references outlive every other static.
    static Runtime* runtime = new Runtime;
    return *runtime;
}

// The low byte is red, the next green, the third blue: 0x336699 gives red 0x99, green 0x66 and
// blue 0x33.
QColor ToQColor(Color color)
{
    return QColor(color & 0xFF, (color >> 8) & 0xFF, (color >> 16) & 0xFF);
}

Color FromQColor(const QColor& color) { return RGB(color.red(), color.green(), color.blue()); }

// Windows and surface contexts draw from the same counter, so a window and a surface do not share
// a number.
int32_t NewHandle() { return R().nextHandle++; }

// The entry lives from the surface's constructor to its destructor; after that the result is null.
// A pointer from here must not be kept beyond the surface.
Buffer* FindBuffer(HDC dc)
{
    auto it = R().buffers.find(dc.Value());
    return it == R().buffers.end() ? nullptr : &it->second;
}

// A form is listed from construction to destruction, so one found here may still be unloaded;
// SetWindowPos checks Loaded for that reason.
Form* FindWindow(HWND hwnd)
{
    auto it = R().windows.find(hwnd.Value());
    return it == R().windows.end() ? nullptr : it->second;
}

// At 15 twips to the pixel, 300 twips come to 20 pixels.
int TwipsToPixelsX(double twips) { return IntDiv(twips, Screen.TwipsPerPixelX()).Value(); }
int TwipsToPixelsY(double twips) { return IntDiv(twips, Screen.TwipsPerPixelY()).Value(); }

// Milliseconds. In test mode the clock stands still until it is moved, as Sleep does, so ticks do
// not depend on real time. Otherwise it counts from the first call, so differences carry the
// meaning.
double Runtime::Now() const
{
    if (testMode)
        return clock;
    static QElapsedTimer started = [] { QElapsedTimer t; t.start(); return t; }();
    return started.nsecsElapsed() / 1e6;
}

// Runs a handler with its name on the where stack. The stack tells RaiseRuntimeError which handler
// failed, and while it is not empty Relayout queues window changes instead of applying them.
void Dispatch(const std::string& where, const std::function<void()>& handler)
{
    R().where.push_back(where);
    handler();
    R().where.pop_back();
    // A nested handler leaves the outer name on the stack, so the queued layouts and the retired
    // forms wait until the outermost handler has returned.
    if (R().where.empty()) {
        FlushLayouts();
        R().FreeRetired();
    }
}

// A retired form may be the one whose handler is still running, so nothing is freed while the
// where stack holds a name.
void Runtime::FreeRetired()
{
    if (where.empty())
        retired.clear();
}

// ---------------------------------------------------------------------------------------------
// Timers
// ---------------------------------------------------------------------------------------------

void Runtime::ScheduleWakeUp()
{
    // wakeUp is null until RunProgram creates it; timers set before that record just their due
    // time. In test mode DoEvents fires the ticks instead.
    if (testMode || !wakeUp)
        return;
    // A negative value means that no enabled timer with a positive interval has been found yet.
    double earliest = -1;
    for (TimerData* t : timers)
        if (t->enabled && t->interval > 0 && (earliest < 0 || t->due < earliest))
            earliest = t->due;
    if (earliest < 0) {
        wakeUp->stop();
        return;
    }
    // Rounded up so the wake-up does not come before the tick is due: 3.2 ms left starts a 4 ms
    // wait. An overdue tick gives 0, which fires on the next pass of the event loop.
    const double wait = std::max(0.0, earliest - Now());
    wakeUp->start(static_cast<int>(std::ceil(wait)));
}

// Runs the due tick that has waited longest. Test mode repeats this until nothing is due;
// otherwise one call gives one tick.
void Runtime::FireDueTimers()
{
    // A tick handler may pump events; no second tick may start inside it.
    if (inTick)
        return;
    // The time is read again in each round, because a handler that sleeps moves the test clock and
    // can make further ticks due.
    for (;;) {
        const double now = Now();
        TimerData* due = nullptr;
        // The strict comparison settles ties: of two timers due at the same moment, the one
        // constructed first goes first.
        for (TimerData* t : timers)
            if (t->enabled && t->interval > 0 && t->due <= now && (!due || t->due < due->due))
                due = t;
        if (!due)
            break;
        // The next tick counts from this one; a handler that ran past it gets one tick at once
        // and no backlog.
        due->due += due->interval;
        // With an interval of 50 and a tick due at 100, running at 120 puts the next at 150.
        // Running at 260 finds 150 already past and puts it at 310. This is settled before the
        // handler runs, so a handler that sets Interval or Enabled has the last word.
        if (due->due <= now)
            due->due = now + due->interval;
        Timer* timer = due->timer;
        inTick = true;
        if (timer->Tick) {
            // The name is the owner's, a dot and the timer's own label; a timer without an owner
            // gives the label alone.
            const std::string where = (timer->Owner ? timer->Owner->Name + "." : "") + timer->Where;
            Dispatch(where, timer->Tick);
        }
        inTick = false;
        // Leaving after one tick lets input and repaints in between ticks; a tick already due gets
        // a wait of 0 from ScheduleWakeUp.
        if (!testMode)
            break;                        // the event loop calls again for the next one
    }
    // The wake-up timer is single-shot and must be started again. A nested call turned away by
    // inTick does not do it, so the outer call does once its handler is back.
    ScheduleWakeUp();
}

void Runtime::DeliverPresses()
{
    // Only the presses made before this point; one posted by a handler waits for the next.
    size_t count = presses.size();
    // A handler may destroy a form, whose destructor removes its waiting presses, so the queue can
    // run empty before the count does.
    while (count-- > 0 && !presses.empty()) {
        // Copied and taken off the queue before delivery, because the handler may change the
        // queue.
        PendingPress press = presses.front();
        presses.pop_front();
        // A press posted to a form that has been unloaded since is dropped.
        if (press.form->Loaded())
            DeliverPress(*press.form, press.button, press.x, press.y, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Screen facts
// ---------------------------------------------------------------------------------------------

QRect ScreenGeometry()
{
    // Test mode takes the size from the options, so positions do not depend on the machine's own
    // screen.
    if (R().testMode)
        return QRect(0, 0, R().options.ScreenWidthPx, R().options.ScreenHeightPx);
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->geometry() : QRect(0, 0, 1024, 768);
}

// The part of the screen left over by panels. In test mode it starts at the top left corner and
// ends at WorkAreaBottomPx.
QRect AvailableGeometry()
{
    if (R().testMode)
        return QRect(0, 0, R().options.ScreenWidthPx, R().options.WorkAreaBottomPx);
    QScreen* screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : ScreenGeometry();
}

// Falls back to 96 when there is no screen or it reports no positive value, so the divisions by
// this result have a usable divisor.
double DotsPerInch()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    const double dpi = screen ? screen->logicalDotsPerInchX() : 96;
    return dpi > 0 ? dpi : 96;
}

} // namespace rt

using namespace rt;

const ScreenFacts Screen;
const AppFacts App;

// In twips: 1024 pixels at 15 twips each make 15360.
Single ScreenFacts::Width() const { return ScreenGeometry().width() * TwipsPerPixelX(); }
Single ScreenFacts::Height() const { return ScreenGeometry().height() * TwipsPerPixelY(); }
// An inch has 1440 twips, so 96 dots per inch give 15 twips to the pixel and 144 give 10.
Single ScreenFacts::TwipsPerPixelX() const
{
    return R().testMode ? R().options.TwipsPerPixelX : static_cast<Single>(1440.0 / DotsPerInch());
}
Single ScreenFacts::TwipsPerPixelY() const
{
    return R().testMode ? R().options.TwipsPerPixelY : static_cast<Single>(1440.0 / DotsPerInch());
}

// The folder comes without a slash at its end: a program at /opt/game/run yields /opt/game.
std::string AppFacts::Path() const
{
    const QFileInfo exe(QString::fromStdString(R().exePath));
    std::string folder = exe.absolutePath().toStdString();
    return folder;
}

// Drops just the last suffix, so game.v2.bin yields game.v2.
std::string AppFacts::EXEName() const
{
    return QFileInfo(QString::fromStdString(R().exePath)).completeBaseName().toStdString();
}

std::string AppFacts::Title() const { return R().title; }

// Creating a file in a folder takes both the write and the search permission, hence the two flags.
bool FolderIsWritable(const std::string& folder)
{
    return !folder.empty() && access(folder.c_str(), W_OK | X_OK) == 0;
}

// Relative values are passed over, as the XDG rules ask. An empty result means there is no place
// for settings, and FolderIsWritable and MakeFolders both answer false to it.
std::string UserConfigFolder()
{
    const char* xdg = std::getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/')
        return xdg;
    const char* home = std::getenv("HOME");
    if (home && home[0] == '/')
        return std::string(home) + "/.config";
    return "";
}

// Missing parents are created too, and a folder that exists already counts as success.
bool MakeFolders(const std::string& folder)
{
    return !folder.empty() && QDir().mkpath(QString::fromStdString(folder));
}

// ---------------------------------------------------------------------------------------------
// Errors and the end of the program
// ---------------------------------------------------------------------------------------------

void End(int status)
{
    // The window system takes every window of a closed connection away with it.
    std::fflush(stdout);
    std::fflush(stderr);
    // _Exit runs no static destructors or exit functions and need not flush the streams, hence the
    // two flushes before it. The Qt objects are not torn down.
    std::_Exit(status);
}

// Reports the error and ends the program, so control does not come back to the caller.
void RaiseRuntimeError(int number, const std::string& what)
{
    // With nested handlers the innermost one is named, being the last on the stack.
    std::string where = R().where.empty() ? "the program" : R().where.back();
    const std::string line =
        "Run-time error '" + std::to_string(number) + "': " + what + " in " + where + ".";
    std::fprintf(stderr, "%s\n", line.c_str());
    // A test run records the message in its session instead of waiting for someone to press OK.
    if (R().testMode) {
        if (R().session)
            R().session->MessageBoxes.push_back({line, R().title});
    } else if (R().app) {
        // A message box needs the application object; an error raised before RunProgram has made
        // it goes to stderr alone.
        QMessageBox box(QMessageBox::Critical, QString::fromStdString(R().title),
                        QString::fromStdString(line), QMessageBox::Ok);
        box.exec();
    }
    // The system keeps the low eight bits of an exit status: error 9 is seen as 9, error 380 as
    // 124.
    End(number);
}

// ---------------------------------------------------------------------------------------------
// Pictures and persistent images
// ---------------------------------------------------------------------------------------------

struct Picture::Data {
    QImage image;
};

// An empty picture still has its Data, so its size reads as 0 by 0 and Pixel gives -1.
Picture::Picture() : data_(std::make_unique<Data>()) {}
Picture::Picture(const char* const* xpm) : data_(std::make_unique<Data>())
{
    // The format has an alpha channel, so the transparent colour of an XPM stays transparent and
    // Pixel can tell it apart.
    data_->image = QImage(xpm).convertToFormat(QImage::Format_ARGB32);
}
// Defaulted here rather than where the class is declared, because the unique_ptr needs the
// complete Data type to delete it.
Picture::~Picture() = default;
// The picture moved from has no Data left: it may be destroyed or assigned to, but not asked for
// its size or pixels.
Picture::Picture(Picture&&) noexcept = default;
Picture& Picture::operator=(Picture&&) noexcept = default;
int Picture::PixelWidth() const { return data_->image.width(); }
int Picture::PixelHeight() const { return data_->image.height(); }
// -1 stands for both a point outside the picture and a fully transparent pixel; a partly
// transparent one gives its colour.
Color Picture::Pixel(int x, int y) const
{
    if (!data_->image.valid(x, y))
        return -1;
    const QColor color = data_->image.pixelColor(x, y);
    return color.alpha() == 0 ? -1 : FromQColor(color);
}

namespace rt {

// Makes rect part of the drawn area. capacity is the rectangle the image has room for, area the
// part of it that counts; inside area each pixel is either background or drawn, while outside it
// the image may hold leftovers.
void Buffer::Cover(const QRect& rect, const QColor& background)
{
    if (rect.isEmpty())
        return;
    // The area stays one rectangle, so it also takes in the gap between two separate parts; that
    // gap becomes background.
    const QRect want = area.isEmpty() ? rect : area.united(rect);
    if (!capacity.contains(want)) {
        // Grow with a little slack, so that a part moving a pixel a tick does not reallocate.
        const QRect cap = want.adjusted(-16, -4, 16, 4);
        // The rectangles are in logical pixels, the image in device pixels: a capacity of 62 by 18
        // at ratio 2 needs an image of 124 by 36.
        const double ratio = R().dpr;
        QImage grown(cap.size() * ratio, QImage::Format_ARGB32_Premultiplied);
        grown.setDevicePixelRatio(ratio);
        grown.fill(background);
        if (!area.isEmpty()) {
            QPainter p(&grown);
            // Source mode copies the old pixels with their alpha instead of blending them with the
            // new background.
            p.setCompositionMode(QPainter::CompositionMode_Source);
            // The target point is in logical pixels from the new capacity's corner; the source
            // rectangle is in device pixels of the old image, hence the factor.
            p.drawImage(area.topLeft() - cap.topLeft(), image,
                        QRectF(QPointF(area.topLeft() - capacity.topLeft()) * ratio,
                               QSizeF(area.size()) * ratio));
        }
        image = std::move(grown);
        capacity = cap;
    } else {
        // The room is there already, but what lies outside the old area may date from before a
        // Cls, so the newly covered part is reset to background.
        const QRegion fresh = QRegion(want).subtracted(area.isEmpty() ? QRegion() : QRegion(area));
        if (!fresh.isEmpty()) {
            QPainter p(&image);
            p.translate(-capacity.topLeft());
            for (const QRect& r : fresh)
                p.fillRect(r, background);
        }
    }
    area = want;
}

// Takes surface pixels. Outside the drawn area the answer is the given background, whatever the
// image still holds there.
QColor Buffer::PixelAt(int x, int y, const QColor& background) const
{
    if (!area.contains(x, y))
        return background;
    const double ratio = R().dpr;
    // With capacity starting at -16 and ratio 2, x = 5 reads image column (5 + 16) * 2 = 42.
    return image.pixelColor(static_cast<int>((x - capacity.x()) * ratio),
                            static_cast<int>((y - capacity.y()) * ratio));
}

} // namespace rt

Surface::Surface() : hdc(NewHandle())
{
    // This creates the buffer entry. It points back at this object, so a surface has to stay at
    // its address for as long as it lives.
    R().buffers[hdc.Value()].owner = this;
}

Surface::~Surface() { R().buffers.erase(hdc.Value()); }

void Surface::Cls()
{
    Buffer* buffer = FindBuffer(hdc);
    if (!buffer || buffer->area.isEmpty())
        return;
    // Emptying the area is the whole clearing: the image and its capacity stay for the next
    // drawing. It must happen before Repaint, which may compare the buffer with the window at
    // once.
    const QRect forgotten = buffer->area;
    buffer->area = QRect();
    Repaint(*this, forgotten);
}

// Takes twips and draws at the picture's own pixel size, without scaling. Raster operations other
// than SRCCOPY draw nothing.
void Surface::PaintPicture(const Picture& picture, Single X, Single Y, int32_t rop)
{
    Buffer* buffer = FindBuffer(hdc);
    if (!buffer || rop != SRCCOPY)
        return;
    // The picture lands on the pixel the outline's shift gives, so the two always agree.
    const QRect target(TwipsToPixelsX(X), TwipsToPixelsY(Y), picture.PixelWidth(),
                       picture.PixelHeight());
    QRect drawn = target;
    // Cutting down to the clip's bounding box keeps Cover from making room for pixels that would
    // not be drawn; the exact shape is applied by the painter below.
    if (buffer->clip)
        drawn = drawn.intersected(buffer->clip->boundingRect());
    if (drawn.isEmpty())
        return;
    buffer->Cover(drawn, BackgroundOf(*this));
    QPainter p(&buffer->image);
    p.translate(-buffer->capacity.topLeft());
    // Set after the translation, so the clip is read in surface pixels like the target.
    if (buffer->clip)
        p.setClipRegion(*buffer->clip);
    // The picture's pixels replace what is there, transparent ones included.
    p.setCompositionMode(QPainter::CompositionMode_Source);
    p.drawImage(target, picture.data()->image);
    R().pixelsTouched += static_cast<long long>(drawn.width()) * drawn.height();
    // The painter has to let go of the image first, because Repaint can lead straight to
    // ShowsAlready, which reads it.
    p.end();
    Repaint(*this, drawn);
}

// ---------------------------------------------------------------------------------------------
// Menus and controls
// ---------------------------------------------------------------------------------------------

Menu::Menu(std::string name, std::string caption) : Name(std::move(name)), Caption(std::move(caption)) {}

Menu& Menu::Add(std::string name, std::string caption)
{
    // Items are held by pointer, so the returned reference stays good while the vector grows, and
    // submenus can be built through it.
    items_.push_back(std::make_unique<Menu>(std::move(name), std::move(caption)));
    return *items_.back();
}

// The properties are pairs of functions that capture this, so a control may not be moved in
// memory; the collection therefore keeps its controls on the heap. Writing a position, size or
// visibility also calls Changed.
Control::Control(Form& parent, std::string type, std::string name)
    : Name(std::move(name)), Type(std::move(type)),
      Left([this] { return left_; }, [this](Single v) { left_ = v; Changed(); }),
      Top([this] { return top_; }, [this](Single v) { top_ = v; Changed(); }),
      Width([this] { return width_; }, [this](Single v) { width_ = v; Changed(); }),
      Height([this] { return height_; }, [this](Single v) { height_ = v; Changed(); }),
      Visible([this] { return visible_; }, [this](bool v) { visible_ = v; Changed(); }),
      parent_(parent)
{
}

Control::~Control() = default;

// These setters just store the value; unlike the geometry in Control they do not call Changed.
PictureBox::PictureBox(Form& parent, std::string name)
    : Control(parent, "PictureBox", std::move(name)),
      BorderStyle([this] { return borderStyle_; }, [this](int v) { borderStyle_ = v; }),
      Appearance([this] { return appearance_; }, [this](int v) { appearance_ = v; }),
      AutoRedraw([this] { return autoRedraw_; }, [this](bool v) { autoRedraw_ = v; }),
      BackColor([this] { return backColor_; }, [this](Color v) { backColor_ = v; }),
      Container([this] { return container_; }, [this](Form* v) { container_ = v; }),
      container_(&parent)
{
}

Label::Label(Form& parent, std::string name) : Control(parent, "Label", std::move(name)) {}
CommandButton::CommandButton(Form& parent, std::string name)
    : Control(parent, "CommandButton", std::move(name)) {}
Image::Image(Form& parent, std::string name) : Control(parent, "Image", std::move(name)) {}
Line::Line(Form& parent, std::string name) : Control(parent, "Line", std::move(name)) {}

// Gives null for an empty name, a name already taken or an unknown type. The collection owns the
// control, so the returned pointer must not be used after the form's Unload has cleared the
// collection.
Control* ControlCollection::Add(const std::string& type, const std::string& name)
{
    if (name.empty() || (*this)(name))
        return nullptr;
    std::unique_ptr<Control> control;
    if (type == "PictureBox")
        control = std::make_unique<PictureBox>(owner_, name);
    else if (type == "Label")
        control = std::make_unique<Label>(owner_, name);
    else if (type == "CommandButton")
        control = std::make_unique<CommandButton>(owner_, name);
    else if (type == "Image")
        control = std::make_unique<Image>(owner_, name);
    else if (type == "Line")
        control = std::make_unique<Line>(owner_, name);
    else
        return nullptr;
    controls_.push_back(std::move(control));
    return controls_.back().get();
}

// An exact comparison in which upper and lower case differ; null when there is no such control.
Control* ControlCollection::operator()(const std::string& name) const
{
    for (const auto& control : controls_)
        if (control->Name == name)
            return control.get();
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Native windows
// ---------------------------------------------------------------------------------------------

namespace rt {

// The native window of a shaped form: it covers only its outline's bounding box, so a canvas
// as large as the work area costs what its parts cost.
class FormWidget : public QWidget {
public:
    FormWidget(Form& form, Qt::WindowFlags flags) : QWidget(nullptr, flags), form_(&form)
    {
        // paintEvent fills the exposed pixels itself, so the toolkit does not need to erase them
        // first, which would flicker.
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_NoSystemBackground);
        setAttribute(Qt::WA_ShowWithoutActivating);
        setWindowTitle(QString::fromStdString(form.Caption()));
    }
    // Called when the form lets its window go. The widget lives on until the event loop deletes
    // it, and with form_ null its events do nothing.
    void Detach() { form_ = nullptr; }
    QPoint origin;                        // form pixel at this widget's top-left corner

    // Whether the window already shows what its form's image holds in these widget pixels,
    // so that repainting them would change nothing on the screen.
    bool ShowsAlready(const QRegion& local)
    {
        // The comparison is possible just where the window's content has been recorded: a tracked
        // window, not resized since, with the whole of local painted at least once.
        if (!form_ || !TracksShown() || shown_.size() != size() || !local.subtracted(shownValid_).isEmpty())
            return false;
        const Buffer* buffer = FindBuffer(form_->hdc);
        // Moved from form pixels to widget pixels. With nothing drawn the rectangle is empty, and
        // each row is then compared with the background alone.
        const QRect drawn = buffer ? buffer->area.translated(-origin) : QRect();
        const QRgb background = BackgroundOf(*form_).rgba();
        for (const QRect& rect : local) {
            R().pixelsTouched += static_cast<long long>(rect.width()) * rect.height();
            for (int y = rect.top(); y <= rect.bottom(); ++y) {
                const auto* shown = reinterpret_cast<const QRgb*>(shown_.constScanLine(y));
                // Each row: background, then what was drawn, then background again.
                const bool inDrawn = y >= drawn.top() && y <= drawn.bottom();
                // For columns 0 to 9 with 3 to 5 drawn, from is 3 and to is 6: 0 to 2 and 6 to 9
                // must be background, 3 to 5 must equal the buffer. A row outside the drawn part
                // gets from = to = 10.
                const int from = inDrawn ? std::clamp(drawn.left(), rect.left(), rect.right() + 1) : rect.right() + 1;
                const int to = inDrawn ? std::clamp(drawn.right() + 1, from, rect.right() + 1) : from;
                for (int x = rect.left(); x < from; ++x)
                    if (shown[x] != background)
                        return false;
                if (to > from) {
                    // From widget to form by adding origin, then to the image by taking off the
                    // capacity's corner. The result indexes the image directly, which holds
                    // because tracked windows have a pixel ratio of 1.
                    const QPoint at = QPoint(from, y) + origin - buffer->capacity.topLeft();
                    const auto* source = reinterpret_cast<const QRgb*>(buffer->image.constScanLine(at.y())) + at.x();
                    if (std::memcmp(source, shown + from, static_cast<size_t>(to - from) * sizeof(QRgb)) != 0)
                        return false;
                }
                for (int x = to; x <= rect.right(); ++x)
                    if (shown[x] != background)
                        return false;
            }
        }
        return true;
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        if (!form_)
            return;
        const QRegion exposed = event->region();
        if (TracksShown()) {
            // What the window shows is kept, so that a repaint of the same pixels can be left out.
            if (shown_.size() != size()) {
                // After a resize the old record matches nothing, so it starts again with no valid
                // part.
                shown_ = QImage(size(), QImage::Format_ARGB32_Premultiplied);
                shownValid_ = QRegion();
            }
            {
                // The inner block ends this painter before shown_ is drawn onto the widget.
                QPainter s(&shown_);
                s.translate(-origin);
                Compose(s, exposed.translated(origin));
            }
            shownValid_ += exposed;
            QPainter p(this);
            p.setClipRegion(exposed);
            p.drawImage(0, 0, shown_);
        } else {
            // A window too large or scaled keeps no record; dropping it frees the memory, and
            // ShowsAlready answers false.
            shown_ = QImage();
            shownValid_ = QRegion();
            QPainter p(this);
            p.translate(-origin);
            Compose(p, exposed.translated(origin));
        }
        const QRect box = exposed.boundingRect();
        R().pixelsTouched += static_cast<long long>(box.width()) * box.height();
    }
    void mousePressEvent(QMouseEvent* event) override
    {
        if (!form_)
            return;
        // Buttons are numbered as bits: left 1, right 2, middle 4. Other buttons are ignored.
        int button = 0;
        switch (event->button()) {
        case Qt::LeftButton: button = 1; break;
        case Qt::RightButton: button = 2; break;
        case Qt::MiddleButton: button = 4; break;
        default: return;
        }
        // Shift is 1, Control 2 and Alt 4, added together: Shift with Alt gives 5.
        int shift = 0;
        if (event->modifiers() & Qt::ShiftModifier) shift |= 1;
        if (event->modifiers() & Qt::ControlModifier) shift |= 2;
        if (event->modifiers() & Qt::AltModifier) shift |= 4;
        // The widget covers just the outline's box, so its origin is added to get the form pixel
        // that DeliverPress expects.
        const QPoint at = event->position().toPoint() + origin;
        DeliverPress(*form_, button, at.x(), at.y(), shift);
    }
    void closeEvent(QCloseEvent* event) override
    {
        // The desktop asks the program to close: every form is unloaded, as at the exit.
        event->ignore();
        // Put off to the event loop, so that the window is not taken down inside its own close
        // event.
        if (form_)
            QTimer::singleShot(0, [] { CloseAllForms(2); });
    }

public:
    static void CloseAllForms(int mode);

private:
    // Small windows only: a canvas without an outline covers the whole work area.
    static constexpr int TrackedPixels = 1 << 16;
    // ShowsAlready compares image rows pixel for pixel, which needs a ratio of 1. The size limit
    // is 65536 pixels: 256 by 256 is still tracked, 257 by 256 is not.
    bool TracksShown() const
    {
        return R().dpr == 1 && static_cast<long long>(width()) * height() <= TrackedPixels;
    }
    // Paints the form's image over the given form pixels: its background, then what was drawn.
    void Compose(QPainter& p, const QRegion& area) const
    {
        const QColor background = BackgroundOf(*form_);
        for (const QRect& r : area)
            p.fillRect(r, background);
        Buffer* buffer = FindBuffer(form_->hdc);
        if (buffer && !buffer->area.isEmpty()) {
            // The image is larger than the drawn area and may hold leftovers around it, so the
            // clip keeps those off the screen.
            p.setClipRegion(area.intersected(buffer->area));
            p.drawImage(buffer->capacity.topLeft(), buffer->image);
        }
    }

    Form* form_;
    QImage shown_;                        // what the window shows, widget pixels
    QRegion shownValid_;                  // the part of shown_ painted since its last resize
};

// The native window of a dialog form: a fixed frame with a title bar and a close button.
class DialogWidget : public QDialog {
public:
    explicit DialogWidget(Form& form) : form_(&form) {}
    void Detach() { form_ = nullptr; }

protected:
    void reject() override {}             // the box has no cancel button: Escape does nothing
    void closeEvent(QCloseEvent* event) override
    {
        // The window does not close by itself: Unload decides, and Form_QueryUnload may refuse.
        event->ignore();
        if (form_) {
            // The form is captured rather than this widget, which may have been detached or
            // deleted when the call runs. Loaded is asked then because the form may have been
            // unloaded in between.
            Form* form = form_;
            QTimer::singleShot(0, [form] { if (form->Loaded()) Unload(*form); });
        }
    }

private:
    Form* form_;
};

void FormWidget::CloseAllForms(int)
{
    // Unload takes forms out of R().forms, so the loop runs over a copy. A handler may unload
    // other forms as well, hence the check on Loaded.
    const std::vector<Form*> snapshot = R().forms;
    for (Form* form : snapshot)
        if (form->Loaded())
            Unload(*form);
}

QColor BackgroundOf(const Surface& surface)
{
    if (auto* form = dynamic_cast<const Form*>(&surface))
        return ToQColor(FormAccess::BackColor(*form));
    if (auto* box = dynamic_cast<const PictureBox*>(&surface))
        return ToQColor(box->BackColor());
    return Qt::black;
}

// Null for a surface that is not a form, such as a picture box.
Form* OwnerForm(Surface& surface) { return dynamic_cast<Form*>(&surface); }

// The form's place on the screen in pixels. Negative sizes count as 0, so the rectangle can be
// empty but not inverted.
QRect FormPixelRect(Form& form)
{
    return QRect(TwipsToPixelsX(form.Left()), TwipsToPixelsY(form.Top()),
                 std::max(0, TwipsToPixelsX(form.Width())), std::max(0, TwipsToPixelsY(form.Height())));
}

// No value means the form has no outline and shows its whole rectangle; an empty region means it
// has one that leaves nothing visible. The region is in form pixels and cut to the form's size.
std::optional<QRegion> VisibleOutline(Form& form)
{
    Form::Native* n = form.native();
    if (!n || n->outline.Value() == 0)
        return std::nullopt;
    Region* region = FindRegion(n->outline);
    if (!region)
        return std::nullopt;
    const QRect own(QPoint(0, 0), FormPixelRect(form).size());
    return region->pixels.intersected(own);
}

// Takes form pixels. A point inside the rectangle but outside the outline misses, as a click there
// would on the real window.
bool HitTest(Form& form, int x, int y)
{
    if (!form.Loaded() || !form.Visible())
        return false;
    if (!QRect(QPoint(0, 0), FormPixelRect(form).size()).contains(x, y))
        return false;
    const auto outline = VisibleOutline(form);
    return !outline || outline->contains(QPoint(x, y));
}

// The handler expects twips: pixel 12 at 15 twips to the pixel arrives as 180.
void DeliverPress(Form& form, int button, int x, int y, int shift)
{
    const Single X = x * Screen.TwipsPerPixelX();
    const Single Y = y * Screen.TwipsPerPixelY();
    Dispatch(form.Name + ".Form_MouseDown", [&] { form.Form_MouseDown(button, shift, X, Y); });
}

namespace {

Qt::WindowFlags ShapedFlags(bool topMost)
{
    // A tool window keeps the game out of the taskbar and the task switcher.
    Qt::WindowFlags flags = Qt::Tool | Qt::FramelessWindowHint | Qt::NoDropShadowWindowHint;
    if (topMost)
        flags |= Qt::WindowStaysOnTopHint;
    return flags;
}

} // namespace

// Null in test mode, before the application exists and on platforms other than X11. Callers take
// null as a sign to use the toolkit or skip the step.
xcb_connection_t* X11Connection()
{
    if (R().testMode || !qApp)
        return nullptr;
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// Ends the process through End without touching the toolkit, whose connection is gone.
void LostDisplay()
{
    const char* display = std::getenv("DISPLAY");
    std::fprintf(stderr, "picoran: lost the X display %s\n", display ? display : "");
    End(1);
}

namespace {

// The three atoms of the taskbar request, asked for together once: every round trip to the
// display server at start-up delays the first scene.
struct StateAtoms {
    xcb_atom_t state = XCB_ATOM_NONE, skipTaskbar = XCB_ATOM_NONE, skipPager = XCB_ATOM_NONE;
};

const StateAtoms& TaskbarAtoms(xcb_connection_t* c)
{
    static const StateAtoms atoms = [c] {
        const char* const names[] = {"_NET_WM_STATE", "_NET_WM_STATE_SKIP_TASKBAR",
                                     "_NET_WM_STATE_SKIP_PAGER"};
        xcb_intern_atom_cookie_t cookies[3];
        // The requests all go out before the first reply is awaited, so the three names cost one
        // round trip instead of three.
        for (int i = 0; i < 3; ++i)
            cookies[i] = xcb_intern_atom(c, 0, strlen(names[i]), names[i]);
        xcb_atom_t found[3];
        for (int i = 0; i < 3; ++i) {
            auto reply = xcb_intern_atom_reply(c, cookies[i], nullptr);
            // A failed request leaves XCB_ATOM_NONE for that name.
            found[i] = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
            // xcb allocates replies with malloc and leaves freeing them to the caller.
            free(reply);
        }
        return StateAtoms{found[0], found[1], found[2]};
    }();
    return atoms;
}

// Asks the window manager, in the standard way, to keep a window out of the taskbar and the
// pager whatever type it gave it.
void SkipTaskbar(QWidget& widget, bool justMapped = false)
{
    xcb_connection_t* c = X11Connection();
    if (!c)
        return;
    // New window flags can give the widget a new native window; its QWindow knows which.
    QWindow* handle = widget.windowHandle();
    const xcb_window_t window = static_cast<xcb_window_t>(handle ? handle->winId() : widget.winId());
    const StateAtoms& names = TaskbarAtoms(c);
    // A window not managed yet takes the request in its property: the window manager reads
    // it when it takes the window on, and a window just mapped is not taken on yet.
    if (!widget.isVisible() || justMapped) {
        // Appending keeps the states already in the property.
        const xcb_atom_t skip[] = {names.skipTaskbar, names.skipPager};
        xcb_change_property(c, XCB_PROP_MODE_APPEND, window, names.state, XCB_ATOM_ATOM, 32, 2, skip);
    }
    if (widget.isVisible()) {
        // A window already managed must ask by message: it goes to the root window, where the
        // window manager listens. For a window just mapped both ways are used, since it is not
        // known whether the manager has taken it on yet.
        xcb_client_message_event_t message = {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = window;
        message.type = names.state;
        message.data.data32[0] = 1;       // add
        message.data.data32[1] = names.skipTaskbar;
        message.data.data32[2] = names.skipPager;
        message.data.data32[3] = 1;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        xcb_send_event(c, 0, screen->root,
                       XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&message));
    }
    // xcb collects requests in a buffer; without the flush they could sit there until something
    // else is sent.
    xcb_flush(c);
}

// The list runs from bottom to top. Raising A in A, B, T with T top-most gives B, A, T; raising a
// top-most form puts it at the very end.
void StackOnTop(Form& form)
{
    auto& stack = R().stacking;
    stack.erase(std::remove(stack.begin(), stack.end(), &form), stack.end());
    // Ordinary windows stay below the top-most band.
    auto at = stack.end();
    if (!form.native()->topMost)
        at = std::find_if(stack.begin(), stack.end(), [](Form* f) { return f->native()->topMost; });
    stack.insert(at, &form);
}

QWidget* CreateShapedWidget(Form& form)
{
    Form::Native& n = *form.native();
    n.widget = std::make_unique<FormWidget>(form, ShapedFlags(n.topMost));
    if (form.Style.Icon)
        n.widget->setWindowIcon(QPixmap::fromImage(form.Style.Icon->data()->image));
    // Asking for the id makes the toolkit create the native window now, so it can take properties
    // and a position before it is shown.
    n.widget->winId();
    return n.widget.get();
}

} // namespace

namespace {

// Brings the native window in line with the form: geometry, mask, mapping and the pixels
// to repaint.
void ApplyLayout(Form& form)
{
    Form::Native* n = form.native();
    // Cleared first, so that a change arriving from here on is queued afresh.
    n->layoutPending = false;
    if (!n->widget)
        CreateShapedWidget(form);
    n->createPending = false;
    auto* widget = static_cast<FormWidget*>(n->widget.get());
    const QRect own = FormPixelRect(form);
    const auto outline = VisibleOutline(form);
    QRect geometry = own;
    QRegion mask;
    if (outline) {
        // For a form at (100, 50) whose outline fills the box at (40, 30), the window goes to
        // (140, 80) and the mask is shifted to begin at the window's own corner.
        const QRect box = outline->boundingRect();
        geometry = box.translated(own.topLeft());
        mask = outline->translated(-box.topLeft());
    }
    // A form that is visible by its property still has its window hidden when the outline or size
    // leaves nothing to show.
    const bool wantShown = FormAccess::Visible(form) && !geometry.isEmpty();
    bool repaintAll = false;
    if (geometry != n->geometry && !geometry.isEmpty()) {
        // When the outline's box shifts within the form, the same widget pixel stands for another
        // form pixel, so the window has to be repainted although its size is unchanged.
        const QPoint origin = geometry.topLeft() - own.topLeft();
        // A window that only moves keeps its pixels: the window system carries them along.
        repaintAll = geometry.size() != n->geometry.size() || origin != widget->origin;
        widget->origin = origin;
        xcb_connection_t* c = X11Connection();
        if (c && n->shown && R().dpr == 1 && geometry.size() == n->geometry.size()) {
            // A plain move goes to the window system directly: through the toolkit it also
            // rewrites the size hints and reads the frame back, a round trip every tick of a
            // rolling ball. The toolkit learns the place from the window manager's answer.
            // Scaled screens keep the toolkit's way, which knows their native pixels.
            const uint32_t at[] = {static_cast<uint32_t>(geometry.x()), static_cast<uint32_t>(geometry.y())};
            // Negative coordinates pass through the unsigned values in two's complement, which the
            // X server reads back as signed.
            xcb_configure_window(c, static_cast<xcb_window_t>(widget->windowHandle()->winId()),
                                 XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y, at);
            xcb_flush(c);
        } else {
            widget->setGeometry(geometry);
        }
        n->geometry = geometry;
    }
    if (outline.has_value() != n->masked || (outline && mask != n->mask)) {
        // An outline that has become empty gives no mask to set; the window is hidden further down
        // instead.
        if (outline && !mask.isEmpty())
            widget->setMask(mask);
        else
            widget->clearMask();
        n->masked = outline.has_value();
        n->mask = mask;
        repaintAll = true;
    }
    if (repaintAll) {
        widget->update();
    } else if (!n->dirty.isEmpty()) {
        // A part stamped again where it stood, or a window cleared and painted with the same
        // picture, leaves the screen as it is.
        const QRegion local = n->dirty.translated(-widget->origin).intersected(widget->rect());
        if (!local.isEmpty() && !widget->ShowsAlready(local))
            widget->update(local);
    }
    n->dirty = QRegion();
    // Mapping comes after geometry and mask, so the window appears in its place and shape from the
    // start.
    if (wantShown != n->shown) {
        n->shown = wantShown;
        if (wantShown) {
            // Asked for just before mapping, so that the window is managed with it; a window
            // made earlier may have had its state rewritten since.
            SkipTaskbar(*widget);
            widget->show();
            SkipTaskbar(*widget, true);
        } else {
            widget->hide();
        }
    }
    if (n->raisePending) {
        n->raisePending = false;
        widget->raise();
    }
}

// Gives the answer ApplyLayout will reach for mapping, without touching the window, so Relayout
// can tell in advance whether the form is about to appear or disappear.
bool WantsShown(Form& form)
{
    if (!FormAccess::Visible(form))
        return false;
    const auto outline = VisibleOutline(form);
    return outline ? !outline->isEmpty() : !FormPixelRect(form).isEmpty();
}

// Queues the form's native changes; a form shown or raised goes to the end of the queue, so
// that windows are mapped and stacked in the order the program asked for.
void QueueLayout(Form& form, bool toEnd)
{
    Form::Native* n = form.native();
    auto& pending = R().pendingLayouts;
    // A queued form keeps its place and needs no second entry, because ApplyLayout reads the
    // form's state when the queue is flushed.
    if (n->layoutPending && !toEnd)
        return;
    // Moving to the end takes the old entry out first: asking this for A in A, B, C gives B, C, A.
    if (n->layoutPending)
        pending.erase(std::remove(pending.begin(), pending.end(), &form), pending.end());
    n->layoutPending = true;
    pending.push_back(&form);
}

} // namespace

// Outside a handler the change is applied at once. Inside one it is queued, so a handler that sets
// Left, Top and an outline changes the window once, when it returns. Forms without a window made
// or requested, and dialogs, are left alone.
void Relayout(Form& form)
{
    Form::Native* n = form.native();
    if (!n || (!n->widget && !n->createPending) || form.Style.Border != FormBorder::None)
        return;
    if (R().where.empty()) {
        ApplyLayout(form);
        return;
    }
    QueueLayout(form, WantsShown(form) != n->shown);
}

// Besides the end of the outermost handler, DoEvents, MsgBox, PopupMenu and Form::Show call this,
// so that the screen is up to date before they wait or pump events in the middle of a handler.
void FlushLayouts()
{
    // A window may be repainted or unloaded while the list is worked through.
    while (!R().pendingLayouts.empty()) {
        // Working on a swapped-out list lets new requests collect in the empty one; the outer loop
        // then takes those too.
        std::vector<Form*> pending;
        pending.swap(R().pendingLayouts);
        for (Form* form : pending)
            if (form->native() && form->native()->layoutPending &&
                (form->native()->widget || form->native()->createPending))
                ApplyLayout(*form);
    }
}

void ShowNative(Form& form, bool show)
{
    FormAccess::Visible(form) = show;
    Form::Native& n = *form.native();
    if (form.Style.Border != FormBorder::None) {
        if (n.widget)
            n.widget->setVisible(show);
        return;
    }
    // The window is just noted as wanted; ApplyLayout creates it when the geometry and mask are
    // settled.
    if (show && !n.widget)
        n.createPending = true;
    if (show)
        StackOnTop(form);
    else {
        auto& stack = R().stacking;
        stack.erase(std::remove(stack.begin(), stack.end(), &form), stack.end());
    }
    Relayout(form);
}

void RaiseNative(Form& form)
{
    Form::Native& n = *form.native();
    if (!n.widget && !n.createPending)
        return;
    StackOnTop(form);
    if (R().where.empty() && n.widget) {
        n.widget->raise();
        return;
    }
    // A raise inside a handler waits with the other changes and is carried out after the window
    // has been mapped.
    n.raisePending = true;
    QueueLayout(form, true);
}

void SetTopMost(Form& form, bool topMost)
{
    Form::Native& n = *form.native();
    if (n.topMost == topMost)
        return;
    n.topMost = topMost;
    // The flags go to the QWindow, because the widget's own setWindowFlags would hide the window.
    // A form without a window yet gets them from topMost when it is created.
    if (n.widget && n.widget->windowHandle() && form.Style.Border == FormBorder::None)
        n.widget->windowHandle()->setFlags(ShapedFlags(topMost));
}

// Takes form pixels. A hidden form records nothing, since showing its window paints it anyway, and
// surfaces other than forms have no window of their own to repaint.
void Repaint(Surface& surface, const QRect& rect)
{
    Form* form = OwnerForm(surface);
    if (!form || !form->native() || !form->native()->widget || !form->native()->shown)
        return;
    form->native()->dirty += rect;
    Relayout(*form);
}

void DestroyNative(Form& form)
{
    Form::Native& n = *form.native();
    // The outline belongs to the window from the moment it is set, so its region is dropped from
    // both tables along with it.
    if (n.outline.Value() != 0) {
        R().windowOutlines.erase(n.outline.Value());
        R().objects.erase(n.outline.Value());
        n.outline = 0;
    }
    auto& stack = R().stacking;
    stack.erase(std::remove(stack.begin(), stack.end(), &form), stack.end());
    auto& pending = R().pendingLayouts;
    pending.erase(std::remove(pending.begin(), pending.end(), &form), pending.end());
    // FlushLayouts may be holding this form in the list it swapped out, where the erase above does
    // not reach; the cleared flag makes it skip the form.
    n.layoutPending = false;
    n.createPending = false;
    n.raisePending = false;
    n.dirty = QRegion();
    if (n.widget) {
        // The window may be the one whose handler is running: let the event loop free it.
        if (auto* shaped = dynamic_cast<FormWidget*>(n.widget.get()))
            shaped->Detach();
        if (auto* dialog = dynamic_cast<DialogWidget*>(n.widget.get()))
            dialog->Detach();
        n.widget->hide();
        // Ownership passes from the unique_ptr to the event loop, which deletes the widget later.
        n.widget.release()->deleteLater();
    }
    // Back to the starting state, so that a form loaded again gets its new window placed and
    // masked from scratch. topMost is kept.
    n.shown = false;
    n.masked = false;
    n.mask = QRegion();
    n.geometry = QRect();
}

} // namespace rt

// ---------------------------------------------------------------------------------------------
// Forms
// ---------------------------------------------------------------------------------------------

Form::Form(std::string name)
    : Name(std::move(name)), hwnd(NewHandle()),
      Caption([this] { return caption_; },
              [this](std::string v) {
                  caption_ = std::move(v);
                  if (native_->widget) native_->widget->setWindowTitle(QString::fromStdString(caption_));
              }),
      Tag([this] { return tag_; }, [this](std::string v) { tag_ = std::move(v); }),
      Visible([this] { return visible_; }, [this](bool v) { ShowNative(*this, v); }),
      AutoRedraw([this] { return autoRedraw_; }, [this](bool v) { autoRedraw_ = v; }),
      Left([this] { return left_; }, [this](Single v) { left_ = v; Relayout(*this); }),
      Top([this] { return top_; }, [this](Single v) { top_ = v; Relayout(*this); }),
      Width([this] { return width_; }, [this](Single v) { width_ = v; Relayout(*this); }),
      Height([this] { return height_; }, [this](Single v) { height_ = v; Relayout(*this); }),
      BackColor([this] { return backColor_; },
                [this](Color v) {
                    // The background can show anywhere in the window, so the whole of it is
                    // repainted.
                    backColor_ = v;
                    if (native_->widget) native_->widget->update();
                }),
      Controls(*this), native_(std::make_unique<Native>())
{
    R().windows[hwnd.Value()] = this;
}

// Takes the form out of the lists that hold plain pointers to it: forms, windows, waiting layouts
// and waiting presses. Form_QueryUnload is not asked here.
Form::~Form()
{
    if (loaded_)
        DestroyNative(*this);
    auto& forms = R().forms;
    forms.erase(std::remove(forms.begin(), forms.end(), this), forms.end());
    R().windows.erase(hwnd.Value());
    auto& pending = R().pendingLayouts;
    pending.erase(std::remove(pending.begin(), pending.end(), this), pending.end());
    for (auto it = R().presses.begin(); it != R().presses.end();)
        it = it->form == this ? R().presses.erase(it) : it + 1;
}

void Form::Load()
{
    if (loaded_)
        return;
    // Set before Design and Form_Load run, so that a Load or Show made from inside them does not
    // start loading again.
    loaded_ = true;
    R().forms.push_back(this);
    Design();
    Dispatch(Name + ".Form_Load", [this] { Form_Load(); });
}

// Stores both values before one Relayout; assigning Left and then Top outside a handler would move
// the window twice.
void Form::Move(Single left, Single top)
{
    left_ = left;
    top_ = top;
    Relayout(*this);
}

// Asks the form first; a nonzero cancel leaves it as it was. Unloading an unloaded form does
// nothing.
void Unload(Form& form)
{
    if (!form.loaded_)
        return;
    int cancel = 0;
    Dispatch(form.Name + ".Form_QueryUnload", [&] { form.Form_QueryUnload(cancel, 1); });
    // The handler may itself have unloaded the form, in which case the work below has been done.
    if (cancel || !form.loaded_)
        return;
    form.loaded_ = false;
    form.visible_ = false;
    // The form's timers are stopped but stay in the list, as they belong to their Timer objects;
    // loading the form again does not start them here.
    for (TimerData* t : R().timers)
        if (t->timer->Owner == &form)
            t->enabled = false;
    // The window goes before the controls, because the push buttons of a dialog hold plain
    // pointers to them.
    DestroyNative(form);
    form.Controls.Clear();
    auto& forms = R().forms;
    forms.erase(std::remove(forms.begin(), forms.end(), &form), forms.end());
    // A modal Show is waiting in this loop; quitting it lets that call return to its caller.
    auto loop = R().modalLoops.find(&form);
    if (loop != R().modalLoops.end())
        loop->second->quit();
}

// A copy, so a caller may unload forms while going through it.
std::vector<Form*> Forms() { return R().forms; }

// Takes ownership but does not delete yet: the form may be in the middle of its own handler.
// FreeRetired drops it when no handler is running.
void Retire(std::unique_ptr<Form> form) { R().retired.push_back(std::move(form)); }

void Form::PopupMenu(Menu& menu)
{
    FlushLayouts();
    Menu* chosen = nullptr;
    if (R().testMode) {
        if (R().session) {
            R().session->PopupMenus.push_back(menu.Name);
            if (R().session->OnPopupMenu) {
                const std::string name = R().session->OnPopupMenu(menu);
                // Searches depth first and takes the first item with the name, looking at an item
                // before its submenu.
                std::function<Menu*(Menu&)> find = [&](Menu& m) -> Menu* {
                    for (const auto& item : m.Items()) {
                        if (item->Name == name)
                            return item.get();
                        if (Menu* inner = find(*item))
                            return inner;
                    }
                    return nullptr;
                };
                // An empty name from the test stands for a menu closed without a choice.
                if (!name.empty())
                    chosen = find(menu);
            }
        }
    } else {
        QMenu popup;
        std::map<QAction*, Menu*> actions;
        std::function<void(QMenu&, Menu&)> build = [&](QMenu& into, Menu& from) {
            for (const auto& item : from.Items()) {
                if (!item->Visible)
                    continue;
                if (item->IsSeparator()) {
                    into.addSeparator();
                } else if (!item->Items().empty()) {
                    QMenu* sub = into.addMenu(QString::fromStdString(item->Caption));
                    sub->setEnabled(item->Enabled);
                    build(*sub, *item);
                } else {
                    QAction* action = into.addAction(QString::fromStdString(item->Caption));
                    action->setEnabled(item->Enabled);
                    // Checkable just when checked, so an unchecked item shows no empty box.
                    action->setCheckable(item->Checked);
                    action->setChecked(item->Checked);
                    // Entries that open a submenu are not listed here, so they cannot become the
                    // chosen item.
                    actions[action] = item.get();
                }
            }
        };
        build(popup, menu);
        R().modalDepth++;
        QAction* picked = popup.exec(QCursor::pos());
        R().modalDepth--;
        // picked is null when the menu is dismissed.
        if (picked && actions.count(picked))
            chosen = actions[picked];
    }
    // Enabled is asked again because a test can name a disabled item, which a user could not pick.
    // The handler runs after the popup has gone and modalDepth is back.
    if (chosen && chosen->Click && chosen->Enabled)
        Dispatch(Name + "." + chosen->Name + "_Click", chosen->Click);
}

namespace {

QFont ToQFont(const FontSpec& face)
{
    // Starts from the application's font, so an empty name keeps its family and takes just the
    // size and weight.
    QFont font = QApplication::font();
    if (!face.Name.empty())
        font.setFamily(QString::fromStdString(face.Name));
    font.setPointSizeF(face.Size);
    font.setBold(face.Bold);
    return font;
}

// The lines of a dialog, drawn over its whole client area.
class LinesWidget : public QWidget {
public:
    LinesWidget(QWidget* parent, Form& form) : QWidget(parent), form_(form)
    {
        // The widget lies over the buttons, so mouse events have to pass through it to reach them.
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (Control* c : Lines()) {
            auto* line = static_cast<Line*>(c);
            // A negative colour means none was given, and the palette's middle shade is used.
            QPen pen(line->BorderColor < 0 ? palette().color(QPalette::Mid) : ToQColor(line->BorderColor));
            pen.setWidth(line->BorderWidth);
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
            const double tx = Screen.TwipsPerPixelX(), ty = Screen.TwipsPerPixelY();
            // A wide pen is centred on its line; shift it so the line's top row stays put.
            const double shift = (line->BorderWidth - 1) / 2.0;
            p.drawLine(QPointF(line->X1 / tx, line->Y1 / ty + shift),
                       QPointF(line->X2 / tx, line->Y2 / ty + shift));
        }
    }

private:
    // Looked up by name at each paint, so no control pointers are kept; once the form's controls
    // are cleared there is nothing to draw.
    std::vector<Control*> Lines() const
    {
        std::vector<Control*> lines;
        for (const std::string& name : form_.Controls.Names())
            if (Control* c = form_.Controls(name); c && c->Type == "Line")
                lines.push_back(c);
        return lines;
    }
    Form& form_;
};

// Builds the toolkit's widgets from the form's controls. Captions, pictures, sizes and visibility
// are copied at this moment, so the form must be loaded first. The dialog is parent to the widgets
// and deletes them with itself.
void BuildDialog(Form& form)
{
    Form::Native& n = *form.native();
    auto dialog = std::make_unique<DialogWidget>(form);
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setWindowTitle(QString::fromStdString(form.Caption()));
    if (form.Style.Icon)
        dialog->setWindowIcon(QPixmap::fromImage(form.Style.Icon->data()->image));
    const double tx = Screen.TwipsPerPixelX(), ty = Screen.TwipsPerPixelY();
    // The design size is that of the client area, without the frame: 4500 twips at 15 to the pixel
    // make 300 pixels.
    const QSize client(static_cast<int>(std::lround(form.Style.ScaleWidth / tx)),
                       static_cast<int>(std::lround(form.Style.ScaleHeight / ty)));
    dialog->setFixedSize(client);
    auto place = [&](QWidget* w, Control* c) {
        w->setGeometry(static_cast<int>(std::lround(c->Left() / tx)), static_cast<int>(std::lround(c->Top() / ty)),
                       static_cast<int>(std::lround(c->Width() / tx)), static_cast<int>(std::lround(c->Height() / ty)));
        w->setVisible(c->Visible());
    };
    QPushButton* focus = nullptr;
    // A start value far above ordinary tab indexes, so the first button found takes the focus
    // until one with a lower index turns up.
    int focusIndex = 1 << 30;
    for (const std::string& name : form.Controls.Names()) {
        Control* c = form.Controls(name);
        if (auto* label = dynamic_cast<Label*>(c)) {
            auto* w = new QLabel(QString::fromStdString(label->Caption), dialog.get());
            w->setFont(ToQFont(label->Font));
            w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            place(w, c);
        } else if (auto* button = dynamic_cast<CommandButton*>(c)) {
            auto* w = new QPushButton(QString::fromStdString(button->Caption), dialog.get());
            w->setDefault(button->Default);
            // With auto-default on, the focused button would take over the Enter key from the one
            // marked Default.
            w->setAutoDefault(false);
            place(w, c);
            // Click is looked at when the button is pressed, so a handler assigned after the
            // dialog was built still runs.
            QObject::connect(w, &QPushButton::clicked, [button] {
                if (button->Click)
                    Dispatch(button->Parent().Name + "." + button->Name + "_Click", button->Click);
            });
            if (button->TabIndex < focusIndex) {
                focus = w;
                focusIndex = button->TabIndex;
            }
        } else if (auto* image = dynamic_cast<Image*>(c)) {
            auto* w = new QLabel(dialog.get());
            if (image->Picture)
                w->setPixmap(QPixmap::fromImage(image->Picture->data()->image));
            w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            place(w, c);
        }
    }
    // Made last and raised, so the lines are drawn over the controls.
    auto* lines = new LinesWidget(dialog.get(), form);
    lines->setGeometry(QRect(QPoint(0, 0), client));
    lines->raise();
    if (focus)
        focus->setFocus();
    // The client area centred on the primary screen.
    const QRect area = ScreenGeometry();
    // A client of 300 by 200 on a screen of 1024 by 768 goes to (362, 284). setGeometry leaves the
    // frame out, so it is the client area that is centred.
    dialog->setGeometry(QRect(QPoint(area.x() + (area.width() - client.width()) / 2,
                                     area.y() + (area.height() - client.height()) / 2),
                              client));
    n.widget = std::move(dialog);
}

} // namespace

// Loads the form if needed and shows it. With modal 1 it does not return until the form's modal
// loop ends; other values return at once.
void Form::Show(int modal)
{
    FlushLayouts();
    Load();
    // Form_Load may have unloaded the form again, and then there is nothing to show.
    if (!loaded_)
        return;
    // Built after Load, because Design and Form_Load fill in what the dialog copies.
    if (Style.Border == FormBorder::FixedDialog && !native_->widget)
        BuildDialog(*this);
    visible_ = true;
    if (Style.Border == FormBorder::FixedDialog) {
        // Asked before showing, through the window's property, and again afterwards, when a
        // message to the window manager is needed.
        if (!R().testMode)
            SkipTaskbar(*native_->widget);
        if (modal == 1)
            native_->widget->setWindowModality(Qt::ApplicationModal);
        native_->widget->show();
        if (!R().testMode)
            SkipTaskbar(*native_->widget);
    } else {
        ShowNative(*this, true);
    }
    if (modal != 1)
        return;
    R().modalDepth++;
    if (R().testMode) {
        // In a test the callback plays the user's part; a form it leaves open is unloaded
        // afterwards, as there is no loop to wait in.
        if (R().session && R().session->OnModal)
            R().session->OnModal(*this);
        if (loaded_)
            Unload(*this);
    } else {
        QEventLoop loop;
        // Registered by form so that Unload can find the loop and quit it. The loop lives on this
        // stack frame, so the entry has to go before the function returns.
        R().modalLoops[this] = &loop;
        if (loaded_)
            loop.exec();
        R().modalLoops.erase(this);
    }
    R().modalDepth--;
}

// Names come in the order the controls were added, and BuildDialog follows it, so later controls
// lie over earlier ones.
std::vector<std::string> ControlCollection::Names() const
{
    std::vector<std::string> names;
    for (const auto& control : controls_)
        names.push_back(control->Name);
    return names;
}

// ---------------------------------------------------------------------------------------------
// Timer, event pump, message boxes
// ---------------------------------------------------------------------------------------------

Timer::Timer(Form* owner)
    : Interval([this] { return Long(state_->interval); },
               [this](Long v) {
                   // Writing the interval restarts the countdown, even with the same value: set to
                   // 50 at time 120, the next tick is due at 170.
                   state_->interval = v.Value();
                   state_->due = R().Now() + state_->interval;
                   R().ScheduleWakeUp();
               }),
      Enabled([this] { return state_->enabled; },
              [this](bool v) {
                  state_->enabled = v;
                  // Enabling counts a full interval from now, also for a timer that was already
                  // running.
                  if (v)
                      state_->due = R().Now() + state_->interval;
                  R().ScheduleWakeUp();
              }),
      Owner(owner), state_(std::make_unique<TimerData>())
{
    state_->timer = this;
    // The runtime holds a plain pointer to the state, which the destructor must take out of the
    // list before the state is freed.
    R().timers.push_back(state_.get());
}

Timer::~Timer()
{
    auto& timers = R().timers;
    timers.erase(std::remove(timers.begin(), timers.end(), state_.get()), timers.end());
}

// In test mode the order is fixed: waiting presses, toolkit events, then due ticks. On a real
// display the ticks come from the wake-up timer while processEvents runs.
void DoEvents()
{
    Runtime& r = R();
    FlushLayouts();
    if (r.testMode) {
        r.DeliverPresses();
        QCoreApplication::processEvents();
        r.FireDueTimers();
    } else if (r.app) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

// The second argument is not used: the box has an OK button and the result is 1 on each path.
int MsgBox(const std::string& prompt, int)
{
    Runtime& r = R();
    FlushLayouts();
    if (r.testMode) {
        std::fprintf(stderr, "MsgBox [%s]: %s\n", r.title.c_str(), prompt.c_str());
        if (r.session) {
            r.modalDepth++;
            MessageBoxRecord record{prompt, r.title};
            // Recorded before the callback, so the callback already finds the message in the
            // session's list.
            r.session->MessageBoxes.push_back(record);
            if (r.session->OnMessageBox)
                r.session->OnMessageBox(record);
            r.modalDepth--;
        }
        return 1;
    }
    if (!r.app) {
        std::fprintf(stderr, "%s\n", prompt.c_str());
        return 1;
    }
    QMessageBox box(QMessageBox::NoIcon, QString::fromStdString(r.title),
                    QString::fromStdString(prompt), QMessageBox::Ok);
    // The box borrows the icon of the form that was loaded first among those still loaded.
    if (!r.forms.empty() && r.forms.front()->Style.Icon)
        box.setWindowIcon(QPixmap::fromImage(r.forms.front()->Style.Icon->data()->image));
    r.modalDepth++;
    box.exec();
    r.modalDepth--;
    return 1;
}

// ---------------------------------------------------------------------------------------------
// Window-system and system functions
// ---------------------------------------------------------------------------------------------

int32_t GetSystemMetrics(int index)
{
    // 22 pixels stand in as long as there is no application to ask for its style.
    const int caption = R().testMode ? R().options.CaptionPx
                                     : (R().app ? QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight) : 22);
    switch (index) {
    case SM_CYCAPTION:
        return caption;
    case SM_CYFULLSCREEN: {
        const QRect area = AvailableGeometry();
        // With a work area ending at 740 and a caption of 22 the answer is 718.
        return area.y() + area.height() - caption;
    }
    default:
        // Indexes not handled above give 0.
        return 0;
    }
}

// Takes pixels and hands them on as twips. False means the handle is unknown or its form is not
// loaded.
bool SetWindowPos(HWND window, HWND insertAfter, int32_t x, int32_t y, int32_t cx, int32_t cy,
                  uint32_t flags)
{
    Form* form = FindWindow(window);
    if (!form || !form->Loaded())
        return false;
    constexpr int32_t HWND_NOTOPMOST = -2;
    // The band is set before RaiseNative at the end, which uses it to place the form in the stack.
    // Other values of insertAfter leave the band alone.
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

// Blocks without handling events or ticks. In test mode it moves the clock forward instead, and
// ticks that fall due wait for the next DoEvents.
void Sleep(uint32_t milliseconds)
{
    if (R().testMode) {
        R().clock += milliseconds;
        return;
    }
    // Sleep in slices, so that a display that goes away during a long pause still ends the
    // program within a moment.
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
    xcb_connection_t* connection = X11Connection();
    for (;;) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= until)
            break;
        // Sleeps for 100 ms or what is left: 250 ms go as 100, 100 and 50.
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(until - now, std::chrono::milliseconds(100)));
        if (connection && xcb_connection_has_error(connection))
            LostDisplay();
    }
}

// ---------------------------------------------------------------------------------------------
// Starting the program
// ---------------------------------------------------------------------------------------------

namespace {

// Written by OnSignal and read by the notifier in RunProgram; the handlers are installed after the
// pipe exists.
int signalPipe[2] = {-1, -1};

// Few calls are allowed inside a signal handler. write is one of them, so the handler just sends a
// byte and leaves the unloading to the event loop.
void OnSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] auto written = write(signalPipe[1], &byte, 1);
}

} // namespace

void rt::InstallFonts()
{
    // The version box names the faces it was drawn with; on a desktop without them the
    // metric-compatible faces keep it looking as drawn, Japanese text included.
    QFont::insertSubstitutions(QString::fromUtf8("ＭＳ Ｐ明朝"),
                               {"IPAPMincho", QString::fromUtf8("IPA P明朝"), "IPAMincho",
                                "Noto Serif CJK JP"});
    // The substitutes are tried in the order given, and just when the named family is absent.
    QFont::insertSubstitutions("Times New Roman", {"Liberation Serif", "DejaVu Serif"});
}

// Returns 1 when there is no usable display. Once the application is up it leaves through End and
// does not return.
int RunProgram(int argc, char** argv, const std::string& title, const Picture* icon,
               const std::function<void()>& loadStartupForm)
{
    const char* display = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // A platform chosen through the environment is respected, and the display checks are skipped
    // with it.
    if (!platform || !*platform) {
        if ((!display || !*display) && (!wayland || !*wayland)) {
            std::fprintf(stderr, "picoran: no display to run on (neither DISPLAY nor WAYLAND_DISPLAY is set)\n");
            return 1;
        }
        if (!display || !*display) {
            std::fprintf(stderr, "picoran: needs an X display or XWayland, but DISPLAY is not set\n");
            return 1;
        }
        // Only X11 lets a program place, shape and stack its own windows; under Wayland
        // the game goes through XWayland.
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        // Tried before the toolkit starts, which would otherwise end the program with its own
        // messages when the display does not answer. A connection that failed still has to be
        // disconnected to free it.
        xcb_connection_t* probe = xcb_connect(nullptr, nullptr);
        const bool reachable = probe && !xcb_connection_has_error(probe);
        if (probe)
            xcb_disconnect(probe);
        if (!reachable) {
            std::fprintf(stderr, "picoran: cannot open the X display %s\n", display);
            return 1;
        }
    }

    // A display that goes away ends the program with one line, not the toolkit's and Xlib's
    // several, and at once, also from the thread that noticed it.
    qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& message) {
        if (message.contains(QLatin1String("X11 connection broke")))
            LostDisplay();
        // Remarks from the toolkit's path lookup are not passed on.
        if (message.startsWith(QLatin1String("QStandardPaths:")))
            return;
        std::fprintf(stderr, "%s\n", qPrintable(message));
        if (type == QtFatalMsg)
            std::abort();
    });

    // Static and not destroyed, since End skips static destructors. The toolkit keeps a reference
    // to argc, which stays valid because this function does not return from here on.
    static QApplication app(argc, argv);
    Runtime& r = R();
    r.app = &app;
    r.title = title;
    r.exePath = QCoreApplication::applicationFilePath().toStdString();
    r.dpr = app.devicePixelRatio();
    // Form windows are hidden and deleted while the program runs, and the toolkit would otherwise
    // take the last one closing as a reason to quit.
    app.setQuitOnLastWindowClosed(false);
    app.setApplicationName("picoran");
    if (icon)
        app.setWindowIcon(QPixmap::fromImage(icon->data()->image));
    InstallFonts();

    r.wakeUp = new QTimer(&app);
    // Each firing is followed by ScheduleWakeUp, which works out the next wait, so the timer must
    // not repeat by itself.
    r.wakeUp->setSingleShot(true);
    // The toolkit's default timers may be off by about five percent, which uneven ticks would
    // show.
    r.wakeUp->setTimerType(Qt::PreciseTimer);
    QObject::connect(r.wakeUp, &QTimer::timeout, [] { R().FireDueTimers(); });

    // A session that ends, or a plain kill, closes the program the way its own exit does.
    if (pipe(signalPipe) == 0) {
        auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, [] {
            char byte;
            // Takes the byte out of the pipe, so that the notifier does not report it again.
            [[maybe_unused]] auto got = read(signalPipe[0], &byte, 1);
            // The forms get their Form_QueryUnload call, but the program ends in the next step
            // even if one of them refuses.
            FormWidget::CloseAllForms(2);
            End(0);
        });
        // Installed after the notifier is connected, so a signal arriving from now on has a
        // reader.
        std::signal(SIGTERM, OnSignal);
        std::signal(SIGHUP, OnSignal);
        std::signal(SIGINT, OnSignal);
    }

    // The startup form is loaded before the event loop starts; a modal form shown from it runs a
    // loop of its own.
    loadStartupForm();
    app.exec();
    End(0);
}
