#pragma once
// A pseudo-terminal whose master the test holds, raw (every byte as it is); the code under test
// opens Path(). The slave is closed here, so the device is the code's alone. Path() is empty
// when the machine gives no pty.

#include <gtest/gtest.h>

#include <string>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

namespace zt {

class PtyMaster {
public:
    PtyMaster()
    {
        int slave = -1;
        char name[128] = {};
        if (::openpty(&master_, &slave, name, nullptr, nullptr) != 0)
            return;
        termios t{};
        ::tcgetattr(master_, &t);
        ::cfmakeraw(&t);
        ::tcsetattr(master_, TCSANOW, &t);
        ::close(slave);
        path_ = name;
    }
    ~PtyMaster() { CloseMaster(); }
    PtyMaster(const PtyMaster&) = delete;
    PtyMaster& operator=(const PtyMaster&) = delete;

    const std::string& Path() const { return path_; }
    int Fd() const { return master_; }
    void Write(const std::string& bytes)
    {
        ASSERT_EQ(::write(master_, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    }
    // To the code under test the device has vanished.
    void CloseMaster()
    {
        if (master_ >= 0)
            ::close(master_);
        master_ = -1;
    }

private:
    int master_ = -1;
    std::string path_;
};

}  // namespace zt
