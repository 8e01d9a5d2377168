// Makes firmware images for demos and tests: the program itself never writes one.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace teskaro {

struct SampleImageSpec {
    std::int64_t Size = 524288;
    std::string Vendor = "TESKARO";  // padded with spaces to 8
    std::string Product = "CDR-S2";  // padded with spaces to 16
    std::string Revision = "2.00";   // padded with spaces to 4
    int BlockKiB = 60;
    int CommandCount = 9;
    // Put the record 64 KiB before its usual place, with 0xFF at the usual place.
    bool FallbackPlace = false;
    std::uint32_t Seed = 1;  // the image's other bytes are a pseudo-random sequence from it
};

// The 24-byte model text: vendor padded to 8 then product padded to 16.
std::string SampleModel(const std::string& vendor, const std::string& product);

// The image's bytes. Throws std::invalid_argument when the record does not fit in Size bytes.
std::vector<std::uint8_t> MakeSampleImage(const SampleImageSpec& spec);

// Writes MakeSampleImage(spec) to path; throws std::runtime_error when it can't.
void WriteSampleImage(const SampleImageSpec& spec, const std::string& path);

}  // namespace teskaro
