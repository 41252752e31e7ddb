/*
 * Supplies test fixtures: a file written to a temporary directory that lasts as long as its owning
 * object, and a device description XML built around caller-supplied fragments.
 */
#include "BscTestSupport.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace bsctest {

TTempFile::TTempFile(const std::string& text, const std::string& name)
{
    // mkdtemp overwrites the X's in place, so this must be a writable array.
    char pattern[] = "/tmp/bsctestXXXXXX";
    m_dir = mkdtemp(pattern) ? pattern : "/tmp";
    m_path = m_dir + "/" + name;
    std::ofstream(m_path) << text;
}

TTempFile::~TTempFile()
{
    std::error_code ec;
    // After the fallback, m_dir is the shared /tmp, which must not be deleted recursively.
    if (m_dir != "/tmp")
        std::filesystem::remove_all(m_dir, ec);
}

// Both strings are inserted verbatim, so they must already be well-formed XML.
std::string Description(const std::string& params, const std::string& ioList, int protocolMode, int frameInterval)
{
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<DeviceDescription><Params>"
           "<File><Descript>test family</Descript><Revision>1</Revision></File>"
           "<Device><Vendor>Test</Vendor><ProductName>BSC-T</ProductName><MaxAddress>8</MaxAddress>"
           "<StartAddress>1</StartAddress><FrameInterval>" +
           std::to_string(frameInterval) + "</FrameInterval><ProtocolMode>" + std::to_string(protocolMode) +
           "</ProtocolMode></Device>"
           "<Param>" +
           params + "</Param><IOList>" + ioList + "</IOList></Params></DeviceDescription>\n";
}

}  // namespace bsctest
