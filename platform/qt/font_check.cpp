// Whether the desktop has a font for the program's Japanese texts. Without one the menu, the
// version box and the score message show empty boxes, and only the player can install one.
#include "qt/host.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>
#include <QRawFont>
#include <QTimer>

#include <algorithm>
#include <cstdio>

namespace {

// Every kana and kanji the program draws: its menu, its version box and its score message.
constexpr const char* JapaneseTexts = "ハイスコアバージョン情報終了ピコランあなたのはです";

// Looking through every font costs tens of milliseconds on a desktop with thousands of them,
// which the first frame should not wait for; a second in, the board is up.
constexpr int CheckDelayMs = 1000;

bool SomeFontCovers(const QString& text)
{
    for (const QString& family : QFontDatabase::families(QFontDatabase::Japanese)) {
        const QRawFont font = QRawFont::fromFont(QFont(family), QFontDatabase::Japanese);
        if (font.isValid() && std::all_of(text.begin(), text.end(),
                                          [&](QChar c) { return font.supportsCharacter(c); }))
            return true;
    }
    return false;
}

} // namespace

void rt::CheckFonts()
{
    QTimer::singleShot(CheckDelayMs, qApp, [] {
        if (!SomeFontCovers(QString::fromUtf8(JapaneseTexts)))
            std::fprintf(stderr, "picoran: no installed font has the game's Japanese characters, "
                                 "so its menu and messages show empty boxes; install the "
                                 "packages fonts-ipafont-gothic and fonts-ipafont-mincho\n");
    });
}
