// A flash session taken step by step, for a front end whose final command answers on a worker
// and whose outcome is taken up later on its own thread (the window's Down): the attempt begun
// with the accepted image hashed once, a refusal, the commands as they go, the final command's
// answer, and the engine's result taken as the attempt's outcome. Each step tells the attempt's
// history and observers through tracker, and does nothing when there is none.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "FlashOutcome.h"
#include "FlashSession.h"

namespace teskaro::steps {

// What the front end holds as Download is pressed.
struct Pressed {
    std::optional<AttemptDrive> Drive;  // the selected drive; nothing when none is listed
    std::string ImagePath;              // the image's name as the front end holds it
    // The image's size, the revision its record installs and its command count; nothing when no
    // image was read.
    std::int32_t ImageSize = 0;
    std::string RevisionInstalled;
    int CommandCount = 0;
    // The accepted copy, the bytes checked and the only ones sent: empty when none was accepted
    // whole.
    std::span<const std::uint8_t> Accepted;
};

// Download was pressed: the attempt begins with what the front end holds now; the accepted copy
// is hashed for it, once, and only when someone is told of it.
void Begin(AttemptTracker* tracker, const Pressed& pressed);
// Refused before anything was sent, for reason.
void Refuse(AttemptTracker* tracker, std::string_view reason);
// The first command is about to be sent.
void Sending(AttemptTracker* tracker, int commandCount);

// The front end's progress, with the attempt told of each block and of the final command.
class Progress : public DownloadProgress {
public:
    Progress(DownloadProgress& front, AttemptTracker* tracker) : front_(front), tracker_(tracker) {}
    void BlockSent(int number, int count, int status, const CommandDetail& detail) override;
    void BlocksSent() override { front_.BlocksSent(); }
    void FinalReady() override { front_.FinalReady(); }
    void FinalSending() override;

private:
    DownloadProgress& front_;
    AttemptTracker* tracker_;
};

// The stop request the attempt's observers answer.
[[nodiscard]] StopRequest Stop(AttemptTracker* tracker);
// The final command's answer, on its worker, before it is handed to the front end's thread.
void FinalAnswered(AttemptTracker* tracker, const DownloadResult& answer);
// The download ended as result says: the attempt takes it as the outcome table has it, and the
// outcome is returned for the front end to show.
FlashOutcome End(AttemptTracker* tracker, const DownloadResult& result);
// The download ended because the program was asked to end, as result says, which has no counts
// of its own: they are the attempt's as it stands, every command sent when everyCommandSent.
void EndAsAsked(AttemptTracker* tracker, DownloadResult result, bool everyCommandSent);

}  // namespace teskaro::steps
