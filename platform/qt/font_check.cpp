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

// Every kana and kanji the program draws: its menu, its version box and its score message.
constexpr std::u32string_view JapaneseTexts = U"ハイスコアバージョン情報終了ピコランあなたのはです";

// Looking through every font costs tens of milliseconds on a desktop with thousands of them,
// which the first frame should not wait for; a second in, the board is up.
constexpr int CheckDelayMs = 1000;

// Asked of fontconfig with a configuration of its own, freed at once: the toolkit's font
// database would hold every face of the desktop, some 12 MiB on a desktop with thousands,
// for the rest of a session that mostly never opens the menu.
bool SomeFontCovers(std::u32string_view text)
{
    FcConfig* config = FcInitLoadConfigAndFonts();
    if (!config)
        return false;
    FcCharSet* wanted = FcCharSetCreate();
    for (char32_t c : text)
        FcCharSetAddChar(wanted, c);
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddCharSet(pattern, FC_CHARSET, wanted);
    // A listed font's characters hold every one the pattern's set has.
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern, fields);
    const bool covered = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(fields);
    FcPatternDestroy(pattern);
    FcCharSetDestroy(wanted);
    FcConfigDestroy(config);
    // The pages fontconfig's work freed go back to the system instead of waiting in the heap
    // for allocations the game never makes.
    malloc_trim(0);
    return covered;
}

} // namespace

void rt::CheckFonts()
{
    QTimer::singleShot(CheckDelayMs, qApp, [] {
        if (!SomeFontCovers(JapaneseTexts))
            std::fprintf(stderr, "picoran: no installed font has the game's Japanese characters, "
                                 "so its menu and messages show empty boxes; install the "
                                 "packages fonts-ipafont-gothic and fonts-ipafont-mincho\n");
    });
}
