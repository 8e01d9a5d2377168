#include "FifoGuard.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <stdexcept>
#include <utility>

namespace teskaro::testing {

FifoGuard::FifoGuard(std::string path, std::chrono::seconds patience) : path_(std::move(path)) {
    if (mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed: " + path_);
    watcher_ = std::thread([this, patience] {
        std::unique_lock lock(mutex_);
        if (released_.wait_for(lock, patience, [this] { return done_; })) return;
        // Opening the writing end without blocking succeeds only while a reader has the FIFO
        // open, which a reader blocked in open() does: that open then returns.
        while (!done_) {
            const int fd = open(path_.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                readerWaited_ = true;
                close(fd);
            }
            released_.wait_for(lock, std::chrono::milliseconds(100), [this] { return done_; });
        }
    });
}

FifoGuard::~FifoGuard() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    released_.notify_all();
    watcher_.join();
    unlink(path_.c_str());
}

bool FifoGuard::ReaderWaited() {
    std::lock_guard lock(mutex_);
    return readerWaited_;
}

}  // namespace teskaro::testing
