#include "ClsCommBase.h"

#include "PinzVqx.h"

namespace mbdev {

bool TMbmCommProc::Connect()
{
    if (!Master)
        return false;
    Master->Connected = Master->Connect(nullptr);
    return Master->Connected;
}

void TMbmCommProc::Disconnect()
{
    if (Master && Master->Connected) {
        Master->Disconnect();
        Master->Connected = false;
    }
}

}  // namespace mbdev
