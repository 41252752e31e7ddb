#pragma once
// The run kinds an instance takes part in. The host runs every DAQ pin with both kinds, and a
// device runs its pages with its own; an instance that takes part in fewer answers DAQRun false
// for the others, and that false is no refusal. Sub-command PD_GET_RUN_KINDS of code 54 carries in
// Data an int the sender presets to every kind; an instance that takes part in fewer leaves there
// the bits (RunKindBit) of those it does. One that does not answer takes part in every kind.
#include "_HPinDevice.h"

enum : int { PD_GET_RUN_KINDS = 73 };
// Sub-command of code 54: an instance whose acquisition waits for a read or write of all
// parameters to end answers PD_RESULT_BUSY. It runs when that work ends and raises its device
// event 0 then, which starts the screens; any other answer means nothing waits.
enum : int { PD_GET_RUN_HELD = 74 };

constexpr int RunKindBit(TDaqRunType kind) { return 1 << static_cast<int>(kind); }
constexpr int kEveryRunKind = RunKindBit(drtAcquire) | RunKindBit(drtView);

// Answers PD_GET_RUN_KINDS with the kinds given; false for any other sub-command.
inline bool AnswerRunKinds(TPinDevice* d, int kinds)
{
    if (!d || d->Cmd != PD_GET_RUN_KINDS)
        return false;
    if (d->Data)
        *static_cast<int*>(d->Data) = kinds;
    return true;
}

// True when target takes part in runs of that kind: a false from its DAQRun of the kind is then
// a refusal to be told.
inline bool TakesRunKind(TPinzVqx* target, TDaqRunType kind)
{
    int kinds = kEveryRunKind;
    SendPinDevice(target, PD_GET_RUN_KINDS, 0, 0, {}, &kinds);
    return (kinds & RunKindBit(kind)) != 0;
}
