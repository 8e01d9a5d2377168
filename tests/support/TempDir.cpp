/*
 * Gives a test a fresh folder and a scoped change of the current folder, each undone in a
 * destructor. The writers get their path from File and return it for the test to pass on.
 */
#include "TempDir.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace teskaro::testing {

TempDir::TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "teskaro-test-XXXXXX").string();
    // mkdtemp fills in the XXXXXX within pattern itself, so pattern holds the real folder name
    // afterwards.
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Removing entries needs write and search permission on the folder, which a test may have
    // taken away.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
}

std::string TempDir::File(const std::string& name) const { return (path_ / name).string(); }

std::string TempDir::WriteImage(const std::string& name, const SampleImageSpec& spec) const {
    const std::string path = File(name);
    WriteSampleImage(spec, path);
    return path;
}

std::string TempDir::WriteBytes(const std::string& name, const std::string& bytes) const {
    const std::string path = File(name);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
    return path;
}

CurrentDir::CurrentDir(const std::filesystem::path& path)
    : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(path);
}

CurrentDir::~CurrentDir() {
    std::error_code ignored;
    std::filesystem::current_path(previous_, ignored);
}

}  // namespace teskaro::testing
