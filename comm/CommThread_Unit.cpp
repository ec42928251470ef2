#include "comm/CommThread_Unit.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <utility>

namespace {

DCB DefaultLineSettings() {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    dcb.DCBlength = 28;
    dcb.BaudRate = 9600;
    dcb.ByteSize = 8;
    dcb.Parity = NOPARITY;
    dcb.StopBits = ONESTOPBIT;
    dcb.fDtrControl = DTR_CONTROL_DISABLE;
    dcb.fRtsControl = RTS_CONTROL_DISABLE;
    dcb.HasPortSnapshot = false;
    return dcb;
}

DCB ZeroLineSettings() {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    return dcb;
}

constexpr COMMTIMEOUTS DefaultTimeouts{15, 1, 250, 1, 250};

// Longest idle wait before the loop looks again on its own. Arriving bytes, a hung-up
// line, connects, closes, writes and Stop end a wait at once; the look of its own only
// finds a device whose driver fails the next call without hanging the line up, and each
// look costs an idle process a wake-up.
constexpr DWORD IdleWaitMs = 1000;

using Clock = std::chrono::steady_clock;

// The errors of a device that is no longer there: a hung-up terminal answers EIO, a
// driver whose device was removed ENXIO or ENODEV.
bool DeviceGone(DWORD error) {
    return error == EIO || error == ENXIO || error == ENODEV;
}

// Text order ignoring case, as the class library sorts a string list: byte by byte on
// the lower-case letters, so COM10 comes before COM2.
bool LessIgnoringCase(const AnsiString& a, const AnsiString& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

} // namespace

TCommThread::TCommThread(ISerialApi& api)
    : TThread(true), FApi(api), FDCB(DefaultLineSettings()), FSavedDCB(ZeroLineSettings()),
      FTimeouts(DefaultTimeouts), FSavedTimeouts{} {}

TCommThread::~TCommThread() {
    Stop();
}

void TCommThread::Stop() {
    Terminate();
    if (FInHandler.load() && IsMainThread()) {
        // Called from a handler, which the loop is waiting for: the loop ends once the
        // handler has returned, and the destructor joins it.
        return;
    }
    {
        // Taken (after interrupting a wait on the port) so that a loop about to wait
        // sees the request or is woken by the notification.
        auto lock = LockPort();
    }
    FLoopWake.notify_all();
    // A loop that never started is let run so that it sees the request and ends.
    Resume();
    WaitFor();
    // The loop has ended, so nothing more is queued: what it read and has not handed
    // over yet is handed over here, and no delivery stays queued for an object that may
    // be going away.
    RemoveQueuedCalls();
    if (IsMainThread())
        DoReceive();
}

bool TCommThread::Connect() {
    Synchronize([this] { DoConnect(); });
    return FConnected.load();
}

bool TCommThread::Disconnect() {
    Synchronize([this] { DoDisconnect(); });
    return !FConnected.load();
}

bool TCommThread::Connected() const {
    return FConnected.load();
}

std::unique_lock<std::mutex> TCommThread::LockPort() {
    // Counted first, so that a loop about to wait on the port leaves the lock to this
    // caller, and a wait already under way is ended.
    ++FCallersWaiting;
    if (FConnected.load())
        FApi.InterruptWait(FComHandle.load());
    std::unique_lock lock(FPortMutex);
    --FCallersWaiting;
    FLoopWake.notify_all();
    return lock;
}

void TCommThread::WaitWhileIdle() {
    std::unique_lock lock(FPortMutex);
    FLoopWake.wait(lock, [this] { return FCallersWaiting.load() == 0 || Terminated(); });
    if (Terminated())
        return;
    if (!FConnected.load()) {
        FLoopWake.wait_for(lock, std::chrono::milliseconds(IdleWaitMs),
                           [this] { return FConnected.load() || Terminated(); });
        return;
    }
    if (FApi.WaitForInput(FComHandle, IdleWaitMs) == InputWait::LineGone)
        DropLostPort();
}

void TCommThread::DoConnect() {
    auto lock = LockPort();
    if (FConnected.load())
        return;
    FLastConnectFailure = {};
    FComHandle = FApi.CreateFileA(FDeviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                  OPEN_EXISTING, 0, 0);
    if (!Succeeded(FComHandle != INVALID_HANDLE_VALUE, TConnectStep::Open))
        return;
    // What an earlier port had must never be put back on this one, should reading
    // fail.
    FSavedDCB = ZeroLineSettings();
    FSavedTimeouts = COMMTIMEOUTS{};
    Succeeded(FApi.GetCommState(FComHandle, FSavedDCB), TConnectStep::GetState);
    Succeeded(FApi.SetCommState(FComHandle, FDCB), TConnectStep::SetState);
    Succeeded(FApi.GetCommTimeouts(FComHandle, FSavedTimeouts), TConnectStep::GetTimeouts);
    Succeeded(FApi.SetCommTimeouts(FComHandle, FTimeouts), TConnectStep::SetTimeouts);
    Succeeded(FApi.SetupComm(FComHandle, static_cast<DWORD>(FInQueueKB) * 1024,
                             static_cast<DWORD>(FOutQueueKB) * 1024),
              TConnectStep::SetupQueues);
    if (Suspended())
        Resume();
    FConnected.store(true);
    FLoopWake.notify_all();
}

bool TCommThread::Succeeded(BOOL result, TConnectStep step) {
    if (result)
        return true;
    if (FLastConnectFailure.Step == TConnectStep::None)
        FLastConnectFailure = {step, static_cast<int>(FApi.GetLastError())};
    return false;
}

TConnectFailure TCommThread::LastConnectFailure() const {
    return FLastConnectFailure;
}

void TCommThread::DoDisconnect() {
    auto lock = LockPort();
    if (!FConnected.load())
        return;
    FApi.SetCommState(FComHandle, FSavedDCB);
    FApi.SetCommTimeouts(FComHandle, FSavedTimeouts);
    if (FApi.CloseHandle(FComHandle)) {
        FConnected.store(false);
        // The descriptor number is free now and is handed out again at once.
        FComHandle = INVALID_HANDLE_VALUE;
        return;
    }
    FApi.SetCommState(FComHandle, FDCB);
    FApi.SetCommTimeouts(FComHandle, FTimeouts);
}

void TCommThread::DropLostPort() {
    // Whatever the close reports, the descriptor of a vanished device is of no use.
    FApi.CloseHandle(FComHandle);
    FComHandle = INVALID_HANDLE_VALUE;
    FConnected.store(false);
    FLineLostUnreported = true;
}

template <typename Store> void TCommThread::Reconfigure(Store store) {
    if (FConnected.load()) {
        Disconnect();
        store();
        Connect();
    } else {
        store();
    }
}

AnsiString TCommThread::DeviceName() const {
    return FDeviceName;
}
void TCommThread::SetDeviceName(const AnsiString& name) {
    Reconfigure([&] { FDeviceName = name; });
}

uint32_t TCommThread::BaudRate() const {
    return FDCB.BaudRate;
}
void TCommThread::SetBaudRate(int32_t baudRate) {
    Reconfigure([&] { FDCB.BaudRate = static_cast<DWORD>(baudRate); });
}

uint8_t TCommThread::ByteSize() const {
    return FDCB.ByteSize;
}
void TCommThread::SetByteSize(uint8_t byteSize) {
    Reconfigure([&] { FDCB.ByteSize = byteSize; });
}

uint8_t TCommThread::Parity() const {
    return FDCB.Parity;
}
void TCommThread::SetParity(uint8_t parity) {
    Reconfigure([&] { FDCB.Parity = parity; });
}

uint8_t TCommThread::StopBits() const {
    return FDCB.StopBits;
}
void TCommThread::SetStopBits(uint8_t stopBits) {
    Reconfigure([&] { FDCB.StopBits = stopBits; });
}

void TCommThread::Execute() {
    while (!Terminated()) {
        ReceivePass();
        if (FLineLostUnreported)
            ReportLineLost();
    }
}

void TCommThread::ReceivePass() {
    // While bytes keep arriving the loop reads them one pass after the other; only a
    // quiet line makes it wait.
    const std::optional<uint32_t> waiting = BytesInQueue();
    if (FLineLostUnreported)
        return;
    if (waiting == 0u) {
        WaitWhileIdle();
        return;
    }
    if (waiting && ReadWaiting(*waiting)) {
        HandOverReceived();
        // Bytes that came during the read end the wait at once; a line that has gone
        // quiet is waited on without asking for its queue again first.
        WaitWhileIdle();
        return;
    }
    if (!FLineLostUnreported)
        FApi.Sleep(FRetryPauseMs);
}

std::optional<uint32_t> TCommThread::BytesInQueue() {
    std::lock_guard lock(FPortMutex);
    if (!FConnected.load())
        return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (FApi.ClearCommError(FComHandle, &errors, &status) == 1)
        return status.cbInQue;
    if (DeviceGone(FApi.GetLastError()))
        DropLostPort();
    return std::nullopt;
}

bool TCommThread::ReadWaiting(uint32_t count) {
    // One pass never takes more than the receive queue holds, whatever the driver
    // claims is waiting; the rest comes at the next pass.
    const uint32_t limit = static_cast<uint32_t>(FInQueueKB) * 1024;
    FReceived.resize(std::min(count, limit));
    DWORD read = 0;
    BOOL ok = 0;
    {
        std::lock_guard lock(FPortMutex);
        // The port may have been closed since the poll: its descriptor number may
        // belong to another file by now.
        if (!FConnected.load()) {
            FReceived.clear();
            return false;
        }
        ok = FApi.ReadFile(FComHandle, FReceived.data(), static_cast<DWORD>(FReceived.size()),
                           &read, nullptr);
        // Bytes were waiting, so a terminal that reads none has been hung up.
        if ((ok == 1 && read == 0) || (ok != 1 && DeviceGone(FApi.GetLastError())))
            DropLostPort();
    }
    if (ok != 1 || read == 0) {
        FReceived.clear();
        return false;
    }
    FReceived.resize(std::min<size_t>(read, FReceived.size()));
    return true;
}

void TCommThread::RunHandler(const std::function<void()>& handler) {
    FInHandler = true;
    try {
        handler();
    } catch (...) {
        FInHandler = false;
        throw;
    }
    FInHandler = false;
}

void TCommThread::HandOverReceived() {
    bool queueDelivery = false;
    bool handlerBehind = false;
    {
        std::lock_guard lock(FHandOverMutex);
        FHandOver.append(FReceived);
        queueDelivery = !std::exchange(FHandOverQueued, true);
        handlerBehind = FHandOver.size() >= HandOverLimitBytes;
    }
    FReceived.clear();
    if (queueDelivery)
        Queue([this] { DoReceive(); });
    // Runs after the delivery queued before it, so it returns once the bytes are taken.
    if (handlerBehind)
        Synchronize([] {});
}

void TCommThread::DoReceive() {
    AnsiString block;
    {
        std::lock_guard lock(FHandOverMutex);
        block.swap(FHandOver);
        FHandOverQueued = false;
    }
    // A handler that throws gives up on this block only; the next is handled as usual.
    if (OnReceive && !block.empty())
        RunHandler([&] { OnReceive(block); });
}

void TCommThread::ReportLineLost() {
    FLineLostUnreported = false;
    try {
        Synchronize([this] {
            if (OnLineLost)
                RunHandler(OnLineLost);
        });
    } catch (...) {
        // The handler's own failure changes nothing here: the port is closed already.
    }
}

std::optional<DWORD> TCommThread::WriteAttempt(const char* bytes, DWORD count) {
    auto lock = LockPort();
    if (!FConnected.load())
        return std::nullopt;
    DWORD written = 0;
    FApi.WriteFile(FComHandle, bytes, count, &written, nullptr);
    return std::min(written, count);
}

void TCommThread::DiscardPendingOutput() {
    auto lock = LockPort();
    if (FConnected.load())
        FApi.PurgeComm(FComHandle, PURGE_TXCLEAR);
}

bool TCommThread::SendFrame(std::span<const AnsiString> pieces) {
    if (!FConnected.load())
        return false;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(FrameWriteLimitMs);
    for (const AnsiString& piece : pieces) {
        size_t sent = 0;
        while (sent < piece.size()) {
            const std::optional<DWORD> written =
                WriteAttempt(piece.data() + sent, static_cast<DWORD>(piece.size() - sent));
            if (!written)
                return false;
            sent += *written;
            if (sent == piece.size())
                break;
            if (Clock::now() >= deadline) {
                DiscardPendingOutput();
                return false;
            }
            FApi.Sleep(FRetryPauseMs);
        }
    }
    return true;
}

std::vector<AnsiString>& TCommThread::GetPortNames(bool serial, bool parallel,
                                                   std::vector<AnsiString>& list) const {
    list.clear();
    if (serial) {
        for (const std::string& device : SerialDeviceMap(FDeviceMapRoots))
            list.push_back(device);
        for (const std::string& link : SerialDeviceLinks(FDeviceMapRoots))
            list.push_back(link);
    }
    if (parallel)
        for (const std::string& device : ParallelDeviceMap(FDeviceMapRoots))
            list.push_back(ExtractFileName(device));
    std::stable_sort(list.begin(), list.end(), LessIgnoringCase);
    return list;
}

std::vector<AnsiString> TCommThread::GetPortNames(bool serial, bool parallel) const {
    std::vector<AnsiString> list;
    GetPortNames(serial, parallel, list);
    return list;
}

AnsiString TCommThread::PortDescription(const AnsiString& name) const {
    return ::PortDescription(name, FDeviceMapRoots);
}

void TCommThread::SetDeviceMapRoots(const DeviceMapRoots& roots) {
    FDeviceMapRoots = roots;
}
