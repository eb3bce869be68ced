#pragma once
// The DVBIN peer program (tests/tools/peers/DVBINPeer.cpp) run as a second process: commands
// go to its standard input, the lines it prints are collected as they come.
#include "BuildDirs.h"
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

extern char** environ;

class PeerProcess
{
public:
    PeerProcess() = default;
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    ~PeerProcess()
    {
        if (m_pid > 0)
        {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
        }
        if (m_in >= 0) close(m_in);
        if (m_out >= 0) close(m_out);
    }

    // Runs the peer as "host" or "client" on port for at most seconds.
    bool Start(const char* mode, uint16_t port, int seconds)
    {
        // A command written after the peer ended must fail, not end the test program.
        signal(SIGPIPE, SIG_IGN);
        int in[2], out[2];
        if (pipe(in) != 0) return false;
        if (pipe(out) != 0)
        {
            close(in[0]);
            close(in[1]);
            return false;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, in[0], 0);
        posix_spawn_file_actions_adddup2(&actions, out[1], 1);
        posix_spawn_file_actions_addclose(&actions, in[1]);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        const std::string path = std::string(VEK_BINARY_DIR) + "/DVBINPeer";
        const std::string portText = std::to_string(port), secondsText = std::to_string(seconds);
        char* argv[] = { const_cast<char*>(path.c_str()), const_cast<char*>(mode), const_cast<char*>(portText.c_str()),
                         const_cast<char*>(secondsText.c_str()), nullptr };
        const int failed = posix_spawn(&m_pid, path.c_str(), &actions, nullptr, argv, environ);
        posix_spawn_file_actions_destroy(&actions);
        close(in[0]);
        close(out[1]);
        m_in = in[1];
        m_out = out[0];
        fcntl(m_out, F_SETFL, fcntl(m_out, F_GETFL) | O_NONBLOCK);
        fcntl(m_in, F_SETFD, FD_CLOEXEC);
        fcntl(m_out, F_SETFD, FD_CLOEXEC);
        if (failed) m_pid = -1;
        return !failed;
    }

    void Send(const std::string& line)
    {
        const std::string text = line + "\n";
        if (m_in >= 0 && write(m_in, text.data(), text.size()) != ssize_t(text.size())) m_in = -1;
    }

    // Stops the peer where it stands (SIGSTOP): its sockets stay open and fall silent.
    void Pause()
    {
        if (m_pid > 0) kill(m_pid, SIGSTOP);
    }

    // Collects the lines printed so far, without waiting.
    void Poll()
    {
        char bytes[1024];
        for (;;)
        {
            const ssize_t n = m_out >= 0 ? read(m_out, bytes, sizeof(bytes)) : 0;
            if (n <= 0) break;
            m_partial.append(bytes, size_t(n));
        }
        for (size_t end = m_partial.find('\n'); end != std::string::npos; end = m_partial.find('\n'))
        {
            m_lines.push_back(m_partial.substr(0, end));
            m_partial.erase(0, end + 1);
        }
    }
    bool Saw(const std::string& line)
    {
        Poll();
        for (const std::string& l : m_lines)
            if (l == line) return true;
        return false;
    }
    // The last line that starts with prefix, without the prefix; empty when none.
    std::string Last(const std::string& prefix)
    {
        Poll();
        for (size_t i = m_lines.size(); i-- > 0;)
            if (m_lines[i].compare(0, prefix.size(), prefix) == 0) return m_lines[i].substr(prefix.size());
        return std::string();
    }
    const std::vector<std::string>& Lines() const { return m_lines; }
    std::string Transcript() const
    {
        std::string all;
        for (const std::string& l : m_lines) all += l + "\n";
        return all;
    }

    // Runs frame between looks until the peer printed line, at most ms milliseconds.
    bool WaitFor(const std::string& line, const std::function<void()>& frame, int ms = 5000)
    {
        for (int waited = 0; waited < ms; waited += 2)
        {
            if (Saw(line)) return true;
            frame();
            usleep(2000);
        }
        return Saw(line);
    }

    // The exit status once the peer ended by itself within ms milliseconds; -1 otherwise.
    int Wait(const std::function<void()>& frame, int ms = 5000)
    {
        for (int waited = 0; m_pid > 0 && waited < ms; waited += 2)
        {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) == m_pid)
            {
                m_pid = -1;
                Poll();
                return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            }
            frame();
            usleep(2000);
        }
        return -1;
    }

private:
    pid_t                    m_pid = -1;
    int                      m_in = -1;
    int                      m_out = -1;
    std::string              m_partial;
    std::vector<std::string> m_lines;
};
