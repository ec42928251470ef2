#include "platform/CommPort.h"

#include "platform/SysUtils.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <optional>
#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

namespace {

struct BaudEntry {
    DWORD Rate;
    speed_t Speed;
};

constexpr BaudEntry BaudTable[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

std::optional<speed_t> SpeedOfRate(DWORD rate) {
    for (const BaudEntry& entry : BaudTable)
        if (entry.Rate == rate)
            return entry.Speed;
    return std::nullopt;
}

DWORD RateOfSpeed(speed_t speed) {
    for (const BaudEntry& entry : BaudTable)
        if (entry.Speed == speed)
            return entry.Rate;
    return 0;
}

constexpr tcflag_t SizeFlags[] = {CS5, CS6, CS7, CS8};

// For a call that failed: records why and gives the platform's failure result.
BOOL FailWith(int error) {
    SetLastError(error);
    return 0;
}

bool IgnorableModemError(int error) {
    return error == ENOTTY || error == EINVAL;
}

// The modem lines, or -1 when the device has none (a pseudo-terminal).
int ReadModemLines(int fd) {
    int lines = 0;
    return ioctl(fd, TIOCMGET, &lines) == 0 ? lines : -1;
}

// Raises or drops one modem line; devices without modem lines are left alone.
bool SetModemLine(int fd, int line, bool on) {
    if (ioctl(fd, on ? TIOCMBIS : TIOCMBIC, &line) == 0)
        return true;
    if (IgnorableModemError(errno))
        return true;
    SetLastError(errno);
    return false;
}

// The members of a device-control record that describe the termios and modem lines.
void DescribePort(const termios& tio, int modemLines, DCB& dcb) {
    dcb.DCBlength = 28;
    dcb.BaudRate = RateOfSpeed(cfgetospeed(&tio));
    dcb.fBinary = 1;
    dcb.fParity = (tio.c_iflag & INPCK) != 0;
    dcb.fOutxCtsFlow = (tio.c_cflag & CRTSCTS) != 0;
    dcb.fOutxDsrFlow = 0;
    const bool dtrOn = modemLines >= 0 && (modemLines & TIOCM_DTR) != 0;
    const bool rtsOn = modemLines >= 0 && (modemLines & TIOCM_RTS) != 0;
    dcb.fDtrControl = dtrOn ? DTR_CONTROL_ENABLE : DTR_CONTROL_DISABLE;
    dcb.fDsrSensitivity = 0;
    dcb.fTXContinueOnXoff = 0;
    dcb.fOutX = (tio.c_iflag & IXON) != 0;
    dcb.fInX = (tio.c_iflag & IXOFF) != 0;
    dcb.fErrorChar = 0;
    dcb.fNull = 0;
    dcb.fRtsControl = (tio.c_cflag & CRTSCTS) ? RTS_CONTROL_HANDSHAKE
                                              : (rtsOn ? RTS_CONTROL_ENABLE : RTS_CONTROL_DISABLE);
    dcb.fAbortOnError = 0;
    dcb.fDummy2 = 0;
    dcb.wReserved = 0;
    dcb.XonLim = 0;
    dcb.XoffLim = 0;
    switch (tio.c_cflag & CSIZE) {
    case CS5:
        dcb.ByteSize = 5;
        break;
    case CS6:
        dcb.ByteSize = 6;
        break;
    case CS7:
        dcb.ByteSize = 7;
        break;
    default:
        dcb.ByteSize = 8;
        break;
    }
    if (!(tio.c_cflag & PARENB))
        dcb.Parity = NOPARITY;
    else if (tio.c_cflag & CMSPAR)
        dcb.Parity = (tio.c_cflag & PARODD) ? MARKPARITY : SPACEPARITY;
    else
        dcb.Parity = (tio.c_cflag & PARODD) ? ODDPARITY : EVENPARITY;
    if (tio.c_cflag & CSTOPB)
        dcb.StopBits = dcb.ByteSize == 5 ? ONE5STOPBITS : TWOSTOPBITS;
    else
        dcb.StopBits = ONESTOPBIT;
    dcb.XonChar = static_cast<char>(tio.c_cc[VSTART]);
    dcb.XoffChar = static_cast<char>(tio.c_cc[VSTOP]);
    dcb.ErrorChar = 0;
    dcb.EofChar = 0;
    dcb.EvtChar = 0;
    dcb.wReserved1 = 0;
}

bool SameMembers(const DCB& a, const DCB& b) {
    return a.BaudRate == b.BaudRate && a.fBinary == b.fBinary && a.fParity == b.fParity &&
           a.fOutxCtsFlow == b.fOutxCtsFlow && a.fOutxDsrFlow == b.fOutxDsrFlow &&
           a.fDtrControl == b.fDtrControl && a.fDsrSensitivity == b.fDsrSensitivity &&
           a.fTXContinueOnXoff == b.fTXContinueOnXoff && a.fOutX == b.fOutX && a.fInX == b.fInX &&
           a.fErrorChar == b.fErrorChar && a.fNull == b.fNull && a.fRtsControl == b.fRtsControl &&
           a.fAbortOnError == b.fAbortOnError && a.XonLim == b.XonLim && a.XoffLim == b.XoffLim &&
           a.ByteSize == b.ByteSize && a.Parity == b.Parity && a.StopBits == b.StopBits &&
           a.XonChar == b.XonChar && a.XoffChar == b.XoffChar && a.ErrorChar == b.ErrorChar &&
           a.EofChar == b.EofChar && a.EvtChar == b.EvtChar;
}

bool SameTermios(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(a.c_cc, a.c_cc + NCCS, b.c_cc) &&
           cfgetispeed(&a) == cfgetispeed(&b) && cfgetospeed(&a) == cfgetospeed(&b);
}

// The control flags a record asks for; nullopt for a value the port cannot take.
// 1.5 stop bits exist only with 5 data bits, where a UART sends 1.5 for CSTOPB; with 5
// data bits two stop bits come out as 1.5 as well.
std::optional<tcflag_t> ControlFlagsOf(const DCB& dcb) {
    if (dcb.ByteSize < 5 || dcb.ByteSize > 8)
        return std::nullopt;
    tcflag_t flags = SizeFlags[dcb.ByteSize - 5] | CLOCAL | CREAD;
    switch (dcb.Parity) {
    case NOPARITY:
        break;
    case ODDPARITY:
        flags |= PARENB | PARODD;
        break;
    case EVENPARITY:
        flags |= PARENB;
        break;
    case MARKPARITY:
        flags |= PARENB | CMSPAR | PARODD;
        break;
    case SPACEPARITY:
        flags |= PARENB | CMSPAR;
        break;
    default:
        return std::nullopt;
    }
    switch (dcb.StopBits) {
    case ONESTOPBIT:
        break;
    case ONE5STOPBITS:
        if (dcb.ByteSize != 5)
            return std::nullopt;
        flags |= CSTOPB;
        break;
    case TWOSTOPBITS:
        flags |= CSTOPB;
        break;
    default:
        return std::nullopt;
    }
    if (dcb.fOutxCtsFlow || dcb.fRtsControl == RTS_CONTROL_HANDSHAKE)
        flags |= CRTSCTS;
    return flags;
}

constexpr tcflag_t ControlMask = CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS;

// The termios a record asks for, built on the port's present one: raw bytes in both
// directions, reads that never wait (the receive loop asks only for bytes that are
// waiting), flow control only where the record asks for it.
std::optional<termios> TermiosOf(const DCB& dcb, const termios& present) {
    const std::optional<speed_t> speed = SpeedOfRate(dcb.BaudRate);
    const std::optional<tcflag_t> control = ControlFlagsOf(dcb);
    if (!speed || !control)
        return std::nullopt;
    termios tio = present;
    tio.c_iflag &= ~(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF |
                     IXANY | INPCK | IUCLC | IMAXBEL);
    if (dcb.fParity)
        tio.c_iflag |= INPCK;
    if (dcb.fOutX)
        tio.c_iflag |= IXON;
    if (dcb.fInX)
        tio.c_iflag |= IXOFF;
    tio.c_oflag &= ~OPOST;
    tio.c_lflag &= ~(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~ControlMask;
    tio.c_cflag |= *control;
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 0;
    if (dcb.XonChar || dcb.XoffChar) {
        tio.c_cc[VSTART] = static_cast<cc_t>(dcb.XonChar);
        tio.c_cc[VSTOP] = static_cast<cc_t>(dcb.XoffChar);
    }
    cfsetspeed(&tio, *speed);
    return tio;
}

// Whether the kernel kept what was asked for; drivers silently drop settings they
// cannot do (an unsupported rate, CMSPAR on some UARTs).
bool KeptSettings(const termios& wanted, const termios& actual) {
    return (actual.c_cflag & (ControlMask | CLOCAL | CREAD)) ==
               (wanted.c_cflag & (ControlMask | CLOCAL | CREAD)) &&
           actual.c_iflag == wanted.c_iflag && actual.c_lflag == wanted.c_lflag &&
           (actual.c_oflag & OPOST) == (wanted.c_oflag & OPOST) &&
           actual.c_cc[VMIN] == wanted.c_cc[VMIN] && actual.c_cc[VTIME] == wanted.c_cc[VTIME] &&
           cfgetospeed(&actual) == cfgetospeed(&wanted) &&
           cfgetispeed(&actual) == cfgetispeed(&wanted);
}

// A driver that silently kept other settings than those asked for counts as refusing
// them (EINVAL, as for a rate it does not know).
int SetTermiosAndCheck(int fd, const termios& wanted, bool exact) {
    if (tcsetattr(fd, TCSANOW, &wanted) != 0)
        return FailWith(errno);
    termios actual{};
    if (tcgetattr(fd, &actual) != 0)
        return FailWith(errno);
    const bool kept = exact ? SameTermios(actual, wanted) : KeptSettings(wanted, actual);
    return kept ? 1 : FailWith(EINVAL);
}

BOOL RestoreSnapshot(int fd, const DCB& dcb) {
    BOOL ok = SetTermiosAndCheck(fd, dcb.PortSnapshot, true);
    if (dcb.ModemLinesSnapshot >= 0) {
        ok = SetModemLine(fd, TIOCM_DTR, dcb.ModemLinesSnapshot & TIOCM_DTR) ? ok : 0;
        ok = SetModemLine(fd, TIOCM_RTS, dcb.ModemLinesSnapshot & TIOCM_RTS) ? ok : 0;
    }
    return ok;
}

BOOL ApplyMembers(int fd, const DCB& dcb) {
    termios present{};
    if (tcgetattr(fd, &present) != 0)
        return FailWith(errno);
    const std::optional<termios> wanted = TermiosOf(dcb, present);
    if (!wanted)
        return FailWith(EINVAL);
    BOOL ok = SetTermiosAndCheck(fd, *wanted, false);
    // Handshake lines are driven by the driver; only the fixed states are set here.
    if (dcb.fDtrControl != DTR_CONTROL_HANDSHAKE)
        ok = SetModemLine(fd, TIOCM_DTR, dcb.fDtrControl == DTR_CONTROL_ENABLE) ? ok : 0;
    if (dcb.fRtsControl == RTS_CONTROL_DISABLE || dcb.fRtsControl == RTS_CONTROL_ENABLE)
        ok = SetModemLine(fd, TIOCM_RTS, dcb.fRtsControl == RTS_CONTROL_ENABLE) ? ok : 0;
    return ok;
}

using Clock = std::chrono::steady_clock;

// Milliseconds left until the deadline, for poll; -1 (wait without end) when there is
// none.
int PollTimeout(const std::optional<Clock::time_point>& deadline) {
    if (!deadline)
        return -1;
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1'000'000));
}

// Waits until the device takes more bytes; false on a timeout (ETIMEDOUT) or a device
// that went away (EIO).
bool WaitWritable(int fd, const std::optional<Clock::time_point>& deadline) {
    for (;;) {
        pollfd entry{fd, POLLOUT, 0};
        const int timeout = PollTimeout(deadline);
        const int ready = poll(&entry, 1, timeout);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return FailWith(ready == 0 ? ETIMEDOUT : errno);
        const bool writable =
            (entry.revents & POLLOUT) != 0 && (entry.revents & (POLLERR | POLLHUP)) == 0;
        return writable || FailWith(EIO);
    }
}

// The serial devices of this machine: every handle is a descriptor of a terminal
// device opened through CreateFileA, with its timeouts and queue sizes kept here.
class PosixSerialApi : public ISerialApi {
public:
    HANDLE CreateFileA(const char* name, DWORD, DWORD, void*, DWORD, DWORD, HANDLE) override {
        // A name that stands for no device is a device that is not there.
        const std::optional<std::string> path = SerialDevicePath(name ? name : "");
        if (!path) {
            SetLastError(ENOENT);
            return INVALID_HANDLE_VALUE;
        }
        const int fd = OpenExclusive(*path);
        if (fd < 0)
            return INVALID_HANDLE_VALUE;
        const int wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (wakeFd < 0) {
            SetLastError(errno);
            CloseExclusive(fd);
            return INVALID_HANDLE_VALUE;
        }
        std::lock_guard lock(FMutex);
        PortState state;
        state.WakeFd = wakeFd;
        FPorts[fd] = state;
        return fd;
    }

    BOOL GetCommState(HANDLE handle, DCB& dcb) override {
        if (!Known(handle))
            return FailWith(EBADF);
        termios tio{};
        if (tcgetattr(handle, &tio) != 0)
            return FailWith(errno);
        const int modemLines = ReadModemLines(handle);
        DescribePort(tio, modemLines, dcb);
        dcb.HasPortSnapshot = true;
        dcb.PortSnapshot = tio;
        dcb.ModemLinesSnapshot = modemLines;
        return 1;
    }

    BOOL SetCommState(HANDLE handle, const DCB& dcb) override {
        if (!Known(handle))
            return FailWith(EBADF);
        if (dcb.HasPortSnapshot && SnapshotStillDescribed(dcb))
            return RestoreSnapshot(handle, dcb);
        return ApplyMembers(handle, dcb);
    }

    BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS& timeouts) override {
        const bool found = WithPort(handle, [&](PortState& port) { timeouts = port.Timeouts; });
        return found ? 1 : FailWith(EBADF);
    }

    BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) override {
        const bool found = WithPort(handle, [&](PortState& port) { port.Timeouts = timeouts; });
        return found ? 1 : FailWith(EBADF);
    }

    BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) override {
        const bool found = WithPort(handle, [&](PortState& port) {
            port.InQueue = inQueue;
            port.OutQueue = outQueue;
        });
        return found ? 1 : FailWith(EBADF);
    }

    BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) override {
        if (!Known(handle))
            return FailWith(EBADF);
        int waiting = 0;
        // A device that went away answers EIO (a hung-up terminal), ENXIO or ENODEV.
        if (ioctl(handle, FIONREAD, &waiting) != 0)
            return FailWith(errno);
        int queued = 0;
        if (ioctl(handle, TIOCOUTQ, &queued) != 0)
            queued = 0;
        if (errors)
            *errors = 0;
        if (status) {
            *status = COMSTAT{};
            status->cbInQue = static_cast<DWORD>(std::max(waiting, 0));
            status->cbOutQue = static_cast<DWORD>(std::max(queued, 0));
        }
        return 1;
    }

    BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read, void*) override {
        if (read)
            *read = 0;
        if (!Known(handle))
            return FailWith(EBADF);
        for (;;) {
            // A hung-up terminal reads end of file: 0 bytes, as a read with nothing waiting
            // does on a raw line.
            const ssize_t n = ::read(handle, buffer, count);
            if (n >= 0) {
                if (read)
                    *read = static_cast<DWORD>(n);
                return 1;
            }
            if (errno == EINTR)
                continue;
            // Nothing waiting is a read that timed out with no bytes.
            return errno == EAGAIN ? 1 : FailWith(errno);
        }
    }

    BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* written, void*) override {
        if (written)
            *written = 0;
        COMMTIMEOUTS timeouts{};
        if (!GetCommTimeouts(handle, timeouts))
            return 0;
        const std::optional<Clock::time_point> deadline = WriteDeadline(timeouts, count);
        const auto* bytes = static_cast<const unsigned char*>(buffer);
        DWORD done = 0;
        int error = 0;
        while (done < count) {
            const ssize_t n = ::write(handle, bytes + done, count - done);
            if (n > 0) {
                done += static_cast<DWORD>(n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno != EAGAIN) {
                error = errno;
                break;
            }
            if (!WaitWritable(handle, deadline)) {
                error = ::GetLastError();
                break;
            }
        }
        if (written)
            *written = done;
        return done == count ? 1 : FailWith(error);
    }

    BOOL CloseHandle(HANDLE handle) override {
        {
            std::lock_guard lock(FMutex);
            const auto port = FPorts.extract(handle);
            if (port.empty())
                return FailWith(EBADF);
            ::close(port.mapped().WakeFd);
        }
        return CloseExclusive(handle) ? 1 : FailWith(EBADF);
    }

    BOOL PurgeComm(HANDLE handle, DWORD flags) override {
        if (!Known(handle))
            return FailWith(EBADF);
        if (flags != PURGE_TXCLEAR)
            return FailWith(EINVAL);
        return tcflush(handle, TCOFLUSH) == 0 ? 1 : FailWith(errno);
    }

    DWORD GetLastError() override { return static_cast<DWORD>(::GetLastError()); }

    void Sleep(DWORD milliseconds) override {
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
    }

    InputWait WaitForInput(HANDLE handle, DWORD timeoutMs) override {
        const int wakeFd = WakeFdOf(handle);
        if (wakeFd < 0)
            return InputWait::Ended;
        pollfd entries[2] = {{handle, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int timeout = static_cast<int>(std::min<DWORD>(timeoutMs, 1'000'000));
        if (poll(entries, 2, timeout) <= 0)
            return InputWait::Ended;
        if (entries[1].revents & POLLIN) {
            eventfd_t count = 0;
            eventfd_read(wakeFd, &count);
        }
        // A hung-up terminal (an unplugged adapter, a pseudo-terminal whose far end has
        // closed) reports POLLHUP for as long as it stays open.
        return (entries[0].revents & (POLLHUP | POLLERR | POLLNVAL)) != 0 ? InputWait::LineGone
                                                                          : InputWait::Ended;
    }

    void InterruptWait(HANDLE handle) override {
        WithPort(handle, [](PortState& port) { eventfd_write(port.WakeFd, 1); });
    }

private:
    struct PortState {
        COMMTIMEOUTS Timeouts{};
        DWORD InQueue = 0;
        DWORD OutQueue = 0;
        int WakeFd = -1; // ends a WaitForInput
    };

    // On Linux the descriptor is released by close() whatever it reports (an error
    // there concerns data already written), so only a descriptor that is not open fails.
    static bool CloseExclusive(int fd) {
        ioctl(fd, TIOCNXCL);
        flock(fd, LOCK_UN);
        return ::close(fd) == 0 || errno != EBADF;
    }

    // Runs use on the state of the port under the lock; false for a handle that is not
    // open here.
    template <class Use> bool WithPort(HANDLE handle, Use&& use) {
        std::lock_guard lock(FMutex);
        const auto port = FPorts.find(handle);
        if (port == FPorts.end())
            return false;
        use(port->second);
        return true;
    }

    int WakeFdOf(HANDLE handle) {
        int wakeFd = -1;
        WithPort(handle, [&wakeFd](PortState& port) { wakeFd = port.WakeFd; });
        return wakeFd;
    }

    // -1 with GetLastError telling why: ENOENT no such device, EACCES no permission,
    // EBUSY held exclusively by another open (TIOCEXCL), EWOULDBLOCK locked by another
    // program, ENOTTY not a terminal device.
    static int OpenExclusive(const std::string& path) {
        const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return OpenFailed(-1, errno);
        if (!isatty(fd))
            return OpenFailed(fd, ENOTTY);
        if (flock(fd, LOCK_EX | LOCK_NB) != 0)
            return OpenFailed(fd, errno);
        if (ioctl(fd, TIOCEXCL) != 0) {
            const int error = errno;
            flock(fd, LOCK_UN);
            return OpenFailed(fd, error);
        }
        // A port starts with an empty receive queue. A pseudo-terminal keeps what its far
        // end sent while nobody read it, even across a close, and would hand it to this
        // connection as if it had just arrived.
        tcflush(fd, TCIFLUSH);
        return fd;
    }

    // Closes what the open got so far; the reason is kept past the close.
    static int OpenFailed(int fd, int error) {
        if (fd >= 0)
            ::close(fd);
        SetLastError(error);
        return -1;
    }

    static bool SnapshotStillDescribed(const DCB& dcb) {
        DCB described{};
        DescribePort(dcb.PortSnapshot, dcb.ModemLinesSnapshot, described);
        return SameMembers(described, dcb);
    }

    static std::optional<Clock::time_point> WriteDeadline(const COMMTIMEOUTS& timeouts,
                                                          DWORD count) {
        const uint64_t ms = uint64_t{timeouts.WriteTotalTimeoutMultiplier} * count +
                            timeouts.WriteTotalTimeoutConstant;
        if (ms == 0)
            return std::nullopt;
        return Clock::now() + std::chrono::milliseconds(ms);
    }

    bool Known(HANDLE handle) {
        return WithPort(handle, [](PortState&) {});
    }

    std::mutex FMutex;
    std::map<HANDLE, PortState> FPorts;
};

} // namespace

bool LineSettingsTermios(const DCB& dcb, const termios& present, termios& result) {
    const std::optional<termios> wanted = TermiosOf(dcb, present);
    if (wanted)
        result = *wanted;
    return wanted.has_value();
}

std::optional<std::string> SerialDevicePath(const std::string& name) {
    if (!name.empty() && name[0] == '/')
        return name;
    if (name.size() < 4 || strncasecmp(name.c_str(), "COM", 3) != 0)
        return std::nullopt;
    const std::string digits = name.substr(3);
    if (digits.size() > 9 ||
        !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    const long number = std::stol(digits);
    if (number < 1)
        return std::nullopt;
    return "/dev/ttyS" + std::to_string(number - 1);
}

ISerialApi& SystemSerialApi() {
    static PosixSerialApi api;
    return api;
}
