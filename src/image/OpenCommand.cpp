#include "OpenCommand.h"

#include <cstdio>
#include <optional>
#include <utility>

#include "ImageRecord.h"

namespace teskaro {

namespace {

void TakeRecord(FlashState& state, const ImageRecordBytes& record) {
    DriveIdentity& identity = state.Identity;
    identity.ImageRecord = record;
    identity.FileModel.Assign(reinterpret_cast<const char*>(record.data()));
    identity.FileRevision.Assign(reinterpret_cast<const char*>(record.data() + ModelLength));
    identity.BlockKiB = record[28];
    identity.CommandCount = record[29];
}

// No image taken: nothing of the record copies is touched, so they still describe the last one.
void TakeNoImage(FlashState& state) {
    state.FlashFileSize = 0;
    state.FlashImage.clear();
    state.FlashImageRead.reset();
}

}  // namespace

bool TakeImage(FlashState& state, ImageBuffer image) {
    const auto record = image.size() <= static_cast<std::size_t>(MaxDownloadImageBytes)
                            ? RecordOfImage(image)
                            : std::nullopt;
    if (!record) {
        TakeNoImage(state);
        return false;
    }
    TakeRecord(state, *record);
    state.FlashFileSize = static_cast<std::int32_t>(image.size());
    state.FlashImage = std::move(image);
    return true;
}

std::optional<std::int32_t> ReadImageRecord(FlashState& state) {
    auto content = ReadImageContent(state.FlashFile);
    if (!content) {
        TakeNoImage(state);
        return std::nullopt;
    }
    TakeRecord(state, content->Record);
    state.FlashFileSize = content->Size;
    state.FlashImage = std::move(content->Bytes);
    state.FlashImageRead = content->Read;
    return content->Size;
}

bool OpenAndReadImage(FlashState& state, const std::string& path) {
    // Open gives a value when it fails, so this branch is the failure.
    if (state.FlashFile.Open(path).has_value()) {
        state.FlashFileSize = 0;
        return false;
    }
    return ReadImageRecord(state).has_value();
}

OpenOutcome ToolButton1Click(FlashState& state, FormPort& form, Platform& platform) {
    if (state.DownloadInProgress) return {};
    const auto chosen = form.ExecuteOpenDialog();
    if (!chosen) return {};
    const std::string& path = *chosen;
    // Set before the read, so the name stays even when the file is then refused.
    state.FlashFileName = path;

    if (!OpenAndReadImage(state, path)) {
        platform.MessageBoxA(FileNotOpenedText, MessageCaption, MB_SYSTEMMODAL | MB_ICONERROR);
        return {OpenOutcome::Kind::NotRead};
    }
    return AcceptLoadedImage(state, form, platform);
}

OpenOutcome AcceptLoadedImage(FlashState& state, FormPort& form, Platform& platform) {
    DriveIdentity& identity = state.Identity;
    if (identity.DriveModel.Raw() != identity.FileModel.Raw()) {
        platform.MessageBoxA(DifferentModelText, MessageCaption, MB_ICONERROR);
        // Only the size marks the refusal: FlashImage and the record copies still hold the refused
        // image.
        state.FlashFileSize = 0;
        return {OpenOutcome::Kind::DifferentModel};
    }

    // For 1081344 bytes (1056 KiB), 64 KiB blocks and 17 commands, 16 full blocks leave 1056 -
    // 1024 = 32 KiB for the final one.
    const ImageSizes sizes =
        DeriveImageSizes(state.FlashFileSize, identity.BlockKiB, identity.CommandCount);
    platform.MessageBoxA(
        FormatImageFacts(OpenOkFormat, sizes.BlockBytes, sizes.FinalKiB, identity.CommandCount),
        MessageCaption, MB_SYSTEMMODAL);
    form.SetStaticText(StatusField::ModelName, identity.FileModel.Shown());
    form.SetStaticText(StatusField::OldVersion, identity.DriveRevision.Shown());
    form.SetStaticText(StatusField::NewVersion, identity.FileRevision.Shown());
    form.SetStaticText(StatusField::DownloadFile, DisplayName(state.FlashFileName));
    form.SetStaticText(StatusField::Status, ReadyText);
    return {OpenOutcome::Kind::Accepted, sizes.BlockBytes, sizes.FinalKiB, identity.CommandCount};
}

}  // namespace teskaro
