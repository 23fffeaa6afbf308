/*
 * Runs a worker thread that a pipe can wake, and sends queued pieces once they are due. Start
 * makes the pipe before the thread exists. Stop writes a byte to it, joins the thread and only
 * then closes both ends, so the descriptors stay open while the worker may still poll them. Two
 * flags make Stop act once, so the destructor can call it after an explicit Stop.
 */
#include "sim_worker.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstring>

namespace zt {

std::string Errno(const std::string& what) { return what + ": " + std::strerror(errno); }

SimWorker::~SimWorker() { Stop(); }

bool SimWorker::Start(std::function<void()> run, std::string* error)
{
    if (::pipe2(wake_, O_NONBLOCK | O_CLOEXEC) != 0) {
        *error = Errno("pipe");
        return false;
    }
    started_ = true;
    thread_ = std::thread([run = std::move(run)] {
        // The worker must not take the process's stop signals: the executable waits for them in main.
        sigset_t block;
        sigemptyset(&block);
        sigaddset(&block, SIGINT);
        sigaddset(&block, SIGTERM);
        sigaddset(&block, SIGHUP);
        pthread_sigmask(SIG_BLOCK, &block, nullptr);
        run();
    });
    return true;
}

bool SimWorker::Stop()
{
    if (!started_ || stopped_)
        return false;
    stopped_ = true;
    const char c = 'x';
    while (::write(wake_[1], &c, 1) < 0 && errno == EINTR) {
    }
    if (thread_.joinable())
        thread_.join();
    for (int& fd : wake_) {
        ::close(fd);
        fd = -1;
    }
    return true;
}

void SendDue(std::deque<SensorCore::Outgoing>* out, SensorBus::Clock::time_point now, LockedBus* bus,
             const std::function<void(const std::vector<std::uint8_t>&)>& send)
{
    while (!out->empty() && out->front().at <= now) {
        const SensorCore::Outgoing& o = out->front();
        // Taken before send, so the time given to NoteReplyWritten leaves out however long send
        // itself takes.
        const SensorBus::Clock::time_point handedOver = SensorBus::Clock::now();
        send(o.bytes);
        if (o.endsReply)
            bus->With([&](SensorBus& b) { b.NoteReplyWritten(handedOver); });
        out->pop_front();
    }
}

}  // namespace zt
