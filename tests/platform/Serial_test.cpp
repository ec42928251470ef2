// The termios serial device, on real pseudo-terminals.
#include "platform/CommPort.h"
#include "tests/support/TestFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <filesystem>
#include <pty.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

// A pseudo-terminal pair; the test plays the far end on the master.
class PtyPair {
public:
    // openpty fills in both descriptors and the path of the slave side. The slave descriptor stays
    // open for the life of the object, so the terminal and what is queued in it outlive any port
    // handle that a test closes.
    PtyPair() {
        char name[256];
        if (openpty(&FMaster, &FObserver, name, nullptr, nullptr) != 0)
            throw std::runtime_error("openpty failed");
        FPath = name;
    }
    ~PtyPair() {
        // May already have been done by the test; the -1 that CloseMaster leaves makes the second
        // call do nothing.
        CloseMaster();
        ::close(FObserver);
    }
    const std::string& Path() const { return FPath; }
    int Master() const { return FMaster; }
    // A descriptor of the slave side that the test keeps to look at its settings.
    int Observer() const { return FObserver; }
    // Hangs up the line as seen from the slave side. FMaster is reset so that the destructor does
    // not close a number the system may have given to another descriptor by then.
    void CloseMaster() {
        if (FMaster >= 0)
            ::close(FMaster);
        FMaster = -1;
    }

private:
    int FMaster = -1;
    int FObserver = -1;
    std::string FPath;
};

// The iterator's own descriptor on /proc/self/fd is counted too. It adds the same one to each
// result, so compare two counts and do not read one alone.
int openDescriptorCount() {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        (void)entry;
        ++count;
    }
    return count;
}

termios termiosOf(int fd) {
    termios tio{};
    // EXPECT rather than ASSERT, because ASSERT needs a function that returns void. On failure the
    // test is marked failed and the caller gets the zeroed settings.
    EXPECT_EQ(tcgetattr(fd, &tio), 0);
    return tio;
}

bool sameTermios(const termios& a, const termios& b) {
    // Compared member by member, so that padding bytes in the structure cannot make equal settings
    // look different.
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::memcmp(a.c_cc, b.c_cc, sizeof a.c_cc) == 0 &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

DCB lineSettings(DWORD baud, BYTE byteSize, BYTE parity, BYTE stopBits) {
    DCB dcb;
    // Zeroing turns off the flow control members (fOutX, fInX, fOutxCtsFlow); a test that wants
    // them sets them afterwards.
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = 28;
    dcb.BaudRate = baud;
    dcb.ByteSize = byteSize;
    dcb.Parity = parity;
    dcb.StopBits = stopBits;
    return dcb;
}

// Something far from raw 19200 8N1: what another program might have left behind.
void setOddSettings(int fd) {
    termios tio = termiosOf(fd);
    tio.c_iflag |= IXON | IXOFF | ICRNL | INPCK;
    tio.c_lflag |= ECHO | ICANON | ISIG;
    // CSIZE is a field of two bits, not a flag, so it is cleared before CS7 goes in: CS8 | CS7
    // would still read as CS8.
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | CS7 | PARENB | PARODD | CSTOPB | CRTSCTS;
    tio.c_cc[VMIN] = 3;
    tio.c_cc[VTIME] = 7;
    cfsetspeed(&tio, B1200);
    ASSERT_EQ(tcsetattr(fd, TCSANOW, &tio), 0);
}

ISerialApi& api = SystemSerialApi();

HANDLE openPort(const std::string& path) {
    return api.CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0,
                           0);
}

TEST(SerialDevicePathTest, mapsPathsAndComNamesOnly) {
    // COMn becomes ttyS(n-1), so COM10 gives ttyS9, and the prefix matches in either case. What
    // follows it must be digits only, counting from 1. Other names pass through only with a
    // leading slash. A null second member means the name must be refused.
    const std::pair<const char*, const char*> cases[] = {
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
        {"/dev/pts/3", "/dev/pts/3"},
        {"COM1", "/dev/ttyS0"},
        {"COM10", "/dev/ttyS9"},
        {"com2", "/dev/ttyS1"},
        {"", nullptr},
        {"COM", nullptr},
        {"COM0", nullptr},
        {"COM-1", nullptr},
        {"COM+1", nullptr},
        {"COM1x", nullptr},
        {"COM 1", nullptr},
        {"ttyS0", nullptr},
        {"dev/ttyS0", nullptr},
        {"\\\\.\\COM1", nullptr},
    };
    for (const auto& [name, path] : cases) {
        const std::optional<std::string> mapped = SerialDevicePath(name);
        if (path)
            EXPECT_EQ(mapped, std::optional<std::string>(path)) << name;
        else
            EXPECT_FALSE(mapped) << name;
    }
}

TEST(SerialOpenTest, openIsExclusiveUntilClosed) {
    PtyPair pty;
    const HANDLE first = openPort(pty.Path());
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Taken while the first handle is open, so a refused second open has to come back to exactly
    // this count.
    const int descriptors = openDescriptorCount();
    EXPECT_EQ(openPort(pty.Path()), INVALID_HANDLE_VALUE);
    EXPECT_EQ(openDescriptorCount(), descriptors); // the refused open closed what it opened
    EXPECT_TRUE(api.CloseHandle(first));
    // Opening again shows that the refusal came from the first handle being open and that closing
    // it gave the port up.
    const HANDLE second = openPort(pty.Path());
    EXPECT_NE(second, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(api.CloseHandle(second));
}

TEST(SerialOpenTest, bytesSentWhileThePortWasClosed_areNotReceivedAfterOpening) {
    PtyPair pty;
    termios raw = termiosOf(pty.Observer());
    cfmakeraw(&raw); // a terminal in line mode counts only whole lines as waiting
    ASSERT_EQ(tcsetattr(pty.Observer(), TCSANOW, &raw), 0);
    // The far end sends while the port is open but unread, then while it is closed; a
    // pseudo-terminal keeps both for whoever opens it next.
    const HANDLE first = openPort(pty.Path());
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // The 3 bytes of "old" and the 5 of "stale" make the 8 that the loop below waits for.
    ASSERT_EQ(::write(pty.Master(), "old", 3), 3);
    ASSERT_TRUE(api.CloseHandle(first));
    ASSERT_EQ(::write(pty.Master(), "stale", 5), 5);
    int kept = 0;
    // Bytes written to the master reach the slave side a little later, so the count is polled, for
    // about 30 seconds at most.
    for (int tries = 0; tries < 30000 && kept < 8; ++tries) { // until the far end's bytes land
        ASSERT_EQ(ioctl(pty.Observer(), FIONREAD, &kept), 0);
        if (kept < 8)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Without this the check for an empty queue after the second open could pass merely because
    // nothing had arrived yet.
    ASSERT_EQ(kept, 8);

    const HANDLE second = openPort(pty.Path());
    ASSERT_NE(second, INVALID_HANDLE_VALUE);
    COMSTAT status{};
    DWORD errors = 0;
    // Asked before anything new is sent, so a count above zero could only be bytes from before
    // this open.
    ASSERT_TRUE(api.ClearCommError(second, &errors, &status));
    EXPECT_EQ(status.cbInQue, 0u);
    ASSERT_EQ(::write(pty.Master(), "new", 3), 3);
    char buffer[16];
    DWORD count = 0;
    // ReadFile succeeds with a count of 0 while nothing has arrived, so success alone does not end
    // the loop.
    for (int tries = 0; tries < 30000 && count == 0; ++tries) {
        ASSERT_TRUE(api.ReadFile(second, buffer, sizeof buffer, &count, nullptr));
        if (count == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // An exact match also shows that neither "old" nor "stale" came in ahead of the new bytes.
    EXPECT_EQ(std::string(buffer, count), "new");
    EXPECT_TRUE(api.CloseHandle(second));
}

TEST(SerialOpenTest, namesThatAreNotTerminalsFailWithoutLeaking) {
    const TestFolder scratch("serial-test");
    const std::filesystem::path& folder = scratch.Path();
    const std::string plainFile = scratch.File("plain.txt");
    FILE* f = std::fopen(plainFile.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fclose(f);
    const int descriptors = openDescriptorCount();
    // The plain file and the folder do exist, so a name that can be found on disk is not enough:
    // it has to be a terminal. The last two names fail by their form, one for the trailing letter
    // and one for the missing leading slash.
    for (const std::string& name : {std::string(""), plainFile, (folder / "absent").string(),
                                    folder.string(), std::string("COM1x"), std::string("pts/0")}) {
        EXPECT_EQ(openPort(name), INVALID_HANDLE_VALUE) << name;
    }
    EXPECT_EQ(openDescriptorCount(), descriptors);
}

TEST(SerialOpenTest, callsOnAHandleThatIsNotOpenFail) {
    PtyPair pty;
    const HANDLE handle = openPort(pty.Path());
    ASSERT_TRUE(api.CloseHandle(handle));
    DCB dcb = lineSettings(9600, 8, 0, 0);
    COMMTIMEOUTS timeouts{};
    COMSTAT status{};
    DWORD errors = 0, count = 0;
    char byte = 'x';
    // Three kinds of wrong handle: one that was valid until it was closed, a live descriptor that
    // this API did not open, and the value that a failed open returns.
    for (const HANDLE h : {handle, pty.Observer(), INVALID_HANDLE_VALUE}) {
        EXPECT_FALSE(api.GetCommState(h, dcb));
        EXPECT_FALSE(api.SetCommState(h, dcb));
        EXPECT_FALSE(api.GetCommTimeouts(h, timeouts));
        EXPECT_FALSE(api.SetCommTimeouts(h, timeouts));
        EXPECT_FALSE(api.SetupComm(h, 1, 1));
        EXPECT_FALSE(api.ClearCommError(h, &errors, &status));
        EXPECT_FALSE(api.ReadFile(h, &byte, 1, &count, nullptr));
        EXPECT_FALSE(api.WriteFile(h, &byte, 1, &count, nullptr));
        EXPECT_FALSE(api.PurgeComm(h, PURGE_TXCLEAR));
        // Read straight after PurgeComm, so it is the reason of that call that is checked here; of
        // the calls above only the failure is checked.
        EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EBADF));
        EXPECT_FALSE(api.CloseHandle(h));
    }
    EXPECT_GE(fcntl(pty.Observer(), F_GETFD), 0); // a descriptor opened elsewhere stays open
}

// Gives each test its own pseudo-terminal with a port open on it. The pair is a member, so it
// exists before SetUp opens the port and is destroyed only after TearDown has closed it.
class SerialPortTest : public ::testing::Test {
protected:
    void SetUp() override {
        handle = openPort(pty.Path());
        ASSERT_NE(handle, INVALID_HANDLE_VALUE);
    }
    void TearDown() override {
        // A test that closes the port itself sets the handle to INVALID_HANDLE_VALUE, which keeps
        // it from being closed twice.
        if (handle != INVALID_HANDLE_VALUE) {
            EXPECT_TRUE(api.CloseHandle(handle));
        }
    }
    // Waits (generously) until the port reports `count` bytes waiting.
    DWORD WaitForWaiting(DWORD count) {
        COMSTAT status{};
        DWORD errors = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            // A failing port ends the wait at once; the 0 then fails the caller's comparison
            // without using up the 30 seconds.
            if (!api.ClearCommError(handle, &errors, &status))
                return 0;
            if (status.cbInQue >= count)
                break;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        // After the deadline this is the last count seen, so a failed comparison shows how much
        // did arrive. It can also be more than was asked for.
        return status.cbInQue;
    }

    PtyPair pty;
    HANDLE handle = INVALID_HANDLE_VALUE;
};

// Starting settings with much of what a raw line must not have, so each bit found cleared later
// was cleared by the conversion. CLOCAL and CREAD are left out, so that the conversion has to add
// them, and HUPCL is there to show that it survives.
termios cookedTermios() {
    termios tio{};
    tio.c_iflag = ICRNL | IXON | IXOFF | IXANY | INPCK | ISTRIP | IGNCR;
    tio.c_oflag = OPOST | ONLCR;
    tio.c_cflag = CS7 | PARENB | CSTOPB | CRTSCTS | HUPCL;
    tio.c_lflag = ECHO | ICANON | ISIG | IEXTEN;
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 5;
    cfsetspeed(&tio, B1200);
    return tio;
}

TEST(LineSettingsTermiosTest, mapsEveryMemberAndMakesTheLineRaw) {
    struct Case {
        DCB Settings;
        tcflag_t Control; // CSIZE, parity and stop bits wanted
        speed_t Speed;
    };
    // Mark and space parity both need CMSPAR; PARODD then chooses mark. One and a half stop bits
    // has no termios flag of its own and becomes CSTOPB, accepted here with 5 data bits.
    const Case cases[] = {
        {lineSettings(19200, 8, NOPARITY, ONESTOPBIT), CS8, B19200},
        {lineSettings(9600, 7, EVENPARITY, ONESTOPBIT), CS7 | PARENB, B9600},
        {lineSettings(115200, 6, ODDPARITY, TWOSTOPBITS), CS6 | PARENB | PARODD | CSTOPB, B115200},
        {lineSettings(1200, 8, MARKPARITY, ONESTOPBIT), CS8 | PARENB | PARODD | CMSPAR, B1200},
        {lineSettings(4800, 7, SPACEPARITY, TWOSTOPBITS), CS7 | PARENB | CMSPAR | CSTOPB, B4800},
        {lineSettings(300, 5, NOPARITY, ONE5STOPBITS), CS5 | CSTOPB, B300},
        {lineSettings(4000000, 5, NOPARITY, TWOSTOPBITS), CS5 | CSTOPB, B4000000},
    };
    for (const Case& c : cases) {
        termios tio{};
        ASSERT_TRUE(LineSettingsTermios(c.Settings, cookedTermios(), tio)) << c.Settings.BaudRate;
        // CRTSCTS is in the mask but in none of the wanted values, so the hardware flow control of
        // the starting settings must be gone.
        EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS), c.Control)
            << c.Settings.BaudRate;
        EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), CLOCAL | CREAD);
        EXPECT_EQ(tio.c_cflag & HUPCL, tcflag_t{HUPCL}); // not a line setting: left alone
        EXPECT_EQ(cfgetospeed(&tio), c.Speed);
        EXPECT_EQ(cfgetispeed(&tio), c.Speed);
        // Raw: no echo, no line editing, no signals, no translation, no flow control.
        EXPECT_EQ(tio.c_lflag & (ECHO | ICANON | ISIG | IEXTEN), 0u);
        EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | INPCK),
                  0u);
        EXPECT_EQ(tio.c_oflag & OPOST, 0u);
        // With VMIN and VTIME both 0 a read on the terminal returns at once, even with no bytes.
        EXPECT_EQ(tio.c_cc[VMIN], 0);
        EXPECT_EQ(tio.c_cc[VTIME], 0);
    }
}

TEST(LineSettingsTermiosTest, valuesNoPortCanTake_areRefused) {
    // In turn: a speed termios has no constant for, speed 0, data bits below 5 and above 8, a
    // parity past SPACEPARITY (4), a stop bit value past TWOSTOPBITS (2), and one and a half stop
    // bits with 8 data bits, which goes only with 5.
    const DCB cases[] = {
        lineSettings(12345, 8, NOPARITY, ONESTOPBIT),  lineSettings(0, 8, NOPARITY, ONESTOPBIT),
        lineSettings(9600, 4, NOPARITY, ONESTOPBIT),   lineSettings(9600, 9, NOPARITY, ONESTOPBIT),
        lineSettings(9600, 8, 5, ONESTOPBIT),          lineSettings(9600, 8, NOPARITY, 3),
        lineSettings(9600, 8, NOPARITY, ONE5STOPBITS),
    };
    for (const DCB& dcb : cases) {
        termios tio{};
        // The casts to int print the settings as numbers; a stream would write a BYTE as a
        // character.
        EXPECT_FALSE(LineSettingsTermios(dcb, cookedTermios(), tio))
            << dcb.BaudRate << " " << int(dcb.ByteSize) << int(dcb.Parity) << int(dcb.StopBits);
    }
}

TEST(LineSettingsTermiosTest, flowControlOnlyWhereTheRecordAsksForIt) {
    // The conversion below starts from an empty termios, so flow control bits in the result can
    // have come only from these members.
    DCB dcb = lineSettings(9600, 8, NOPARITY, ONESTOPBIT);
    dcb.fOutX = 1;
    dcb.fInX = 1;
    dcb.fOutxCtsFlow = 1;
    termios tio{};
    ASSERT_TRUE(LineSettingsTermios(dcb, termios{}, tio));
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t{IXON | IXOFF});
    EXPECT_EQ(tio.c_cflag & CRTSCTS, tcflag_t{CRTSCTS});
}

TEST_F(SerialPortTest, applyingSettings_reachesThePort_andSettingsItDropsReportFailure) {
    // A pseudo-terminal always runs 8 data bits without parity; anything else is what a
    // driver that refuses a setting looks like.
    setOddSettings(pty.Observer());
    ASSERT_TRUE(api.SetCommState(handle, lineSettings(19200, 8, NOPARITY, TWOSTOPBITS)));
    // Read through the test's own descriptor, so the check does not depend on the API reporting
    // its own work correctly.
    const termios tio = termiosOf(pty.Observer());
    EXPECT_EQ(cfgetospeed(&tio), B19200);
    EXPECT_EQ(tio.c_cflag & (CSIZE | PARENB | CSTOPB | CRTSCTS), CS8 | CSTOPB);
    EXPECT_EQ(tio.c_lflag & (ECHO | ICANON), 0u);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), 0u);
    DCB read{};
    ASSERT_TRUE(api.GetCommState(handle, read));
    EXPECT_EQ(read.BaudRate, 19200u);
    EXPECT_EQ(read.ByteSize, 8);
    EXPECT_EQ(read.Parity, NOPARITY);
    EXPECT_EQ(read.StopBits, TWOSTOPBITS);
    // The three flags are joined with |, so the result is 0 only if all of them are 0.
    EXPECT_EQ(read.fOutX | read.fInX | read.fOutxCtsFlow, 0u);

    // Fails because the terminal keeps 8 bits without parity, whereas the next call fails on the
    // record itself: 3 is no stop bit value.
    EXPECT_FALSE(api.SetCommState(handle, lineSettings(19200, 7, EVENPARITY, ONESTOPBIT)));
    EXPECT_FALSE(api.SetCommState(handle, lineSettings(19200, 8, NOPARITY, 3)));
}

TEST_F(SerialPortTest, savedStateRestoresTheWholeTermiosExactly) {
    setOddSettings(pty.Observer());
    // Read back after setting, so it holds what the terminal really kept, not what was asked for.
    const termios before = termiosOf(pty.Observer());
    DCB saved{};
    // The DCB has no members for echo, line mode, VMIN or VTIME. Passing this record back
    // unchanged must restore those as well, so the saved state has to amount to more than its
    // visible members.
    ASSERT_TRUE(api.GetCommState(handle, saved));
    EXPECT_EQ(saved.BaudRate, 1200u);
    EXPECT_EQ(saved.StopBits, TWOSTOPBITS);
    EXPECT_EQ(saved.fOutX, 1u);
    EXPECT_EQ(saved.fInX, 1u);
    EXPECT_EQ(saved.fOutxCtsFlow, 1u);

    ASSERT_TRUE(api.SetCommState(handle, lineSettings(19200, 8, NOPARITY, ONESTOPBIT)));
    // Makes sure that the settings really changed; otherwise the comparison after the restore
    // would pass without a restore.
    ASSERT_FALSE(sameTermios(termiosOf(pty.Observer()), before));
    ASSERT_TRUE(api.SetCommState(handle, saved));
    EXPECT_TRUE(sameTermios(termiosOf(pty.Observer()), before));
}

TEST_F(SerialPortTest, savedStateWithChangedMembers_appliesTheMembers) {
    setOddSettings(pty.Observer());
    DCB saved{};
    ASSERT_TRUE(api.GetCommState(handle, saved));
    // Changing a member turns the record from a restore into new line settings. Unchanged members
    // still count, so two stop bits, CTS flow control and IXOFF stay, while clearing fOutX drops
    // IXON and the line becomes raw instead of returning to line mode.
    saved.BaudRate = 38400;
    saved.fOutX = 0;
    ASSERT_TRUE(api.SetCommState(handle, saved));
    const termios tio = termiosOf(pty.Observer());
    EXPECT_EQ(cfgetospeed(&tio), B38400);
    EXPECT_EQ(tio.c_iflag & (IXON | IXOFF), tcflag_t{IXOFF});
    EXPECT_EQ(tio.c_cflag & (CSTOPB | CRTSCTS), tcflag_t{CSTOPB | CRTSCTS});
    EXPECT_EQ(tio.c_lflag & ICANON, 0u);
}

TEST_F(SerialPortTest, clearCommErrorCountsWaitingBytes_readTakesThemWithoutWaiting) {
    char buffer[16];
    // Starts at a value that no read here can give, so the 0 below must have been written by
    // ReadFile.
    DWORD count = 99;
    EXPECT_TRUE(api.ReadFile(handle, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(count, 0u); // nothing waiting: no wait, no bytes
    // Raw mode first: in line mode the terminal would translate the carriage return, take \x03 as
    // the interrupt character and hold back an unfinished line.
    ASSERT_TRUE(api.SetCommState(handle, lineSettings(19200, 8, NOPARITY, ONESTOPBIT)));
    // The length is given because the text holds a zero byte, at which the constructor without a
    // length would stop. The escape \x03 ends before z, which is no hex digit, so there are 7
    // bytes.
    const std::string sent("ab\0\r\n\x03z", 7);
    ASSERT_EQ(::write(pty.Master(), sent.data(), sent.size()), 7);
    ASSERT_EQ(WaitForWaiting(7), 7u);
    ASSERT_TRUE(api.ReadFile(handle, buffer, sizeof buffer, &count, nullptr));
    EXPECT_EQ(std::string(buffer, count), sent);
}

TEST_F(SerialPortTest, writeFile_reportsSuccessOnlyForBytesWritten) {
    ASSERT_TRUE(api.SetCommState(handle, lineSettings(19200, 8, NOPARITY, ONESTOPBIT)));
    // The last two members govern writing: 0 ms per byte plus a constant of 50 ms, so the limit
    // does not grow with the size of the write.
    const COMMTIMEOUTS timeouts{15, 1, 250, 0, 50};
    ASSERT_TRUE(api.SetCommTimeouts(handle, timeouts));
    COMMTIMEOUTS readBack{};
    ASSERT_TRUE(api.GetCommTimeouts(handle, readBack));
    EXPECT_EQ(readBack.WriteTotalTimeoutConstant, 50u);

    DWORD written = 0;
    ASSERT_TRUE(api.WriteFile(handle, "D", 1, &written, nullptr));
    EXPECT_EQ(written, 1u);
    // Nobody reads the far end: the write stops at the timeout with what went out.
    const std::string big(1 << 20, 'x');
    DWORD bigWritten = 0;
    // One mebibyte is more than the terminal will hold. A write cut short returns false and still
    // reports the bytes that went out.
    EXPECT_FALSE(api.WriteFile(handle, big.data(), big.size(), &bigWritten, nullptr));
    EXPECT_GT(bigWritten, 0u);
    EXPECT_LT(bigWritten, big.size());

    // What the far end receives is exactly what was reported.
    const size_t expected = 1 + size_t{bigWritten};
    // The expected total is the single "D" from the first write plus the reported part of the big
    // one.
    size_t received = 0;
    char buffer[65536];
    // Without O_NONBLOCK a read on an empty line would block, and the deadline below would never
    // be looked at.
    fcntl(pty.Master(), F_SETFL, O_NONBLOCK);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (received < expected && std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::read(pty.Master(), buffer, sizeof buffer);
        if (n > 0)
            received += static_cast<size_t>(n);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(received, expected);
}

TEST_F(SerialPortTest, waitForInput_endsOnBytesOrInterrupt_andAnEarlyInterruptIsKept) {
    constexpr DWORD forever = 600000; // a broken wait fails the test by its timeout
    // Raw, as a connect leaves it: a terminal in line mode reports input only per line.
    ASSERT_TRUE(api.SetCommState(handle, lineSettings(19200, 8, NOPARITY, ONESTOPBIT)));
    api.InterruptWait(handle);
    api.WaitForInput(handle, forever); // returns at once: the interrupt came first

    // Whether the wait or the interrupt comes first is left open. Both orders must end the wait,
    // since an early interrupt is kept.
    std::thread waiter([&] { api.WaitForInput(handle, forever); });
    api.InterruptWait(handle);
    waiter.join();

    ASSERT_EQ(::write(pty.Master(), "x", 1), 1);
    // Input ends the wait but is not taken by it: the next line still finds the byte in the queue.
    api.WaitForInput(handle, forever);
    EXPECT_EQ(WaitForWaiting(1), 1u);
    EXPECT_EQ(api.WaitForInput(handle, 1), InputWait::Ended); // nothing new: its timeout
}

TEST_F(SerialPortTest, purgeComm_discardsTheOutputTheFarEndHasNotTaken) {
    ASSERT_TRUE(api.SetCommState(handle, lineSettings(19200, 8, NOPARITY, ONESTOPBIT)));
    ASSERT_TRUE(api.SetCommTimeouts(handle, COMMTIMEOUTS{15, 1, 250, 0, 50}));
    // Nobody reads the far end: the queue fills until a write that waited 50 ms got
    // nothing out (the terminal frees a little room once it has moved what it took).
    const std::string block(4096, 'x');
    // Starts at 1 only to enter the loop, which ends at the first write that gets nothing out.
    DWORD written = 1;
    while (written > 0)
        api.WriteFile(handle, block.data(), block.size(), &written, nullptr);
    // Even one byte no longer fits, so the queue is really full and not just too short for a whole
    // block.
    ASSERT_FALSE(api.WriteFile(handle, "y", 1, &written, nullptr));

    ASSERT_TRUE(api.PurgeComm(handle, PURGE_TXCLEAR));

    // The same one-byte write that failed before the purge; only the discarded output can have
    // made room for it.
    EXPECT_TRUE(api.WriteFile(handle, "y", 1, &written, nullptr));
}

TEST_F(SerialPortTest, farEndGone_callsFailOrReadNothing_andCloseStillWorks) {
    DCB saved{};
    // Taken while the line is still up, so that there is a state to put back after the hang-up.
    ASSERT_TRUE(api.GetCommState(handle, saved));
    pty.CloseMaster();
    COMSTAT status{};
    DWORD errors = 0, count = 0;
    char buffer[8];
    // How the receive loop tells that the device has gone.
    EXPECT_EQ(api.WaitForInput(handle, 600000), InputWait::LineGone);
    EXPECT_FALSE(api.ClearCommError(handle, &errors, &status));
    EXPECT_EQ(api.GetLastError(), static_cast<DWORD>(EIO));
    const BOOL read = api.ReadFile(handle, buffer, sizeof buffer, &count, nullptr);
    EXPECT_EQ(count, 0u);
    (void)read; // a hung-up terminal reads end of file or an error; either way no bytes
    // Starts at 1, so the 0 checked below shows that a failed write still sets the count.
    DWORD written = 1;
    EXPECT_FALSE(api.WriteFile(handle, "x", 1, &written, nullptr));
    EXPECT_EQ(written, 0u);
    // The result is not checked, because the line is already gone. What matters is that the call
    // returns and the port can still be closed.
    api.SetCommState(handle, saved); // restores what it can
    EXPECT_TRUE(api.CloseHandle(handle));
    handle = INVALID_HANDLE_VALUE;
}

} // namespace
