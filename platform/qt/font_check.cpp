// Whether the desktop has a font for the program's Japanese texts. Without one the menu, the
// version box and the score message show empty boxes, and only the player can install one.
#include "qt/host.h"

#include <QApplication>
#include <QTimer>

#include <fontconfig/fontconfig.h>
#include <malloc.h>

#include <cstdio>
#include <string_view>

namespace {

// Looking through every font costs tens of milliseconds on a desktop with thousands of them,
// which the first frame should not wait for; a second in, the board is up.
constexpr int CheckDelayMs = 1000;

// Asked of the desktop's own fontconfig configuration, which the toolkit then draws with,
// narrowed to the faces the program's texts use.
bool SomeFontCovers(FcConfig* config, std::u32string_view text)
{
    FcCharSet* wanted = FcCharSetCreate();
    for (char32_t c : text)
        FcCharSetAddChar(wanted, c);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    // A listed font's characters hold every one the pattern's set has.
    const bool covered = rt::SomeFontMatches(config, pattern);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
    return covered;
}

} // namespace

void rt::CheckFontsNow()
{
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config || !SomeFontCovers(config, JapaneseTexts))
        std::fprintf(stderr, "picoran: no installed font has the game's Japanese characters, "
                             "so its menu and messages show empty boxes; install the "
                             "packages fonts-ipafont-gothic and fonts-ipafont-mincho\n");
    if (config)
        DrawWithGameFacesOnly(config);
    // The pages fontconfig's work freed go back to the system instead of waiting in the heap
    // for allocations the game never makes, and its code, which runs again only for a menu or
    // a box, leaves the program's resident memory.
    malloc_trim(0);
    GiveBackCodePages({"libfontconfig", "libexpat"});
}

void rt::CheckFonts()
{
    QTimer::singleShot(CheckDelayMs, qApp, [] { CheckFontsNow(); });
}
