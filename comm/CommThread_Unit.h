#pragma once
// The serial I/O thread: owns the port, connects and disconnects it, reads whatever
// arrives (waiting on the port while it is quiet) and hands what it reads to the user
// interface thread through OnReceive, notices a device that went away (OnLineLost), and
// writes command frames within a bound on time.
//
// The loop does not wait for the handler: it queues the bytes it has read and goes back
// to the port. Bytes read before the user interface thread has taken the earlier ones
// join them, so the handler gets everything that came while it was busy as one block, as
// it would from the driver's queue. Only when HandOverLimitBytes are waiting does the
// loop wait for the handler.

#include "platform/Classes.h"
#include "platform/CommPort.h"
#include "platform/DeviceMap.h"
#include "platform/SysUtils.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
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

// The longest a whole command frame may wait for the line to take its bytes; 13 bytes
// take 7 ms at 19200 baud.
constexpr int FrameWriteLimitMs = 2000;
// The most bytes read and not yet taken by the user interface thread before the loop
// waits for it: far more than a read-out's worth of seconds at any baud rate, so only a
// thread that has stopped taking them is waited for.
constexpr size_t HandOverLimitBytes = 1024 * 1024;

class TCommThread : public TThread {
public:
    using TReceiveEvent = std::function<void(const AnsiString& block)>;
    using TLineLostEvent = std::function<void()>;

    // Created suspended; the first successful Connect resumes it.
    explicit TCommThread(ISerialApi& api = SystemSerialApi());
    // Stops the loop and waits for it (serving Synchronize meanwhile when called on the
    // main thread). Does not disconnect.
    ~TCommThread() override;

    bool Connect();    // Connected after the attempt
    bool Disconnect(); // true when not connected afterwards (at once after a lost line)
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

    // Writes a command frame, its pieces in order: true when every byte went out. On a
    // port that is not connected false at once. A line that does not take the bytes is
    // tried again until the frame has waited FrameWriteLimitMs in all (one attempt waits
    // at most the write timeout, 250 ms and 1 ms a byte); then the output still queued
    // is discarded, so that closing the stalled port does not wait for it, and the result
    // is false.
    bool SendFrame(std::span<const AnsiString> pieces);

    // Names of the machine's serial (and, when asked, parallel) ports, sorted ignoring
    // case, duplicates kept. The serial ports come as device paths and as the lasting
    // names udev keeps in /dev/serial (by-id, and by-path for an adapter without a
    // serial number), which survive a renumbering. The list given is cleared first.
    std::vector<AnsiString>& GetPortNames(bool serial, bool parallel,
                                          std::vector<AnsiString>& list) const;
    std::vector<AnsiString> GetPortNames(bool serial, bool parallel) const;
    // Who the port of a name is (USB maker, product and serial number, or the driver);
    // empty when the machine tells nothing.
    AnsiString PortDescription(const AnsiString& name) const;
    // Where GetPortNames and PortDescription look for devices (tests point them at a
    // fake sysfs and /dev).
    void SetDeviceMapRoots(const DeviceMapRoots& roots);

    // Ends the receive loop and waits for it; the thread does not run again. Called on
    // the main thread, it hands over the bytes read and not handed over yet before it
    // returns. Safe to call more than once.
    void Stop();

    // Raised on the main thread with the bytes read since it was last raised, in order.
    TReceiveEvent OnReceive;
    // Raised on the main thread (through Synchronize) once for every connection whose
    // device went away (unplugged, hung up): the port is closed by then, without its
    // earlier settings put back (the device is gone), and counts as disconnected. The
    // user's own Disconnect raises nothing. The handler may Connect again.
    TLineLostEvent OnLineLost;

protected:
    void Execute() override;
    // Bytes waiting in the driver: 0 while disconnected, nullopt when the count cannot be
    // read (the device may have gone: then the port is dropped).
    std::optional<uint32_t> BytesInQueue();
    // On the main thread: takes the bytes handed over and raises OnReceive with them.
    void DoReceive();

private:
    void DoConnect();
    void DoDisconnect();
    // Keeps the first failure of a connect; false (the call's result) when it failed.
    bool Succeeded(BOOL result, TConnectStep step);

    // One pass of the loop: reads what is waiting, or waits while nothing is.
    void ReceivePass();
    // Reads up to count waiting bytes into FReceived; false when nothing was read.
    bool ReadWaiting(uint32_t count);
    // Adds FReceived to the bytes for the main thread, and queues their delivery unless
    // it is queued already.
    void HandOverReceived();
    // With the port lock held, once the device is seen to be gone: closes the handle and
    // counts as disconnected; the loop reports it when it has let go of the port.
    void DropLostPort();
    void ReportLineLost();
    // Runs a handler on the main thread, marked so that Stop called from it does not
    // wait for the loop that waits for the handler.
    void RunHandler(const std::function<void()>& handler);
    // One attempt at writing the bytes: how many went out; nullopt when not connected.
    std::optional<DWORD> WriteAttempt(const char* bytes, DWORD count);
    void DiscardPendingOutput();
    // The rule of every property write.
    template <typename Store> void Reconfigure(Store store);
    // Between polls of a quiet line: blocks until bytes arrive (or, disconnected, until
    // a connect), so an idle thread does not wake every millisecond. Holds the port lock
    // while it waits on the port; LockPort interrupts that wait first, and the loop does
    // not start another while a caller is waiting for the lock.
    void WaitWhileIdle();
    // The port lock for a caller (not the loop).
    std::unique_lock<std::mutex> LockPort();

    ISerialApi& FApi;
    // Guards every use of FComHandle and every change of FConnected: the I/O thread's
    // poll and read and the callers' write and close. Never held across Synchronize.
    std::mutex FPortMutex;
    // With FPortMutex: a connect, Stop, or a caller done with the lock.
    std::condition_variable FLoopWake;
    std::atomic<int> FCallersWaiting{0}; // callers in LockPort, waiting for the lock
    // Written only with FPortMutex held; LockPort reads it without, to end a wait.
    std::atomic<HANDLE> FComHandle{INVALID_HANDLE_VALUE};
    std::atomic<bool> FConnected{false};
    AnsiString FDeviceName = "COM1";
    DCB FDCB;
    DCB FSavedDCB;
    COMMTIMEOUTS FTimeouts;
    COMMTIMEOUTS FSavedTimeouts;
    int32_t FInQueueKB = 32;
    int32_t FOutQueueKB = 9;
    AnsiString FReceived;
    std::mutex FHandOverMutex;    // guards the two below
    AnsiString FHandOver;         // read, and not yet taken by the main thread
    bool FHandOverQueued = false; // a DoReceive is queued that will take FHandOver
    // The pause after a pass that could read neither the waiting count nor the bytes,
    // and between two attempts at a frame's bytes, so that a failing device that is
    // still there is not hammered.
    uint32_t FRetryPauseMs = 1;
    DeviceMapRoots FDeviceMapRoots;
    TConnectFailure FLastConnectFailure;

    std::atomic<bool> FInHandler{false}; // OnReceive or OnLineLost runs on the main thread
    bool FLineLostUnreported = false;    // I/O thread only
};
