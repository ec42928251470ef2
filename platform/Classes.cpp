#include "platform/Classes.h"

#include <condition_variable>
#include <deque>
#include <exception>
#include <utility>

namespace {

// The thread that initialises this file's static objects is the thread that runs the
// program's static initialisation, which is the thread that runs main().
const std::thread::id MainThreadId = std::this_thread::get_id();

// One call waiting for the main thread: a Synchronize call, whose thread waits for it
// and holds the method, or a queued call, which holds its own and which nobody waits
// for (it is deleted once it has run).
struct PendingCall {
    // A Synchronize call of owner's.
    PendingCall(const std::function<void()>& method, const TThread* owner)
        : Method(&method), Owner(owner) {}
    // A queued call of owner's.
    PendingCall(std::function<void()>&& method, const TThread* owner)
        : Method(&OwnMethod), Owner(owner), OwnMethod(std::move(method)) {}
    PendingCall(const PendingCall&) = delete;
    PendingCall& operator=(const PendingCall&) = delete;
    bool Queued() const { return Method == &OwnMethod; }

    const std::function<void()>* Method;
    const TThread* Owner;
    std::function<void()> OwnMethod;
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

void Enqueue(PendingCall& call) {
    SyncState& state = SharedSyncState();
    std::function<void()> wake;
    {
        std::lock_guard lock(state.Mutex);
        state.Queue.push_back(&call);
        wake = state.WakeHook;
    }
    state.Changed.notify_all();
    if (wake)
        wake();
}

} // namespace

TThread::TThread(bool createSuspended) : FSuspended(true) {
    if (!createSuspended)
        Resume();
}

TThread::~TThread() {
    Terminate();
    WaitFor();
    RemoveQueuedCalls();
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
    PendingCall call(method, this);
    Enqueue(call);
    std::unique_lock lock(state.Mutex);
    state.Changed.wait(lock, [&] { return call.Done; });
    if (call.Error)
        std::rethrow_exception(call.Error);
}

void TThread::Queue(std::function<void()> method) {
    if (IsMainThread()) {
        method();
        return;
    }
    Enqueue(*new PendingCall(std::move(method), this));
}

void TThread::RemoveQueuedCalls() {
    SyncState& state = SharedSyncState();
    std::lock_guard lock(state.Mutex);
    std::erase_if(state.Queue, [this](PendingCall* call) {
        if (call->Owner != this || !call->Queued())
            return false;
        delete call;
        return true;
    });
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
    // One call at a time off the queue, so that a call which removes its thread's
    // queued calls (its owner going away) removes all that have not run. The calls
    // queued meanwhile wait for the next round.
    size_t due = 0;
    {
        std::lock_guard lock(state.Mutex);
        due = state.Queue.size();
    }
    size_t ran = 0;
    for (; ran < due; ++ran) {
        PendingCall* call = nullptr;
        {
            std::lock_guard lock(state.Mutex);
            if (state.Queue.empty())
                break;
            call = state.Queue.front();
            state.Queue.pop_front();
        }
        RunOnMainThread(*call);
        if (call->Queued()) {
            delete call;
            continue;
        }
        {
            std::lock_guard lock(state.Mutex);
            call->Done = true;
        }
        state.Changed.notify_all();
    }
    return ran > 0;
}

void SetSynchronizeWakeHook(std::function<void()> hook) {
    SyncState& state = SharedSyncState();
    std::lock_guard lock(state.Mutex);
    state.WakeHook = std::move(hook);
}
