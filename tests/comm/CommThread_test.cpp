// The serial thread against a fake device that records every call.
#include "comm/CommThread_Unit.h"
#include "tests/comm/FakeSerialApi.h"
#include "tests/comm/ServeSynchronize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <thread>

namespace {

using enum PortCall;

// What the port had is read before it is overwritten, first the state and then the timeouts,
// because a later disconnect has to put both back.
const std::vector<PortCall> connectCalls = {CreateFileA,     GetCommState,    SetCommState,
                                            GetCommTimeouts, SetCommTimeouts, SetupComm};
// Both restores come before the close, since they need the handle that the close gives up.
const std::vector<PortCall> disconnectCalls = {SetCommState, SetCommTimeouts, CloseHandle};

// The calls the test's own thread caused: without the receive loop's sleeps, polls and
// reads, which interleave with them once the loop runs (loop tests look at those).
std::vector<PortCall> portCallsOnly(const std::vector<PortCall>& calls) {
    // The order of the remaining calls is kept, so comparing with an expected list checks sequence
    // as well as number. WriteFile and PurgeComm stay in, which the frame tests rely on.
    std::vector<PortCall> result;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(result), [](PortCall call) {
        return call != Sleep && call != ClearCommError && call != ReadFile;
    });
    return result;
}

// The first list is taken by value, so appending to it leaves the shared constants alone.
std::vector<PortCall> concat(std::vector<PortCall> a, const std::vector<PortCall>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

class CommThreadTest : public ::testing::Test {
protected:
    std::vector<PortCall> PortCalls() { return portCallsOnly(api.CallKinds()); }

    // Declared before the thread and so destroyed after it: the receive loop may call into the
    // fake until the thread's destructor has ended it.
    FakeSerialApi api;
    TCommThread thread{api};
};

TEST_F(CommThreadTest, defaults_connectOpensCom1With9600_8N1AndTheDefaultTimeouts) {
    EXPECT_EQ(thread.DeviceName(), "COM1");
    EXPECT_EQ(thread.BaudRate(), 9600u);
    EXPECT_EQ(thread.ByteSize(), 8);
    EXPECT_EQ(thread.Parity(), NOPARITY);
    EXPECT_EQ(thread.StopBits(), ONESTOPBIT);
    EXPECT_FALSE(thread.Connected());

    ASSERT_TRUE(thread.Connect());
    EXPECT_EQ(PortCalls(), connectCalls);
    EXPECT_EQ(api.OpenedNames(), std::vector<std::string>{"COM1"});
    EXPECT_EQ(api.FAccess, GENERIC_READ | GENERIC_WRITE);
    EXPECT_EQ(api.FShare, 0u);
    EXPECT_EQ(api.FDisposition, OPEN_EXISTING);

    // Taking the element with at(0) throws when no state was applied, which fails the test instead
    // of reading past the end.
    const DCB applied = api.AppliedStates().at(0);
    EXPECT_EQ(applied.DCBlength, 28u);
    EXPECT_EQ(applied.BaudRate, 9600u);
    EXPECT_EQ(applied.ByteSize, 8);
    EXPECT_EQ(applied.Parity, 0);
    EXPECT_EQ(applied.StopBits, 0);
    EXPECT_FALSE(applied.HasPortSnapshot);
    // Every flag clear: no flow control of either kind, DTR and RTS held off.
    EXPECT_EQ(applied.fBinary | applied.fParity | applied.fOutxCtsFlow | applied.fOutxDsrFlow |
                  applied.fDtrControl | applied.fDsrSensitivity | applied.fTXContinueOnXoff |
                  applied.fOutX | applied.fInX | applied.fErrorChar | applied.fNull |
                  applied.fRtsControl | applied.fAbortOnError,
              0u);
    EXPECT_EQ(applied.XonLim + applied.XoffLim + applied.XonChar + applied.XoffChar +
                  applied.ErrorChar + applied.EofChar + applied.EvtChar,
              0);

    // In Win32 terms a total timeout is the multiplier times the number of bytes plus the
    // constant. A read of 10 bytes may thus take 10 * 1 + 250 = 260 ms, and it ends sooner once 15
    // ms pass between two bytes.
    const COMMTIMEOUTS timeouts = api.AppliedTimeouts().at(0);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 15u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 250u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 250u);
    // The receive queue comes first and the transmit queue second. The receive size is also the
    // most that one read may ask for, as hugeWaitingCount_readsAtMostTheQueueSizeAPass checks.
    EXPECT_EQ(api.FQueueSizes, (std::pair<DWORD, DWORD>{32768, 9216}));
}

TEST_F(CommThreadTest, disconnect_putsBackWhatThePortHadThenCloses) {
    ASSERT_TRUE(thread.Connect());
    api.ClearCalls();
    EXPECT_TRUE(thread.Disconnect());
    EXPECT_FALSE(thread.Connected());
    EXPECT_EQ(PortCalls(), disconnectCalls);
    // The last applied state is the one from the disconnect. The connect before it applied 9600
    // baud, so 4800 can only come from what was saved when the port was opened.
    const DCB restored = api.AppliedStates().back();
    EXPECT_EQ(restored.BaudRate, 4800u); // what the fake port reported before
    EXPECT_EQ(restored.ByteSize, 7);
    EXPECT_EQ(api.AppliedTimeouts().back().WriteTotalTimeoutConstant, 5u);
}

TEST_F(CommThreadTest, failedClose_reappliesOwnSettingsAndStaysConnected) {
    ASSERT_TRUE(thread.Connect());
    // Lock returns a lock object, a temporary that lives to the end of the whole expression, so
    // the assignment after the comma still happens under it. The other one-line changes to the
    // device in these tests work the same way.
    api.Lock(), api.Device().CloseSucceeds = false;
    api.ClearCalls();
    EXPECT_FALSE(thread.Disconnect());
    EXPECT_TRUE(thread.Connected());
    // After the failed close the port is still open but already has its old settings back.
    // Applying the thread's own again keeps a connected port at 9600 rather than 4800 baud.
    EXPECT_EQ(PortCalls(), concat(disconnectCalls, {SetCommState, SetCommTimeouts}));
    EXPECT_EQ(api.AppliedStates().back().BaudRate, 9600u);
    EXPECT_EQ(api.AppliedTimeouts().back().ReadIntervalTimeout, 15u);
}

TEST_F(CommThreadTest, connectTwiceAndDisconnectWhileDisconnected_doNothing) {
    // Disconnecting a port that was never connected counts as success, because the wanted state
    // already holds.
    EXPECT_TRUE(thread.Disconnect());
    EXPECT_TRUE(PortCalls().empty());
    ASSERT_TRUE(thread.Connect());
    api.ClearCalls();
    EXPECT_TRUE(thread.Connect());
    EXPECT_TRUE(PortCalls().empty());
}

TEST_F(CommThreadTest, emptyOrUnopenableName_failsAndLeavesTheLoopSuspended) {
    // The empty name is handed to CreateFileA like any other, so the failure comes from the open
    // and not from a check in front of it.
    for (const std::string name : {"", "COM7"}) {
        api.Lock(), api.Device().FailingName = "COM7";
        thread.SetDeviceName(name);
        api.ClearCalls();
        EXPECT_FALSE(thread.Connect()) << name;
        EXPECT_EQ(PortCalls(), std::vector<PortCall>{CreateFileA}) << name;
        EXPECT_EQ(api.OpenedNames().back(), name);
        EXPECT_TRUE(thread.Suspended()) << name;
    }
}

// Only a failed open ends the connect. A failure in one of the five later steps is remembered, yet
// the remaining steps still run and Connect returns true.
TEST_F(CommThreadTest, failingStep_isKeptWithItsReason_andTheConnectGoesOnAsBefore) {
    const std::pair<PortCall, TConnectStep> steps[] = {
        {CreateFileA, TConnectStep::Open},
        {GetCommState, TConnectStep::GetState},
        {SetCommState, TConnectStep::SetState},
        {GetCommTimeouts, TConnectStep::GetTimeouts},
        {SetCommTimeouts, TConnectStep::SetTimeouts},
        {SetupComm, TConnectStep::SetupQueues},
    };
    // The error is raised before each use, so the open fails with EACCES + 1 and SetupComm with
    // EACCES + 6. A reason left over from the step before would not match.
    int error = EACCES;
    for (const auto& [call, step] : steps) {
        SCOPED_TRACE(static_cast<int>(step));
        // The failure set in the previous round is still in force here, for instance a
        // SetCommState that fails during the restore. The port must close all the same, or the
        // next Connect would find it connected and make no calls.
        thread.Disconnect();
        {
            // The inner block releases the lock again before Connect calls into the fake.
            auto lock = api.Lock();
            api.Device().FailingCall = call;
            api.Device().FailingError = ++error; // a reason of its own for each step
        }
        api.ClearCalls();
        const bool opens = call != CreateFileA;
        EXPECT_EQ(thread.Connect(), opens);
        EXPECT_EQ(thread.LastConnectFailure(), (TConnectFailure{step, error}));
        EXPECT_EQ(PortCalls(), opens ? connectCalls : std::vector<PortCall>{CreateFileA});
    }
}

TEST_F(CommThreadTest, lastConnectFailure_isClearedByAConnectThatSucceeds_notByOneThatDoesNothing) {
    EXPECT_EQ(thread.LastConnectFailure().Step, TConnectStep::None);
    {
        auto lock = api.Lock();
        api.Device().FailingCall = SetCommState;
        api.Device().FailingError = EINVAL;
    }
    ASSERT_TRUE(thread.Connect());
    // This returns true without touching the port, so it has no result of its own that could
    // replace the failure kept from the connect before.
    ASSERT_TRUE(thread.Connect()); // already connected: runs no connect
    EXPECT_EQ(thread.LastConnectFailure(), (TConnectFailure{TConnectStep::SetState, EINVAL}));
    thread.Disconnect();
    // With no failing call set, the next connect runs cleanly and must leave the kept failure
    // equal to a default one.
    api.Lock(), api.Device().FailingCall.reset();
    ASSERT_TRUE(thread.Connect());
    EXPECT_EQ(thread.LastConnectFailure(), TConnectFailure{});
}

TEST_F(CommThreadTest, firstSuccessfulConnect_resumesTheLoop) {
    EXPECT_TRUE(thread.Suspended());
    ASSERT_TRUE(thread.Connect());
    EXPECT_FALSE(thread.Suspended());
    // A cleared suspended flag alone would not show that the loop runs. Two sleeps show that it
    // goes round.
    EXPECT_TRUE(api.WaitForSleeps(2));
    // Later connects find it running.
    ASSERT_TRUE(thread.Disconnect());
    ASSERT_TRUE(thread.Connect());
    EXPECT_FALSE(thread.Suspended());
}

// One property of the thread as three functions: one writes it, one reads it back from the thread,
// and one looks for it in the state that reached the port. The tests below run the same checks
// over all the cases.
struct PropertyCase {
    const char* Name;
    std::function<void(TCommThread&)> Write;
    std::function<bool(const TCommThread&)> Stored;
    std::function<bool(const DCB&)> Applied; // the value reached the port
};

// The values all differ from the defaults (9600, 8, no parity, one stop bit, COM1), so a write
// that did nothing would be noticed. The device name is not part of a DCB, so its last check is
// always true and the opened names are compared separately.
const PropertyCase propertyCases[] = {
    {"BaudRate", [](TCommThread& t) { t.SetBaudRate(19200); },
     [](const TCommThread& t) { return t.BaudRate() == 19200; },
     [](const DCB& d) { return d.BaudRate == 19200; }},
    {"ByteSize", [](TCommThread& t) { t.SetByteSize(7); },
     [](const TCommThread& t) { return t.ByteSize() == 7; },
     [](const DCB& d) { return d.ByteSize == 7; }},
    {"Parity", [](TCommThread& t) { t.SetParity(EVENPARITY); },
     [](const TCommThread& t) { return t.Parity() == EVENPARITY; },
     [](const DCB& d) { return d.Parity == EVENPARITY; }},
    {"StopBits", [](TCommThread& t) { t.SetStopBits(TWOSTOPBITS); },
     [](const TCommThread& t) { return t.StopBits() == TWOSTOPBITS; },
     [](const DCB& d) { return d.StopBits == TWOSTOPBITS; }},
    {"DeviceName", [](TCommThread& t) { t.SetDeviceName("/dev/ttyUSB3"); },
     [](const TCommThread& t) { return t.DeviceName() == "/dev/ttyUSB3"; },
     [](const DCB&) { return true; }},
};

TEST(CommThreadPropertyTest, writeWhileDisconnected_onlyStores) {
    for (const PropertyCase& c : propertyCases) {
        FakeSerialApi api;
        TCommThread thread(api);
        c.Write(thread);
        EXPECT_TRUE(c.Stored(thread)) << c.Name;
        // All recorded calls are looked at here, without the filter, because the loop is still
        // suspended and makes none of its own.
        EXPECT_TRUE(api.Calls().empty()) << c.Name;
        EXPECT_FALSE(thread.Connected()) << c.Name;
    }
}

// A new value takes effect by closing and opening again: the old settings are put back, the port
// is closed, and the full connect follows with the new value.
TEST(CommThreadPropertyTest, writeWhileConnected_reconnectsWithTheNewValue) {
    for (const PropertyCase& c : propertyCases) {
        FakeSerialApi api;
        TCommThread thread(api);
        ASSERT_TRUE(thread.Connect());
        api.ClearCalls();
        c.Write(thread);
        EXPECT_TRUE(c.Stored(thread)) << c.Name;
        EXPECT_TRUE(thread.Connected()) << c.Name;
        EXPECT_EQ(portCallsOnly(api.CallKinds()), concat(disconnectCalls, connectCalls)) << c.Name;
        EXPECT_TRUE(c.Applied(api.AppliedStates().back())) << c.Name;
    }
    // The device name shows up in no applied state, so this part checks that the second open used
    // the new name.
    FakeSerialApi api;
    TCommThread thread(api);
    ASSERT_TRUE(thread.Connect());
    thread.SetDeviceName("/dev/ttyUSB3");
    EXPECT_EQ(api.OpenedNames(), (std::vector<std::string>{"COM1", "/dev/ttyUSB3"}));
}

TEST(CommThreadPropertyTest, writeWhenCloseFails_storesButKeepsThePortAsItIs) {
    for (const PropertyCase& c : propertyCases) {
        FakeSerialApi api;
        TCommThread thread(api);
        ASSERT_TRUE(thread.Connect());
        // Set after the connect, so that it is the disconnect inside the property write that
        // fails.
        api.Lock(), api.Device().CloseSucceeds = false;
        api.ClearCalls();
        c.Write(thread);
        EXPECT_TRUE(c.Stored(thread)) << c.Name;
        EXPECT_TRUE(thread.Connected()) << c.Name;
        // Restore, failed close, own settings again; the Connect after it does nothing.
        EXPECT_EQ(portCallsOnly(api.CallKinds()),
                  concat(disconnectCalls, {SetCommState, SetCommTimeouts}))
            << c.Name;
        // This holds for the BaudRate case too. The thread then stores 19200, but what it applies
        // again are the settings the open port was running with, still 9600.
        EXPECT_EQ(api.AppliedStates().back().BaudRate, 9600u) << c.Name;
    }
}

TEST(CommThreadPropertyTest, deviceNameThatDoesNotOpen_leavesTheObjectDisconnected) {
    FakeSerialApi api;
    TCommThread thread(api);
    ASSERT_TRUE(thread.Connect());
    api.Lock(), api.Device().FailingName = "/dev/absent";
    thread.SetDeviceName("/dev/absent");
    EXPECT_FALSE(thread.Connected());
    EXPECT_EQ(api.OpenedNames(), (std::vector<std::string>{"COM1", "/dev/absent"}));
    // The old port is let go before the new name is tried. As the open fails, no state is applied
    // after the restore, and the last one is the 4800 baud that the port had at first.
    EXPECT_EQ(api.AppliedStates().back().BaudRate, 4800u); // the old port was restored
}

TEST_F(CommThreadTest, sendFrame_writesEveryPieceInOrder_andRetriesWhatTheLineRefused) {
    ASSERT_TRUE(thread.Connect());
    // The middle piece holds a zero byte, so its length of 6 is given explicitly; built from the
    // bare literal it would end after "ab". The frame is 1 + 6 + 1 = 8 bytes.
    const std::vector<AnsiString> frame = {"\x02", std::string("  ab\0c", 6), "\r"};
    api.ClearCalls();
    EXPECT_TRUE(thread.SendFrame(frame));
    EXPECT_EQ(api.Written(), std::string("\x02  ab\0c\r", 8));
    EXPECT_EQ(PortCalls(), std::vector<PortCall>(3, WriteFile));

    // Each piece is refused twice and then taken.
    api.Lock(), api.Device().WriteFailuresBeforeSuccess = 2;
    // Clearing the calls does not clear the written bytes, so below the frame appears twice, 16
    // bytes in all. The writes come to 3 pieces times 3 attempts, which is 9.
    api.ClearCalls();
    EXPECT_TRUE(thread.SendFrame(frame));
    EXPECT_EQ(api.Written(), std::string("\x02  ab\0c\r\x02  ab\0c\r", 16));
    EXPECT_EQ(PortCalls(), std::vector<PortCall>(9, WriteFile));
    // An empty frame has nothing left to send and succeeds.
    EXPECT_TRUE(thread.SendFrame(std::vector<AnsiString>{}));
}

TEST_F(CommThreadTest, sendFrame_onALineThatTakesNothing_givesUpAfterTheFrameLimit) {
    ASSERT_TRUE(thread.Connect());
    // More refusals than can be used up within the frame's limit, so it is the time and not the
    // count that ends the attempt.
    api.Lock(), api.Device().WriteFailuresBeforeSuccess = 1'000'000'000;
    api.ClearCalls();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.SendFrame(std::vector<AnsiString>{"\x02", "D", "\r"}));
    const auto waited = std::chrono::steady_clock::now() - start;
    // The whole frame shares the bound: the first piece used it up.
    EXPECT_GE(waited, std::chrono::milliseconds(FrameWriteLimitMs));
    // The extra second allows for an attempt begun just before the limit and for a slow machine. A
    // limit for each piece instead of the whole frame would give about three times the wait.
    EXPECT_LT(waited, std::chrono::milliseconds(FrameWriteLimitMs + 1000));
    const std::vector<PortCall> calls = PortCalls();
    ASSERT_FALSE(calls.empty());
    // What the line did not take is thrown away before anything else happens to the port.
    EXPECT_EQ(calls.back(), PurgeComm);
    // PURGE_TXCLEAR drops what waits to be sent and nothing else, so bytes already received stay
    // readable.
    for (const RecordedCall& call : api.Calls()) {
        if (call.Call == PurgeComm) {
            EXPECT_EQ(call.Value, PURGE_TXCLEAR);
        }
    }
    EXPECT_EQ(std::count(calls.begin(), calls.end(), PurgeComm), 1);
    EXPECT_EQ(api.Written(), "");
    // A line that takes nothing is not treated as a lost one: the port stays open and can be
    // disconnected in the usual way.
    EXPECT_TRUE(thread.Connected());
    EXPECT_TRUE(thread.Disconnect());
}

TEST_F(CommThreadTest, sendFrameOnAClosedPort_failsAtOnceWithoutAnyPortCall) {
    const std::vector<AnsiString> frame = {"\x02", "D", "\r"};
    // Tried on a port that was never opened and, further down, on one that was opened and closed
    // again.
    EXPECT_FALSE(thread.SendFrame(frame));
    ASSERT_TRUE(thread.Connect());
    ASSERT_TRUE(thread.Disconnect());
    api.ClearCalls();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(thread.SendFrame(frame));
    // Half the limit is a generous bound that still tells an immediate refusal from a frame that
    // waited out its time.
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(FrameWriteLimitMs / 2));
    // Not even a pause: the closed port's loop makes no call either.
    EXPECT_TRUE(api.Calls().empty());
}

TEST_F(CommThreadTest, loopWhileDisconnected_makesNoPortCall_andAClosedHandleIsNeverUsed) {
    ASSERT_TRUE(thread.Connect());
    // The loop has to be going round before the port is closed, or its silence afterwards would
    // show nothing.
    ASSERT_TRUE(api.WaitForSleeps(3));
    ASSERT_TRUE(thread.Disconnect());
    // Counted once Disconnect has returned. The bytes fed next would tempt a loop that still
    // polled, and a single further call of any kind, a sleep included, would change the count.
    const size_t closedAt = api.Calls().size();
    api.Feed("bytes nobody may read");
    // A few of the loop's idle waits.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(api.Calls().size(), closedAt);
}

// EINVAL is not among the errors that mean a vanished device, so the thread keeps the port and
// tries again. LineLostTest has the counterpart, where the same failures with EIO close it.
TEST_F(CommThreadTest, aDeviceThatFailsButIsStillThere_isPolledWithAPauseBetween) {
    struct FailingCase {
        const char* Name;
        std::function<void(FakeSerialApi::Behaviour&)> Break;
    };
    const FailingCase cases[] = {
        {"bytes waiting but reads fail",
         [](FakeSerialApi::Behaviour& d) {
             d.Incoming = "xyz";
             d.ReadFails = true;
             d.FailingError = EINVAL;
         }},
        {"waiting count cannot be read",
         [](FakeSerialApi::Behaviour& d) {
             d.ClearCommErrorFails = true;
             d.FailingError = EINVAL;
         }},
    };
    ASSERT_TRUE(thread.Connect());
    int blocks = 0;
    thread.OnReceive = [&](const AnsiString&) { ++blocks; };
    for (const FailingCase& c : cases) {
        {
            auto lock = api.Lock();
            // Each case starts from a default device, so that the failures of the one before do
            // not add up.
            api.Device() = FakeSerialApi::Behaviour{};
            c.Break(api.Device());
        }
        api.ClearCalls();
        // A hundred sleeps make a sample large enough to judge the pattern of the calls.
        ASSERT_TRUE(api.WaitForSleeps(100)) << c.Name;
        const std::vector<PortCall> calls = api.CallKinds();
        // Between two polls there is always a pause: the loop does not spin.
        bool sleptSincePoll = true;
        for (size_t i = 1; i < calls.size(); ++i) { // the first call may follow an older sleep
            if (calls[i] == ClearCommError) {
                // The sequence poll, read, sleep, poll passes. With poll, read, poll the flag is
                // still false at the second poll, and the index of that call is reported.
                EXPECT_TRUE(sleptSincePoll) << c.Name << ", call " << i;
                sleptSincePoll = false;
            } else if (calls[i] == Sleep) {
                sleptSincePoll = true;
            }
        }
        // Pausing alone is not enough: at least every second sleep on average must go with a new
        // poll, so the loop has not given the device up.
        EXPECT_GE(std::count(calls.begin(), calls.end(), ClearCommError), 50) << c.Name;
        EXPECT_TRUE(thread.Connected()) << c.Name;
    }
    // Runs whatever the loop may have queued for this thread. Without it a wrongly delivered block
    // would stay queued and the count below would be 0 for the wrong reason.
    CheckSynchronize();
    EXPECT_EQ(blocks, 0);
    // Disconnect still restores and closes.
    api.ClearCalls();
    EXPECT_TRUE(thread.Disconnect());
    EXPECT_EQ(PortCalls(), disconnectCalls);
}

// A way for a device to vanish: a name for the test and a function that puts the fake into that
// condition.
struct GoneCase {
    const char* Name;
    std::function<void(FakeSerialApi::Behaviour&)> Break;
};

// GoogleTest finds this by argument type and uses it to print the parameter. Without it a failure
// would show the raw bytes of the struct.
void PrintTo(const GoneCase& c, std::ostream* os) {
    *os << c.Name;
}

class LineLostTest : public ::testing::TestWithParam<GoneCase> {};

TEST_P(LineLostTest, deviceGone_closesWithoutRestoring_raisesOnLineLostOnce_andCanConnectAgain) {
    FakeSerialApi api;
    TCommThread thread(api);
    int lost = 0;
    // Starts as true, so the check below passes only if the handler ran and found the port already
    // closed.
    bool connectedInHandler = true;
    thread.OnLineLost = [&] {
        ++lost;
        connectedInHandler = thread.Connected();
    };
    ASSERT_TRUE(thread.Connect());
    // Marks where the connect's own calls end, so that those of the loss can be looked at on their
    // own.
    const size_t connectedAt = api.Calls().size();
    {
        auto lock = api.Lock();
        GetParam().Break(api.Device());
    }
    ASSERT_TRUE(ServeUntil([&] { return lost > 0; }));
    EXPECT_FALSE(connectedInHandler);
    EXPECT_FALSE(thread.Connected());
    // Since the device broke: polls and reads, then one close, and nothing put back.
    const std::vector<RecordedCall> calls = api.Calls();
    std::vector<PortCall> sinceBreak;
    for (size_t i = connectedAt; i < calls.size(); ++i)
        if (calls[i].Call != ClearCommError && calls[i].Call != ReadFile && calls[i].Call != Sleep)
            sinceBreak.push_back(calls[i].Call);
    // The two restoring calls of a normal disconnect are absent, since there is no device left to
    // take the settings.
    EXPECT_EQ(sinceBreak, std::vector<PortCall>{CloseHandle});
    EXPECT_EQ(calls.back().Call, CloseHandle);

    // Nothing more reaches the vanished device: not the loop, not Disconnect, not a frame.
    EXPECT_TRUE(thread.Disconnect());
    EXPECT_FALSE(thread.SendFrame(std::vector<AnsiString>{"D"}));
    std::this_thread::sleep_for(std::chrono::milliseconds(300)); // a few idle waits
    CheckSynchronize();
    // The full count is compared, sleeps included, so neither the loop nor the calls made above
    // reached the port.
    EXPECT_EQ(api.Calls().size(), calls.size());
    EXPECT_EQ(lost, 1);

    // The device is back: Connect opens it afresh.
    {
        auto lock = api.Lock();
        // A default device takes the place of the broken one, which stands for plugging it in
        // again.
        api.Device() = FakeSerialApi::Behaviour{};
    }
    api.ClearCalls();
    ASSERT_TRUE(thread.Connect());
    EXPECT_EQ(portCallsOnly(api.CallKinds()), connectCalls);
    ASSERT_TRUE(api.WaitForSleeps(5));
    // Serves anything still queued, so that a late second report of the old loss would be counted
    // below.
    CheckSynchronize();
    EXPECT_TRUE(thread.Connected());
    EXPECT_EQ(lost, 1);
}

// The queue query of a device that went away fails with the given error.
std::function<void(FakeSerialApi::Behaviour&)> QueueQueryFailsWith(int error) {
    // The error is captured by value because the returned function is called long after this one
    // has ended.
    return [error](FakeSerialApi::Behaviour& d) {
        d.ClearCommErrorFails = true;
        d.FailingError = error;
    };
}

// A device counts as gone when the wait reports a hang-up, when bytes are announced but a read
// brings none, or when a call fails with EIO, ENXIO or ENODEV. The last argument names each test
// after its case.
INSTANTIATE_TEST_SUITE_P(
    Gone, LineLostTest,
    ::testing::Values(GoneCase{"pollReportsAHangUp", [](auto& d) { d.WaitFindsLineGone = true; }},
                      GoneCase{"bytesWaitingButTheReadBringsNone",
                               [](auto& d) { d.ReportedWaiting = 7; }},
                      GoneCase{"queueQueryFailsWithEIO", QueueQueryFailsWith(EIO)},
                      GoneCase{"queueQueryFailsWithENXIO", QueueQueryFailsWith(ENXIO)},
                      GoneCase{"queueQueryFailsWithENODEV", QueueQueryFailsWith(ENODEV)},
                      GoneCase{"readFailsWithEIO",
                               [](auto& d) {
                                   // The same broken read as in the test of a device that is still
                                   // there, except for the error.
                                   d.Incoming = "xyz";
                                   d.ReadFails = true;
                                   d.FailingError = EIO;
                               }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(CommThreadTest, hugeWaitingCount_readsAtMostTheQueueSizeAPass) {
    api.Lock(), api.Device().ReportedWaiting = 2'000'000'000;
    // Fed first: a read that brings nothing although bytes are reported waiting would be
    // a hung-up line.
    api.Feed(std::string(40000, 'x'));
    ASSERT_TRUE(thread.Connect());
    std::string received;
    thread.OnReceive = [&](const AnsiString& block) { received += block; };
    // A read may take 32768 bytes at most, so the 40000 need at least two, for instance 32768 and
    // then 7232.
    ASSERT_TRUE(ServeUntil([&] { return received.size() == 40000; }));
    for (const RecordedCall& call : api.Calls()) {
        if (call.Call == ReadFile) {
            // For a read the recorded value is the number of bytes asked for. Following the
            // reported count would have asked for two billion.
            EXPECT_LE(call.Value, 32768u);
        }
    }
}

TEST_F(CommThreadTest, onReceiveError_endsOnlyThatBlock) {
    std::vector<std::string> blocks;
    thread.OnReceive = [&](const AnsiString& block) {
        blocks.push_back(block);
        // The first block ends in a library exception and the second in a standard one, so that
        // neither kind may escape and stop the deliveries.
        if (blocks.size() == 1)
            throw EListError("List index out of bounds (0)");
        if (blocks.size() == 2)
            throw std::runtime_error("any other error");
    };
    ASSERT_TRUE(thread.Connect());
    for (const char* block : {"first block", "second block", "third block"}) {
        const size_t before = blocks.size();
        api.Feed(block);
        // The next block is fed only after this one has been delivered. Fed together they could
        // arrive as one, and the count that decides what is thrown would be off.
        ASSERT_TRUE(ServeUntil([&] { return blocks.size() > before; })) << block;
        EXPECT_EQ(blocks.back(), block);
    }
    EXPECT_TRUE(api.WaitForSleeps(5)); // still polling
}

TEST(CommThreadIdleWaitTest, writeDisconnectAndStop_endTheLoopsWaitOnAQuietPort) {
    FakeSerialApi api;
    // Set before the thread connects, so that the loop's very first wait already blocks.
    api.Lock(), api.Device().BlockingWait = true;
    TCommThread thread(api);
    std::string received;
    thread.OnReceive = [&](const AnsiString& block) { received += block; };
    ASSERT_TRUE(thread.Connect());
    // Each step finds the loop blocked on the quiet port; one the loop does not wake
    // for would wait for the fake's long bound, which is counted.
    const std::function<void()> steps[] = {
        [&] { EXPECT_TRUE(thread.SendFrame(std::vector<AnsiString>{"x"})); },
        [&] {
            api.Feed("arrived while waiting");
            EXPECT_TRUE(ServeUntil([&] { return received == "arrived while waiting"; }));
        },
        [&] { EXPECT_TRUE(thread.Disconnect()); },
    };
    for (const auto& step : steps) {
        // Makes sure that the loop is blocked before the step runs. Otherwise the step could slip
        // in between two waits and show nothing about waking it.
        ASSERT_TRUE(api.WaitUntilWaiting());
        step(); // returns only once the wait has ended
    }
    // The last step disconnected, so the port is opened again to give Stop a blocked wait to end
    // as well.
    ASSERT_TRUE(thread.Connect());
    ASSERT_TRUE(api.WaitUntilWaiting());
    thread.Stop();
    // A wait that ran to the fake's bound is counted here, so a missing wake-up fails the test
    // even though the step itself went through in the end.
    EXPECT_EQ(api.WaitsNobodyEnded(), 0);
    EXPECT_EQ(api.Written(), "x");
    // Reading what arrived and waiting when nothing did: no pause on any pass.
    EXPECT_EQ(api.Sleeps(), 0);
}

TEST(CommThreadHandOverTest,
     aMainThreadThatTakesNothing_stopsTheReadingAtTheLimit_andLosesNothing) {
    FakeSerialApi api;
    std::string received;
    size_t blocks = 0;
    TCommThread thread(api);
    thread.OnReceive = [&](const AnsiString& block) {
        received += block;
        ++blocks;
    };
    ASSERT_TRUE(thread.Connect());
    std::string fed;
    // At least three times the limit, so that much must stay behind in the driver. The records are
    // numbered, so a lost, repeated or swapped stretch would show in the final comparison.
    for (size_t i = 0; fed.size() < 3 * HandOverLimitBytes; ++i)
        fed += "record " + std::to_string(i) + "\r\n";
    api.Feed(fed);
    // The most one read takes: the receive queue's size.
    const size_t oneRead = 32 * 1024;

    // Nobody serves the hand-over: the loop reads until the limit and then waits,
    // leaving the rest in the driver.
    auto waitingInDriver = [&] {
        // The loop takes bytes from the same string on its own thread, so the size is read under
        // the lock.
        auto lock = api.Lock();
        return api.Device().Incoming.size();
    };
    size_t left = waitingInDriver();
    // The reading counts as stopped after 20 equal looks in a row, about 200 ms. Any change starts
    // the count again.
    for (int quietPolls = 0; quietPolls < 20;) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const size_t now = waitingInDriver();
        quietPolls = now == left ? quietPolls + 1 : 0;
        left = now;
    }
    // The amount handed over may pass the limit by one read, because a read begun just below the
    // limit can still bring a full queue. That is why one read is subtracted as well.
    EXPECT_GE(left, fed.size() - HandOverLimitBytes - oneRead);
    EXPECT_EQ(blocks, 0u);

    // Serving the hand-over makes room, and the loop then goes on to fetch what it had left in the
    // driver.
    ASSERT_TRUE(ServeUntil([&] { return received.size() == fed.size(); }));
    EXPECT_EQ(received, fed);
    // The bytes that waited came together, not one block per read.
    EXPECT_LT(blocks, fed.size() / oneRead);
    EXPECT_TRUE(thread.Disconnect());
}

TEST(CommThreadStopTest, destructorOnMainThread_handsOverWhatWasReadAndJoins) {
    FakeSerialApi api;
    // Lives outside the inner block, because the thread's destructor still calls the handler that
    // writes into it.
    std::vector<std::string> blocks;
    {
        TCommThread thread(api);
        thread.OnReceive = [&](const AnsiString& block) { blocks.push_back(block); };
        ASSERT_TRUE(thread.Connect());
        api.Feed("pending");
        // Wait until the loop has read the bytes: their delivery is queued, and nothing
        // but the destructor serves it.
        for (;;) {
            // The lock is taken afresh on each round and released before yielding, so that the
            // loop can get at the bytes in between.
            auto lock = api.Lock();
            if (api.Device().Incoming.empty())
                break;
            lock.unlock();
            std::this_thread::yield();
        }
    }
    EXPECT_EQ(blocks, std::vector<std::string>{"pending"});
}

TEST(CommThreadStopTest, stopFromTheHandler_endsTheLoopWithoutWaitingForItself) {
    FakeSerialApi api;
    int blocks = 0;
    {
        TCommThread thread(api);
        thread.OnReceive = [&](const AnsiString&) {
            ++blocks;
            // Called while a block is being delivered. It has to return from here; the later Stop
            // outside the handler does the joining.
            thread.Stop();
        };
        ASSERT_TRUE(thread.Connect());
        api.Feed("one");
        ASSERT_TRUE(ServeUntil([&] { return blocks == 1; }));
        // Fed after the loop was told to end. The final count shows that these bytes are not
        // delivered, not even by the destructor.
        api.Feed("two");
        const long sleeps = api.Sleeps();
        thread.Stop(); // joins: the loop has ended after the first block
        // One more sleep is allowed, as the loop may have been on its way into a pause when the
        // count was taken.
        EXPECT_LE(api.Sleeps(), sleeps + 1);
    }
    EXPECT_EQ(blocks, 1);
}

TEST(CommThreadStopTest, stop_endsTheLoopForGood_evenIfItNeverRan) {
    FakeSerialApi api;
    TCommThread neverRun(api);
    // The loop is still suspended here, so Stop has to end a thread that never got to run, and a
    // second Stop must do no harm.
    neverRun.Stop();
    neverRun.Stop();

    TCommThread thread(api);
    ASSERT_TRUE(thread.Connect());
    ASSERT_TRUE(api.WaitForSleeps(2));
    thread.Stop();
    // Stop has joined the loop, so this count can no longer change unless the loop is started
    // again.
    const long sleeps = api.Sleeps();
    // Connecting again does not bring the loop back.
    ASSERT_TRUE(thread.Disconnect());
    // The port itself still opens after Stop; what does not come back is the loop that reads from
    // it.
    ASSERT_TRUE(thread.Connect());
    thread.Stop();
    EXPECT_EQ(api.Sleeps(), sleeps);
}

} // namespace
