#pragma once
// A port with a Modbus master whose replies a test scripts, for the request road without a peer.
#include "CommTestSupport.h"
#include "MbRequest.h"
#include "PinzVqx.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <vector>

struct TSent {
    int Function = 0, Slave = 0, Address = 0, Quantity = 0;
    std::vector<uint8_t> Data;
};

// A port with a master whose replies a test scripts: each send takes the next answer (bytes; the
// master's own failure code when the vector holds one negative entry; a device's exception code,
// as Exception makes it) and the master calls back at once.
struct TMasterRig {
    static std::vector<int> Exception(int code) { return {-code, -1}; }
    // Runs inside each send before the answer, on the sending thread.
    std::function<void()> BeforeAnswer;
    TPinzVqx* Port = commtest::CreateFake(PT_SERIAL);
    TPinzVqx* Master = commtest::CreateFake(PT_MODBUS_MASTER, Port);
    std::mutex Lock;
    std::vector<TSent> Sent;
    std::vector<std::vector<int>> Answers;
    // Sends counts a send as it is made, before its answer: what the answer sets off (on the main
    // thread) never comes before the count. Answered counts the answers handed to the master.
    std::atomic<int> Sends{0};
    std::atomic<int> Answered{0};
    std::atomic<bool> LockHeld{true};

    TMasterRig()
    {
        Master->Parent = Port;
        commtest::FakeOf(Master)->OnSend = [this](const void* block, int) {
            const auto* r = static_cast<const TMbRequest*>(static_cast<const TPinzSendParam*>(block)->Data);
            std::vector<int> answer{-7};
            {
                std::lock_guard<std::mutex> l(Lock);
                TSent s{r->Function, r->Slave, r->Address, r->Quantity, {}};
                if (r->Data)
                    s.Data.assign(r->Data, r->Data + r->Length);
                Sent.push_back(s);
                if (!Answers.empty()) {
                    answer = Answers.front();
                    Answers.erase(Answers.begin());
                }
            }
            LockHeld = LockHeld && Port->Lock.HeldByCurrentThread();
            ++Sends;
            if (BeforeAnswer)
                BeforeAnswer();
            if (!answer.empty() && answer[0] < 0) {
                const uint8_t code = static_cast<uint8_t>(-answer[0]);
                const int channel = answer.size() == 2 && answer[1] == -1 ? MBF_DEVICE_EXCEPTION : 0;
                commtest::FakeOf(Master)->ReadEvents.Call(Master, channel, -1, &code);
            } else {
                std::vector<uint8_t> bytes(answer.begin(), answer.end());
                commtest::FakeOf(Master)->ReadEvents.Call(Master, 0, static_cast<int>(bytes.size()), bytes.data());
            }
            ++Answered;
            return 16;
        };
    }
    ~TMasterRig()
    {
        delete Master;
        delete Port;
    }
    void Answer(std::vector<int> a)
    {
        std::lock_guard<std::mutex> l(Lock);
        Answers.push_back(std::move(a));
    }
    TSent Last()
    {
        std::lock_guard<std::mutex> l(Lock);
        return Sent.empty() ? TSent{} : Sent.back();
    }
};

