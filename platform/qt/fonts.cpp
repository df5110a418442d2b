// The faces the version box names, with metric-compatible stand-ins where they are missing.
#include "qt/host.h"

#include <QFont>
#include <QGuiApplication>

namespace rt {

namespace {

struct NamedFace {
    const char* name;
    QStringList standIns;
};

// On a desktop without them the stand-ins keep the box looking as drawn, Japanese text
// included.
const std::vector<NamedFace>& NamedFaces()
{
    static const std::vector<NamedFace> faces = {
        {"ＭＳ Ｐ明朝",
         {"IPAPMincho", QString::fromUtf8("IPA P明朝"), "IPAMincho", "Noto Serif CJK JP"}},
        {"Times New Roman", {"Liberation Serif", "DejaVu Serif"}},
    };
    return faces;
}

} // namespace

void InstallFonts()
{
    for (const NamedFace& face : NamedFaces())
        QFont::insertSubstitutions(QString::fromUtf8(face.name), face.standIns);
}

std::vector<QStringList> FamiliesAskedFor()
{
    std::vector<QStringList> families;
    for (const QString& family : QGuiApplication::font().families())
        families.push_back({family});
    for (const NamedFace& face : NamedFaces())
        families.push_back(QStringList{QString::fromUtf8(face.name)} + face.standIns);
    return families;
}

} // namespace rt
