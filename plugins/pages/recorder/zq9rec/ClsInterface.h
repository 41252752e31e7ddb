#pragma once
// Second-family log-file page: what the Modbus device hands over, and its application-modal window.
#include "CommandPage.h"

namespace zq9rec {

class ClsInterface : public recorder::TCommandPage {
public:
    ClsInterface();

    bool Connect(void* arg) override;
};

}  // namespace zq9rec
