/*
 * Stands in for a window and its platform without a display: form state is kept in plain members,
 * and requests for the outside world go to callbacks that may be unset. Worker threads hand their
 * calls to QueueOnUiThread, and RunUntil runs them in order on its own thread, with timer ticks in
 * between. Only the queue is locked, so everything else must be touched from the loop's thread,
 * which is what queued calls are for.
 */
#include "TerminalPort.h"

#include <algorithm>
#include <system_error>
#include <thread>
#include <utility>

#include "FinalCommand.h"

namespace teskaro::cli {

void TerminalPort::SetStaticText(StatusField field, std::string_view text) {
    staticTexts_[field] = std::string(text);
}

std::string TerminalPort::StaticText(StatusField field) const {
    const auto found = staticTexts_.find(field);
    return found == staticTexts_.end() ? std::string() : found->second;
}

void TerminalPort::AddDriveEntry(std::string_view text) {
    driveEntries_.emplace_back(text);
}

int TerminalPort::DriveEntryCount() const {
    return static_cast<int>(driveEntries_.size());
}

std::string TerminalPort::DriveEntry(int index) const {
    // at() throws std::out_of_range for a bad index; a negative one becomes a huge number in the
    // cast and throws too.
    return driveEntries_.at(static_cast<std::size_t>(index));
}

int TerminalPort::DriveListIndex() const {
    return driveIndex_;
}

void TerminalPort::SetDriveListIndex(int index) {
    driveIndex_ = index;
}

int TerminalPort::ProgressPosition() const {
    return progress_;
}

void TerminalPort::SetProgressPosition(int position) {
    progress_ = position;
    if (ProgressMoved) ProgressMoved(position);
}

bool TerminalPort::TimerEnabled() const {
    return timerEnabled_;
}

void TerminalPort::SetTimerEnabled(bool enabled) {
    // Only a change from off to on starts a fresh interval; enabling a running timer again doesn't
    // put off its next tick.
    if (enabled && !timerEnabled_) nextTick_ = Clock::now() + TimerInterval;
    timerEnabled_ = enabled;
}

std::optional<std::string> TerminalPort::ExecuteOpenDialog() {
    return DialogAnswer;
}

void TerminalPort::QueueOnUiThread(std::function<void()> call) {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(call));
    // Woken under the lock: once the loop holds the lock again, the sender no longer touches
    // this object, so the loop's owner may end as soon as the call has run.
    queueChanged_.notify_one();
}

void TerminalPort::RunUntil(const std::function<bool()>& finished) {
    // finished() is asked without the lock and only after a wake-up. With the timer off, a change
    // made by another thread goes unseen until a call is queued.
    while (!finished()) {
        std::function<void()> call;
        {
            std::unique_lock lock(queueMutex_);
            auto ready = [this] { return !queue_.empty(); };
            if (timerEnabled_)
                queueChanged_.wait_until(lock, nextTick_, ready);
            else
                queueChanged_.wait(lock, ready);
            if (!queue_.empty()) {
                call = std::move(queue_.front());
                queue_.pop_front();
            }
        }
        if (call) {
            // Run with the lock released, so the call may queue further calls itself without
            // deadlock.
            call();
            // Back to the queue first: waiting calls go ahead of a tick that is already due.
            continue;
        }
        // The interval is added to the due time, not the present: a tick due at 5.00 s and run at
        // 5.01 s puts the next at 6.00 s, so small delays don't add up.
        if (timerEnabled_ && Clock::now() >= nextTick_) {
            // Ticks missed while a call ran are not made up, as a window's timer doesn't.
            nextTick_ = std::max(nextTick_ + TimerInterval, Clock::now());
            if (TimerTick) TimerTick();
        }
    }
}

int TerminalPort::MessageBoxA(std::string_view text, std::string_view caption, unsigned flags) {
    boxes_.push_back(ShownBox{std::string(text), std::string(caption), flags});
    return IDOK;
}

void TerminalPort::PostQuitMessage(int) {
    quitRequested_ = true;
}

std::string TerminalPort::GetCommandLineA() {
    return CommandLine;
}

bool TerminalPort::StartThread(std::function<void()> routine) {
    try {
        // Detached, so nothing joins it: whatever the routine uses must outlive it, and its end
        // has to be told through the queue.
        std::thread(std::move(routine)).detach();
    } catch (const std::system_error&) {
        return false;
    }
    workerStarted_ = true;
    return true;
}

void TerminalPort::TakeShutdownInhibitor() {
    if (InhibitorTaken) InhibitorTaken();
}

void TerminalPort::ReleaseShutdownInhibitor() {
    if (InhibitorReleased) InhibitorReleased();
}

bool TerminalPort::ExitWindowsEx(unsigned) {
    // With no callback set the request counts as refused.
    return PowerOffRequested ? PowerOffRequested() : false;
}

}  // namespace teskaro::cli
