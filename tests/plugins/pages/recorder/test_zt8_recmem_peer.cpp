// The record-memory backup window end to end: the real serial port and Modbus master on one end
// of a pseudo-terminal pair, the libmodbus recorder peer on the other. Register requests go
// through the master on a worker thread, as the unit's request object sends them.
#include "FormZT8RecMem.h"
#include "RecMemTestSupport.h"
#include "RecorderTestSupport.h"

#include "CommTestSupport.h"
#include "MasterTimeout.h"
#include "MbRequest.h"
#include "WaitFor.h"
#include "WorkerThread.h"
#include "modbusmaster/ClsInterface.h"
#include "modbusmaster/Library.h"
#include "serial/ClsInterface.h"
#include "serial/Library.h"

#include <gtest/gtest.h>

#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QToolButton>

#include <atomic>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

using namespace recorder;
using vqxtest::WaitFor;

// The pages read the master's time-out by its row.
static_assert(vqx::kMasterTimeoutRow == mbm::ROW_TIMEOUT);

namespace {

constexpr int kSlave = 6;
constexpr int kTimeoutMs = 5000;  // ample for the requests that are answered

// Port and master on end B, the recorder peer on end A; the unit's two request closures.
class TRecorderChain {
public:
    bool Start()
    {
        if (!m_peer.Start(kSlave))
            return false;
        port = PinzCreate<TPinzVqx>(rs232::kLibrary, nullptr, nullptr, tntDeviceTree, false, nullptr);
        auto* serial = static_cast<rs232::ClsInterface*>(port->Entry());
        serial->PortFinder->SetRoots(m_peer.DevRoot, m_peer.DevRoot + "/none");
        serial->OnWMChange(rs232::DC_RESCAN);
        if (port->PropList->Items[rs232::ROW_PORT]->ItemCount() != 1)
            return false;
        port->PropList->Items[rs232::ROW_STOPBITS]->ItemIndex = 0;
        master = PinzCreate<TPinzVqx>(mbm::kLibrary, nullptr, port, tntDeviceTree, false, nullptr);
        port->SetAddChildPinz(master);
        master->PropList->Items[mbm::ROW_TIMEOUT]->SetValue(std::to_string(kTimeoutMs));
        master->PropertyChange(master->PropList->Items[mbm::ROW_TIMEOUT], mbm::ROW_TIMEOUT, pctEdit, nullptr);
        master->SetAddReadEvent(nullptr, DoNotifyUpdate(&OnAnswer, this));
        return master->Connect(nullptr) && port->Connected;
    }
    ~TRecorderChain()
    {
        Join();
        if (master)
            master->Disconnect();
        delete master;
        delete port;
    }
    std::string Peer(const std::string& command) { return m_peer.Slave.Command(command); }
    int Register(int address)
    {
        const std::string line = Peer("get h " + std::to_string(address));
        return line.rfind("value ", 0) == 0 ? std::stoi(line.substr(6)) : -1;
    }

    // What the unit waits before it sends each request: its frame time since the last traffic.
    std::atomic<int> FrameTimeMs{0};

    // One write on a worker: done(1) on the main thread, done(0) on the worker, as the unit does.
    int Write(TIOList*, int, TIOWriteDone done, const uint8_t* data, int length, int objType, int address)
    {
        if (objType != 2 || length != 2)
            return 0;
        const std::vector<uint8_t> word(data, data + 2);
        Run([this, done, word, address] {
            const std::vector<uint8_t> answer = Request(6, address, 1, word);
            if (answer.empty())
                done(0);
            else
                vqx::PostToMainThread(&m_context, [done] { done(1); });
        });
        return 1;
    }
    void Read(int objType, int address, int count, TPageReadNext, TPageReadResult result, TPageReadFail fail)
    {
        Run([this, objType, address, count, result, fail] {
            const std::vector<uint8_t> answer = Request(objType, address, count, {});
            if (answer.empty()) {
                const uint8_t code = MBF_TIMEOUT;
                fail(-1, &code);
            } else {
                vqx::PostToMainThread(&m_context, [result, answer] { result(int(answer.size()), answer.data()); });
            }
        });
    }

    TPinzVqx* port = nullptr;
    TPinzVqx* master = nullptr;

private:
    void Join()
    {
        if (m_worker.joinable())
            m_worker.join();
    }
    void Run(std::function<void()> fn)
    {
        Join();
        m_worker = std::thread([this, fn = std::move(fn)] {
            std::this_thread::sleep_for(std::chrono::milliseconds(FrameTimeMs.load()));
            fn();
        });
    }
    // The data bytes of the answer; empty when the master reports a failure.
    std::vector<uint8_t> Request(int fn, int address, int count, const std::vector<uint8_t>& data)
    {
        TMbRequest req{uint8_t(kSlave), uint8_t(fn), uint16_t(address), uint16_t(count), 0, uint8_t(data.size()),
                       data.data()};
        TPinzSendParam block{0, 0, 0, &req};
        {
            std::lock_guard<std::mutex> l(m_lock);
            m_answer.clear();
            m_failed = true;
        }
        master->SendData(&block, sizeof block);
        std::lock_guard<std::mutex> l(m_lock);
        return m_failed ? std::vector<uint8_t>{} : m_answer;
    }
    static void OnAnswer(void* o, void*, int, int length, const void* data)
    {
        auto* self = static_cast<TRecorderChain*>(o);
        std::lock_guard<std::mutex> l(self->m_lock);
        self->m_failed = length < 0;
        if (length > 0)
            self->m_answer.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + length);
    }

    commtest::TRtuPeer m_peer;
    QObject m_context;
    std::thread m_worker;
    std::mutex m_lock;
    std::vector<uint8_t> m_answer;
    bool m_failed = true;
};

std::string Hex(const std::vector<uint8_t>& bytes)
{
    std::string s;
    char b[4];
    for (uint8_t x : bytes) {
        std::snprintf(b, sizeof b, "%02X ", x);
        s += b;
    }
    return s;
}

class RecMemPeer : public ::testing::Test {
protected:
    void SetUp() override
    {
        chain = std::make_unique<TRecorderChain>();
        ASSERT_TRUE(chain->Start()) << "socat and the libmodbus recorder peer must start";
        const int range[8] = {3, 19, 20, 15, 4, 2, 8, 0};
        for (int i = 0; i < 8; ++i)
            ASSERT_EQ(chain->Peer("set h " + std::to_string(90 + i) + " " + std::to_string(range[i])), "ok");
        ASSERT_EQ(chain->Peer("set h 89 7"), "ok");
        form = std::make_unique<TfrmZT8RecMem>();
        form->SetParentPinz(chain->master);
        form->SetRequests(TIOWriteEvent::Of<&TRecorderChain::Write>(chain.get()),
                          TPageReadRequest::Of<&TRecorderChain::Read>(chain.get()));
        form->SetRunFlag(&running);
        TPageUnitInfo info;
        info.SlaveAddress = kSlave;
        form->SetZT8Unit(info);  // no setting-lock parameter known: unlocked below
        form->show();
    }
    void TearDown() override
    {
        form.reset();
        chain.reset();
    }
    template <class T>
    T* Find(const char* name)
    {
        return form->findChild<T*>(name);
    }
    QToolButton* MemInfo() { return Find<QToolButton>("btnMemInfo"); }
    QToolButton* DataGet() { return Find<QToolButton>("btnDataGet"); }
    bool Idle() { return WaitFor([&] { return !form->Busy(); }, 60000); }
    // The window as after a setting-lock read that found 0.
    void Unlock()
    {
        TPageUnitInfo info;
        info.SlaveAddress = kSlave;
        bool reading = false;
        int readAll = 1;
        info.ParamReading = &reading;
        info.ReadAllState = &readAll;
        info.Param = TPageParamQuery(
            [](void*, int, TPageParam& out) {
                out = {3, 310, 1, true, 0};
                return true;
            },
            nullptr);
        form->SetZT8Unit(info);
        form->hide();
        form->show();
    }
    bool ReadMemoryInfo()
    {
        Unlock();
        MemInfo()->click();
        return Idle() && DataGet()->isEnabled();
    }

    std::unique_ptr<TRecorderChain> chain;
    uint8_t running = 0;
    std::unique_ptr<TfrmZT8RecMem> form;
};

}  // namespace

TEST_F(RecMemPeer, MemoryInformationThenChangeWritesTheRangeIntoTheRecorder)
{
    ASSERT_TRUE(ReadMemoryInfo());
    EXPECT_EQ(Find<QLineEdit>("edtStartTime")->text(), "03/19 20:15");
    EXPECT_EQ(Find<QLineEdit>("edtEndTime")->text(), "04/02 08:00");
    EXPECT_EQ(chain->Register(89), 0) << "the memory range is selected first";

    const char* chosen[8] = {"3", "20", "6", "30", "4", "1", "23", "59"};
    for (int i = 0; i < 8; ++i)
        form->findChild<QComboBox*>(("ComboBox" + std::to_string(i + 1)).c_str())->setEditText(chosen[i]);
    auto* change = Find<QPushButton>("btnSetChange");
    ASSERT_TRUE(change->isEnabled());
    ASSERT_EQ(chain->Peer("set h 89 0"), "ok");
    change->click();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(DataGet()->isEnabled());
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(chain->Register(90 + i), std::atoi(chosen[i])) << "register " << 90 + i;
    EXPECT_EQ(chain->Register(89), 1);
}

TEST_F(RecMemPeer, RecordReadInRepliesOfTheRecordersSize)
{
    std::vector<uint8_t> memory;
    std::vector<uint32_t> times;
    for (uint32_t i = 0; i < 9; ++i) {
        const std::vector<uint8_t> r = i % 3 == 1 ? rectest::HeaderRecordBytes(1000 + i) : rectest::DataRecordBytes(1000 + i);
        memory.insert(memory.end(), r.begin(), r.end());
        times.push_back(1000 + i);
    }
    for (size_t at = 0; at < memory.size(); at += 100)
        ASSERT_EQ(chain->Peer("recmem " + Hex({memory.begin() + long(at), memory.begin() + long(std::min(memory.size(), at + 100))})), "ok");
    ASSERT_EQ(chain->Peer("recblock 63"), "ok");  // 24 + 15 + 24 per reply
    ASSERT_TRUE(ReadMemoryInfo());
    DataGet()->click();
    ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
    EXPECT_EQ(form->windowTitle(), "ZT8 Record Memory Backup - OK");
    const TZT8RecList& list = form->RecList();
    ASSERT_EQ(list.Count, 9);
    for (int i = 0; i < list.Count; ++i) {
        const TZT8RecMem& e = list.Items[i];
        EXPECT_EQ(e.Kind, i % 3 == 1 ? 0 : 1);
        const uint32_t time = e.Kind == 1 ? e.Data->Time : e.Header->Time;
        EXPECT_EQ(time, times[size_t(i)]);
    }
    EXPECT_TRUE(Find<QPushButton>("btnOk")->isEnabled());

    // Register requests after a read: the record replies left nothing behind for the master.
    Find<QLineEdit>("edtStartTime")->clear();
    MemInfo()->click();
    ASSERT_TRUE(Idle());
    EXPECT_EQ(Find<QLineEdit>("edtStartTime")->text(), "03/19 20:15");
}

TEST_F(RecMemPeer, ReadsTheRecorderEndsBadly)
{
    ASSERT_TRUE(ReadMemoryInfo());
    {
        SCOPED_TRACE("wrong function code, then silence");
        ASSERT_EQ(chain->Peer("fn 3"), "ok");
        QElapsedTimer clock;
        clock.start();
        DataGet()->click();
        ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
        EXPECT_GE(clock.elapsed(), 2000);
        EXPECT_EQ(form->windowTitle(), "ZT8 Record Memory Backup - Cancel");
    }
    {
        SCOPED_TRACE("a recorder that stops answering a record request");
        ASSERT_EQ(chain->Peer("recmem 80 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"), "ok");
        ASSERT_EQ(chain->Peer("recremain 500"), "ok");
        ASSERT_EQ(chain->Peer("recanswers 1"), "ok");
        form->setWindowTitle("x");
        DataGet()->click();
        ASSERT_TRUE(WaitFor([&] { return DataGet()->isEnabled(); }, 60000));
        EXPECT_EQ(form->RecList().Count, 1);
        EXPECT_EQ(form->windowTitle(), "ZT8 Record Memory Backup - Cancel");
        EXPECT_TRUE(Find<QPushButton>("btnOk")->isEnabled());
    }
}

TEST_F(RecMemPeer, RegisterRequestTheMasterGivesUpEndsInTheFailureState)
{
    Unlock();
    ASSERT_EQ(chain->Peer("silent 1"), "ok");
    MemInfo()->click();
    ASSERT_TRUE(Idle());
    EXPECT_TRUE(MemInfo()->isEnabled());
    EXPECT_FALSE(DataGet()->isEnabled());
    EXPECT_TRUE(Find<QPushButton>("btnCancel")->isEnabled());
    EXPECT_EQ(chain->Register(89), 7) << "the write never reached the recorder";
}

// What a page waits for one request: the master's time-out for each of its 3 attempts, the
// unit's margin of 1 s past it and the page's own 1 s, so that the unit's outcome comes first.
TEST_F(RecMemPeer, APageWaitsTheMastersTimeoutAndTheUnitsMarginPerRequest)
{
    const struct {
        const char* Row;
        int Wait;
    } cases[] = {{"12000", 38000}, {"7000", 23000}, {"500", 3500}, {"65535", 198605}, {"0", 5000}, {"x", 5000}};
    TPropValue* row = chain->master->PropList->Items[mbm::ROW_TIMEOUT];
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Row);
        row->SetValue(c.Row);
        EXPECT_EQ(vqx::PageRequestWait(chain->master), c.Wait);
    }
    EXPECT_EQ(vqx::PageRequestWait(nullptr), 3000) << "without a master: its default of 1 s";
}

// The bound of one page request: the unit's frame time, the master's time-out for each attempt
// of its "Retry" (one when it holds no positive number), the unit's and the page's 1 s.
TEST_F(RecMemPeer, APageWaitsTheFrameTimeAndEachAttemptOfTheMaster)
{
    const struct {
        const char *Timeout, *Retry;
        int Frame, Wait;
    } cases[] = {{"300", "3", 3000, 5900}, {"300", "1", 3000, 5300}, {"1000", "-1", 0, 3000},
                 {"1000", "x", 500, 3500}, {"2000000000", "3", 5000, INT_MAX}, {"300", "3", -5, 2900}};
    TPropValue* timeout = chain->master->PropList->Items[mbm::ROW_TIMEOUT];
    TPropValue* retry = chain->master->PropList->Items[mbm::ROW_RETRY];
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.Timeout) + " x " + c.Retry + " + " + std::to_string(c.Frame));
        timeout->SetValue(c.Timeout);
        retry->SetValue(c.Retry);
        EXPECT_EQ(vqx::PageRequestWait(chain->master, c.Frame), c.Wait);
    }
}

// The unit waits out its frame time of 3 s before each register request, six times the master's
// time-out: the memory information is waited for and taken; a silent recorder still fails.
TEST_F(RecMemPeer, EachRegisterRequestWaitsTheUnitsFrameTimeAsWell)
{
    TPropValue* row = chain->master->PropList->Items[mbm::ROW_TIMEOUT];
    row->SetValue("500");
    chain->master->PropertyChange(row, mbm::ROW_TIMEOUT, pctEdit, nullptr);
    chain->FrameTimeMs = 3000;
    const int frameTime = 3000;
    form->SetFrameTime(&frameTime);
    Unlock();
    MemInfo()->click();
    ASSERT_TRUE(WaitFor([&] { return !form->Busy(); }, 60000));
    EXPECT_TRUE(DataGet()->isEnabled()) << "the memory information was taken";
    EXPECT_EQ(Find<QLineEdit>("edtStartTime")->text(), "03/19 20:15");

    ASSERT_EQ(chain->Peer("silent 1"), "ok");
    MemInfo()->click();
    ASSERT_TRUE(WaitFor([&] { return !form->Busy(); }, 60000));
    EXPECT_FALSE(DataGet()->isEnabled()) << "the failure state";
    EXPECT_TRUE(MemInfo()->isEnabled());
}

// A master's time-out of 10 s (the most its row takes), past the 6 s the page used to allow: a
// reply that takes 6.5 s is waited for and taken.
TEST_F(RecMemPeer, ASlowReplyWithinTheMastersTimeoutIsTaken)
{
    TPropValue* row = chain->master->PropList->Items[mbm::ROW_TIMEOUT];
    row->SetValue("10000");
    chain->master->PropertyChange(row, mbm::ROW_TIMEOUT, pctEdit, nullptr);
    ASSERT_EQ(chain->Peer("late 6500"), "ok");
    Unlock();
    MemInfo()->click();
    ASSERT_TRUE(WaitFor([&] { return !form->Busy(); }, 60000));
    EXPECT_TRUE(DataGet()->isEnabled()) << "the memory information was taken";
    EXPECT_EQ(Find<QLineEdit>("edtStartTime")->text(), "03/19 20:15");
}
