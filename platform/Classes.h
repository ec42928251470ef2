#pragma once
// The class library's thread class, over std::thread.
//
// Synchronize hands a call to the main thread and waits for it: the call is queued,
// the hook installed with SetSynchronizeWakeHook is called (the application uses it to
// make its event loop run CheckSynchronize), and the calling thread blocks until the
// main thread has run the call. An exception thrown by the call is rethrown in the
// calling thread. Called on the main thread itself, Synchronize runs the call at once.
// WaitFor called on the main thread keeps running queued calls while it waits, so the
// main thread can join a thread that is blocked in Synchronize.
//
// Queue hands a call over the same way without waiting for it: the calling thread goes
// on at once, and the call runs on the main thread in its turn among the Synchronize
// calls (so a Synchronize call made after it runs after it). What a queued call throws
// ends that call only.
//
// The main thread is the thread that initialised the program's static objects (the
// one that runs main()).

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

class TThread {
public:
    // The body (Execute) starts only when Resume is called; with createSuspended false
    // it starts at once, from this constructor. Since the body is a virtual call, a
    // derived class passes true and calls Resume once it is fully constructed.
    explicit TThread(bool createSuspended);
    TThread(const TThread&) = delete;
    TThread& operator=(const TThread&) = delete;
    // Requests termination and waits for the body. A derived class whose Execute uses
    // its own members must stop the body in its own destructor (Terminate, then
    // WaitFor, resuming a suspended thread first), since those members are gone by
    // the time this destructor runs.
    virtual ~TThread();

    void Resume();
    bool Suspended() const;
    void Terminate();
    bool Terminated() const;
    // Waits until the body has returned (at once when it never started).
    void WaitFor();

    void Synchronize(const std::function<void()>& method);
    void Queue(std::function<void()> method);
    // Drops this thread's queued calls that have not run yet; for an owner about to
    // destroy what they use.
    void RemoveQueuedCalls();

    static bool IsMainThread();

protected:
    virtual void Execute() = 0;

private:
    void Run();
    void ServeSynchronizeUntilFinished();

    mutable std::mutex FStateMutex;
    std::thread FThread;
    bool FSuspended;
    std::atomic<bool> FTerminated{false};
    std::atomic<bool> FFinished{false};
};

// Runs the Synchronize and Queue calls queued when it is called, in order (those queued
// meanwhile wait for the next call); on the main thread only. Returns true when at least
// one call ran.
bool CheckSynchronize();

// The hook that wakes the main thread when a call has been queued. It may be called on
// any thread. An empty hook (the default) relies on the main thread calling
// CheckSynchronize itself (as WaitFor does).
void SetSynchronizeWakeHook(std::function<void()> hook);
