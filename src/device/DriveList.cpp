#include "DriveList.h"

#include <utility>

namespace teskaro {

void TakeDriveIdentity(FlashState& state, std::string_view entry) {
    state.Identity.DriveModel = EntryModel(entry);
    state.Identity.DriveRevision = EntryRevision(entry);
}

DiscoveryOutcome RunDriveDiscovery(FlashState& state, FormPort& form, Platform& platform,
                                   Transport& transport) {
    DiscoveryOutcome outcome;
    std::vector<FoundDrive> drives;
    if (!ScanDrives(transport, state.TransferBuffer.get(), state.AdapterCount, drives,
                    &outcome.Details, &outcome.DriveBusy)) {
        outcome.Result = DiscoveryOutcome::Kind::NotReady;
        outcome.Why = transport.NotReadyReason();
        platform.MessageBoxA(AspiNotFoundText, MessageCaption, MB_SYSTEMMODAL | MB_ICONERROR);
        platform.PostQuitMessage(0);
        return outcome;
    }

    state.DriveCount = 0;
    // The tables hold eight drives: a ninth and later ones are found but not listed.
    if (drives.size() > DriveTableEntries) {
        outcome.Unlisted = static_cast<int>(drives.size() - DriveTableEntries);
        drives.resize(DriveTableEntries);
    }
    for (const FoundDrive& drive : drives) {
        state.DriveTargetIds[state.DriveCount] = drive.Target;
        state.DriveAdapterIds[state.DriveCount] = drive.Adapter;
        state.DriveInquiries[state.DriveCount] = drive.Identity;
        form.AddDriveEntry(drive.Entry);
        ++state.DriveCount;
    }

    form.SetDriveListIndex(0);
    TakeDriveIdentity(state, drives.empty() ? std::string_view() : drives.front().Entry);
    outcome.DriveCount = state.DriveCount;
    outcome.Result = DiscoveryOutcome::Kind::DrivesFound;
    if (state.DriveCount == 0) {
        outcome.Result = DiscoveryOutcome::Kind::NoDrive;
        outcome.Why = transport.NoDriveReason();
        platform.MessageBoxA(DriveNotFoundText, MessageCaption, MB_SYSTEMMODAL | MB_ICONERROR);
        platform.PostQuitMessage(0);
    }
    state.SelectedTargetId = state.DriveTargetIds[0];
    state.SelectedAdapterId = state.DriveAdapterIds[0];
    return outcome;
}

std::string UnlistedDrivesLine(const DiscoveryOutcome& outcome) {
    if (outcome.Unlisted <= 0) return {};
    return std::to_string(outcome.DriveCount + outcome.Unlisted) +
           " drives found; the drive list shows the first " + std::to_string(outcome.DriveCount) +
           " (teskaro-cli list shows them all)";
}

void SelectDrive(FlashState& state, const FormPort& form, int index,
                 const std::function<void()>& announce) {
    state.SelectedDrive = static_cast<std::uint8_t>(index);
    TakeDriveIdentity(state, form.DriveEntry(index));
    if (announce) announce();
    state.SelectedTargetId = state.DriveTargetIds[state.SelectedDrive];
    state.SelectedAdapterId = state.DriveAdapterIds[state.SelectedDrive];
}

void ComboBox1Change(FlashState& state, FormPort& form, Platform& platform) {
    const int index = form.DriveListIndex();
    if (state.DownloadInProgress) {
        // The drive can't change under a download: put the list back on the selected drive.
        form.SetDriveListIndex(state.SelectedDrive);
        return;
    }
    if (index < 0 || index >= state.DriveCount || index == state.SelectedDrive) return;

    form.SetStaticText(StatusField::ModelName, "");
    form.SetStaticText(StatusField::OldVersion, "");
    form.SetStaticText(StatusField::NewVersion, "");
    form.SetStaticText(StatusField::Status, "");
    form.SetStaticText(StatusField::DownloadFile, NotOpenText);
    state.FlashFileSize = 0;
    SelectDrive(state, form, index, [&] {
        platform.MessageBoxA(state.Identity.DriveModel.Shown(), ChangeDriveCaption, MB_SYSTEMMODAL);
    });
}

}  // namespace teskaro
