// workerpool.cpp - the worker threads of a parallel page write. One lock
// guards the queue and every task's `done`; workers sleep on one condition
// and the owner waits for a task on another. Threads start one at a time,
// only when more tasks are queued than workers wait for them, and a refused
// start is not tried again for this pool: it goes on with the workers it has
// (none at all means the owner runs every task itself).
#include "encode/workerpool.h"

#include <atomic>
#include <system_error>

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
    {
        std::lock_guard<std::mutex> hold(lock_);
        stopping_ = true;
    }
    workReady_.notify_all();
    for (uint32_t i = 0; i < started_; ++i)
        if (threads_[i].joinable()) threads_[i].join();
}

// Called with lock_ held.
bool WorkerPool::StartWorker() {
    if (startRefused_ || started_ >= maxWorkers_) return false;
    void *scratch = makeScratch_();
    bool started = false;
    if (scratch && !StartRefusedBySeam()) {
        try {
            threads_[started_] = std::thread(&WorkerPool::Loop, this, scratch);
            started = true;
        } catch (const std::exception &) {
            // std::system_error when the system refuses a thread,
            // std::bad_alloc when its start-up record cannot be had.
        }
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
