#include "SimFirmwareStore.h"

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <system_error>

namespace teskaro {
namespace {

std::optional<std::string> Environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return {};
    return std::string(value);
}

std::string DriveStem(std::uint8_t adapter, std::uint8_t target) {
    return "drive-a" + std::to_string(adapter) + "-t" + std::to_string(target);
}

std::optional<std::vector<std::uint8_t>> ReadWhole(const std::filesystem::path& path) {
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) return {};
    std::ifstream in(path, std::ios::binary);
    if (!in) return {};
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                    std::istreambuf_iterator<char>()};
    if (in.bad()) return {};
    return bytes;
}

// Writes beside the target and renames over it, so a crash never leaves half a file.
std::string WriteWhole(const std::filesystem::path& path, const std::uint8_t* data,
                       std::size_t length) {
    const std::filesystem::path temporary = path.string() + ".new";
    if (!IsPlainFileOrAbsent(temporary) || !IsPlainFileOrAbsent(path))
        return "simulated drives: " + path.string() + " is not a plain file; firmware not kept";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(length));
        out.close();
        if (!out)
            return "simulated drives: can't write " + temporary.string() + "; firmware not kept";
    }
    std::error_code error;
    std::filesystem::rename(temporary, path, error);
    if (error)
        return "simulated drives: can't rename " + temporary.string() + ": " + error.message();
    return {};
}

}  // namespace

bool IsPlainFileOrAbsent(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::status(path, error);
    if (status.type() == std::filesystem::file_type::not_found) return true;
    return !error && status.type() == std::filesystem::file_type::regular;
}

std::optional<std::filesystem::path> SimStateFolderFromEnvironment() {
    if (auto folder = Environment("TESKARO_SIM_STATE")) return std::filesystem::path(*folder);
    return UserStateFolderFromEnvironment();
}

std::optional<std::filesystem::path> UserStateFolderFromEnvironment() {
    // The XDG rules ignore a relative XDG_STATE_HOME.
    if (auto state = Environment("XDG_STATE_HOME"); state && state->front() == '/')
        return std::filesystem::path(*state) / "teskaro";
    if (auto home = Environment("HOME"))
        return std::filesystem::path(*home) / ".local" / "state" / "teskaro";
    return {};
}

std::filesystem::path SimFirmwareStore::RevisionPath(std::uint8_t adapter,
                                                     std::uint8_t target) const {
    return folder_ / (DriveStem(adapter, target) + ".revision");
}

std::filesystem::path SimFirmwareStore::ImagePath(std::uint8_t adapter, std::uint8_t target) const {
    return folder_ / (DriveStem(adapter, target) + ".bin");
}

std::optional<SimFirmware> SimFirmwareStore::Load(std::uint8_t adapter, std::uint8_t target,
                                                  const std::string& model) const {
    const auto revision = ReadWhole(RevisionPath(adapter, target));
    if (!revision || revision->size() != RevisionLength) return {};
    auto image = ReadWhole(ImagePath(adapter, target));
    if (!image) return {};
    const auto record = FindImageRecord(*image);
    if (!record || !std::equal(model.begin(), model.end(),
                               image->begin() + static_cast<std::ptrdiff_t>(*record)))
        return {};
    return SimFirmware{std::string(revision->begin(), revision->end()), std::move(*image)};
}

std::string SimFirmwareStore::Save(std::uint8_t adapter, std::uint8_t target,
                                   const SimFirmware& firmware) const {
    std::error_code error;
    std::filesystem::create_directories(folder_, error);
    if (error)
        return "simulated drives: can't make the state folder " + folder_.string() + ": " +
               error.message() + "; firmware not kept";
    // The image first: a revision file is only ever read beside the image it came with.
    if (auto failure =
            WriteWhole(ImagePath(adapter, target), firmware.Image.data(), firmware.Image.size());
        !failure.empty())
        return failure;
    return WriteWhole(RevisionPath(adapter, target),
                      reinterpret_cast<const std::uint8_t*>(firmware.Revision.data()),
                      firmware.Revision.size());
}

}  // namespace teskaro
