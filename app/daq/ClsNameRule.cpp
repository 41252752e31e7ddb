/*
 * Builds a log's file name from the rule's tokens and numbers it after the files already in the
 * folder. GetDataFileName joins the token texts and notes where the number belongs;
 * GetMaxFileNumber finds the highest one in use by matching file names against the same rule
 * turned into a pattern. The two token walks must agree, or the numbering no longer recognizes the
 * names it produced. Nothing is reserved: until a file with the new name exists, another call
 * gives the same number.
 */
#include "ClsNameRule.h"

#include <QDir>
#include <QRegularExpression>

#include <algorithm>
#include <cstdio>

namespace vqx::daq {

bool IsAskFileName(const std::vector<int>& rule)
{
    return rule.empty() || std::find(rule.begin(), rule.end(), int(nriAsk)) != rule.end();
}

namespace {

// The rule as a pattern of whole names: every token a fixed text or a run of digits, the
// sequence number captured.
QString RulePattern(const std::vector<int>& rule, const std::string& projectName, const std::string& prefix)
{
    // Escaped, as the project name is, so that a "." or "+" in it matches only itself. Prefix
    // "A_", project "Lab", a separator and a sequence give ^A_Lab_(\d{4,})\.(ddf|csv)$.
    QString re = "^" + QRegularExpression::escape(QString::fromStdString(prefix));
    bool sequence = false;
    for (int t : rule) {
        switch (t) {
        case nriSequence:
            // Only the first sequence token counts, as in GetDataFileName; a second would add a
            // capture that no produced name has.
            if (!sequence)
                re += "(\\d{4,})";
            sequence = true;
            break;
        // Any ten digits match, not just the present time, so the numbering runs on over all dates
        // instead of restarting.
        case nriDateTime: re += "\\d{10}"; break;
        case nriProjectName: re += QRegularExpression::escape(QString::fromStdString(projectName)); break;
        case nriSeparator: re += "_"; break;
        case nriSpace: re += " "; break;
        case nriDate: re += "\\d{8}"; break;
        default: break;
        }
    }
    // Without a sequence token there is nothing to search for; the empty pattern makes
    // GetMaxFileNumber return -1 before it reads the folder.
    return sequence ? re + "\\.(ddf|csv)$" : QString();
}

}  // namespace

int GetMaxFileNumber(const std::vector<int>& rule, const std::string& projectName, const std::string& folder,
                     const std::string& prefix)
{
    const QString pattern = RulePattern(rule, projectName, prefix);
    if (folder.empty() || pattern.isEmpty())
        return -1;
    const QRegularExpression re(pattern, QRegularExpression::CaseInsensitiveOption);
    int best = -1;
    const QDir dir(QString::fromStdString(folder));
    for (const QString& name : dir.entryList({"*.ddf", "*.csv"}, QDir::Files)) {
        const QRegularExpressionMatch m = re.match(name);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        const int n = m.captured(1).toInt(&ok);
        if (ok)  // a number beyond int is no sequence number of ours
            best = std::max(best, n);
    }
    // The largest number, not the first gap: with 0001 and 0005 present this is 5, and the next
    // name gets 0006.
    return best;
}

std::string GetDataFileName(const std::vector<int>& rule, const std::string& projectName, const std::string& folder,
                            const std::string& prefix, const QDateTime& now)
{
    std::string text;
    int position = -1;
    for (int t : rule) {
        switch (t) {
        // Only the place is kept here; the digits go in after the loop, once the whole text
        // stands.
        case nriSequence:
            if (position < 0)
                position = int(text.size());
            break;
        case nriDateTime: text += now.toString("MMddHHmmss").toStdString(); break;
        case nriProjectName: text += projectName; break;
        case nriSeparator: text += "_"; break;
        case nriSpace: text += " "; break;
        case nriDate: text += now.toString("yyyyMMdd").toStdString(); break;
        default: break;
        }
    }
    if (position >= 0) {
        // With no match the search gives -1, so the first file is numbered 0000.
        const int n = GetMaxFileNumber(rule, projectName, folder, prefix) + 1;
        char digits[16];
        // Pads to at least four digits and never cuts: 7 becomes 0007, 12345 stays whole.
        std::snprintf(digits, sizeof digits, "%4.4d", n);
        text.insert(size_t(position), digits);
    }
    return text.empty() ? "noname" : text;
}

std::string SafeFileNamePart(const std::string& text)
{
    std::string out;
    for (char c : text) {
        // Unsigned, because the bytes of a UTF-8 character may be negative as char and would pass
        // for control characters.
        const unsigned char u = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || u < 0x20 || c == ':' || c == '*' || c == '?' || c == '"' || c == '<' ||
            c == '>' || c == '|')
            out += '_';
        else
            out += c;
    }
    // ".." anywhere, and a leading "." that would hide the file or name the folder itself.
    for (size_t p = out.find(".."); p != std::string::npos; p = out.find("..", p))
        out.replace(p, 2, "__");
    // "../a" has become ".._a" and then "___a" by now; a single leading dot, as in ".log", is
    // caught only here. An empty text stays empty.
    if (!out.empty() && out.front() == '.')
        out.front() = '_';
    return out;
}

}  // namespace vqx::daq
