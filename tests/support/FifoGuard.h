// A FIFO for tests of code that must never wait on one. Should the code under test still be
// blocked opening it for reading after a generous while, the guard opens the writing end so that
// the test goes on and reports the wait instead of hanging until the test runner gives up. The
// FIFO is removed with the guard.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

namespace teskaro::testing {

class FifoGuard {
public:
    explicit FifoGuard(std::string path, std::chrono::seconds patience = std::chrono::seconds(20));
    ~FifoGuard();
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

    [[nodiscard]] const std::string& Path() const { return path_; }
    // A reader was still waiting on the FIFO when the patience ran out.
    [[nodiscard]] bool ReaderWaited();

private:
    std::string path_;
    std::mutex mutex_;
    std::condition_variable released_;
    bool done_ = false;
    bool readerWaited_ = false;
    std::thread watcher_;
};

}  // namespace teskaro::testing
