#include "console.h"

#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zt {

namespace {

volatile sig_atomic_t g_stop = 0;
extern "C" void OnStopSignal(int) { g_stop = 1; }

struct sigaction g_oldInt;
struct sigaction g_oldTerm;
struct sigaction g_oldHup;
sigset_t g_waiting;  // the mask outside the blocked stretches, with the stop signals let in

}  // namespace

std::vector<std::string> CommandLineWords(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}

void PrepareConsole() {}

bool ProgressLineWorks()
{
    const char* term = std::getenv("TERM");
    return isatty(STDERR_FILENO) == 1 && !(term && std::strcmp(term, "dumb") == 0);
}

bool StandardInputIsTerminal() { return isatty(STDIN_FILENO) == 1; }

StopRequests::StopRequests()
{
    g_stop = 0;
    struct sigaction sa {};
    sa.sa_handler = OnStopSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, &g_oldInt);
    sigaction(SIGTERM, &sa, &g_oldTerm);
    sigaction(SIGHUP, &sa, &g_oldHup);
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGINT);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGHUP);
    pthread_sigmask(SIG_BLOCK, &stops, &g_waiting);
    sigdelset(&g_waiting, SIGINT);
    sigdelset(&g_waiting, SIGTERM);
    sigdelset(&g_waiting, SIGHUP);
}

StopRequests::~StopRequests()
{
    // A stop still pending lands in our handler, which only sets the flag.
    pthread_sigmask(SIG_SETMASK, &g_waiting, nullptr);
    sigaction(SIGINT, &g_oldInt, nullptr);
    sigaction(SIGTERM, &g_oldTerm, nullptr);
    sigaction(SIGHUP, &g_oldHup, nullptr);
}

bool StopRequests::Wait(long ms)
{
    // ppoll lets the stop signals in only while it waits, atomically.
    timespec ts{static_cast<time_t>(ms / 1000), (ms % 1000) * 1000000L};
    if (!g_stop)
        ppoll(nullptr, 0, &ts, &g_waiting);
    return g_stop != 0;
}

bool StopRequests::Asked() const { return g_stop != 0; }

bool StopRequests::Pending() const
{
    if (g_stop)
        return true;
    sigset_t pending;
    if (sigpending(&pending) != 0)
        return false;
    return sigismember(&pending, SIGINT) == 1 || sigismember(&pending, SIGTERM) == 1 ||
           sigismember(&pending, SIGHUP) == 1;
}

bool StopRequests::ReadLine(std::string* line)
{
    line->clear();
    for (;;) {
        pollfd in{STDIN_FILENO, POLLIN, 0};
        if (!g_stop)
            ppoll(&in, 1, nullptr, &g_waiting);
        if (g_stop)
            return false;
        if ((in.revents & (POLLIN | POLLHUP | POLLERR)) == 0)
            continue;
        // A byte at a time: what follows the line stays for whoever reads next.
        char c = 0;
        const ssize_t n = read(STDIN_FILENO, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        if (c == '\n')
            return true;
        *line += c;
    }
}

}  // namespace zt
