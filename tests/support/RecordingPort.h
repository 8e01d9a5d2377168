// A window and a platform for tests: keeps every call in one ordered log, answers message boxes
// and the open dialog from a script, and holds queued calls and started threads until the test
// runs them.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "FormPort.h"
#include "Platform.h"

namespace teskaro::testing {

struct ShownBox {
    std::string Text;
    std::string Caption;
    unsigned Flags = 0;
};

class RecordingPort : public FormPort, public Platform {
public:
    // Everything that happened, in order, one line per call, e.g. "StaticText5=WAIT..",
    // "MessageBox(MESSAGE,0x1010):File Not Opened!!", "Timer1=on", "Cursor=HourGlass".
    std::vector<std::string> Log;
    std::vector<ShownBox> Boxes;

    // Script.
    std::deque<int> BoxAnswers;                            // default IDOK when empty
    std::function<void(const ShownBox&)> WhileBoxIsUp;     // runs inside each box
    std::function<void()> OnStartThread;                   // runs as a thread is started
    std::deque<std::optional<std::string>> DialogAnswers;  // default: cancelled
    std::string CommandLine = "teskaro";
    bool NtFamily = false;
    bool ThreadsStart = true;
    bool PowerOffAccepted = true;
    int ToolBarWidth = 429;
    int DriveListLeft = 212;

    // What the window holds.
    std::map<StatusField, std::string> StaticTexts{{StatusField::DownloadFile, "NOT OPEN"}};
    std::vector<std::string> DriveEntries;
    int DriveIndex = -1;
    int DriveListWidth = 213;
    int Progress = 0;
    bool Timer = false;
    bool CommandsEnabled = true;
    bool Captured = false;
    ScreenCursor Cursor = ScreenCursor::Default;
    bool InhibitorHeld = false;
    int QuitRequests = 0;
    int PowerOffRequests = 0;

    std::deque<std::function<void()>> Queued;
    std::deque<std::function<void()>> Threads;

    // Runs the calls queued to the user-interface thread (and any they queue) until none is left.
    void RunQueued();
    // Runs the started threads' routines here, one after the other.
    void RunThreads();
    // Lines of Log that start with prefix.
    [[nodiscard]] std::vector<std::string> LogStartingWith(const std::string& prefix) const;
    // Index of the first line equal to line, or -1.
    [[nodiscard]] int IndexOf(const std::string& line) const;

    // FormPort
    void SetStaticText(StatusField field, std::string_view text) override;
    [[nodiscard]] std::string StaticText(StatusField field) const override;
    void AddDriveEntry(std::string_view text) override;
    [[nodiscard]] int DriveEntryCount() const override;
    [[nodiscard]] std::string DriveEntry(int index) const override;
    [[nodiscard]] int DriveListIndex() const override;
    void SetDriveListIndex(int index) override;
    void WidenDriveList() override;
    [[nodiscard]] int ProgressPosition() const override;
    void SetProgressPosition(int position) override;
    [[nodiscard]] bool TimerEnabled() const override;
    void SetTimerEnabled(bool enabled) override;
    std::optional<std::string> ExecuteOpenDialog() override;
    void SetCommandsEnabled(bool enabled) override;
    void QueueOnUiThread(std::function<void()> call) override;

    // Platform
    int MessageBoxA(std::string_view text, std::string_view caption, unsigned flags) override;
    void PostQuitMessage(int exitCode) override;
    [[nodiscard]] std::string GetCommandLineA() override;
    [[nodiscard]] bool IsNtFamily() override;
    bool StartThread(std::function<void()> routine) override;
    void SetCapture() override;
    void ReleaseCapture() override;
    void SetScreenCursor(ScreenCursor cursor) override;
    void TakeShutdownInhibitor() override;
    void ReleaseShutdownInhibitor() override;
    bool ExitWindowsEx(unsigned flags) override;
};

// "MessageBox(CAPTION,0xFLAGS):TEXT" as RecordingPort logs it.
std::string BoxLine(std::string_view caption, unsigned flags, std::string_view text);

}  // namespace teskaro::testing
