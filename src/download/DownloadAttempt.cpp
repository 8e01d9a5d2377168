#include "DownloadAttempt.h"

#include <array>
#include <optional>

#include "Transport.h"

namespace teskaro {
namespace {

struct OutcomeWord {
    AttemptOutcome Outcome;
    std::string_view Name;
};
// Read in both directions, by OutcomeName and OutcomeFromName, so the names must stay distinct. A
// new outcome needs a row here, or OutcomeName reports it as "interrupted".
constexpr std::array<OutcomeWord, 5> OutcomeWords{{
    {AttemptOutcome::Done, "done"},
    {AttemptOutcome::Refused, "refused"},
    {AttemptOutcome::CommandFailed, "command-failed"},
    {AttemptOutcome::FinalCommandFailed, "final-command-failed"},
    {AttemptOutcome::Interrupted, "interrupted"},
}};

}  // namespace

std::string_view OutcomeName(AttemptOutcome outcome) {
    for (const auto& word : OutcomeWords)
        if (word.Outcome == outcome) return word.Name;
    return "interrupted";
}

// The match is exact, case included; an unknown name gives nothing rather than a default outcome.
std::optional<AttemptOutcome> OutcomeFromName(std::string_view name) {
    for (const auto& word : OutcomeWords)
        if (word.Name == name) return word.Outcome;
    return {};
}

namespace {

struct ActivationWord {
    ActivationState State;
    std::string_view Name;
};
constexpr ActivationWord ActivationWords[] = {
    {ActivationState::Pending, "pending"},    {ActivationState::Verified, "verified"},
    {ActivationState::NotTaken, "not taken"}, {ActivationState::Other, "other"},
    {ActivationState::Unknown, "unknown"},
};

}  // namespace

std::string_view ActivationName(ActivationState activation) {
    for (const auto& word : ActivationWords)
        if (word.State == activation) return word.Name;
    return {};
}

ActivationState ActivationFromName(std::string_view name) {
    for (const auto& word : ActivationWords)
        if (word.Name == name) return word.State;
    return ActivationState::None;
}

std::string WhyNotDone(const DownloadAttempt& attempt) {
    // A command that failed with a status leaves Reason empty, as its status, sense and detail
    // describe it. The result is then empty, just as for a finished download.
    if (attempt.Reason.empty() || attempt.Outcome == AttemptOutcome::Done) return {};
    if (attempt.Outcome == AttemptOutcome::Refused)
        return "download refused: " + RefusalLine(attempt.Reason, attempt.Advice);
    const std::string sent = std::to_string(attempt.CommandsSent.value_or(0)) + " of " +
                             std::to_string(attempt.CommandCount);
    // With 3 of 8 commands sent this reads "download stopped after 3 of 8 download commands: ...".
    // The closing words hold because FinalDone and the FinalFailed case set no reason.
    return "download stopped after " + sent + " download commands: " + attempt.Reason +
           "; the final command was not sent";
}

void FinishAttempt(DownloadAttempt& attempt, std::chrono::steady_clock::time_point started) {
    // Measured on the steady clock, so a change of the system time during the download can't
    // distort it. attempt.Started comes from the system clock and can't be used for this.
    attempt.DurationMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                             std::chrono::steady_clock::now() - started)
                             .count();
}

}  // namespace teskaro
