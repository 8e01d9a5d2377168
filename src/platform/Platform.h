// Stand-ins for the operating-system calls the program makes: message boxes, the quit request,
// the command line, the platform check, thread start, mouse capture, the screen cursor and the
// power-off request. The window provides a Qt implementation; tests use a scripted double.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace teskaro {

// Message box flags and answers, with the values the program's texts are specified in.
inline constexpr unsigned MB_OKCANCEL = 0x0001;
inline constexpr unsigned MB_ICONERROR = 0x0010;
inline constexpr unsigned MB_SYSTEMMODAL = 0x1000;
inline constexpr int IDOK = 1;
inline constexpr int IDCANCEL = 2;

inline constexpr unsigned EWX_SHUTDOWN = 0x0001;

// The caption of every box the program shows but the drive-change notice.
inline constexpr std::string_view MessageCaption = "MESSAGE";

enum class ScreenCursor { Default, HourGlass };

class Platform {
public:
    virtual ~Platform() = default;

    // A modal box owned by the main window; text lines are separated by "\n". Returns IDOK or
    // IDCANCEL.
    virtual int MessageBoxA(std::string_view text, std::string_view caption, unsigned flags) = 0;
    // Queues a request to end the message loop; the program ends when the loop takes it.
    virtual void PostQuitMessage(int exitCode) = 0;
    // The command line as the system gives it: the program path, then each argument after one
    // space.
    [[nodiscard]] virtual std::string GetCommandLineA() = 0;
    // True on a system the program refuses to run on.
    [[nodiscard]] virtual bool IsNtFamily() = 0;
    // Starts routine on a new thread that nothing joins. False when the thread can't start.
    virtual bool StartThread(std::function<void()> routine) = 0;
    virtual void SetCapture() = 0;
    virtual void ReleaseCapture() = 0;
    virtual void SetScreenCursor(ScreenCursor cursor) = 0;
    // Holds off suspend and power-off while drive firmware is written; released by
    // ReleaseShutdownInhibitor. Where no such lock can be had the program goes on without it.
    virtual void TakeShutdownInhibitor() = 0;
    virtual void ReleaseShutdownInhibitor() = 0;
    // Asks the system to power off, never forced. Returns false when the request was refused.
    virtual bool ExitWindowsEx(unsigned flags) = 0;
};

// Joins a program's arguments as the system would give its command line: the program path, a
// space, then each argument separated by one space.
std::string JoinCommandLine(int argc, const char* const* argv);

}  // namespace teskaro
