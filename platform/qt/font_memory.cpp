// What the toolkit's text machinery holds once a box has closed. A box's first text loads the
// toolkit's font database, the faces it drew with and fontconfig's configuration with every
// font cache of the desktop mapped: some 13 MiB that a game lying on the desktop all day would
// otherwise keep from its first score on, for the next box, which comes a game later if ever.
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
    // fontconfig's own configuration goes last, since the toolkit's forgetting uses it; the
    // next call that needs one loads it again. A fontconfig older than 2.13.91 takes no null
    // configuration here, and keeps its own.
    if (FcGetVersion() >= 21391)
        FcConfigSetCurrent(nullptr);
    // The pages all this freed go back to the system instead of waiting in the heap.
    malloc_trim(0);
}

} // namespace

void ReleaseFontMemoryLater()
{
    // Once the box's widgets are gone and the game has done what the box's answer asks for.
    if (releasePending)
        return;
    releasePending = true;
    QTimer::singleShot(0, qApp, [] { ReleaseFontMemory(); });
}

} // namespace rt
