#include "AutoMode.h"

#include "BlockDownload.h"
#include "BlockPlan.h"
#include "Discovery.h"
#include "ImageRecord.h"
#include "OpenCommand.h"

namespace teskaro {
namespace {

constexpr unsigned ErrorBox = MB_SYSTEMMODAL | MB_ICONERROR;

void RefuseAutoImage(FlashState& state) {
    state.FlashFileSize = 0;
    state.AutoRunMode = 0;
}

}  // namespace

void ResolveAutoRunName(FlashState& state, Platform& platform) {
    FileStream probe;
    if (!probe.Open(ResolveCaseInsensitive(std::string(AutoRunFileName))).has_value()) {
        state.FlashFileName = AutoRunFileName;
        state.AutoRunMode = 1;
        return;
    }
    // The command line is read into a buffer of 100 bytes; a longer one is cut there.
    std::string line = platform.GetCommandLineA().substr(0, CommandLineBufferLength);
    const auto space = line.find(' ');
    if (space == std::string::npos) {
        // No space: no name, so automatic mode stays off.
        state.FlashFileName.clear();
        return;
    }
    state.FlashFileName = UpperCaseAscii(line.substr(space + 1, AutoRunNameLength));
    if (!state.FlashFileName.empty()) state.AutoRunMode = 1;
}

OpenOutcome AutoLoadImage(FlashState& state, FormPort& form, Platform& platform) {
    if (state.AutoRunMode != 1) {
        state.FlashFileName.clear();
        return {};
    }
    if (!OpenAndReadImage(state, ResolveCaseInsensitive(state.FlashFileName))) {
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
