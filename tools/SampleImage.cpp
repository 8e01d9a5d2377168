/*
 * Builds a firmware image in memory, pseudo-random bytes with an identification record near the
 * end, and can write it to a file. The same spec gives the same bytes.
 */
#include "SampleImage.h"

#include <fstream>
#include <stdexcept>

namespace teskaro {
namespace {

std::string Padded(const std::string& text, std::size_t width) {
    std::string result = text.substr(0, width);
    result.resize(width, ' ');
    return result;
}

}  // namespace

std::string SampleModel(const std::string& vendor, const std::string& product) {
    return Padded(vendor, 8) + Padded(product, 16);
}

std::vector<std::uint8_t> MakeSampleImage(const SampleImageSpec& spec) {
    const std::int64_t usual = spec.Size - 48;
    // 65584 is 65536 + 48. For 524288 bytes the record starts at 524240, or at 458704 with
    // FallbackPlace.
    const std::int64_t place = spec.FallbackPlace ? spec.Size - 65584 : usual;
    if (place < 0) throw std::invalid_argument("the image is too short for its record");

    std::vector<std::uint8_t> image(static_cast<std::size_t>(spec.Size));
    std::uint32_t state = spec.Seed * 2654435761u + 1u;
    for (auto& byte : image) {
        state = state * 1664525u + 1013904223u;  // a plain LCG: repeatable, not uniform-perfect
        // The top byte is taken because the low bits of such a generator repeat after short
        // periods.
        byte = static_cast<std::uint8_t>(state >> 24);
    }
    const std::string text = SampleModel(spec.Vendor, spec.Product) + Padded(spec.Revision, 4);
    for (std::size_t i = 0; i < text.size(); ++i)
        image[static_cast<std::size_t>(place) + i] = static_cast<std::uint8_t>(text[i]);
    // The text fills bytes 0 to 27 (8 + 16 + 4), so the two counts follow it, one byte each.
    image[static_cast<std::size_t>(place) + 28] = static_cast<std::uint8_t>(spec.BlockKiB);
    image[static_cast<std::size_t>(place) + 29] = static_cast<std::uint8_t>(spec.CommandCount);
    if (spec.FallbackPlace) image[static_cast<std::size_t>(usual)] = 0xFF;
    return image;
}

void WriteSampleImage(const SampleImageSpec& spec, const std::string& path) {
    // Made before the file is opened, so a spec that throws leaves an existing file untouched.
    const auto image = MakeSampleImage(spec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(image.data()),
              static_cast<std::streamsize>(image.size()));
    if (!out) throw std::runtime_error("can't write " + path);
}

}  // namespace teskaro
