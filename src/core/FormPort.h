// The main window as the handlers see it: the five status fields, the drive list, the progress
// bar, the progress timer, the open dialog, the commands that a download holds off, and a queued
// call back to the user-interface thread. The Qt window implements it; tests implement it with
// a recorder; nothing here knows about widgets.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace teskaro {

class FormPort {
public:
    virtual ~FormPort() = default;

    // StaticText1 .. StaticText5, by number.
    virtual void SetStaticText(int field, std::string_view text) = 0;
    [[nodiscard]] virtual std::string StaticText(int field) const = 0;

    // ComboBox1. Setting the current entry from the program never runs ComboBox1Change.
    virtual void AddDriveEntry(std::string_view text) = 0;
    [[nodiscard]] virtual int DriveEntryCount() const = 0;
    [[nodiscard]] virtual std::string DriveEntry(int index) const = 0;
    [[nodiscard]] virtual int DriveListIndex() const = 0;
    virtual void SetDriveListIndex(int index) = 0;
    // Widens ComboBox1 to the right end of ToolBar1 (its width minus the list's left edge).
    virtual void WidenDriveList() = 0;

    // ProgressBar1 (0 .. 100) and Timer1.
    [[nodiscard]] virtual int ProgressPosition() const = 0;
    virtual void SetProgressPosition(int position) = 0;
    [[nodiscard]] virtual bool TimerEnabled() const = 0;
    virtual void SetTimerEnabled(bool enabled) = 0;

    // OpenDialog1: the chosen path, or nothing when the user cancels.
    virtual std::optional<std::string> ExecuteOpenDialog() = 0;

    // Open, Download and the drive list, as tool buttons, menu items and list.
    virtual void SetCommandsEnabled(bool enabled) = 0;

    // Runs call on the user-interface thread once the current handler has returned. Safe to
    // call from any thread.
    virtual void QueueOnUiThread(std::function<void()> call) = 0;
};

}  // namespace teskaro
