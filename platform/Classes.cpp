#include "platform/Classes.h"

#include <condition_variable>
#include <deque>
#include <exception>

namespace {

// The thread that initialises this file's static objects is the thread that runs the
// program's static initialisation, which is the thread that runs main().
const std::thread::id MainThreadId = std::this_thread::get_id();

// One Synchronize call waiting for the main thread.
struct PendingCall {
    const std::function<void()>* Method;
    std::exception_ptr Error;
    bool Done = false;
};

// The queue of calls for the main thread. Its condition variable wakes callers whose
// call has run, and a main thread waiting in WaitFor when a call is queued or a thread
// has finished.
struct SyncState {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::deque<PendingCall*> Queue;
    std::function<void()> WakeHook;
};

SyncState& SharedSyncState() {
    static SyncState state;
    return state;
}

void RunOnMainThread(PendingCall& call) {
    try {
        (*call.Method)();
    } catch (...) {
        call.Error = std::current_exception();
    }
}

} // namespace

TThread::TThread(bool createSuspended) : FSuspended(true) {
    if (!createSuspended)
        Resume();
}

TThread::~TThread() {
    Terminate();
    WaitFor();
}

void TThread::Resume() {
    std::lock_guard lock(FStateMutex);
    if (!FSuspended)
        return;
    FSuspended = false;
    FThread = std::thread(&TThread::Run, this);
}

bool TThread::Suspended() const {
    std::lock_guard lock(FStateMutex);
    return FSuspended;
}

void TThread::Terminate() {
    FTerminated.store(true);
}

bool TThread::Terminated() const {
    return FTerminated.load();
}

void TThread::WaitFor() {
    {
        // The state lock is not held while waiting: a call served below may itself
        // ask this thread for its state.
        std::lock_guard stateLock(FStateMutex);
        if (!FThread.joinable() || FThread.get_id() == std::this_thread::get_id())
            return;
    }
    if (IsMainThread())
        ServeSynchronizeUntilFinished();
    std::lock_guard stateLock(FStateMutex);
    if (FThread.joinable())
        FThread.join();
}

void TThread::ServeSynchronizeUntilFinished() {
    // The body may be blocked in Synchronize: keep running queued calls until it has
    // returned.
    SyncState& state = SharedSyncState();
    std::unique_lock lock(state.Mutex);
    while (!FFinished.load()) {
        state.Changed.wait(lock, [&] { return FFinished.load() || !state.Queue.empty(); });
        lock.unlock();
        CheckSynchronize();
        lock.lock();
    }
}

void TThread::Synchronize(const std::function<void()>& method) {
    if (IsMainThread()) {
        method();
        return;
    }
    SyncState& state = SharedSyncState();
    PendingCall call{&method, nullptr};
    std::function<void()> wake;
    {
        std::lock_guard lock(state.Mutex);
        state.Queue.push_back(&call);
        wake = state.WakeHook;
    }
    state.Changed.notify_all();
    if (wake)
        wake();
    std::unique_lock lock(state.Mutex);
    state.Changed.wait(lock, [&] { return call.Done; });
    if (call.Error)
        std::rethrow_exception(call.Error);
}

bool TThread::IsMainThread() {
    return std::this_thread::get_id() == MainThreadId;
}

void TThread::Run() {
    try {
        Execute();
    } catch (...) {
        // The class library keeps an escaped error as the thread's fatal exception and
        // ends the thread quietly; nothing here reads it.
    }
    SyncState& state = SharedSyncState();
    {
        std::lock_guard lock(state.Mutex);
        FFinished.store(true);
    }
    state.Changed.notify_all();
}

bool CheckSynchronize() {
    if (!TThread::IsMainThread())
        return false;
    SyncState& state = SharedSyncState();
    std::deque<PendingCall*> calls;
    {
        std::lock_guard lock(state.Mutex);
        calls.swap(state.Queue);
    }
    for (PendingCall* call : calls) {
        RunOnMainThread(*call);
        {
            std::lock_guard lock(state.Mutex);
            call->Done = true;
        }
        state.Changed.notify_all();
    }
    return !calls.empty();
}

void SetSynchronizeWakeHook(std::function<void()> hook) {
    SyncState& state = SharedSyncState();
    std::lock_guard lock(state.Mutex);
    state.WakeHook = std::move(hook);
}
