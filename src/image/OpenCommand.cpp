#include "OpenCommand.h"

#include <cstdio>
#include <filesystem>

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

std::string ResolveCaseInsensitive(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    if (path.empty() || fs::exists(fs::symlink_status(path, error))) return path;
    const fs::path wanted(path);
    const fs::path folder = wanted.has_parent_path() ? wanted.parent_path() : fs::path(".");
    const std::string name = UpperCaseAscii(wanted.filename().string());
    std::string found;
    int variants = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        if (UpperCaseAscii(it->path().filename().string()) != name) continue;
        ++variants;
        found = (wanted.has_parent_path() ? wanted.parent_path() / it->path().filename()
                                          : it->path().filename())
                    .string();
    }
    return variants == 1 ? found : path;
}

bool OpenAndReadImage(FlashState& state, const std::string& path) {
    if (!state.FlashFile.Open(path)) {
        state.FlashFileSize = 0;
        return false;
    }
    return ReadImageRecord(state).has_value();
}

std::string FormatImageFacts(const char* format, std::int32_t blockBytes, std::int32_t kib,
                             std::int32_t commandCount) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(blockBytes), kib, commandCount);
    return text;
}

void ToolButton1Click(FlashState& state, FormPort& form, Platform& platform) {
    if (state.DownloadInProgress) return;
    const auto chosen = form.ExecuteOpenDialog();
    if (!chosen) return;
    const std::string& path = *chosen;
    const std::string displayName = DisplayName(path);
    state.FlashFileName = path;

    if (!OpenAndReadImage(state, path)) {
        platform.MessageBoxA(FileNotOpenedText, MessageCaption, MB_SYSTEMMODAL | MB_ICONERROR);
        return;
    }
    DriveIdentity& identity = state.Identity;
    if (identity.DriveModel.Raw() != identity.FileModel.Raw()) {
        platform.MessageBoxA(DifferentModelText, MessageCaption, MB_ICONERROR);
        state.FlashFileSize = 0;
        return;
    }

    const ImageSizes sizes =
        DeriveImageSizes(state.FlashFileSize, identity.BlockKiB, identity.CommandCount);
    platform.MessageBoxA(
        FormatImageFacts(OpenOkFormat, sizes.BlockBytes, sizes.FinalKiB, identity.CommandCount),
        MessageCaption, MB_SYSTEMMODAL);
    form.SetStaticText(1, identity.FileModel.Shown());
    form.SetStaticText(2, identity.DriveRevision.Shown());
    form.SetStaticText(3, identity.FileRevision.Shown());
    form.SetStaticText(4, displayName);
    form.SetStaticText(5, ReadyText);
}

}  // namespace teskaro
