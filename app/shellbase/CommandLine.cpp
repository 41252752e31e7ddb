/*
 * Joins the parameters into one string, then narrows two indices to trim it.
 */
#include "CommandLine.h"

namespace vqx::app {

QString JoinCommandLine(const QStringList& args)
{
    QString joined;
    for (const QString& a : args)
        joined += a + ' ';
    int from = 0, to = int(joined.size());
    while (from < to && joined[from].unicode() <= 0x20)
        ++from;
    // If only blanks came, from already equals to, so this stops at once and the result is empty.
    while (to > from && joined[to - 1].unicode() <= 0x20)
        --to;
    return joined.mid(from, to - from);
}

}  // namespace vqx::app
