#pragma once
// A peer program run beside a test: its standard input and output on one local socket, its
// standard error shared with the test's. Started by posix_spawn, not QProcess: QProcess starts
// its child from a vfork whose child runs on the test thread's own state, and the race checker
// loses that thread's lock orderings from then on.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace vqxtest {

class TPeerProcess {
public:
    TPeerProcess() = default;
    ~TPeerProcess() { Finish(2000); }
    TPeerProcess(const TPeerProcess&) = delete;
    TPeerProcess& operator=(const TPeerProcess&) = delete;

    // False when the program could not be started.
    bool Start(const std::string& program, const std::vector<std::string>& args)
    {
        int fds[2];
        if (m_pid > 0 || socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0)
            return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDIN_FILENO);
        posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid_t pid = -1;
        const int rc = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(fds[1]);
        if (rc != 0) {
            close(fds[0]);
            return false;
        }
        m_pid = pid;
        m_fd = fds[0];
        return true;
    }

    // Writes all of text to the program's input; false when it takes no more.
    bool Write(const std::string& text)
    {
        size_t done = 0;
        while (m_fd >= 0 && done < text.size()) {
            const ssize_t n = send(m_fd, text.data() + done, text.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += static_cast<size_t>(n);
        }
        return done == text.size();
    }

    // What the program has written since the last call, without waiting.
    std::string ReadAvailable()
    {
        std::string out;
        char buf[4096];
        for (;;) {
            const ssize_t n = m_fd >= 0 ? recv(m_fd, buf, sizeof buf, MSG_DONTWAIT) : 0;
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return out;
            out.append(buf, static_cast<size_t>(n));
        }
    }

    // The program's process id; -1 when none runs.
    pid_t Pid() const { return m_pid; }

    bool Running()
    {
        if (m_pid <= 0)
            return false;
        int status = 0;
        const pid_t r = waitpid(m_pid, &status, WNOHANG);
        if (r == 0)
            return true;
        if (r == m_pid || (r < 0 && errno == ECHILD))
            m_pid = -1;
        return m_pid > 0;
    }

    // Closes the program's input (the peers end on it), waits up to ms for the end, then kills it.
    void Finish(int ms)
    {
        if (m_fd >= 0)
            shutdown(m_fd, SHUT_WR);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (Running() && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        if (m_pid > 0) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
        }
        if (m_fd >= 0) {
            close(m_fd);
            m_fd = -1;
        }
    }

private:
    pid_t m_pid = -1;
    int m_fd = -1;
};

}  // namespace vqxtest
