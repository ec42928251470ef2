#pragma once
// The serial I/O thread: owns the port, connects and disconnects it, polls it every
// millisecond and hands every block it reads to the user interface thread through
// OnReceive (by Synchronize, waiting until the handler has run), and writes byte by
// byte with a bound on consecutive failures.

#include "Classes.h"
#include "CommPort.h"
#include "DeviceMap.h"
#include "SysUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

// The step of a connect that failed, in the order a connect takes them.
enum class TConnectStep {
    None,        // every step succeeded
    Open,        // the device could not be opened (absent, not permitted, held, no tty)
    GetState,    // its line settings could not be read
    SetState,    // the line settings were refused
    GetTimeouts, // its timeouts could not be read
    SetTimeouts, // the timeouts were refused
    SetupQueues, // the queue sizes were refused
};

// Why the last connect failed: its first failing step and that call's reason.
struct TConnectFailure {
    TConnectStep Step = TConnectStep::None;
    int Error = 0; // GetLastError after the failing call (an errno value)
    bool operator==(const TConnectFailure&) const = default;
};

class TCommThread : public TThread {
public:
    using TReceiveEvent = std::function<void(const AnsiString& block)>;

    // Created suspended; the first successful Connect resumes it.
    explicit TCommThread(ISerialApi& api = SystemSerialApi());
    // Stops the loop and waits for it (serving Synchronize meanwhile when called on the
    // main thread). Does not disconnect.
    ~TCommThread() override;

    bool Connect();    // Connected after the attempt
    bool Disconnect(); // true when not connected afterwards
    bool Connected() const;
    // What went wrong in the last connect that ran (a Connect while connected runs
    // none). Only a failed open leaves the port closed; the later steps are not checked
    // by the connect, which goes on, so the port may be connected with a failure here.
    // Read it on the thread that connects.
    TConnectFailure LastConnectFailure() const;

    // Every write: when connected, Disconnect, store, Connect; otherwise only store.
    AnsiString DeviceName() const;
    void SetDeviceName(const AnsiString& name);
    uint32_t BaudRate() const;
    void SetBaudRate(int32_t baudRate);
    uint8_t ByteSize() const;
    void SetByteSize(uint8_t byteSize);
    uint8_t Parity() const;
    void SetParity(uint8_t parity);
    uint8_t StopBits() const;
    void SetStopBits(uint8_t stopBits);

    bool WriteChar(char c);
    bool SendString(const AnsiString& s);

    // Names of the machine's serial (and, when asked, parallel) ports, sorted ignoring
    // case, duplicates kept. The list given is cleared first.
    std::vector<AnsiString>& GetPortNames(bool serial, bool parallel,
                                          std::vector<AnsiString>& list) const;
    std::vector<AnsiString> GetPortNames(bool serial, bool parallel) const;
    // Where GetPortNames looks for devices (tests point it at a fake sysfs).
    void SetDeviceMapRoots(const DeviceMapRoots& roots);

    // Ends the receive loop and waits for it; the thread does not run again. Safe to
    // call more than once.
    void Stop();

    TReceiveEvent OnReceive;

protected:
    void Execute() override;
    uint32_t BytesInQueue();
    void DoReceive();

private:
    void DoConnect();
    void DoDisconnect();
    // Keeps the first failure of a connect; false (the call's result) when it failed.
    bool Succeeded(BOOL result, TConnectStep step);
    // Reads up to count waiting bytes into FReceived; false when nothing was read.
    bool ReadWaiting(uint32_t count);
    void HandOverReceived();
    // The rule of every property write.
    template <typename Store> void Reconfigure(Store store);
    // Between polls of a quiet line: blocks until bytes arrive (or, disconnected, until
    // a connect), so an idle thread does not wake every millisecond. Holds the port lock
    // while it waits on the port; LockPort interrupts that wait first.
    void WaitWhileIdle();
    std::unique_lock<std::mutex> LockPort();

    ISerialApi& FApi;
    // Guards every use of FComHandle and every change of FConnected: the I/O thread's
    // poll and read and the callers' write and close. Never held across Synchronize.
    std::mutex FPortMutex;
    std::condition_variable FConnectedOrTerminated; // with FPortMutex
    HANDLE FComHandle = INVALID_HANDLE_VALUE;
    std::atomic<bool> FConnected{false};
    AnsiString FDeviceName = "COM1";
    DCB FDCB;
    DCB FSavedDCB;
    COMMTIMEOUTS FTimeouts;
    COMMTIMEOUTS FSavedTimeouts;
    int32_t FInQueueKB = 32;
    int32_t FOutQueueKB = 9;
    AnsiString FReceived;
    int32_t FMaxRetries = 100000;
    uint32_t FPollInterval = 1;
    DeviceMapRoots FDeviceMapRoots;
    TConnectFailure FLastConnectFailure;
    std::atomic<bool> FHandlingBlock{false}; // OnReceive is running on the main thread
};
