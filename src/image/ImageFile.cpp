#include "ImageFile.h"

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

Expected<ImageFileRead> ReadImageFile(const std::string& path) {
    FileStream file;
    std::optional<ImageFileContent> content;
    if (!file.Open(path)) content = ReadImageContent(file);
    if (!content) {
        const int error = file.LastError();
        return Error(error != 0 ? "can't read " + path : path + " has no readable record", error);
    }
    const ImageRecordBytes& record = content->Record;
    ImageFileRead image;
    image.Size = content->Size;
    image.Model.Assign(reinterpret_cast<const char*>(record.data()));
    image.Revision.Assign(reinterpret_cast<const char*>(record.data() + ModelLength));
    image.BlockKiB = record[28];
    image.CommandCount = record[29];
    image.Bytes = std::move(content->Bytes);
    image.Read = content->Read;
    return image;
}

std::string FormatImageFacts(const char* format, std::int32_t blockBytes, std::int32_t kib,
                             std::int32_t commandCount) {
    char text[128];
    std::snprintf(text, sizeof text, format, static_cast<unsigned>(blockBytes), kib, commandCount);
    return text;
}

}  // namespace teskaro
