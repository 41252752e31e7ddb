// A data file write of a unit's log that comes up short is told in the trace. This process's
// trace lines go to its own socket before the test sends any line.
#include "DataFile.h"
#include "BscDevice.h"
#include "BscTestSupport.h"
#include "BscUnit.h"
#include "TraceViewer.h"
#include "Tracedaq.h"

#include <QBuffer>

#include <gtest/gtest.h>

using namespace bscdev;

namespace {

// Bound on first use, inside the test: at static initialisation the trace layer's own
// statics may not be constructed yet.
int TraceFd()
{
    static const int fd = vqxtest::BindOwnTraceSocket(300);
    return fd;
}

// The next line carrying token, looked for during a minute at least.
std::string NextLine(const std::string& token)
{
    for (int i = 0; i < 200; ++i) {
        const std::string line = vqxtest::ReceiveTraceLine(TraceFd(), token);
        if (line != "<nothing>")
            return line;
    }
    return "<nothing>";
}

// Reads every line sent so far: a marker line, sent until one arrives, comes after them. The
// socket's short queue is then empty for the lines the test looks for.
bool DrainTrace()
{
    for (int i = 0; i < 200; ++i) {
        const std::string marker = "log trace test marker " + std::to_string(i);
        TRACE_PLACE("DrainTrace", "test_unit_log_trace");
        TraceMessage(0, "%s", marker.c_str());
        if (vqxtest::ReceiveTraceLine(TraceFd(), marker) != "<nothing>")
            return true;
    }
    return false;
}

TEST(BscUnitLogTrace, AShortDataFileWriteIsTracedWithTheUnitAddress)
{
    ASSERT_GE(TraceFd(), 0);
    bsctest::TTempFile file{bsctest::Description(
        "<P><PropType>2</PropType><Name>PV</Name><ParamType>3</ParamType><Read>1</Read><CMD>X1</CMD></P>",
        "<IO>0</IO>")};
    TBSCDevice dev;
    ASSERT_TRUE(dev.Load(file.Path()));
    TBSCUnit unit(7, &dev, 0);
    ASSERT_EQ(unit.IOItems.Count, 1);
    unit.IOItems.Items[0].InDaqList = 1;
    TLogSaveParam p;
    p.Command = LOG_START;
    ASSERT_TRUE(unit.SetSaveDataFile(&p));
    unit.LogChannels.Items[0]->Samples.Add(TDAQData(46000.5));

    ASSERT_TRUE(DrainTrace());
    QBuffer full;  // open for reading only: every write is refused, as on a full disk
    full.open(QIODevice::ReadOnly);
    p.Command = LOG_WRITE_STOP;
    p.Kind = LOG_KIND_DATAFILE;
    TDataFileDevice sink(&full);
    p.Stream = &sink;
    EXPECT_FALSE(unit.SetSaveDataFile(&p));
    EXPECT_NE(NextLine("data file write failed").find("7, data file write failed"),
              std::string::npos);
    EXPECT_EQ(unit.LogChannels.Count, 1) << "the samples stay for the next write";
    vqxtest::UnbindOwnTraceSocket(TraceFd());
}

}  // namespace
