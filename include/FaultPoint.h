#pragma once
// A test's way to make one allocation fail at a named place of a load: inert unless the process
// environment's VQX_FAULT_AT names that place. Read through Qt's guarded environment, so every
// library (each with its own copy of this code) sees the same setting.
#include <QByteArray>
#include <QtGlobal>

#include <new>

namespace vqx {

// VQX_FAULT_AT = "place" fails the next pass through place; "place:n" lets n passes go first.
// The setting is spent by the pass that fails.
inline void FaultPoint(const char* place)
{
    if (!qEnvironmentVariableIsSet("VQX_FAULT_AT"))
        return;
    const QByteArray at = qgetenv("VQX_FAULT_AT");
    const qsizetype colon = at.indexOf(':');
    if (at.left(colon < 0 ? at.size() : colon) != place)
        return;
    const int skip = colon < 0 ? 0 : at.mid(colon + 1).toInt();
    if (skip > 0) {
        qputenv("VQX_FAULT_AT", QByteArray(place) + ':' + QByteArray::number(skip - 1));
        return;
    }
    qunsetenv("VQX_FAULT_AT");
    throw std::bad_alloc();
}

}  // namespace vqx
