/*
 * Checks a worker thread class whose body can hand calls over to the main thread. A BodyThread
 * starts suspended and runs the function given by the test after Resume. Synchronize holds the
 * body until the main thread has run the call and passes an exception back to it, while Queue lets
 * the body go on at once. The main thread runs such calls in CheckSynchronize and also while it is
 * inside WaitFor, so a test may simply wait for a body that synchronizes.
 */
#include "platform/Classes.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// A thread whose body is given by the test.
class BodyThread : public TThread {
public:
    // The base is built suspended, so Execute cannot run before FBody, which is set after the
    // base, holds the function.
    explicit BodyThread(std::function<void(BodyThread&)> body)
        : TThread(true), FBody(std::move(body)) {}
    // The thread has to end here and not in the base destructor: by then FBody and this class's
    // Execute would be gone while the body might still be using them.
    ~BodyThread() override {
        Terminate();
        WaitFor();
    }
    using TThread::Queue;
    using TThread::RemoveQueuedCalls;
    using TThread::Synchronize;

protected:
    void Execute() override { FBody(*this); }

private:
    std::function<void(BodyThread&)> FBody;
};

class WakeHookReset : public ::testing::Test {
protected:
    // The hook is global and captures local variables of the test that set it, so it must not stay
    // in place for the next test.
    void TearDown() override { SetSynchronizeWakeHook(nullptr); }
};

using ThreadTest = WakeHookReset;

TEST_F(ThreadTest, neverResumed_bodyNeverRuns) {
    std::atomic<int> runs{0};
    {
        // The inner block makes the destructor run before the count is checked, so destroying a
        // thread that never started is covered too.
        BodyThread thread([&](BodyThread&) { ++runs; });
        EXPECT_TRUE(thread.Suspended());
        thread.WaitFor(); // returns at once for a thread that never started
    }
    EXPECT_EQ(runs.load(), 0);
}

TEST_F(ThreadTest, terminate_endsALoopingBody) {
    std::atomic<int> passes{0};
    BodyThread thread([&](BodyThread& self) {
        while (!self.Terminated())
            ++passes;
    });
    thread.Resume();
    EXPECT_FALSE(thread.Suspended());
    // May come before the body has made a single pass, which is why the number of passes is not
    // checked.
    thread.Terminate();
    thread.WaitFor();
    EXPECT_TRUE(thread.Terminated());
}

TEST_F(ThreadTest, synchronize_runsOnMainThreadWhileMainWaits) {
    // Needs no lock: it is filled only by calls that run on the main thread, which also reads it
    // after the wait.
    std::vector<bool> ranOnMain;
    BodyThread thread([&](BodyThread& self) {
        for (int i = 0; i < 50; ++i)
            self.Synchronize([&] { ranOnMain.push_back(TThread::IsMainThread()); });
    });
    ASSERT_TRUE(TThread::IsMainThread());
    thread.Resume();
    // The body blocks in each Synchronize; WaitFor must serve them or never return.
    thread.WaitFor();
    EXPECT_EQ(ranOnMain, std::vector<bool>(50, true));
}

TEST_F(ThreadTest, synchronize_rethrowsInTheCallingThread) {
    std::string caught;
    bool afterThrowRan = false;
    BodyThread thread([&](BodyThread& self) {
        try {
            // The exception is thrown on the main thread but has to surface here, in the body,
            // with its type and text kept.
            self.Synchronize([] { throw std::range_error("bad block"); });
            afterThrowRan = true;
        } catch (const std::range_error& e) {
            caught = e.what();
        }
    });
    thread.Resume();
    thread.WaitFor();
    EXPECT_EQ(caught, "bad block");
    EXPECT_FALSE(afterThrowRan);
}

TEST_F(ThreadTest, synchronizeOnMainThread_runsAtOnceAndRethrows) {
    // Never resumed: a Synchronize made from the main thread runs the call directly and needs no
    // running worker.
    BodyThread thread([](BodyThread&) {});
    int calls = 0;
    thread.Synchronize([&] { ++calls; });
    EXPECT_EQ(calls, 1);
    EXPECT_THROW(thread.Synchronize([] { throw std::logic_error("x"); }), std::logic_error);
}

TEST_F(ThreadTest, wakeHook_isCalledForEachQueuedCall_andCheckSynchronizeRunsIt) {
    std::mutex mutex;
    std::condition_variable woken;
    int wakes = 0;
    // The counter is shared with the main thread, which waits on it below, so it is changed under
    // the lock.
    SetSynchronizeWakeHook([&] {
        std::lock_guard lock(mutex);
        ++wakes;
        woken.notify_all();
    });
    std::atomic<int> served{0};
    BodyThread thread([&](BodyThread& self) {
        for (int i = 0; i < 3; ++i)
            self.Synchronize([&] { ++served; });
    });
    thread.Resume();
    // Stands in for the application's event loop: run CheckSynchronize when woken.
    for (int round = 1; round <= 3; ++round) {
        {
            std::unique_lock lock(mutex);
            woken.wait(lock, [&] { return wakes >= round; });
        }
        // The body is blocked in Synchronize until its call has run, so at most one call is
        // waiting in each round.
        while (served.load() < round)
            CheckSynchronize();
    }
    thread.WaitFor();
    EXPECT_EQ(served.load(), 3);
    EXPECT_EQ(wakes, 3);
}

TEST_F(ThreadTest, queue_returnsAtOnce_andRunsInTurnWithSynchronizeCalls) {
    std::vector<std::string> ran;
    std::atomic<bool> queuedAll{false};
    BodyThread thread([&](BodyThread& self) {
        self.Queue([&] { ran.push_back("queued 1"); });
        // The exception must not stop the calls queued behind it, nor reach the main thread out of
        // WaitFor.
        self.Queue([&] { throw std::runtime_error("ends this call only"); });
        self.Queue([&] { ran.push_back("queued 2"); });
        // Nothing has been served yet, and the body goes on.
        queuedAll = true;
        self.Synchronize([&] { ran.push_back("synchronized"); });
    });
    thread.Resume();
    while (!queuedAll.load())
        std::this_thread::yield();
    // Nothing can have run yet, because the main thread has only yielded and has called neither
    // CheckSynchronize nor WaitFor.
    EXPECT_TRUE(ran.empty());
    thread.WaitFor();
    EXPECT_EQ(ran, (std::vector<std::string>{"queued 1", "queued 2", "synchronized"}));
}

TEST_F(ThreadTest, removeQueuedCalls_dropsTheThreadsCallsNotYetRun_evenFromOneOfThem) {
    std::vector<int> ran;
    std::atomic<bool> queuedAll{false};
    BodyThread mine([&](BodyThread& self) {
        self.Queue([&] {
            ran.push_back(1);
            // Its owner going away while the rest wait in the same round.
            self.RemoveQueuedCalls();
        });
        self.Queue([&] { ran.push_back(2); });
        queuedAll = true;
    });
    std::atomic<bool> otherQueued{false};
    BodyThread other([&](BodyThread& self) {
        // Waiting here puts call 3 behind calls 1 and 2. It must survive the removal, which
        // concerns only the calls of the other thread, so the result is 1 and 3.
        while (!queuedAll.load())
            std::this_thread::yield();
        self.Queue([&] { ran.push_back(3); });
        otherQueued = true;
    });
    mine.Resume();
    other.Resume();
    while (!otherQueued.load())
        std::this_thread::yield();
    mine.WaitFor();
    other.WaitFor();
    // Runs whatever the two waits left over, until a call reports that there was nothing to do.
    while (CheckSynchronize()) {
    }
    EXPECT_EQ(ran, (std::vector<int>{1, 3}));
}

TEST_F(ThreadTest, checkSynchronize_offMainThread_runsNothing) {
    // Starts as true, so the false below has to come from the call in the other thread.
    std::atomic<bool> result{true};
    std::thread other([&] { result = CheckSynchronize(); });
    other.join();
    EXPECT_FALSE(result.load());
    EXPECT_FALSE(CheckSynchronize()); // nothing queued
}

TEST_F(ThreadTest, mainWaitingForOneThread_servesAnotherThreadsCalls) {
    std::atomic<bool> release{false};
    std::atomic<int> served{0};
    BodyThread caller([&](BodyThread& self) {
        self.Synchronize([&] { ++served; });
        release = true;
    });
    BodyThread waiter([&](BodyThread&) {
        while (!release.load())
            std::this_thread::yield();
    });
    // The waiter ends only after release is set, and release is set only after the caller's
    // Synchronize returns. If WaitFor served just the calls of the thread it waits for, both would
    // hang.
    waiter.Resume();
    caller.Resume();
    waiter.WaitFor(); // ends only once the caller's call has been served
    caller.WaitFor();
    EXPECT_EQ(served.load(), 1);
}

} // namespace
