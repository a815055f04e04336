#include "session/workerpool.h"

#include <system_error>

namespace tolvane {

WorkerPool::WorkerPool(size_t maxThreads, std::chrono::milliseconds idleLimit)
    : maxThreads_(maxThreads), idleLimit_(idleLimit) {}

WorkerPool::~WorkerPool() { Shutdown(); }

bool WorkerPool::Submit(std::function<void()> job) {
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    JoinExited();
    jobs_.push_back(std::move(job));
    // Every queued job is matched by a waiting thread, or gets a new one.
    if (jobs_.size() <= idle_) {
        work_.notify_one();
        return true;
    }
    if (threads_.size() < maxThreads_) {
        try {
            std::thread thread([this] { Run(); });
            const auto id = thread.get_id();
            threads_.emplace(id, std::move(thread));
        } catch (const std::system_error&) {
            // No thread now (a limit of the system): the job waits for one
            // of the others, when there are any.
        }
    }
    if (threads_.empty()) {
        jobs_.pop_back();
        return false;
    }
    return true;
}

void WorkerPool::Run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        ++idle_;
        const bool woken =
            work_.wait_for(lock, idleLimit_, [this] { return !jobs_.empty() || stopping_; });
        --idle_;
        if (!jobs_.empty()) {
            std::function<void()> job = std::move(jobs_.front());
            jobs_.pop_front();
            lock.unlock();
            job();
            job = nullptr;  // whatever it holds goes before the lock is taken
            lock.lock();
            continue;
        }
        if (stopping_) return;  // Shutdown() joins it
        if (!woken) {
            exited_.push_back(std::this_thread::get_id());  // the next Submit joins it
            return;
        }
    }
}

void WorkerPool::JoinExited() {
    // An exited thread has left the mutex for good; joining waits only for
    // the last steps of its return.
    for (const auto& id : exited_) {
        auto it = threads_.find(id);
        if (it == threads_.end()) continue;
        it->second.join();
        threads_.erase(it);
    }
    exited_.clear();
}

void WorkerPool::Shutdown() {
    std::map<std::thread::id, std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        work_.notify_all();
        threads.swap(threads_);
        exited_.clear();
    }
    for (auto& [id, thread] : threads) thread.join();
}

size_t WorkerPool::Threads() const {
    std::lock_guard lock(mutex_);
    return threads_.size() - exited_.size();
}

}  // namespace tolvane
