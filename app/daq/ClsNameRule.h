#pragma once
// The data-file name rule of a project: the tokens (TNameRuleItem) that build the name of a saved
// log file, the sequence-number search over the files already in the data folder, and the rule's
// text form in the project file.
#include "_HPinDevice.h"

#include <QDateTime>

#include <string>
#include <vector>

namespace vqx::daq {

// True when the operator is asked for the file name: an empty rule or one holding nriAsk.
bool IsAskFileName(const std::vector<int>& rule);

// The file name without folder and extension. The sequence number is one more than the largest
// found in the folder's data and CSV files whose names follow the same rule after prefix (the
// schedule's tag name), so numbering goes on past 9999 and after a prefix; the name returned
// does not include the prefix. "noname" when the rule adds nothing.
std::string GetDataFileName(const std::vector<int>& rule, const std::string& projectName, const std::string& folder,
                            const std::string& prefix = {}, const QDateTime& now = QDateTime::currentDateTime());

// The largest sequence number among the files of folder whose names, without extension, match
// the rule after prefix (the token nriSequence as its digits); -1 when none does. Only ".ddf"
// and ".csv" files count; an empty folder searches nothing.
int GetMaxFileNumber(const std::vector<int>& rule, const std::string& projectName, const std::string& folder,
                     const std::string& prefix = {});

// A text made safe to stand in a file name: no folder separators, no "..", no control characters.
std::string SafeFileNamePart(const std::string& text);

}  // namespace vqx::daq
