#pragma once
// What the BSC tests share: a recorder of the protocol's hand-overs and description files
// written into a temporary folder.
#include "BscProtocol.h"

#include <string>

namespace bsctest {

// Records the result and failure hand-overs of the protocol.
struct TRecorder {
    std::string Log;  // "R" per result, "F" per failure
    int Value = 0;
    int Decimals = 0;
    std::string Text;

    void Result(int v, int d, const std::string& t)
    {
        Log += "R";
        Value = v;
        Decimals = d;
        Text = t;
    }
    void Fail(int, int, const std::string&) { Log += "F"; }
    void Arm(bscdev::TBSCProtocol& p)
    {
        p.ResultEvent = bscdev::TBSCProtocol::TResultEvent::Of<&TRecorder::Result>(this);
        p.FailEvent = bscdev::TBSCProtocol::TResultEvent::Of<&TRecorder::Fail>(this);
    }
};

// Writes text as a file in a fresh temporary folder (removed with the object).
class TTempFile {
public:
    explicit TTempFile(const std::string& text, const std::string& name = "test.dev");
    ~TTempFile();
    const std::string& Path() const { return m_path; }

private:
    std::string m_dir;
    std::string m_path;
};

// A description of one family: header, a category, the given parameter elements and IOList.
std::string Description(const std::string& params, const std::string& ioList, int protocolMode = 0,
                        int frameInterval = 0);

}  // namespace bsctest
