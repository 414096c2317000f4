// meeting.h: a place where the threads that run programs wait for each
// other, for a bounded time: a program that ends early makes the meeting
// fail instead of leaving the others waiting for ever.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace support {

class Meeting {
public:
    explicit Meeting(int expected) : expected_(expected) {}

    // Arrives and waits until all have, or `bound` has passed: false then.
    bool arrive_and_wait(std::chrono::seconds bound = std::chrono::seconds(30))
    {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        changed_.notify_all();
        return changed_.wait_for(lock, bound, [this] { return arrived_ >= expected_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int expected_;
    int arrived_ = 0;
};

}  // namespace support
