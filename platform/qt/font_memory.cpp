// What the toolkit's text machinery holds once a menu or a box has closed: the faces it drew
// with, their glyphs and the pages of the font files they read, some 3 MiB that a game lying
// on the desktop all day would otherwise keep for the next menu, which comes a game later if
// ever. The font database and fontconfig's configuration stay: narrowed to the program's faces
// they are small, and making them again would cost the next menu tens of milliseconds. Until
// they are narrowed, a second after start, they go too (some 13 MiB with every face of the
// desktop), and the next text loads the narrowed ones.
#include "qt/host.h"

#include <QApplication>
#include <QByteArray>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QTimer>

#include <fontconfig/fontconfig.h>
#include <malloc.h>

namespace rt {

namespace {

bool releasePending = false;

void ReleaseFontMemory()
{
    releasePending = false;
    // A box the menu's choice opened is drawing with all of it: its own closing gives it back.
    if (QApplication::activeModalWidget() || QApplication::activePopupWidget())
        return;
    // The toolkit drops its database, its cached faces and their glyphs only when an
    // application font goes away. A font that fails to load still takes a slot, which is
    // removed at once: the toolkit then forgets every face, and loads what the next text
    // needs again.
    QFontDatabase::addApplicationFontFromData(QByteArray(1, '\0'));
    QFontDatabase::removeAllApplicationFonts();
    // Fonts that outlive the box, the application's own first, keep the faces they were given
    // where the toolkit's forgetting does not reach, and would take the next box's for good:
    // the application's font is made anew, equal to the old, with nothing loaded.
    QFont font = QGuiApplication::font();
    const QFont::HintingPreference hinting = font.hintingPreference();
    font.setHintingPreference(hinting == QFont::PreferNoHinting ? QFont::PreferFullHinting
                                                                : QFont::PreferNoHinting);
    font.setHintingPreference(hinting);
    QGuiApplication::setFont(font);
    // fontconfig's own configuration, unless narrowed, goes last, since the toolkit's
    // forgetting uses it; the next call that needs one loads it again. A fontconfig older than
    // 2.13.91 takes no null configuration here, and keeps its own.
    if (!DrawingWithGameFacesOnly() && FcGetVersion() >= 21391)
        FcConfigSetCurrent(nullptr);
    // The pages all this freed go back to the system instead of waiting in the heap, and the
    // code the menu or the box ran leaves the program's resident memory until it runs again.
    malloc_trim(0);
    GiveBackCodePages({"libQt6Widgets", "libQt6Gui", "libharfbuzz", "libfreetype", "libfontconfig",
                       "libexpat", "libpng", "libjpeg", "libgraphite2", "libbrotli",
                       "/imageformats/"});
    GiveBackFontCachePages();
}

} // namespace

void ReleaseFontMemoryLater()
{
    // Once the menu's or the box's widgets are gone and the game has done what the box's answer asks for.
    if (releasePending)
        return;
    releasePending = true;
    QTimer::singleShot(0, qApp, [] { ReleaseFontMemory(); });
}

} // namespace rt
