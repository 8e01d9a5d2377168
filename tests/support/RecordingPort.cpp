/*
 * Plays the window and the platform in memory. Calls that change something store the new state and
 * add a line to Log, while most plain getters leave Log alone. QueueOnUiThread and StartThread
 * only store their functions; RunQueued and RunThreads later run them on the caller's own thread,
 * so a test decides the order. Nothing is locked, so calls must not come from several threads at
 * once.
 */
#include "RecordingPort.h"

#include "Hex.h"

namespace teskaro::testing {

// MessageBoxA logs through this as well, so a test can pass the result to IndexOf and match the
// box exactly.
std::string BoxLine(std::string_view caption, unsigned flags, std::string_view text) {
    return "MessageBox(" + std::string(caption) + ",0x" + HexDigits(flags, 4) +
           "):" + std::string(text);
}

void RecordingPort::RunQueued() {
    while (!Queued.empty()) {
        // Taken off the queue before it runs, so a call that itself runs the queue doesn't start a
        // second time. A call that always queues itself again would keep this loop going forever.
        auto call = std::move(Queued.front());
        Queued.pop_front();
        call();
    }
}

// Each routine runs to its end before the next starts. What it queues for the user-interface
// thread stays in Queued until RunQueued, so a routine that waits for such a call would hang.
void RecordingPort::RunThreads() {
    while (!Threads.empty()) {
        auto routine = std::move(Threads.front());
        Threads.pop_front();
        routine();
    }
}

std::vector<std::string> RecordingPort::LogStartingWith(const std::string& prefix) const {
    std::vector<std::string> lines;
    for (const auto& line : Log)
        if (line.rfind(prefix, 0) == 0) lines.push_back(line);
    return lines;
}

// Comparing two results shows which event came first, but only for the first occurrence of each
// line.
int RecordingPort::IndexOf(const std::string& line) const {
    for (std::size_t i = 0; i < Log.size(); ++i)
        if (Log[i] == line) return static_cast<int>(i);
    return -1;
}

void RecordingPort::SetStaticText(StatusField field, std::string_view text) {
    StaticTexts[field] = std::string(text);
    Log.push_back("StaticText" + std::to_string(FieldNumber(field)) + "=" + std::string(text));
}

std::string RecordingPort::StaticText(StatusField field) const {
    const auto found = StaticTexts.find(field);
    // A field that was never set reads as empty, without an entry being added for it.
    return found == StaticTexts.end() ? std::string() : found->second;
}

void RecordingPort::AddDriveEntry(std::string_view text) {
    DriveEntries.emplace_back(text);
    Log.push_back("AddDriveEntry=" + std::string(text));
}

int RecordingPort::DriveEntryCount() const {
    return static_cast<int>(DriveEntries.size());
}

std::string RecordingPort::DriveEntry(int index) const {
    // An index out of range throws std::out_of_range; -1 does too, since it becomes a huge
    // unsigned number.
    return DriveEntries.at(static_cast<std::size_t>(index));
}

int RecordingPort::DriveListIndex() const {
    return DriveIndex;
}

void RecordingPort::SetDriveListIndex(int index) {
    DriveIndex = index;
    Log.push_back("DriveListIndex=" + std::to_string(index));
}

void RecordingPort::WidenDriveList() {
    // Stretches the list to the tool bar's right end: with the default script 429 - 212 = 217, up
    // from 213.
    DriveListWidth = ToolBarWidth - DriveListLeft;
    Log.push_back("WidenDriveList=" + std::to_string(DriveListWidth));
}

int RecordingPort::ProgressPosition() const {
    return Progress;
}

void RecordingPort::SetProgressPosition(int position) {
    Progress = position;
    Log.push_back("Progress=" + std::to_string(position));
}

bool RecordingPort::TimerEnabled() const {
    return Timer;
}

void RecordingPort::SetTimerEnabled(bool enabled) {
    Timer = enabled;
    Log.push_back(enabled ? "Timer1=on" : "Timer1=off");
}

std::optional<std::string> RecordingPort::ExecuteOpenDialog() {
    Log.push_back("OpenDialog");
    // No answer left and a queued nullopt both mean that the dialog was cancelled.
    if (DialogAnswers.empty()) return std::nullopt;
    auto answer = DialogAnswers.front();
    DialogAnswers.pop_front();
    return answer;
}

void RecordingPort::SetCommandsEnabled(bool enabled) {
    CommandsEnabled = enabled;
    Log.push_back(enabled ? "Commands=on" : "Commands=off");
}

void RecordingPort::QueueOnUiThread(std::function<void()> call) {
    // Marks the moment of queuing; running the call later adds no line of its own.
    Log.push_back("Queued");
    Queued.push_back(std::move(call));
}

int RecordingPort::MessageBoxA(std::string_view text, std::string_view caption, unsigned flags) {
    ShownBox box{std::string(text), std::string(caption), flags};
    Log.push_back(BoxLine(caption, flags, text));
    Boxes.push_back(box);
    // Whatever the callback logs lands between the box's line and MessageBoxClosed. It gets the
    // local box, not the element of Boxes, which could move if the callback opens another box.
    if (WhileBoxIsUp) WhileBoxIsUp(box);
    Log.push_back("MessageBoxClosed");
    // The answer is picked after the callback, which may therefore still queue one. With answers
    // IDOK and IDCANCEL, a box opened inside the callback takes IDOK and the outer one IDCANCEL.
    if (BoxAnswers.empty()) return IDOK;
    const int answer = BoxAnswers.front();
    BoxAnswers.pop_front();
    return answer;
}

void RecordingPort::PostQuitMessage(int exitCode) {
    ++QuitRequests;
    Log.push_back("PostQuitMessage=" + std::to_string(exitCode));
}

std::string RecordingPort::GetCommandLineA() {
    Log.push_back("GetCommandLine");
    return CommandLine;
}

bool RecordingPort::IsNtFamily() {
    Log.push_back("GetVersion");
    return NtFamily;
}

bool RecordingPort::StartThread(std::function<void()> routine) {
    Log.push_back(ThreadsStart ? "StartThread" : "StartThread=failed");
    // Runs even when the start is going to fail, and before ThreadsStart is tested, so it can
    // still change the outcome, though not the line already logged.
    if (OnStartThread) OnStartThread();
    if (!ThreadsStart) return false;
    Threads.push_back(std::move(routine));
    return true;
}

void RecordingPort::SetCapture() {
    Captured = true;
    Log.push_back("SetCapture");
}

void RecordingPort::ReleaseCapture() {
    Captured = false;
    Log.push_back("ReleaseCapture");
}

void RecordingPort::SetScreenCursor(ScreenCursor cursor) {
    Cursor = cursor;
    Log.push_back(cursor == ScreenCursor::HourGlass ? "Cursor=HourGlass" : "Cursor=Default");
}

void RecordingPort::TakeShutdownInhibitor() {
    InhibitorHeld = true;
    Log.push_back("Inhibitor=taken");
}

void RecordingPort::ReleaseShutdownInhibitor() {
    InhibitorHeld = false;
    Log.push_back("Inhibitor=released");
}

bool RecordingPort::ExitWindowsEx(unsigned flags) {
    // Counted even when PowerOffAccepted makes the request fail.
    ++PowerOffRequests;
    Log.push_back("ExitWindowsEx=" + std::to_string(flags));
    return PowerOffAccepted;
}

}  // namespace teskaro::testing
