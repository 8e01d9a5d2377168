// A flash session taken step by step, for a front end whose final command answers on a worker
// and whose outcome is taken up later on its own thread (the window's Down): the attempt begun
// with the accepted image hashed once, a refusal, the commands as they go, the final command's
// answer, and the engine's result taken as the attempt's outcome. Each step tells the attempt's
// history and observers through tracker, and does nothing when there is none.
#pragma once

#include <string_view>

#include "AttemptTracker.h"
#include "DownloadAttempt.h"
#include "DownloadEngine.h"
#include "FlashOutcome.h"
#include "FlashState.h"

namespace teskaro::steps {

// Download was pressed: the drive and image as state holds them now; the accepted copy is hashed
// for the attempt, once, and only when someone is told of it.
void Begin(AttemptTracker* tracker, const FlashState& state);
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
