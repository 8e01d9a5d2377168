// A temporary folder for one test, removed with everything in it when the test ends, and the
// sample images tests write into it.
#pragma once

#include <filesystem>
#include <string>

#include "SampleImage.h"

namespace teskaro::testing {

class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    [[nodiscard]] const std::filesystem::path& Path() const { return path_; }
    // path/name as a string.
    [[nodiscard]] std::string File(const std::string& name) const;
    // Writes a sample image as name and returns its path.
    std::string WriteImage(const std::string& name, const SampleImageSpec& spec) const;
    // Writes bytes as name and returns its path.
    std::string WriteBytes(const std::string& name, const std::string& bytes) const;

private:
    std::filesystem::path path_;
};

// Changes the current folder for as long as it lives.
class CurrentDir {
public:
    explicit CurrentDir(const std::filesystem::path& path);
    ~CurrentDir();
    CurrentDir(const CurrentDir&) = delete;
    CurrentDir& operator=(const CurrentDir&) = delete;

private:
    std::filesystem::path previous_;
};

}  // namespace teskaro::testing
