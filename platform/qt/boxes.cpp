// The pop-up menu and message boxes on the desktop.
#include "qt/host.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>

#include <functional>

namespace rt {

Menu* QtHost::PopupMenu(Form& owner, Menu& menu)
{
    TakeBackCodePages();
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
                action->setCheckable(item->Checked);
                action->setChecked(item->Checked);
                actions[action] = item.get();
            }
        }
    };
    build(popup, menu);
    MenuOpens(owner, popup);
    QAction* picked = popup.exec(QCursor::pos());
    MenuClosed(owner);
    RestoreStacking();
    ReleaseFontMemoryLater();
    const auto found = actions.find(picked);
    return found == actions.end() ? nullptr : found->second;
}

void QtHost::MessageBox(const std::string& title, const std::string& text, BoxKind kind)
{
    TakeBackCodePages();
    QMessageBox box(kind == BoxKind::Error ? QMessageBox::Critical : QMessageBox::NoIcon,
                    QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok);
    // A modal box the game waits on keeps its taskbar entry, so that it can always be found;
    // it bears the program's icon, as every title bar of the game does.
    box.setWindowIcon(QApplication::windowIcon());
    box.exec();
    RestoreStacking();
    ReleaseFontMemoryLater();
}

} // namespace rt
