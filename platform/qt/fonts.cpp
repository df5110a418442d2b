// The faces the version box names, with metric-compatible stand-ins where they are missing.
#include "qt/host.h"

#include <QFont>

namespace rt {

void InstallFonts()
{
    // On a desktop without them the stand-ins keep the box looking as drawn, Japanese text
    // included.
    QFont::insertSubstitutions(QString::fromUtf8("ＭＳ Ｐ明朝"),
                               {"IPAPMincho", QString::fromUtf8("IPA P明朝"), "IPAMincho",
                                "Noto Serif CJK JP"});
    QFont::insertSubstitutions("Times New Roman", {"Liberation Serif", "DejaVu Serif"});
}

} // namespace rt
