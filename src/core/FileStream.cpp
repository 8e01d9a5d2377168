#include "FileStream.h"

#include <sys/stat.h>

namespace teskaro {

FileStream& FileStream::operator=(FileStream&& other) noexcept {
    if (this != &other) {
        Close();
        file_ = other.file_;
        other.file_ = nullptr;
    }
    return *this;
}

bool FileStream::Open(const std::string& path) {
    Close();
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr) return false;
    struct stat info {};
    if (fstat(fileno(file), &info) != 0 || S_ISDIR(info.st_mode)) {
        std::fclose(file);
        return false;
    }
    file_ = file;
    return true;
}

void FileStream::Close() {
    if (file_ != nullptr) {
        std::fclose(file_);
        file_ = nullptr;
    }
}

long long FileStream::SizeBySeekingToEnd() {
    if (file_ == nullptr || fseeko(file_, 0, SEEK_END) != 0) return -1;
    return static_cast<long long>(ftello(file_));
}

std::size_t FileStream::ReadAt(long long offset, void* destination, std::size_t count) {
    if (file_ == nullptr || offset < 0 || fseeko(file_, static_cast<off_t>(offset), SEEK_SET) != 0)
        return 0;
    return std::fread(destination, 1, count, file_);
}

std::size_t FileStream::Read(void* destination, std::size_t count) {
    if (file_ == nullptr) return 0;
    return std::fread(destination, 1, count, file_);
}

}  // namespace teskaro
