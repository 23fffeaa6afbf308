#pragma once

#include <QByteArray>
#include <QString>

namespace zt {

// A pseudo-terminal for tests: the test holds the master side and plays the far end of the
// line; the code under test opens SlavePath() as its serial device. Both sides are raw.
class PtyPair {
public:
    PtyPair() = default;
    ~PtyPair();
    PtyPair(const PtyPair&) = delete;
    PtyPair& operator=(const PtyPair&) = delete;

    // Opens a new pty; false with *error set when the machine gives none.
    bool Open(QString* error);

    int MasterFd() const { return master_; }
    // The test's own descriptor on the slave side: the same input queue the code under test
    // reads, so FIONREAD on it tells how many bytes the driver still holds.
    int SlaveFd() const { return slave_; }
    QString SlavePath() const { return slavePath_; }

    // Writes all of `bytes` to the master (the line towards the code under test).
    bool Write(const QByteArray& bytes);
    // Reads what the code under test sent: waits up to timeoutMs for the first byte, then
    // returns what is there (at most maxBytes). Empty on timeout.
    QByteArray Read(int maxBytes = 4096, int timeoutMs = 5000);
    // Reads until `count` bytes came or timeoutMs passed without a new byte.
    QByteArray ReadExactly(int count, int timeoutMs = 5000);
    // Closes the master: to the code under test the device has vanished.
    void CloseMaster();

private:
    int master_ = -1;
    int slave_ = -1;
    QString slavePath_;
};

}  // namespace zt
