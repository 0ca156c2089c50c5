// workerpool.cpp - the worker threads of a parallel page write, on POSIX
// threads (whose start reports a refusal as a code). One lock
// guards the queue and every task's `done`; workers sleep on one condition
// and the owner waits for a task on another. Threads start one at a time,
// only when more tasks are queued than workers wait for them, and a refused
// start is not tried again for this pool: it goes on with the workers it has
// (none at all means the owner runs every task itself).
#include "encode/workerpool.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<long> gStartFailAt{0};
std::atomic<long> gStarts{0};

// The thread-start seam: whether this start is the one to fail.
bool StartRefusedBySeam() {
    long failAt = gStartFailAt.load(std::memory_order_relaxed);
    long n = gStarts.fetch_add(1, std::memory_order_relaxed) + 1;
    return failAt != 0 && n == failAt;
}

}  // namespace

void WorkerPoolFailStartAt(long n) {
    gStartFailAt.store(0, std::memory_order_relaxed);
    gStarts.store(0, std::memory_order_relaxed);
    gStartFailAt.store(n, std::memory_order_relaxed);
}

WorkerPool::WorkerPool(uint32_t maxWorkers, void *(*makeScratch)(), void (*freeScratch)(void *))
    : maxWorkers_(maxWorkers < kPoolMaxWorkers ? maxWorkers : kPoolMaxWorkers),
      makeScratch_(makeScratch),
      freeScratch_(freeScratch) {}

WorkerPool::~WorkerPool() { Stop(); }

void WorkerPool::Stop() {
    if (joined_) return;
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (uint32_t i = 0; i < started_; ++i) pthread_join(threads_[i], nullptr);
    joined_ = true;
}

void *WorkerPool::ThreadMain(void *start) {
    WorkerPool *pool = static_cast<WorkerPool *>(start);
    // The slot of this thread is the last one started: read under the lock
    // that StartWorker holds until the start is complete.
    void *scratch;
    {
        std::lock_guard<std::mutex> hold(pool->lock_);
        scratch = pool->scratch_[pool->handedOut_++];
    }
    pool->Loop(scratch);
    return nullptr;
}

// Called with lock_ held.
bool WorkerPool::StartWorker() {
    if (startRefused_ || started_ >= maxWorkers_) return false;
    void *scratch = makeScratch_();
    bool started = false;
    if (scratch && !StartRefusedBySeam()) {
        scratch_[started_] = scratch;
        // The host's signals stay with the host's threads: a worker starts
        // with every signal blocked (it inherits the mask it is started
        // under), and the starting thread gets its own mask back.
        sigset_t all, previous;
        sigfillset(&all);
        pthread_sigmask(SIG_SETMASK, &all, &previous);
        started = pthread_create(&threads_[started_], nullptr, ThreadMain, this) == 0;
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (started) pthread_setname_np(threads_[started_], "qorpng-deflate");
    }
    if (!started) {
        if (scratch) freeScratch_(scratch);
        startRefused_ = true;
        return false;
    }
    ++started_;
    return true;
}

bool WorkerPool::Submit(PoolTask *task) {
    std::unique_lock<std::mutex> hold(lock_);
    if (queued_ + 1 > idle_) StartWorker();
    if (started_ == 0) return false;
    task->done = false;
    task->next = nullptr;
    if (queueTail_) queueTail_->next = task;
    else queueHead_ = task;
    queueTail_ = task;
    ++queued_;
    hold.unlock();
    workReady_.notify_one();
    return true;
}

bool WorkerPool::Done(PoolTask *task) {
    std::lock_guard<std::mutex> hold(lock_);
    return task->done;
}

void WorkerPool::Wait(PoolTask *task) {
    std::unique_lock<std::mutex> hold(lock_);
    taskDone_.wait(hold, [task] { return task->done; });
}

bool WorkerPool::TakeBack(PoolTask *task) {
    std::lock_guard<std::mutex> hold(lock_);
    if (queueHead_ != task) return false;
    queueHead_ = task->next;
    if (!queueHead_) queueTail_ = nullptr;
    --queued_;
    return true;
}

void WorkerPool::Loop(void *scratch) {
    std::unique_lock<std::mutex> hold(lock_);
    for (;;) {
        while (!stopping_ && !queueHead_) {
            ++idle_;
            workReady_.wait(hold);
            --idle_;
        }
        if (stopping_) break;
        PoolTask *task = queueHead_;
        queueHead_ = task->next;
        if (!queueHead_) queueTail_ = nullptr;
        --queued_;
        hold.unlock();
        task->run(task, scratch);
        hold.lock();
        task->done = true;
        taskDone_.notify_all();
    }
    hold.unlock();
    freeScratch_(scratch);
}
