// The window (Qt's serial port) and the companion (the line layer) keep each other off a port:
// each sees the other's lock file as held, and neither takes it over while the other is open.
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QSerialPort>

#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include "byte_stream.h"

namespace zt {
namespace {

TEST(LockWithQt, TheWindowAndTheCompanionExcludeEachOther)
{
    int master = -1;
    int slave = -1;
    char name[128] = {};
    ASSERT_EQ(::openpty(&master, &slave, name, nullptr, nullptr), 0) << "no pseudo-terminals on this machine";
    ::close(slave);
    const std::string path = name;

    OpenProblem problem = OpenProblem::Other;
    std::string detail;
    {
        auto companion = OpenSerialDevice(path, 9600, &problem, &detail);
        ASSERT_TRUE(companion) << detail;
        QSerialPort window;
        window.setPortName(QString::fromStdString(path));
        EXPECT_FALSE(window.open(QIODevice::ReadWrite));
        EXPECT_EQ(window.error(), QSerialPort::PermissionError) << window.errorString().toStdString();
    }
    {
        QSerialPort window;
        window.setPortName(QString::fromStdString(path));
        ASSERT_TRUE(window.open(QIODevice::ReadWrite)) << window.errorString().toStdString();
        EXPECT_FALSE(OpenSerialDevice(path, 9600, &problem, &detail));
        EXPECT_EQ(OpenFailureText(problem, detail), "busy (Permission error while locking the device)");
        window.close();
        EXPECT_TRUE(OpenSerialDevice(path, 9600, &problem, &detail)) << "Qt's lock goes with its port";
    }
    ::close(master);
}

}  // namespace
}  // namespace zt

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
