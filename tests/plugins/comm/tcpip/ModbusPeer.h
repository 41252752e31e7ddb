#pragma once
// The libmodbus TCP slave program as a test peer, and a requester that talks to a Modbus master
// the way device plug-ins do: register a closure, send one request block, take the answer.
#include "MbRequest.h"
#include "PeerProcess.h"
#include "TcpTestSupport.h"

#include <QStringList>

#include <cstdint>
#include <string>
#include <vector>

namespace tcptest {

class SlaveProcess {
public:
    // "listen" (with extra arguments) or "connect <port>".
    explicit SlaveProcess(const QStringList& args)
    {
        std::vector<std::string> list;
        for (const QString& a : args)
            list.push_back(a.toStdString());
        m_proc.Start(VQX_TCP_SLAVE, list);
    }
    // The slave ends when its input closes.
    ~SlaveProcess() { m_proc.Finish(2000); }
    // Waits for a line that starts with prefix; answers the rest of it.
    std::string WaitLine(const std::string& prefix, int ms = 60000)
    {
        std::string found;
        WaitUntil([&] {
            m_out += m_proc.ReadAvailable();
            const size_t at = m_out.find(prefix);
            if (at == std::string::npos)
                return false;
            const size_t end = m_out.find('\n', at);
            if (end == std::string::npos)
                return false;
            found = m_out.substr(at + prefix.size(), end - at - prefix.size());
            return true;
        }, ms);
        return found;
    }
    int Port() { return std::atoi(WaitLine("PORT ").c_str()); }
    // Sends one command line and answers the slave's answer to it ("ok", "value N", ...).
    std::string Command(const std::string& line, int ms = 60000)
    {
        m_proc.Write(line + "\n");
        std::string answer;
        WaitUntil([&] {
            m_out += m_proc.ReadAvailable();
            for (size_t end; (end = m_out.find('\n', m_answered)) != std::string::npos;) {
                const std::string l = m_out.substr(m_answered, end - m_answered);
                m_answered = end + 1;
                if (l == "ok" || l == "error" || l.rfind("value ", 0) == 0 || l.rfind("frames ", 0) == 0 ||
                    l.rfind("writes ", 0) == 0) {
                    answer = l;
                    return true;
                }
            }
            return false;
        }, ms);
        return answer;
    }

private:
    vqxtest::TPeerProcess m_proc;
    std::string m_out;
    size_t m_answered = 0;
};

struct MbAnswer {
    int length = -2;  // -2: no answer came
    std::vector<uint8_t> data;
    uint8_t code = 0;  // failure code when length is -1
};

struct Requester {
    TPinzVqx* master;
    MbAnswer answer;
    int answers = 0;

    void OnRead(void*, int, int length, const void* data)
    {
        ++answers;
        answer.length = length;
        const auto* b = static_cast<const uint8_t*>(data);
        if (length < 0)
            answer.code = *b;
        else
            answer.data.assign(b, b + length);
    }

    MbAnswer Send(uint8_t slave, uint8_t function, uint16_t address, uint16_t quantity,
                  std::vector<uint8_t> data = {})
    {
        answer = MbAnswer{};
        const DoNotifyUpdate ev = DoNotifyUpdate::Of<&Requester::OnRead>(this);
        master->SetAddReadEvent(master, ev);
        TMbRequest r{slave, function, address, quantity, 0, static_cast<uint8_t>(data.size()),
                     data.empty() ? nullptr : data.data()};
        TPinzSendParam block;
        block.Data = &r;
        master->SendData(&block, sizeof block);
        master->SetDelReadEvent(master, ev);
        return answer;
    }
};

// A TCP/IP port with a Modbus TCP master below it, pointed at a slave's port, as the device and
// unit tests drive them.
struct TcpMasterRig {
    enum { MasterProtocol = 5, MasterTimeout = 6, PortPort = 7 };
    Library PortLib{"Vqxtcpip.so"};
    Library MasterLib{"Vqxmodbusmaster.so"};
    TPinzVqx* Port = nullptr;
    TPinzVqx* Master = nullptr;

    // The master's reply wait unless a case names its own: an answering slave is never timed
    // out on a loaded machine (a case with a silent unit pays it for each unanswered request).
    static constexpr int kTimeoutMs = 2000;

    // False when a library or an instance is missing.
    bool Open(int slavePort, const std::string& timeoutMs = std::to_string(kTimeoutMs))
    {
        if (!PortLib.module || !MasterLib.module)
            return false;
        Port = PortLib.create(qApp, nullptr, tntDeviceTree, false, nullptr);
        Master = MasterLib.create(qApp, Port, tntDeviceTree, false, nullptr);
        if (!Port || !Master)
            return false;
        Port->SetAddChildPinz(Master);
        Master->PropList->Items[MasterProtocol]->ItemIndex = 2;  // ModBus TCP
        Master->PropList->Items[MasterTimeout]->SetValue(timeoutMs);
        Master->PropertyChange(Master->PropList->Items[MasterTimeout], MasterTimeout, pctEdit, nullptr);
        Port->PropList->Items[PortPort]->SetValue(std::to_string(slavePort));
        return true;
    }
    // The master and the port go before their libraries.
    ~TcpMasterRig()
    {
        if (Master)
            MasterLib.destroy(Master);
        if (Port)
            PortLib.destroy(Port);
    }
};

}  // namespace tcptest
