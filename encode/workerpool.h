// workerpool.h - the worker threads of one parallel page write: up to a
// fixed number of threads, started one at a time as work arrives (a page
// whose work never outgrows one block starts none), each with a scratch
// record of its own, taking tasks from one queue in the order they were
// given. The pool never calls the host: its tasks only compute.
//
// All members are used from the thread that owns the pool (the page's
// host thread) except the task's `run`, which a worker calls.
#ifndef QORPNG_ENCODE_WORKERPOOL_H
#define QORPNG_ENCODE_WORKERPOOL_H

#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <mutex>

// The most threads one pool runs.
constexpr uint32_t kPoolMaxWorkers = 64;

// A unit of work. The owner fills `run` and keeps the task alive until it
// is done (Wait) or the pool is gone.
struct PoolTask {
    void (*run)(PoolTask *task, void *scratch);  // called on a worker with its scratch
    PoolTask *next;                              // queue link, the pool's
    bool done;                                   // under the pool's lock: run has returned
};

class WorkerPool {
public:
    // makeScratch gives a worker's scratch (null: that worker is not
    // started), freeScratch takes it back when the worker ends.
    WorkerPool(uint32_t maxWorkers, void *(*makeScratch)(), void (*freeScratch)(void *));
    // Stops the workers after the tasks they are running (queued tasks are
    // left undone) and waits for them to end. Stop may be called before the
    // destructor, which then finds nothing left to do.
    ~WorkerPool();
    void Stop();
    WorkerPool(const WorkerPool &) = delete;
    WorkerPool &operator=(const WorkerPool &) = delete;

    // Queues `task`, starting another worker when every started one is busy
    // and the limit allows. False when no worker runs (none could be
    // started): the owner then runs the task itself.
    bool Submit(PoolTask *task);
    // Whether a submitted task is done; Wait blocks until it is.
    bool Done(PoolTask *task);
    void Wait(PoolTask *task);
    // Takes `task` back if no worker has started it yet (it must be the
    // oldest in the queue): true, and the owner runs it itself.
    bool TakeBack(PoolTask *task);
    // Workers started so far.
    uint32_t Workers() const { return started_; }

private:
    static void *ThreadMain(void *start);
    void Loop(void *scratch);
    bool StartWorker();

    const uint32_t maxWorkers_;
    void *(*makeScratch_)();
    void (*freeScratch_)(void *);
    std::mutex lock_;
    std::condition_variable workReady_;  // a task was queued, or the pool stops
    std::condition_variable taskDone_;   // a task is done
    PoolTask *queueHead_ = nullptr, *queueTail_ = nullptr;
    uint32_t queued_ = 0;    // tasks in the queue
    uint32_t started_ = 0;   // threads_[0 .. started_) run
    uint32_t idle_ = 0;      // workers waiting for a task
    bool startRefused_ = false;  // a start failed: no more are tried
    bool stopping_ = false;
    uint32_t handedOut_ = 0; // scratch records taken by their threads
    bool joined_ = false;    // Stop has waited for every thread
    pthread_t threads_[kPoolMaxWorkers];
    void *scratch_[kPoolMaxWorkers];  // each thread's scratch, handed to it at its start
};

// Test seam: from now on the n-th thread start (counted from 1 over every
// pool) fails as if the system had refused it; 0 turns the seam off.
void WorkerPoolFailStartAt(long n);

#endif
