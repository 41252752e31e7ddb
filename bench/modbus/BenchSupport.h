#pragma once
// What the Modbus benchmarks share: a peer process on pipes, a pty pair made by socat, pinning
// to one CPU, timed rounds on a worker thread and the median.
#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "MbRequest.h"
#include "PinzVqx.h"

namespace bench {

// A child process with its standard input and output on pipes; ends when the object goes.
class TPeer {
public:
    ~TPeer() { Stop(); }
    bool Start(const std::vector<std::string>& argv)
    {
        int in[2], out[2];
        if (pipe(in) != 0 || pipe(out) != 0)
            return false;
        m_pid = fork();
        if (m_pid == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            close(in[1]);
            close(out[0]);
            std::vector<char*> args;
            for (const auto& a : argv)
                args.push_back(const_cast<char*>(a.c_str()));
            args.push_back(nullptr);
            execv(args[0], args.data());
            _exit(127);
        }
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        return m_pid > 0;
    }
    // A line of output that starts with prefix (the rest of it), or "" after ms.
    std::string WaitLine(const std::string& prefix, int ms = 10000)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            size_t nl;
            while ((nl = m_buf.find('\n')) != std::string::npos) {
                const std::string line = m_buf.substr(0, nl);
                m_buf.erase(0, nl + 1);
                if (line.compare(0, prefix.size(), prefix) == 0)
                    return line.substr(prefix.size());
            }
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0)
                return "";
            pollfd p{m_out, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0)
                continue;
            char b[256];
            const ssize_t n = read(m_out, b, sizeof b);
            if (n <= 0)
                return "";
            m_buf.append(b, static_cast<size_t>(n));
        }
    }
    void Stop()
    {
        if (m_in >= 0)
            close(m_in);  // the peers end when their input closes
        m_in = -1;
        if (m_pid > 0) {
            for (int i = 0; i < 100 && waitpid(m_pid, nullptr, WNOHANG) == 0; ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        m_pid = -1;
        if (m_out >= 0)
            close(m_out);
        m_out = -1;
    }
    int Pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_in = -1;
    int m_out = -1;
    std::string m_buf;
};

// Two linked pseudo-terminals in a folder of their own.
struct TPtyPair {
    std::string Dir;
    TPeer Socat;
    bool Ok = false;
    TPtyPair()
    {
        char tmpl[] = "/tmp/vqx-bench-XXXXXX";
        if (!mkdtemp(tmpl))
            return;
        Dir = tmpl;
        // socat sets each line raw after making its link; its notice of the transfer loop comes
        // after both, so a port opened then keeps its own settings.
        const std::string log = Dir + "/socat.log";
        Socat.Start({"/usr/bin/socat", "-d", "-d", "-lf", log, "pty,raw,echo=0,link=" + A(), "pty,raw,echo=0,link=" + B()});
        for (int i = 0; i < 750 && !Ok; ++i) {
            std::ifstream in(log);
            const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            Ok = text.find("starting data transfer loop") != std::string::npos;
            if (!Ok)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    ~TPtyPair()
    {
        if (Socat.Pid() > 0)
            kill(Socat.Pid(), SIGTERM);
        Socat.Stop();
        std::error_code ec;
        std::filesystem::remove_all(Dir, ec);
    }
    std::string A() const { return Dir + "/ttyA"; }
    std::string B() const { return Dir + "/ttyB"; }
};

// Process pid (0: this one, and the threads and peers it starts after) runs on cpu alone.
inline bool PinTo(int pid, int cpu)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(cpu, &set);
    return sched_setaffinity(pid, sizeof set, &set) == 0;
}

// "--pin" or "--pin=N": this process, its threads and the peers it starts run on CPU N (2).
inline bool PinFromArgs(int argc, char** argv, int* cpu)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--pin", 5) == 0) {
            *cpu = argv[i][5] == '=' ? std::atoi(argv[i] + 6) : 2;
            return PinTo(0, *cpu);
        }
    return false;
}

// "--peer-pin=N": the peer (the server) runs on CPU N alone, apart from this process, so that every
// request and reply crosses between two fixed CPUs; false without the option or when it fails.
inline bool PinPeerFromArgs(int argc, char** argv, int pid, int* cpu)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--peer-pin=", 11) == 0 && pid > 0) {
            *cpu = std::atoi(argv[i] + 11);
            return PinTo(pid, *cpu);
        }
    return false;
}

inline double SecondsFromArgs(int argc, char** argv, double fallback)
{
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--seconds=", 10) == 0)
            return std::atof(argv[i] + 10);
    return fallback;
}

// Requests per second of one() called in a loop on a worker thread for about seconds; one()
// answers false for a failed request, which is counted in failed.
inline double Rate(const std::function<bool()>& one, double seconds, int* failed)
{
    double rate = 0;
    std::thread worker([&] {
        const auto t0 = std::chrono::steady_clock::now();
        const auto end = t0 + std::chrono::duration<double>(seconds);
        long n = 0;
        auto now = t0;
        do {
            if (!one())
                ++*failed;
            ++n;
            if ((n & 15) == 0)
                now = std::chrono::steady_clock::now();
        } while (now < end);
        now = std::chrono::steady_clock::now();
        rate = n / std::chrono::duration<double>(now - t0).count();
    });
    worker.join();
    return rate;
}

// What this process (every thread of it, not the peers) spent on a round: processor time and
// thread switches per request. Steadier than the rates on a busy machine, where the time a
// request waits for the CPU swamps the client's own cost.
struct TCost {
    double CpuUs = 0;      // user and system time per request, microseconds
    double Switches = 0;   // voluntary and forced context switches per request
};

class TCostMeter {
public:
    TCostMeter() { getrusage(RUSAGE_SELF, &m_start); }
    TCost PerRequest(double requests) const
    {
        rusage end{};
        getrusage(RUSAGE_SELF, &end);
        auto us = [](const timeval& t) { return t.tv_sec * 1e6 + t.tv_usec; };
        const double cpu = us(end.ru_utime) - us(m_start.ru_utime) + us(end.ru_stime) - us(m_start.ru_stime);
        const double sw = double(end.ru_nvcsw - m_start.ru_nvcsw + end.ru_nivcsw - m_start.ru_nivcsw);
        return requests > 0 ? TCost{cpu / requests, sw / requests} : TCost{};
    }

private:
    rusage m_start{};
};

inline double Median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Reads holding registers through our master as a device plug-in does: the port's lock held,
// its reply closure registered only for the request.
class TMasterReader {
public:
    TMasterReader(TPinzVqx* port, TPinzVqx* master) : m_port(port), m_master(master) {}
    bool Read(int quantity)
    {
        const int before = m_ok;
        const DoNotifyUpdate ev = DoNotifyUpdate::Of<&TMasterReader::OnRead>(this);
        m_port->SetLock();
        m_master->SetAddReadEvent(m_master, ev);
        TMbRequest r{1, 3, 0, static_cast<uint16_t>(quantity), 0, 0, nullptr};
        TPinzSendParam block{0, 0, 0, &r};
        m_master->SendData(&block, sizeof block);
        m_master->SetDelReadEvent(m_master, ev);
        m_port->SetUnLock();
        return m_ok == before + 1;
    }

private:
    void OnRead(void*, int, int length, const void*)
    {
        if (length >= 0)
            ++m_ok;
    }
    TPinzVqx* m_port;
    TPinzVqx* m_master;
    int m_ok = 0;
};

}  // namespace bench
