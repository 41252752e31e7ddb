#pragma once
// First-family image page: what the Modbus device hands over, and its application-modal window.
#include "CommandPage.h"

namespace zt8page {

class ClsInterface : public recorder::TCommandPage {
public:
    ClsInterface();

    bool Connect(void* arg) override;
};

}  // namespace zt8page
