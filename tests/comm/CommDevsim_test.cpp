// The serial thread on real pseudo-terminals, with tiravel-devsim at the far end.
#include "comm/CommThread_Unit.h"
#include "protocol/CommandFrames.h"
#include "tests/comm/ServeSynchronize.h"
#include "tests/comm/SpySerialApi.h"
#include "tests/support/DevsimProcess.h"
#include "tests/support/TestFolder.h"
#include "tools/devsim/Device.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <pty.h>
#include <regex>
#include <sys/ioctl.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace {

class CommDevsimTest : public ::testing::Test {
protected:
    std::unique_ptr<DevsimProcess> StartDevice(std::vector<std::string> arguments) {
        arguments.insert(arguments.end(), {"--log", logFile});
        return std::make_unique<DevsimProcess>(TIRAVEL_DEVSIM, arguments);
    }

    // Configured the way the main window does it.
    static void Configure(TCommThread& thread, const std::string& port) {
        thread.SetStopBits(ONESTOPBIT);
        thread.SetParity(NOPARITY);
        thread.SetByteSize(8);
        thread.SetBaudRate(19200);
        thread.SetDeviceName(port);
    }

    static void Send(TCommThread& thread, char letter) {
        ASSERT_TRUE(thread.SendFrame(BuildCommandFrame(letter).Pieces()));
    }

    // The lines of the device's frame log once it has `count` of them.
    std::vector<std::string> LogLines(size_t count) {
        std::vector<std::string> lines;
        ServeUntil([&] {
            lines.clear();
            std::ifstream in(logFile);
            for (std::string line; std::getline(in, line);)
                lines.push_back(line);
            return lines.size() >= count;
        });
        return lines;
    }

    // Whether the device logs `frames` frames within a bound, after which the port's
    // driver queue stays empty for a while: the loop has read all the device sent.
    // Polls the files itself (not through ServeUntil), so that it can run in a handler.
    bool AnsweredAndDrained(int port, size_t frames) const {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds(30);
        auto logged = [&] {
            std::ifstream in(logFile);
            size_t lines = 0;
            for (std::string line; std::getline(in, line);)
                ++lines;
            return lines >= frames;
        };
        while (!logged()) {
            if (Clock::now() > deadline)
                return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        auto emptySince = Clock::now();
        while (Clock::now() < deadline) {
            int waiting = 0;
            if (ioctl(port, FIONREAD, &waiting) != 0)
                return false;
            if (waiting != 0)
                emptySince = Clock::now();
            else if (Clock::now() - emptySince >= std::chrono::milliseconds(200))
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    TestFolder folder{"comm-devsim-test"};
    const std::string logFile = folder.File("device.log");
    SpySerialApi api;
};

TEST_F(CommDevsimTest, commandFramesArriveExactly_andTheReadoutComesBackWhole) {
    const auto device = StartDevice({"--fast", "--generate", "30", "--serial", "TST00042"});
    TCommThread thread(api);
    Configure(thread, device->Path());
    std::string received;
    thread.OnReceive = [&](const AnsiString& block) { received += block; };
    ASSERT_TRUE(thread.Connect());

    Send(thread, 'D');
    const std::string readout = devsim::BuildReadout("TST00042", devsim::GenerateRecords(30));
    EXPECT_TRUE(ServeUntil([&] { return received.size() >= readout.size(); }));
    EXPECT_EQ(received, readout);

    received.clear();
    Send(thread, 'E');
    EXPECT_TRUE(ServeUntil([&] { return received.size() >= 4; }));
    EXPECT_EQ(received, "OK\r\n");

    received.clear();
    Send(thread, 'D');
    const std::string empty = devsim::BuildReadout("TST00042", {});
    EXPECT_TRUE(ServeUntil([&] { return received.size() >= empty.size(); }));
    EXPECT_EQ(received, "\x02TST0004200000\r\nEND\r\n");

    // The device accepted three frames and saw no byte outside them: each arrived as
    // exactly its 13 bytes.
    const std::vector<std::string> lines = LogLines(3);
    const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3} )");
    ASSERT_EQ(lines.size(), 3u);
    const char* letters[] = {"D", "E", "D"};
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_TRUE(std::regex_search(lines[i], stamp)) << lines[i];
        EXPECT_EQ(lines[i].substr(lines[i].find(' ') + 1), letters[i]) << lines[i];
    }
    EXPECT_TRUE(thread.Disconnect());
}

TEST_F(CommDevsimTest, bytesArrivingWhileTheMainThreadIsBusy_areReadOn_andHandedOverAsOneBlock) {
    const auto device = StartDevice({"--fast", "--generate", "10"});
    const std::string readout = devsim::BuildReadout("TIR00001", devsim::GenerateRecords(10));
    // Outlive the thread, whose Stop hands over what it read last.
    std::vector<std::string> blocks;
    bool readWhileBusy = false;
    TCommThread thread(api);
    Configure(thread, device->Path());
    thread.OnReceive = [&](const AnsiString& block) {
        blocks.push_back(block);
        if (blocks.size() != 1)
            return;
        // Busy with the first block while the rest and a second read-out arrive: the
        // loop goes on taking them from the driver, whose queue would otherwise fill.
        Send(thread, 'D');
        readWhileBusy = AnsweredAndDrained(api.LastOpened(), 2);
    };
    ASSERT_TRUE(thread.Connect());
    Send(thread, 'D');
    ASSERT_TRUE(ServeUntil([&] { return blocks.size() >= 2; }));
    EXPECT_TRUE(readWhileBusy);
    EXPECT_EQ(blocks[1], readout.substr(blocks[0].size()) + readout);
    EXPECT_EQ(blocks.size(), 2u);
    EXPECT_TRUE(thread.Disconnect());
}

TEST_F(CommDevsimTest, disconnect_putsBackThePortsPriorTermios) {
    const auto device = StartDevice({"--fast"});
    const int observer = ::open(device->Path().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(observer, 0);
    termios odd{};
    ASSERT_EQ(tcgetattr(observer, &odd), 0);
    odd.c_iflag |= IXON | IXOFF | ICRNL;
    odd.c_lflag |= ECHO | ICANON;
    odd.c_cflag = (odd.c_cflag & ~CSIZE) | CS7 | PARENB | CSTOPB | CRTSCTS;
    odd.c_cc[VMIN] = 5;
    cfsetspeed(&odd, B2400);
    ASSERT_EQ(tcsetattr(observer, TCSANOW, &odd), 0);
    termios before{};
    ASSERT_EQ(tcgetattr(observer, &before), 0);

    TCommThread thread(api);
    Configure(thread, device->Path());
    ASSERT_TRUE(thread.Connect());
    termios during{};
    ASSERT_EQ(tcgetattr(observer, &during), 0);
    EXPECT_EQ(cfgetospeed(&during), B19200);
    EXPECT_EQ(during.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), CS8);
    EXPECT_EQ(during.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(during.c_iflag & (IXON | IXOFF | ICRNL), 0u);
    // A reconnect in between must not make its own settings the ones put back.
    thread.SetBaudRate(9600);
    ASSERT_TRUE(thread.Connected());
    ASSERT_TRUE(thread.Disconnect());

    termios after{};
    ASSERT_EQ(tcgetattr(observer, &after), 0);
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_oflag, before.c_oflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_lflag, before.c_lflag);
    EXPECT_EQ(0, std::memcmp(after.c_cc, before.c_cc, sizeof after.c_cc));
    EXPECT_EQ(cfgetispeed(&after), cfgetispeed(&before));
    EXPECT_EQ(cfgetospeed(&after), B2400);
    ::close(observer);
}

TEST_F(CommDevsimTest, secondThread_cannotConnectToAHeldDevice) {
    const auto device = StartDevice({"--fast"});
    TCommThread first(api), second(api);
    Configure(first, device->Path());
    Configure(second, device->Path());
    ASSERT_TRUE(first.Connect());
    EXPECT_FALSE(second.Connect());
    EXPECT_TRUE(second.Suspended());
    ASSERT_TRUE(first.Disconnect());
    EXPECT_TRUE(second.Connect());
    EXPECT_FALSE(first.Connect());
    EXPECT_TRUE(second.Disconnect());
}

// Whether this process still has a descriptor open on the device.
bool holdsDescriptorOf(const std::string& device) {
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error) == device)
            return true;
    }
    return false;
}

TEST_F(CommDevsimTest, deviceVanishingMidReadout_isALostLine_closedAndReportedOnce) {
    auto device = StartDevice({"--generate", "2000"}); // paced: about 25 s of read-out
    const std::string path = device->Path();
    TCommThread thread(api);
    Configure(thread, path);
    size_t received = 0;
    int lost = 0;
    thread.OnReceive = [&](const AnsiString& block) { received += block.size(); };
    thread.OnLineLost = [&] { ++lost; };
    ASSERT_TRUE(thread.Connect());
    Send(thread, 'D');
    ASSERT_TRUE(ServeUntil([&] { return received >= 200; }));
    device->Kill();
    const auto unplugged = std::chrono::steady_clock::now();

    ASSERT_TRUE(ServeUntil([&] { return lost > 0; }));
    EXPECT_LT(std::chrono::steady_clock::now() - unplugged, std::chrono::seconds(1));
    EXPECT_FALSE(thread.Connected());
    EXPECT_FALSE(holdsDescriptorOf(path));
    const long callsAtLoss = api.PortCalls();
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a few idle waits
    CheckSynchronize();
    EXPECT_EQ(api.PortCalls(), callsAtLoss);
    EXPECT_EQ(lost, 1);
    EXPECT_TRUE(thread.Disconnect());
    EXPECT_LT(received, 60000u); // the read-out did not somehow complete
}

// A by-id name is a link that udev points at whatever device the adapter got when it
// came back.
TEST_F(CommDevsimTest, portNamedByALink_connectsAgainOnceTheLinkNamesTheDeviceThatCameBack) {
    auto device = StartDevice({"--fast", "--generate", "3"});
    const std::string link = folder.File("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0");
    std::filesystem::create_symlink(device->Path(), link);
    TCommThread thread(api);
    Configure(thread, link);
    std::string received;
    int lost = 0;
    thread.OnReceive = [&](const AnsiString& block) { received += block; };
    thread.OnLineLost = [&] { ++lost; };
    ASSERT_TRUE(thread.Connect());
    // Started first, so that it does not take over the number of the one unplugged.
    auto back = StartDevice({"--fast", "--generate", "3", "--serial", "TST00007"});
    device->Kill();
    ASSERT_TRUE(ServeUntil([&] { return lost == 1; }));

    std::filesystem::remove(link);
    std::filesystem::create_symlink(back->Path(), link);
    ASSERT_TRUE(thread.Connect());
    Send(thread, 'D');
    const std::string readout = devsim::BuildReadout("TST00007", devsim::GenerateRecords(3));
    EXPECT_TRUE(ServeUntil([&] { return received.size() >= readout.size(); }));
    EXPECT_EQ(received, readout);
    EXPECT_TRUE(thread.Disconnect());
    EXPECT_EQ(lost, 1);
}

TEST_F(CommDevsimTest, lineThatTakesNoMore_endsTheFrameWithinItsBound_andDropsWhatWasQueued) {
    int master = -1, observer = -1;
    char name[256];
    ASSERT_EQ(openpty(&master, &observer, name, nullptr, nullptr), 0);
    TCommThread thread(api);
    Configure(thread, name);
    ASSERT_TRUE(thread.Connect());
    // Nobody reads the far end: bytes written on the near end fill its queue. The
    // terminal frees a little room once it has moved what it took along, so it is
    // filled until a pause leaves no room at all.
    fcntl(observer, F_SETFL, O_NONBLOCK);
    const std::string filler(4096, 'x');
    for (bool tookAny = true; tookAny;) {
        tookAny = false;
        while (::write(observer, filler.data(), filler.size()) > 0)
            tookAny = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }

    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.SendFrame(BuildCommandFrame('D').Pieces()));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(FrameWriteLimitMs));
    // One attempt may have started just before the bound: its write timeout is 250 ms.
    EXPECT_LT(waited, std::chrono::milliseconds(FrameWriteLimitMs + 1000));
    // What was queued has been thrown away: the line takes bytes again.
    EXPECT_GT(::write(observer, "y", 1), 0);
    EXPECT_TRUE(thread.Disconnect());
    ::close(observer);
    ::close(master);
}

} // namespace
