// Dialog forms on the desktop: a fixed frame with a title bar and a close button, built from
// the form's labels, buttons, images and lines.
#include "qt/host.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QEventLoop>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

namespace rt {

namespace {

class DialogWidget : public QDialog {
public:
    explicit DialogWidget(Form& form) : form_(&form), centred_(form.Style.CentreOnScreen) {}
    void Detach() { form_ = nullptr; }

protected:
    void reject() override {}             // the box has no cancel button: Escape does nothing
    void closeEvent(QCloseEvent* event) override
    {
        event->ignore();
        if (form_) {
            Form* form = form_;
            QTimer::singleShot(0, [form] { CloseRequested(*form); });
        }
    }
    void changeEvent(QEvent* event) override
    {
        // The box has no minimise button, but some window managers minimise it anyway. The
        // game waits on it, and a box out of sight with no taskbar entry (taskbars leave out
        // boxes that belong to a window) could not be found again: it comes back at once.
        if (event->type() == QEvent::WindowStateChange && isMinimized())
            QTimer::singleShot(0, this, [this] {
                showNormal();
                raise();
                activateWindow();
            });
        QDialog::changeEvent(event);
    }
    bool nativeEvent(const QByteArray& type, void* message, qintptr* result) override
    {
        // The frame the window manager puts round the box is known once it says so: the box
        // is then centred by its frame, as the player sees it.
        if (centred_ && type == "xcb_generic_event_t" && FrameExtentsChanged(message))
            QTimer::singleShot(0, this, [this] { CentreByFrame(); });
        return QDialog::nativeEvent(type, message, result);
    }

private:
    void CentreByFrame()
    {
        const QMargins frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        const QRect screen = DesktopHost().GameMonitor();
        const QSize outer = size().grownBy(frame);
        const QPoint corner(screen.left() + (screen.width() - outer.width()) / 2 + frame.left(),
                            screen.top() + (screen.height() - outer.height()) / 2 + frame.top());
        if (corner != geometry().topLeft())
            setGeometry(QRect(corner, size()));
    }

    Form* form_;
    const bool centred_;
};

constexpr int JapaneseCharset = 128;

QFont ToQFont(const FontSpec& face)
{
    QFont font = QApplication::font();
    if (!face.Name.empty())
        font.setFamily(QString::fromStdString(face.Name));
    font.setPointSizeF(face.Size);
    font.setBold(face.Bold);
    // A face asked for with the Japanese character set must draw Japanese: where the named one
    // and its stand-ins are missing, any installed face that does.
    if (face.Charset == JapaneseCharset &&
        !QFontDatabase::writingSystems(QFontInfo(font).family()).contains(QFontDatabase::Japanese)) {
        const QStringList japanese = QFontDatabase::families(QFontDatabase::Japanese);
        if (!japanese.isEmpty())
            font.setFamily(japanese.front());
    }
    return font;
}

// The face as asked for, made smaller where the installed stand-in would not fit the part of
// the label inside the box: a face taller than the one the box was drawn with would otherwise
// lose the bottoms of its letters at the box's edge.
QFont FittingFont(QFont font, const QString& text, const QRect& room)
{
    constexpr double Smallest = 5, Step = 0.25;
    for (;;) {
        const QFontMetrics metrics(font);
        const bool fits = metrics.ascent() + metrics.descent() <= room.height() &&
                          metrics.horizontalAdvance(text) <= room.width();
        if (fits || font.pointSizeF() - Step < Smallest)
            return font;
        font.setPointSizeF(font.pointSizeF() - Step);
    }
}

QRect DialogRect(Single left, Single top, Single width, Single height)
{
    return QRect(DialogPixelsX(left), DialogPixelsY(top), DialogPixelsX(width), DialogPixelsY(height));
}

// The lines of a dialog, drawn over its whole client area.
class LinesWidget : public QWidget {
public:
    LinesWidget(QWidget* parent, Form& form) : QWidget(parent), form_(form)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        for (const std::string& name : form_.Controls.Names()) {
            const auto* line = dynamic_cast<const Line*>(form_.Controls(name));
            if (!line)
                continue;
            QPen pen(line->BorderColor < 0 ? palette().color(QPalette::Mid) : ToQColor(line->BorderColor));
            pen.setWidth(line->BorderWidth);
            pen.setCapStyle(Qt::FlatCap);
            p.setPen(pen);
            // A wide pen is centred on its line; shift it so the line's top row stays put.
            const double shift = (line->BorderWidth - 1) / 2.0;
            p.drawLine(QPointF(DialogPixelsX(line->X1), DialogPixelsY(line->Y1) + shift),
                       QPointF(DialogPixelsX(line->X2), DialogPixelsY(line->Y2) + shift));
        }
    }

private:
    Form& form_;
};

} // namespace

std::unique_ptr<QWidget> MakeDialog(Form& form)
{
    TakeBackCodePages();
    auto dialog = std::make_unique<DialogWidget>(form);
    dialog->setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                           Qt::WindowCloseButtonHint | Qt::MSWindowsFixedSizeDialogHint);
    dialog->setWindowTitle(QString::fromStdString(form.Caption()));
    if (form.Style.Icon)
        dialog->setWindowIcon(QPixmap::fromImage(ToQImage(*form.Style.Icon)));
    const QSize client(DialogPixelsX(form.Style.ScaleWidth), DialogPixelsY(form.Style.ScaleHeight));
    dialog->setFixedSize(client);
    auto place = [](QWidget* w, Control& c) {
        w->setGeometry(DialogRect(c.Left(), c.Top(), c.Width(), c.Height()));
        w->setVisible(c.Visible());
    };
    QPushButton* focus = nullptr;
    int focusIndex = 1 << 30;
    for (const std::string& name : form.Controls.Names()) {
        Control* c = form.Controls(name);
        if (auto* label = dynamic_cast<Label*>(c)) {
            auto* w = new QLabel(QString::fromStdString(label->Caption), dialog.get());
            const QRect box = DialogRect(c->Left(), c->Top(), c->Width(), c->Height());
            w->setFont(FittingFont(ToQFont(label->Font), w->text(), box.intersected(QRect(QPoint(0, 0), client))));
            w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            place(w, *c);
        } else if (auto* button = dynamic_cast<CommandButton*>(c)) {
            auto* w = new QPushButton(QString::fromStdString(button->Caption), dialog.get());
            w->setDefault(button->Default);
            w->setAutoDefault(false);
            place(w, *c);
            QObject::connect(w, &QPushButton::clicked, [button] { ButtonClicked(*button); });
            if (button->TabIndex < focusIndex) {
                focus = w;
                focusIndex = button->TabIndex;
            }
        } else if (auto* image = dynamic_cast<Image*>(c)) {
            auto* w = new QLabel(dialog.get());
            if (image->Picture)
                w->setPixmap(QPixmap::fromImage(ToQImage(*image->Picture)));
            w->setAlignment(Qt::AlignLeft | Qt::AlignTop);
            place(w, *c);
        }
    }
    auto* lines = new LinesWidget(dialog.get(), form);
    lines->setGeometry(QRect(QPoint(0, 0), client));
    lines->raise();
    if (focus)
        focus->setFocus();
    QRect geometry(QPoint(0, 0), client);
    if (form.Style.CentreOnScreen) {
        // The client area centred on the game's monitor, until the frame round it is known.
        const QRect screen = DesktopHost().GameMonitor();
        geometry.moveTopLeft(QPoint(screen.left() + (screen.width() - client.width()) / 2,
                                    screen.top() + (screen.height() - client.height()) / 2));
    }
    dialog->setGeometry(geometry);
    return dialog;
}

void DetachDialog(QWidget& widget)
{
    if (auto* dialog = dynamic_cast<DialogWidget*>(&widget))
        dialog->Detach();
}

void QtHost::ShowDialog(Form& form)
{
    if (!WidgetOf(form))
        SetHostWindow(form, std::make_unique<QtWindow>(MakeDialog(form)));
    QWidget& dialog = *WidgetOf(form);
    if (!form.Style.ShowInTaskbar)
        SkipTaskbar(dialog);
    if (IsModal(form))
        dialog.setWindowModality(Qt::ApplicationModal);
    if (form.Style.CentreOnScreen)
        RequestFrameExtents(dialog);
    dialog.show();
    if (!form.Style.ShowInTaskbar)
        SkipTaskbar(dialog);
}

void QtHost::RunModal(Form& form)
{
    if (!form.Loaded())
        return;
    QEventLoop loop;
    modalLoops_[&form] = &loop;
    loop.exec();
    modalLoops_.erase(&form);
    RestoreStacking();
    ReleaseFontMemoryLater();
}

void QtHost::EndModal(Form& form)
{
    const auto loop = modalLoops_.find(&form);
    if (loop != modalLoops_.end())
        loop->second->quit();
}

} // namespace rt
