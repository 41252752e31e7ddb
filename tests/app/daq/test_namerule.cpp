// The data-file name rule: names, the sequence number found in the folder, safe name parts.
#include "ClsNameRule.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vqx::daq;

namespace {

// A fixed clock, so that the expected names can be written out: the time part is 0307090504 and
// the date part 20260307.
const QDateTime kNow(QDate(2026, 3, 7), QTime(9, 5, 4));

struct TRuleCase {
    const char* Name;
    // Part codes, joined in order. As the cases show, 1 is the sequence number, 2 the time, 3 the
    // project name, 4 an underscore, 5 a space and 6 the date; 0 asks the user.
    std::vector<int> Rule;
    std::vector<const char*> Files;  // already in the folder
    const char* Prefix;
    const char* Expected;
};

class NameRule : public ::testing::TestWithParam<TRuleCase> {};

TEST_P(NameRule, BuildsTheNameFromTheRuleAndTheFolder)
{
    const TRuleCase& c = GetParam();
    QTemporaryDir dir;
    // The files stay empty, as the cases differ in file names only.
    for (const char* f : c.Files) {
        QFile file(dir.path() + "/" + f);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    EXPECT_EQ(GetDataFileName(c.Rule, "P1", dir.path().toStdString(), c.Prefix, kNow), c.Expected);
}

// The next number is the largest match plus one: 7, 12 and 3 give 0013. Four digits are a minimum
// width, so 9999 leads to 10000. A prefix narrows the search but is not part of the result: with
// Night_ only Night_P1_0005 counts, giving P1_0006.
INSTANTIATE_TEST_SUITE_P(
    Cases, NameRule,
    ::testing::Values(
        TRuleCase{"Empty", {}, {}, "", "noname"},
        TRuleCase{"OnlyAsk", {0}, {}, "", "noname"},
        TRuleCase{"SequenceTimeNoFiles", {1, 4, 2}, {}, "", "0000_0307090504"},
        TRuleCase{"DateSpaceProject", {6, 5, 3}, {}, "", "20260307 P1"},
        TRuleCase{"NextAfterLargest", {3, 4, 1}, {"P1_0007.ddf", "P1_0012.ddf", "P1_0003.ddf"}, "", "P1_0013"},
        TRuleCase{"NotDigitsIgnored", {3, 4, 1}, {"P1_abcd.ddf"}, "", "P1_0000"},
        TRuleCase{"OtherProjectIgnored", {3, 4, 1}, {"P2_0040.ddf", "P1_0002.txt"}, "", "P1_0000"},
        TRuleCase{"CsvLogsCount", {3, 4, 1}, {"P1_0020.csv", "P1_0004.ddf"}, "", "P1_0021"},
        TRuleCase{"PastFourDigits", {3, 4, 1}, {"P1_9999.ddf"}, "", "P1_10000"},
        TRuleCase{"KeepsCountingPastFourDigits", {3, 4, 1}, {"P1_9999.ddf", "P1_10000.ddf"}, "", "P1_10001"},
        TRuleCase{"AfterTagPrefix", {3, 4, 1}, {"Night_P1_0005.ddf", "P1_0009.ddf"}, "Night_", "P1_0006"},
        TRuleCase{"SequenceBeforeTime", {1, 2}, {"00040101120000.ddf"}, "", "00050307090504"}),
    [](const auto& p) { return std::string(p.param.Name); });

TEST(NameRule, AsksForTheNameWhenEmptyOrAsking)
{
    const std::pair<std::vector<int>, bool> cases[] = {{{}, true}, {{0}, true}, {{0, 3}, true}, {{1, 4, 2}, false}};
    for (const auto& [rule, ask] : cases)
        EXPECT_EQ(IsAskFileName(rule), ask);
}

TEST(NameRule, EmptyFolderSearchesNothing)
{
    // -1 stands for no number found, so the next one is 0. With no separator in the rule, P1 and
    // 0000 join to P10000.
    EXPECT_EQ(GetMaxFileNumber({1}, "P1", ""), -1);
    EXPECT_EQ(GetDataFileName({3, 1}, "P1", "", "", kNow), "P10000");
}

TEST(NameRule, FileNamePartsCannotLeaveTheFolder)
{
    // Each dot or slash in these inputs becomes one underscore, so ../up turns into three
    // underscores and up.
    const std::pair<const char*, const char*> cases[] = {
        {"Night", "Night"}, {"../up", "___up"}, {"a/b\\c", "a_b_c"}, {".hidden", "_hidden"}, {"x..y", "x__y"}};
    for (const auto& [in, out] : cases) {
        const std::string safe = SafeFileNamePart(in);
        EXPECT_EQ(safe, out) << in;
        EXPECT_EQ(safe.find('/'), std::string::npos);
        EXPECT_EQ(safe.find(".."), std::string::npos);
    }
}

}  // namespace
