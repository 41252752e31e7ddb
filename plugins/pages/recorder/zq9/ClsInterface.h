#pragma once
// Second-family image page: what the Modbus device hands over, and its application-modal window.
#include "CommandPage.h"

namespace zq9page {

class ClsInterface : public recorder::TCommandPage {
public:
    ClsInterface();

    bool Connect(void* arg) override;
};

}  // namespace zq9page
