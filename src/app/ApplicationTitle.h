// The application's title: the name the platform shows for it on its task-bar
// entry and as the caption of its error boxes.
#pragma once

#include <QString>

namespace orvanta {

// The path of the running executable as the system knows it (not the name its
// caller passed as argv[0]); fallback, where the system cannot say, is given.
QString ExecutablePath(const QString& fallback = QString());

// The title derived from an executable's path: its file name up to the first
// ".", every character after the first in lower case.
QString ApplicationTitleFrom(const QString& executablePath);

// The title of this program, from its own executable.
QString ApplicationTitle();

}  // namespace orvanta
