/*
 * Reads the running program's path from /proc, falls back to a fixed name, and reduces the path to
 * a title kept for the process's lifetime.
 */
#include "ApplicationTitle.h"

#include <QFileInfo>

#include <filesystem>
#include <system_error>

namespace orvanta {

QString ExecutablePath(const QString& fallback) {
    std::error_code error;
    const std::filesystem::path link = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return fallback;
    QString path = QString::fromStdString(link.string());
    // An executable replaced on disk while it runs is still itself.
    const QString deleted = QStringLiteral(" (deleted)");
    if (path.endsWith(deleted)) path.chop(deleted.size());
    return path;
}

QString ApplicationTitleFrom(const QString& executablePath) {
    const QString fileName = QFileInfo(executablePath).fileName();
    // Without a dot indexOf gives -1, and left(-1) returns the whole name. "ORVANTA.x86.bin" gives
    // "ORVANTA", then "Orvanta".
    const QString stem = fileName.left(fileName.indexOf(QLatin1Char('.')));
    return stem.left(1) + stem.mid(1).toLower();
}

QString ApplicationTitle() {
    // Computed on the first call only.
    static const QString title = ApplicationTitleFrom(ExecutablePath(QStringLiteral("orvanta")));
    return title;
}

}  // namespace orvanta
