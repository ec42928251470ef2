#include "CommThread_Unit.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {

DCB defaultLineSettings() {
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

DCB zeroLineSettings() {
    DCB dcb;
    std::memset(&dcb, 0, sizeof dcb);
    return dcb;
}

constexpr COMMTIMEOUTS defaultTimeouts{15, 1, 250, 1, 250};

// Longest idle wait before the loop looks again on its own; connects, closes, writes and
// Stop end a wait at once.
constexpr DWORD idleWaitMs = 100;

// Text order ignoring case, as the class library sorts a string list: byte by byte on
// the lower-case letters, so COM10 comes before COM2.
bool lessIgnoringCase(const AnsiString& a, const AnsiString& b) {
    return std::lexicographical_compare(
        a.begin(), a.end(), b.begin(), b.end(),
        [](unsigned char x, unsigned char y) { return std::tolower(x) < std::tolower(y); });
}

} // namespace

TCommThread::TCommThread(ISerialApi& api)
    : TThread(true), FApi(api), FDCB(defaultLineSettings()), FSavedDCB(zeroLineSettings()),
      FTimeouts(defaultTimeouts), FSavedTimeouts{} {}

TCommThread::~TCommThread() {
    Stop();
}

void TCommThread::Stop() {
    Terminate();
    if (FHandlingBlock.load() && IsMainThread()) {
        // Called from the handler, which the loop is waiting for: the loop ends once
        // the handler has returned, and the destructor joins it.
        return;
    }
    {
        // Taken (after interrupting a wait on the port) so that a loop about to wait
        // sees the request or is woken by the notification.
        auto lock = LockPort();
    }
    FConnectedOrTerminated.notify_all();
    // A loop that never started is let run so that it sees the request and ends.
    Resume();
    WaitFor();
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
    // FConnected and FComHandle change only on this (the caller's) thread.
    if (FConnected.load())
        FApi.InterruptWait(FComHandle);
    return std::unique_lock(FPortMutex);
}

void TCommThread::WaitWhileIdle() {
    std::unique_lock lock(FPortMutex);
    if (Terminated())
        return;
    if (FConnected.load())
        FApi.WaitForInput(FComHandle, idleWaitMs);
    else
        FConnectedOrTerminated.wait_for(lock, std::chrono::milliseconds(idleWaitMs),
                                        [this] { return FConnected.load() || Terminated(); });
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
    FSavedDCB = zeroLineSettings();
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
    FConnectedOrTerminated.notify_all();
}

bool TCommThread::Succeeded(BOOL result, TConnectStep step) {
    if (result)
        return true;
    if (FLastConnectFailure.Step == TConnectStep::None)
        FLastConnectFailure = {step, GetLastError()};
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
        FApi.Sleep(FPollInterval);
        const uint32_t waiting = BytesInQueue();
        if (waiting == 0) {
            WaitWhileIdle();
            continue;
        }
        if (ReadWaiting(waiting))
            HandOverReceived();
    }
}

uint32_t TCommThread::BytesInQueue() {
    std::lock_guard lock(FPortMutex);
    if (!FConnected.load())
        return 0;
    DWORD errors = 0;
    COMSTAT status{};
    if (FApi.ClearCommError(FComHandle, &errors, &status) != 1)
        return 0;
    return status.cbInQue;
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
        if (FConnected.load())
            ok = FApi.ReadFile(FComHandle, FReceived.data(), static_cast<DWORD>(FReceived.size()),
                               &read, nullptr);
    }
    if (ok != 1 || read == 0) {
        FReceived.clear();
        return false;
    }
    FReceived.resize(std::min<size_t>(read, FReceived.size()));
    return true;
}

void TCommThread::HandOverReceived() {
    try {
        Synchronize([this] { DoReceive(); });
    } catch (...) {
        // The handler gave up on this block; the next block is handled as usual.
    }
    FReceived.clear();
}

void TCommThread::DoReceive() {
    if (!OnReceive)
        return;
    FHandlingBlock = true;
    try {
        OnReceive(FReceived);
    } catch (...) {
        FHandlingBlock = false;
        throw;
    }
    FHandlingBlock = false;
}

bool TCommThread::WriteChar(char c) {
    auto lock = LockPort();
    if (!FConnected.load())
        return false;
    DWORD written = 0;
    return FApi.WriteFile(FComHandle, &c, 1, &written, nullptr) != 0;
}

bool TCommThread::SendString(const AnsiString& s) {
    int32_t failures = 0;
    size_t i = 0;
    while (i < s.size() && failures < FMaxRetries) {
        if (WriteChar(s[i])) {
            ++i;
            failures = 0;
        } else {
            ++failures;
        }
    }
    return failures < FMaxRetries;
}

std::vector<AnsiString>& TCommThread::GetPortNames(bool serial, bool parallel,
                                                   std::vector<AnsiString>& list) const {
    list.clear();
    if (serial)
        for (const std::string& device : SerialDeviceMap(FDeviceMapRoots))
            list.push_back(device);
    if (parallel)
        for (const std::string& device : ParallelDeviceMap(FDeviceMapRoots))
            list.push_back(ExtractFileName(device));
    std::stable_sort(list.begin(), list.end(), lessIgnoringCase);
    return list;
}

std::vector<AnsiString> TCommThread::GetPortNames(bool serial, bool parallel) const {
    std::vector<AnsiString> list;
    GetPortNames(serial, parallel, list);
    return list;
}

void TCommThread::SetDeviceMapRoots(const DeviceMapRoots& roots) {
    FDeviceMapRoots = roots;
}
