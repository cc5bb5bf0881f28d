/*
 * Registers Wine's regular and bold Tahoma files with Qt, each only where it exists, unless the
 * family is already known.
 */
#include "Fonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QString>

namespace orvanta {

void InstallTahoma() {
    if (QFontDatabase::families().contains(QStringLiteral("Tahoma"))) return;
    for (const char* path : {"/usr/share/wine/fonts/tahoma.ttf", "/usr/share/wine/fonts/tahomabd.ttf"})
        if (QFile::exists(QString::fromLatin1(path))) QFontDatabase::addApplicationFont(QString::fromLatin1(path));
}

}  // namespace orvanta
