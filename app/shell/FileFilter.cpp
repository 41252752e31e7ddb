/*
 * Completes a typed file name with the first literal extension found in the filter text.
 */
#include "FileFilter.h"

#include <QFileInfo>
#include <QRegularExpression>

namespace vqx::app {

QString WithFilterExtension(const QString& file, const QString& chosenFilter)
{
    if (file.isEmpty() || !QFileInfo(file).suffix().isEmpty() || file.endsWith('/'))
        return file;
    // "*.*" cannot match, since '*' is outside the class; "Images(*.png *.jpg)" yields png.
    static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)"));
    const QRegularExpressionMatch m = pattern.match(chosenFilter);
    return m.hasMatch() ? file + '.' + m.captured(1) : file;
}

}  // namespace vqx::app
