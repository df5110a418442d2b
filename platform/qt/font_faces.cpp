// The faces the toolkit draws the program's texts with. The desktop's fontconfig configuration
// lists every face installed, some thousands, and the toolkit's font database built from it
// holds some 12 MiB; the program's menu and boxes come out in a handful of them. So the
// toolkit is given the desktop's own configuration, its rules untouched (hinting, antialiasing,
// aliases, the order faces are tried in), with its list of fonts narrowed to the families that
// draw the program's texts there: the same families the full list gives each text, in the same
// order, so every glyph comes out of the face it came out of before, hinted the same way. The
// database is then small enough to be kept from one menu or box to the next.
#include "qt/host.h"

#include <QString>

#include <fontconfig/fontconfig.h>

#include <set>
#include <string>
#include <vector>

namespace rt {

namespace {

bool narrowed = false;

std::string FirstFamily(FcPattern* font)
{
    FcChar8* family = nullptr;
    if (FcPatternGetString(font, FC_FAMILY, 0, &family) != FcResultMatch)
        return {};
    return reinterpret_cast<const char*>(family);
}

// Every character the program draws: printable ASCII and its Japanese texts.
std::u32string ProgramCharacters()
{
    std::u32string characters;
    for (char32_t c = 0x20; c < 0x7f; ++c)
        characters += c;
    characters += JapaneseTexts;
    return characters;
}

// The language fontconfig gives a pattern that names none: the toolkit asks with it for text
// of no particular script (Latin, digits, kanji).
std::string DefaultLanguage()
{
    FcPattern* none = FcPatternCreate();
    FcDefaultSubstitute(none);
    FcChar8* language = nullptr;
    std::string found;
    if (FcPatternGetString(none, FC_LANG, 0, &language) == FcResultMatch)
        found = reinterpret_cast<const char*>(language);
    FcPatternDestroy(none);
    return found;
}

// The families text asked for in the family comes out in, as the toolkit asks fontconfig: the
// best match, and for each character the first face in fontconfig's order of fallbacks that
// has it.
void AddFamiliesDrawing(FcConfig* config, const QString& family, const std::string& language,
                        const std::u32string& characters, std::set<std::string>& families)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    FcPatternAddInteger(pattern, FC_SLANT, FC_SLANT_ROMAN);
    if (!language.empty())
        FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>(language.c_str()));
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultMatch;
    FcFontSet* sorted = FcFontSort(config, pattern, FcFalse, nullptr, &result);
    FcPatternDestroy(pattern);
    if (!sorted)
        return;
    if (sorted->nfont > 0)
        families.insert(FirstFamily(sorted->fonts[0]));
    for (char32_t c : characters) {
        for (int i = 0; i < sorted->nfont; ++i) {
            FcCharSet* has = nullptr;
            if (FcPatternGetCharSet(sorted->fonts[i], FC_CHARSET, 0, &has) == FcResultMatch &&
                FcCharSetHasChar(has, c)) {
                families.insert(FirstFamily(sorted->fonts[i]));
                break;
            }
        }
    }
    FcFontSetDestroy(sorted);
}

// The family a box takes for a text that must be Japanese where the face it names has no
// Japanese: the toolkit's first family, by name, that writes Japanese.
void AddFirstJapaneseFamily(FcFontSet* fonts, std::set<std::string>& families)
{
    QString first;
    for (int i = 0; i < fonts->nfont; ++i) {
        FcLangSet* languages = nullptr;
        if (FcPatternGetLangSet(fonts->fonts[i], FC_LANG, 0, &languages) != FcResultMatch ||
            FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>("ja")) == FcLangDifferentLang)
            continue;
        const QString family = QString::fromStdString(FirstFamily(fonts->fonts[i]));
        if (first.isEmpty() || family.compare(first, Qt::CaseInsensitive) < 0)
            first = family;
    }
    if (!first.isEmpty())
        families.insert(first.toStdString());
}

// Whether any font of the list has the family among its names.
bool Installed(FcConfig* config, const QString& family)
{
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.toUtf8().constData()));
    const bool found = SomeFontMatches(config, pattern);
    FcPatternDestroy(pattern);
    return found;
}

} // namespace

bool SomeFontMatches(FcConfig* config, FcPattern* pattern)
{
    FcObjectSet* fields = FcObjectSetBuild(FC_FAMILY, nullptr);
    FcFontSet* fonts = FcFontList(config, pattern, fields);
    const bool found = fonts && fonts->nfont > 0;
    if (fonts)
        FcFontSetDestroy(fonts);
    FcObjectSetDestroy(fields);
    return found;
}

void DrawWithGameFacesOnly(FcConfig* desktop)
{
    FcFontSet* fonts = FcConfigGetFonts(desktop, FcSetSystem);
    if (!fonts) {
        FcConfigDestroy(desktop);
        return;
    }
    std::set<std::string> families;
    const std::u32string characters = ProgramCharacters();
    // The toolkit asks with the script's language for kana, with the default one for the rest.
    const std::string languages[] = {"", "ja", DefaultLanguage()};
    for (const QStringList& asked : FamiliesAskedFor()) {
        // A face with stand-ins comes out in the first of them installed, where it is not
        // installed itself.
        for (const QString& family : asked) {
            for (const std::string& language : languages)
                AddFamiliesDrawing(desktop, family, language, characters, families);
            if (Installed(desktop, family))
                break;
        }
    }
    AddFirstJapaneseFamily(fonts, families);

    // The fonts kept stay where fontconfig read them, in the cache files of their folders; a
    // cache file no font is kept from is unmapped as its last font goes.
    int kept = 0;
    for (int i = 0; i < fonts->nfont; ++i) {
        if (families.count(FirstFamily(fonts->fonts[i])))
            fonts->fonts[kept++] = fonts->fonts[i];
        else
            FcPatternDestroy(fonts->fonts[i]);
    }
    fonts->nfont = kept;
    // The list is made once: a folder of fonts that changes later would otherwise have
    // fontconfig read the whole list again.
    FcConfigSetRescanInterval(desktop, 0);
    if (!FcConfigSetCurrent(desktop)) {
        FcConfigDestroy(desktop);
        return;
    }
    // fontconfig holds the current configuration itself since 2.13.91; an older one takes
    // over the caller's.
    if (FcGetVersion() >= 21391)
        FcConfigDestroy(desktop);
    narrowed = true;
    // Reading the list went through every font of those cache files.
    GiveBackFontCachePages();
}

bool DrawingWithGameFacesOnly()
{
    return narrowed;
}

} // namespace rt
