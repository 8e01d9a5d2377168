#include "AutoMode.h"

#include <cerrno>

#include "BlockPlan.h"
#include "DownHandler.h"
#include "DriveList.h"
#include "Echo.h"
#include "FileFailure.h"
#include "ImageRecord.h"
#include "OpenCommand.h"

namespace teskaro {
namespace {

constexpr unsigned ErrorBox = MB_SYSTEMMODAL | MB_ICONERROR;

void RefuseAutoImage(FlashState& state) {
    state.FlashFileSize = 0;
    state.AutoRunMode = 0;
}

constexpr std::string_view NotePrefix = "automatic mode: ";

void Say(const AutoModeNote& note, const std::string& line) {
    if (note) note(std::string(NotePrefix) + line);
}

// The name as the command line gave it, after the first space: what was cut and upper-cased.
std::string GivenName(const std::string& line, std::size_t space) {
    return line.substr(space + 1);
}

// Which rule made name of given.
std::string NameRuleLine(const std::string& given, const std::string& name) {
    const std::string shown = PrintableText(name);
    const std::string from = " (from \"" + PrintableText(given) + "\" on the command line)";
    const bool cut = given.size() > AutoRunNameLength;
    const bool cased = given.substr(0, AutoRunNameLength) != name;
    if (cut && cased)
        return "loading " + shown + ": the name on the command line is cut to its first 10 " +
               "characters and upper-cased" + from;
    if (cut)
        return "loading " + shown + ": the name on the command line is cut to its first 10 " +
               "characters" + from;
    if (cased) return "loading " + shown + ": the name on the command line is upper-cased" + from;
    return "loading " + shown + ", the name on the command line";
}

}  // namespace

void ResolveAutoRunName(FlashState& state, Platform& platform, const AutoModeNote& note) {
    FileStream probe;
    const MaybeError unusable = probe.Open(ResolveCaseInsensitive(std::string(AutoRunFileName)));
    if (!unusable.has_value()) {
        state.FlashFileName = AutoRunFileName;
        state.AutoRunMode = 1;
        if (note) {
            // The command line is looked at only to say what was passed over.
            const std::string line = platform.GetCommandLineA().substr(0, CommandLineBufferLength);
            const auto space = line.find(' ');
            const std::string given = space == std::string::npos ? "" : GivenName(line, space);
            Say(note, given.empty()
                          ? "loading AUTORUN.BIN from the current folder"
                          : "loading AUTORUN.BIN from the current folder: it wins over \"" +
                                PrintableText(given) + "\" on the command line, which is not used");
        }
        return;
    }
    // One that is there but is no file that opens is passed over, and said to be.
    if (probe.LastError() != ENOENT)
        Say(note, "AUTORUN.BIN in the current folder is passed over: " + unusable->Message());
    // The command line is read into a buffer of 100 bytes; a longer one is cut there.
    std::string line = platform.GetCommandLineA().substr(0, CommandLineBufferLength);
    const auto space = line.find(' ');
    if (space == std::string::npos) {
        // No space: no name, so automatic mode stays off.
        state.FlashFileName.clear();
        return;
    }
    state.FlashFileName = UpperCaseAscii(line.substr(space + 1, AutoRunNameLength));
    if (!state.FlashFileName.empty()) {
        state.AutoRunMode = 1;
        Say(note, NameRuleLine(GivenName(line, space), state.FlashFileName));
    }
}

OpenOutcome AutoLoadImage(FlashState& state, FormPort& form, Platform& platform,
                          const AutoModeNote& note) {
    if (state.AutoRunMode != 1) {
        state.FlashFileName.clear();
        return {};
    }
    const std::string path = ResolveCaseInsensitive(state.FlashFileName);
    if (!OpenAndReadImage(state, path)) {
        const std::string why =
            state.FlashFile.LastError() != 0
                ? FileFailureLine(PrintableText(path),
                                  DescribeFileFailure(path, state.FlashFile.LastError()))
                : PrintableText(path) + " holds no identification record this program can read";
        Say(note, std::string(FileNotOpenedText) + ": " + why);
        platform.MessageBoxA(FileNotOpenedText, MessageCaption, ErrorBox);
        RefuseAutoImage(state);
        return {OpenOutcome::Kind::NotRead};
    }

    const DriveIdentity& identity = state.Identity;
    const std::int32_t size = state.FlashFileSize;
    if (!PassesNominalSizeTest(size, identity.BlockKiB, identity.CommandCount)) {
        const ImageSizes sizes = DeriveImageSizes(size, identity.BlockKiB, identity.CommandCount);
        platform.MessageBoxA(FormatImageFacts(NoFlashFileFormat, sizes.BlockBytes,
                                              sizes.NominalFinalKiB, identity.CommandCount),
                             MessageCaption, ErrorBox);
        RefuseAutoImage(state);
        return {OpenOutcome::Kind::NoFlashFile};
    }

    // The download's own pre-flight refusal, made here so that the start prompt never offers a
    // download that would be refused.
    if (!PlanDownload(size, identity.BlockKiB, identity.CommandCount)) {
        const ImageSizes sizes = DeriveImageSizes(size, identity.BlockKiB, identity.CommandCount);
        platform.MessageBoxA(FormatImageFacts(NoFlashFileFormat, sizes.BlockBytes, sizes.FinalKiB,
                                              identity.CommandCount),
                             MessageCaption, ErrorBox);
        RefuseAutoImage(state);
        return {OpenOutcome::Kind::NoFlashFile};
    }

    int match = -1;
    for (int i = 0; i < state.DriveCount && match < 0; ++i) {
        if (EntryModel(form.DriveEntry(i)).Raw() == identity.FileModel.Raw()) match = i;
    }
    if (match < 0) {
        Say(note, std::string(FileNotOpenedText) + ": no listed drive is of the image's model, " +
                      PrintableText(identity.FileModel.Shown()));
        RefuseAutoImage(state);
        form.SetDriveListIndex(0);
        platform.MessageBoxA(FileNotOpenedText, MessageCaption, ErrorBox);
        return {OpenOutcome::Kind::NoDriveOfModel};
    }

    SelectDrive(state, form, match);
    form.SetDriveListIndex(match);

    form.SetStaticText(StatusField::ModelName, identity.FileModel.Shown());
    form.SetStaticText(StatusField::OldVersion, identity.DriveRevision.Shown());
    form.SetStaticText(StatusField::NewVersion, identity.FileRevision.Shown());
    form.SetStaticText(StatusField::DownloadFile, state.FlashFileName);
    form.SetStaticText(StatusField::Status, ReadyText);
    const ImageSizes sizes = DeriveImageSizes(size, identity.BlockKiB, identity.CommandCount);
    return {OpenOutcome::Kind::Accepted, sizes.BlockBytes, sizes.FinalKiB, identity.CommandCount};
}

void FormPaint(FlashState& state, FormPort& form, Platform& platform, Transport& transport,
               AttemptTracker* attempts) {
    if (state.AutoPromptShown != 0 || state.AutoRunMode != 1) return;
    state.AutoPromptShown = 1;
    // A modal box can't be opened inside a paint: the prompt runs as soon as the paint returns.
    form.QueueOnUiThread([&state, &form, &platform, &transport, attempts] {
        ShowAutoStartPrompt(state, form, platform, transport, attempts);
    });
}

void ShowAutoStartPrompt(FlashState& state, FormPort& form, Platform& platform,
                         Transport& transport, AttemptTracker* attempts) {
    // The checks the Download command makes before its first command, with their boxes: a file
    // that changed since it was loaded is refused here, not after the user said OK.
    const bool passes = CheckBeforeDownload(state, platform).has_value();
    state.FlashFile.Close();
    if (!passes) return;
    const DriveIdentity& identity = state.Identity;
    const ImageSizes sizes =
        DeriveImageSizes(state.FlashFileSize, identity.BlockKiB, identity.CommandCount);
    const int answer =
        platform.MessageBoxA(FormatImageFacts(AutoStartFormat, sizes.BlockBytes,
                                              sizes.NominalFinalKiB, identity.CommandCount),
                             MessageCaption, MB_SYSTEMMODAL | MB_OKCANCEL);
    if (answer == IDOK) ToolButton2Click(state, form, platform, transport, attempts);
}

}  // namespace teskaro
