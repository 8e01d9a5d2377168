// The main window as the handlers see it: the five status fields, the drive list, the progress
// bar, the progress timer, the open dialog, the commands that a download holds off, and a queued
// call back to the user-interface thread. The Qt window implements it; tests implement it with
// a recorder; nothing here knows about widgets.
#pragma once

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace teskaro {

// The window's five status fields, numbered as its texts are (StaticText1 .. StaticText5).
enum class StatusField : int {
    ModelName = 1,     // "MODEL NAME :", the model the image is made for
    OldVersion = 2,    // "OLD VERSION :", the drive's revision now
    NewVersion = 3,    // "NEW VERSION :", the revision the image installs
    DownloadFile = 4,  // "DOWNLOAD FILE :", the image's name, or NOT OPEN
    Status = 5,        // "STATUS :", READY, WAIT.., OK or FAIL
};

inline constexpr std::array<StatusField, 5> AllStatusFields = {
    StatusField::ModelName, StatusField::OldVersion, StatusField::NewVersion,
    StatusField::DownloadFile, StatusField::Status};

// The field's number, 1 to 5, as the window's texts count.
[[nodiscard]] constexpr int FieldNumber(StatusField field) {
    return static_cast<int>(field);
}

class FormPort {
public:
    virtual ~FormPort() = default;

    // StaticText1 .. StaticText5.
    virtual void SetStaticText(StatusField field, std::string_view text) = 0;
    [[nodiscard]] virtual std::string StaticText(StatusField field) const = 0;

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
