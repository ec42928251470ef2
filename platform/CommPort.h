#pragma once
// The serial communications functions and records of the platform the tool was
// designed for, over termios on Linux.
//
// Device names: a name beginning with '/' is a path (/dev/ttyUSB0, /dev/pts/3); COMn is
// /dev/ttyS(n-1); any other name does not open. The open is exclusive (TIOCEXCL and a
// non-blocking exclusive flock) and starts with an empty receive queue. GetCommState
// captures the port's whole termios (and its modem lines), so that SetCommState with
// that record puts back exactly what the port had. SetupComm only records the sizes.
// ClearCommError reports the bytes waiting (FIONREAD). WriteFile honours the write
// timeouts and reports success only for bytes actually written. PurgeComm with
// PURGE_TXCLEAR discards the output not yet sent (TCOFLUSH). GetLastError is the errno of
// the calling thread's last failed call.
//
// Every function is reached through ISerialApi so that the serial thread can be tested
// against a fake device.

#include <cstdint>
#include <optional>
#include <string>
#include <termios.h>

using DWORD = uint32_t;
using WORD = uint16_t;
using BYTE = uint8_t;
using BOOL = int;
using HANDLE = int32_t;

constexpr HANDLE INVALID_HANDLE_VALUE = -1;
constexpr DWORD GENERIC_READ = 0x80000000u;
constexpr DWORD GENERIC_WRITE = 0x40000000u;
constexpr DWORD OPEN_EXISTING = 3;
constexpr DWORD PURGE_TXCLEAR = 0x0004;

constexpr BYTE NOPARITY = 0, ODDPARITY = 1, EVENPARITY = 2, MARKPARITY = 3, SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0, ONE5STOPBITS = 1, TWOSTOPBITS = 2;
constexpr DWORD DTR_CONTROL_DISABLE = 0, DTR_CONTROL_ENABLE = 1, DTR_CONTROL_HANDSHAKE = 2;
constexpr DWORD RTS_CONTROL_DISABLE = 0, RTS_CONTROL_ENABLE = 1, RTS_CONTROL_HANDSHAKE = 2,
                RTS_CONTROL_TOGGLE = 3;

// The device-control record, member for member as the platform lays it out (28 bytes),
// followed by what Linux needs to put a port back exactly as it was.
struct DCB {
    DWORD DCBlength;
    DWORD BaudRate;
    DWORD fBinary : 1;
    DWORD fParity : 1;
    DWORD fOutxCtsFlow : 1;
    DWORD fOutxDsrFlow : 1;
    DWORD fDtrControl : 2;
    DWORD fDsrSensitivity : 1;
    DWORD fTXContinueOnXoff : 1;
    DWORD fOutX : 1;
    DWORD fInX : 1;
    DWORD fErrorChar : 1;
    DWORD fNull : 1;
    DWORD fRtsControl : 2;
    DWORD fAbortOnError : 1;
    DWORD fDummy2 : 17;
    WORD wReserved;
    WORD XonLim;
    WORD XoffLim;
    BYTE ByteSize;
    BYTE Parity;
    BYTE StopBits;
    char XonChar;
    char XoffChar;
    char ErrorChar;
    char EofChar;
    char EvtChar;
    WORD wReserved1;

    // Filled by GetCommState: the termios and modem lines the port had. SetCommState
    // puts them back exactly when the members above still describe them.
    bool HasPortSnapshot;
    struct termios PortSnapshot;
    int ModemLinesSnapshot;
};

struct COMMTIMEOUTS {
    DWORD ReadIntervalTimeout;
    DWORD ReadTotalTimeoutMultiplier;
    DWORD ReadTotalTimeoutConstant;
    DWORD WriteTotalTimeoutMultiplier;
    DWORD WriteTotalTimeoutConstant;
};

struct COMSTAT {
    DWORD Flags;
    DWORD cbInQue;
    DWORD cbOutQue;
};

// How a wait for input ended.
enum class InputWait {
    Ended,   // bytes arrived, the wait was interrupted, or its time passed
    LineGone // the device reported a hang-up or an error: nothing more will come from it
};

class ISerialApi {
public:
    virtual ~ISerialApi() = default;
    virtual HANDLE CreateFileA(const char* name, DWORD access, DWORD shareMode, void* security,
                               DWORD disposition, DWORD flags, HANDLE templateFile) = 0;
    virtual BOOL GetCommState(HANDLE handle, DCB& dcb) = 0;
    virtual BOOL SetCommState(HANDLE handle, const DCB& dcb) = 0;
    virtual BOOL GetCommTimeouts(HANDLE handle, COMMTIMEOUTS& timeouts) = 0;
    virtual BOOL SetCommTimeouts(HANDLE handle, const COMMTIMEOUTS& timeouts) = 0;
    virtual BOOL SetupComm(HANDLE handle, DWORD inQueue, DWORD outQueue) = 0;
    virtual BOOL ClearCommError(HANDLE handle, DWORD* errors, COMSTAT* status) = 0;
    virtual BOOL ReadFile(HANDLE handle, void* buffer, DWORD count, DWORD* read,
                          void* overlapped) = 0;
    virtual BOOL WriteFile(HANDLE handle, const void* buffer, DWORD count, DWORD* written,
                           void* overlapped) = 0;
    virtual BOOL CloseHandle(HANDLE handle) = 0;
    virtual BOOL PurgeComm(HANDLE handle, DWORD flags) = 0;
    // The error (an errno value) of this thread's last call that failed.
    virtual DWORD GetLastError() = 0;
    virtual void Sleep(DWORD milliseconds) = 0;

    // Lets a reader that finds nothing waiting block until bytes arrive instead of
    // waking every millisecond: returns when bytes are waiting, the port reports a
    // hang-up or an error (LineGone), InterruptWait was called for the handle (since the
    // last return), or the timeout has passed. The handle must stay open meanwhile. The
    // default, for a device that cannot be waited on, pauses a millisecond, which makes
    // a plain polling loop, and InterruptWait then has nothing to end.
    virtual InputWait WaitForInput(HANDLE /*handle*/, DWORD /*timeoutMs*/) {
        Sleep(1);
        return InputWait::Ended;
    }
    // Any thread: ends a present WaitForInput on the handle, or the next one.
    virtual void InterruptWait(HANDLE /*handle*/) {}
};

// The device a port name stands for: a name beginning with '/' as it is, COMn (any
// case, n from 1) as /dev/ttyS(n-1); nullopt for any other name, the empty one included.
std::optional<std::string> SerialDevicePath(const std::string& name);

// The termios that SetCommState applies for a record without a snapshot, built on the
// port's present termios: raw, non-blocking reads, the record's rate, data bits, parity
// (mark and space through CMSPAR) and stop bits. False for a value no port can take:
// an unknown rate, data bits outside 5..8, an unknown parity or stop-bit code, 1.5 stop
// bits with more than 5 data bits.
bool LineSettingsTermios(const DCB& dcb, const termios& present, termios& result);

// The real serial devices of this machine.
ISerialApi& SystemSerialApi();
