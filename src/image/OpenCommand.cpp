#include "OpenCommand.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <utility>

#include "ImageRecord.h"

namespace teskaro {

std::string UpperCaseAscii(std::string_view text) {
    std::string result(text);
    for (char& c : result)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return result;
}

std::string DisplayName(std::string_view path) {
    const auto slash = path.rfind('/');
    return UpperCaseAscii(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

namespace {

// The one entry of folder whose name equals name without regard to ASCII case; nothing when
// there is none, or two or more case-variants and none spelt exactly so.
std::optional<std::string> EntryIgnoringCase(const std::filesystem::path& folder,
                                             const std::string& name) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path listed = folder.empty() ? fs::path(".") : folder;
    const std::string wanted = UpperCaseAscii(name);
    std::optional<std::string> found;
    int variants = 0;
    for (fs::directory_iterator it(listed, error), end; !error && it != end; it.increment(error)) {
        std::string entry = it->path().filename().string();
        if (UpperCaseAscii(entry) != wanted) continue;
        ++variants;
        found = std::move(entry);
    }
    if (error || variants != 1) return std::nullopt;
    return found;
}

}  // namespace

std::string ResolveCaseInsensitive(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (path.empty() || fs::exists(fs::symlink_status(path, error))) return path;

    // Every part of the path is looked up in the folder the parts before it resolved to: its
    // exact spelling when that exists, else its one case-variant there.
    fs::path resolved;
    for (const fs::path& part : fs::path(path)) {
        const std::string name = part.string();
        if (name.empty() || part == part.root_path() || name == "." || name == "..") {
            resolved /= part;
            continue;
        }
        if (fs::exists(fs::symlink_status(resolved / part, error))) {
            resolved /= part;
            continue;
        }
        const auto entry = EntryIgnoringCase(resolved, name);
        if (!entry) return path;
        resolved /= *entry;
    }
    return resolved.string();
}

bool OpenAndReadImage(FlashState& state, const std::string& path) {
    if (state.FlashFile.Open(path).has_value()) {
        state.FlashFileSize = 0;
        return false;
    }
    return ReadImageRecord(state).has_value();
}

Expected<ImageFileRead> ReadImageFile(const std::string& path) {
    FlashState read;
    if (!OpenAndReadImage(read, path)) {
        const int error = read.FlashFile.LastError();
        return Error(error != 0 ? "can't read " + path : path + " has no readable record", error);
    }
    const DriveIdentity& identity = read.Identity;
    ImageFileRead image;
    image.Size = read.FlashFileSize;
    image.Model = identity.FileModel;
    image.Revision = identity.FileRevision;
    image.BlockKiB = identity.BlockKiB;
    image.CommandCount = identity.CommandCount;
    image.Bytes = std::move(read.FlashImage);
    image.Read = read.FlashImageRead;
    return image;
}

std::string FormatImageFacts(const char* format, std::int32_t blockBytes, std::int32_t kib,
                             std::int32_t commandCount) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(blockBytes), kib, commandCount);
    return text;
}

OpenOutcome ToolButton1Click(FlashState& state, FormPort& form, Platform& platform) {
    if (state.DownloadInProgress) return {};
    const auto chosen = form.ExecuteOpenDialog();
    if (!chosen) return {};
    const std::string& path = *chosen;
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
        state.FlashFileSize = 0;
        return {OpenOutcome::Kind::DifferentModel};
    }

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
