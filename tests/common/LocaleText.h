#pragma once
// The logs write numbers with the system's decimal separator, as the operator's other programs
// read them: expected texts are written with "." and take the separator of the locale the suite
// runs under.
#include <QLocale>

#include <string>

namespace vqxtest {

inline std::string WithSystemPoint(std::string text)
{
    const QString point = QLocale::system().decimalPoint();
    for (size_t at = text.find('.'); at != std::string::npos; at = text.find('.', at + 1)) {
        const std::string p = point.toStdString();
        text.replace(at, 1, p);
        at += p.size() - 1;
    }
    return text;
}

}  // namespace vqxtest
