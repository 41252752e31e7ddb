#pragma once
// First-family record-memory backup page: what the Modbus device hands over, the
// application-modal window and the two viewers it hands the records to.
#include "CommandPage.h"
#include "ZT8Records.h"

#include <string>

namespace zt8recpage {

inline constexpr const char* kDataViewer = "Plugin/Prop/Vqxzt8RecData.pop";
inline constexpr const char* kGraphViewer = "Plugin/Prop/Vqxzt8RecGraph.pop";

class ClsInterface : public recorder::TCommandPage {
public:
    ClsInterface();

    bool Connect(void* arg) override;

    // Refreshes the viewer the unit has loaded from that path with the list, or loads it, hands
    // it to the unit and gives it its owner record, the list, the language and the close closure.
    void LoadViewerPage(const std::string& path, TZT8RecList& list);

protected:
    // OK loads or refreshes both viewers with the records read.
    void Finished(int result) override;
};

}  // namespace zt8recpage
