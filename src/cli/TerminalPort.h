// The window and the platform as the command line provides them to the very handlers the
// window runs: status fields and the drive list kept in memory, message boxes kept (answered OK)
// but never read back by the command, which says what happened from the handlers' values,
// worker threads, and a small event loop of its own that runs queued calls and Timer1's ticks on
// the command line's main thread.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "FormPort.h"
#include "Platform.h"

namespace teskaro::cli {

struct ShownBox {
    std::string Text;
    std::string Caption;
    unsigned Flags = 0;
};

class TerminalPort : public FormPort, public Platform {
public:
    static constexpr std::chrono::milliseconds TimerInterval{1000};

    // Timer1's handler, run on the event loop at each tick while the timer is enabled.
    std::function<void()> TimerTick;
    // Told of each new position of the progress bar.
    std::function<void(int)> ProgressMoved;
    // The shutdown lock and the power-off request, as the command line carries them out.
    std::function<void()> InhibitorTaken;
    std::function<void()> InhibitorReleased;
    std::function<bool()> PowerOffRequested;
    // The path the open dialog returns.
    std::optional<std::string> DialogAnswer;
    std::string CommandLine;

    // Runs queued calls and timer ticks on this thread until finished() holds; it is asked
    // before waiting and after every call and tick.
    void RunUntil(const std::function<bool()>& finished);

    [[nodiscard]] bool QuitRequested() const { return quitRequested_; }
    [[nodiscard]] bool WorkerStarted() const { return workerStarted_; }
    [[nodiscard]] const std::vector<ShownBox>& Boxes() const { return boxes_; }

    // FormPort
    void SetStaticText(StatusField field, std::string_view text) override;
    [[nodiscard]] std::string StaticText(StatusField field) const override;
    void AddDriveEntry(std::string_view text) override;
    [[nodiscard]] int DriveEntryCount() const override;
    [[nodiscard]] std::string DriveEntry(int index) const override;
    [[nodiscard]] int DriveListIndex() const override;
    void SetDriveListIndex(int index) override;
    void WidenDriveList() override {}
    [[nodiscard]] int ProgressPosition() const override;
    void SetProgressPosition(int position) override;
    [[nodiscard]] bool TimerEnabled() const override;
    void SetTimerEnabled(bool enabled) override;
    std::optional<std::string> ExecuteOpenDialog() override;
    void SetCommandsEnabled(bool) override {}
    void QueueOnUiThread(std::function<void()> call) override;

    // Platform
    int MessageBoxA(std::string_view text, std::string_view caption, unsigned flags) override;
    void PostQuitMessage(int exitCode) override;
    [[nodiscard]] std::string GetCommandLineA() override;
    [[nodiscard]] bool IsNtFamily() override { return false; }
    bool StartThread(std::function<void()> routine) override;
    // A terminal has no mouse capture or screen cursor to change.
    void SetCapture() override {}
    void ReleaseCapture() override {}
    void SetScreenCursor(ScreenCursor) override {}
    void TakeShutdownInhibitor() override;
    void ReleaseShutdownInhibitor() override;
    bool ExitWindowsEx(unsigned flags) override;

private:
    using Clock = std::chrono::steady_clock;

    std::map<StatusField, std::string> staticTexts_;
    std::vector<std::string> driveEntries_;
    int driveIndex_ = -1;
    int progress_ = 0;
    bool timerEnabled_ = false;
    Clock::time_point nextTick_{};
    bool quitRequested_ = false;
    bool workerStarted_ = false;
    std::vector<ShownBox> boxes_;

    std::mutex queueMutex_;
    std::condition_variable queueChanged_;
    std::deque<std::function<void()>> queue_;
};

}  // namespace teskaro::cli
