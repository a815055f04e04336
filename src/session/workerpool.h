#pragma once
// Threads for work that may block for a long time (a write to a slow disk),
// started when they are needed and ended when they have been idle for a
// while. Every job handed in gets a thread of its own as soon as possible:
// a free one, else a new one, up to `maxThreads`; beyond that it waits for
// one to become free. So a job stuck in the kernel holds up nothing but
// itself, and a quiet program keeps no threads.

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

namespace tolvane {

class WorkerPool {
public:
    WorkerPool(size_t maxThreads, std::chrono::milliseconds idleLimit);
    ~WorkerPool();  // Shutdown()
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;

    // Runs `job` on a pool thread. False (the job is dropped) when the pool
    // is shutting down, or when it has no thread and none can be started.
    bool Submit(std::function<void()> job);

    // Runs the jobs already handed in, then ends every thread.
    void Shutdown();

    // Threads alive now (for tests and figures).
    size_t Threads() const;

private:
    void Run();
    void JoinExited();  // with mutex_ held

    const size_t maxThreads_;
    const std::chrono::milliseconds idleLimit_;

    mutable std::mutex mutex_;
    std::condition_variable work_;
    std::deque<std::function<void()>> jobs_;
    size_t idle_ = 0;  // threads waiting for a job
    bool stopping_ = false;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread::id> exited_;  // ended, not yet joined
};

}  // namespace tolvane
