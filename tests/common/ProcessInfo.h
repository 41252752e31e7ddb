#pragma once
// What /proc tells of other processes: a file of theirs read whole, their children, their
// environment, the processes running a program, whether one is gone.
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace vqxtest {

// The bytes of a file of /proc; empty when it cannot be read. A process that ends while its file
// is read fails the read (ESRCH): it reads as empty too, as a process that is gone.
inline std::string ProcFile(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            text.clear();
        break;
    }
    ::close(fd);
    return text;
}

// The processes whose parent is pid: those that any of its threads started (each thread's
// children are listed under the thread).
inline std::vector<pid_t> ChildrenOf(pid_t pid)
{
    std::vector<pid_t> out;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    // Threads come and go while the folder is read: an error ends the walk, never throws.
    std::error_code error;
    for (std::filesystem::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
        std::istringstream in(ProcFile(it->path().string() + "/children"));
        for (pid_t child = 0; in >> child;)
            out.push_back(child);
    }
    return out;
}

// The value of name in the environment process pid started with; empty when not there.
inline std::string EnvironmentOf(pid_t pid, const std::string& name)
{
    std::istringstream in(ProcFile("/proc/" + std::to_string(pid) + "/environ"));
    for (std::string entry; std::getline(in, entry, '\0');)
        if (entry.compare(0, name.size() + 1, name + "=") == 0)
            return entry.substr(name.size() + 1);
    return {};
}

// The processes whose command line starts with program and holds text (a zombie's is empty).
inline std::vector<pid_t> ProcessesWith(const std::string& program, const std::string& text)
{
    std::vector<pid_t> found;
    // Processes come and go while /proc is read: an error ends the walk, never throws.
    std::error_code error;
    for (std::filesystem::directory_iterator it("/proc", error), end; !error && it != end; it.increment(error)) {
        const std::string pid = it->path().filename().string();
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const std::string line = ProcFile("/proc/" + pid + "/cmdline");
        if (line.rfind(program, 0) == 0 && line.find(text) != std::string::npos)
            found.push_back(static_cast<pid_t>(std::strtol(pid.c_str(), nullptr, 10)));
    }
    return found;
}

// Whether process pid is gone (or only its exit status is left).
inline bool ProcessGone(pid_t pid)
{
    std::string stat = ProcFile("/proc/" + std::to_string(pid) + "/stat");
    stat = stat.substr(0, stat.find('\n'));
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.size() < close + 3 || stat[close + 2] == 'Z' || stat[close + 2] == 'X';
}

// The processes below pid, at any depth, whose command name is name.
inline std::vector<pid_t> DescendantsNamed(pid_t pid, const std::string& name)
{
    std::vector<pid_t> out;
    for (const pid_t child : ChildrenOf(pid)) {
        std::string command = ProcFile("/proc/" + std::to_string(child) + "/comm");
        command = command.substr(0, command.find('\n'));
        if (command == name)
            out.push_back(child);
        for (const pid_t below : DescendantsNamed(child, name))
            out.push_back(below);
    }
    return out;
}

// The fields of /proc/PID/stat after the command name: [0] is the state (field 3), [n - 3] field
// n; empty when the process is gone. Also the command name, when name is given.
inline std::vector<std::string> StatFields(pid_t pid, std::string* name = nullptr)
{
    const std::string stat = ProcFile("/proc/" + std::to_string(pid) + "/stat");
    const std::size_t open = stat.find('(');
    const std::size_t close = stat.rfind(')');
    if (open == std::string::npos || close == std::string::npos || close < open)
        return {};
    if (name)
        *name = stat.substr(open + 1, close - open - 1);
    std::istringstream fields(stat.substr(close + 1));
    std::vector<std::string> after;
    for (std::string field; fields >> field;)
        after.push_back(field);
    return after;
}

// A process's nice value as the kernel reports it (field 19 of /proc/PID/stat); -100 when it is
// gone.
inline int NiceOf(pid_t pid)
{
    const std::vector<std::string> fields = StatFields(pid);
    return fields.size() > 19 - 3 ? std::atoi(fields[19 - 3].c_str()) : -100;
}

// What a failure message says of a process that should have gone: "pid 1234 state S parent 1200
// started 16002 wchan do_select (Xvfb -displayfd 3 ...)", or "pid 1234 gone" once /proc holds
// nothing of it, so that "a process was left" also tells whether it was running, dying, a zombie
// or stuck (D). The start tick (field 22 of /proc/PID/stat, as the virtual display's watcher
// reports it) tells a process apart from a later one with the same number. A zombie has no
// command line: its command name is shown in brackets, as ps does.
inline std::string DescribeProcess(pid_t pid, std::size_t maxCommand = 200)
{
    const std::string base = "/proc/" + std::to_string(pid);
    std::string name;
    // After the command name: state (field 3), parent (4), ... start tick (22).
    const std::vector<std::string> after = StatFields(pid, &name);
    if (after.empty())
        return "pid " + std::to_string(pid) + " gone";
    const auto field = [&](std::size_t number) { return number - 3 < after.size() ? after[number - 3] : "?"; };
    std::string command = ProcFile(base + "/cmdline");
    while (!command.empty() && command.back() == '\0')
        command.pop_back();
    for (char& c : command)
        if (c == '\0')
            c = ' ';
    if (command.empty())
        command = "[" + name + "]";
    else if (command.size() > maxCommand)
        command = command.substr(0, maxCommand) + "...";
    std::string wchan = ProcFile(base + "/wchan");
    if (wchan.empty())
        wchan = "-";
    return "pid " + std::to_string(pid) + " state " + field(3) + " parent " + field(4) + " started " + field(22) +
           " wchan " + wchan + " (" + command + ")";
}

// The processes (other than this one) whose command line starts with program and holds text, each
// as DescribeProcess gives it, one a line; "none" when there is none.
inline std::string DescribeProcessesWith(const std::string& program, const std::string& text)
{
    std::string out;
    for (const pid_t pid : ProcessesWith(program, text))
        if (pid != getpid())
            out += (out.empty() ? "" : "\n") + DescribeProcess(pid);
    return out.empty() ? "none" : out;
}

}  // namespace vqxtest
