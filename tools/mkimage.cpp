// teskaro-mkimage: writes a sample firmware image for demos and tests, with its identification
// record where the program looks for it.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "Echo.h"
#include "SampleImage.h"

namespace {

// The defaults quoted here are typed by hand and mirror the initializers of SampleImageSpec;
// change both together.
constexpr std::string_view Usage =
    "usage: teskaro-mkimage --output FILE [--size BYTES] [--vendor TEXT] [--product TEXT]\n"
    "                       [--revision TEXT] [--block-kib N] [--commands N] [--fallback]\n"
    "                       [--seed N]\n"
    "Writes a firmware image for the model vendor+product that installs the revision, cut into\n"
    "N commands of blocks of the given KiB. Defaults: 524288 bytes, TESKARO CDR-S2 2.00, 60 KiB\n"
    "blocks, 9 commands, seed 1. --fallback puts the record 64 KiB before its usual place.\n";
constexpr std::string_view ErrorPrefix = "teskaro-mkimage: ";
constexpr std::string_view UsageHint = " (try --help)";
// Exit status for a command line that can't be used, including a size too small for the record; a
// failed write gives 1 instead, so scripts can tell them apart.
constexpr int BadArguments = 2;
constexpr int WriteFailed = 1;

struct Arguments {
    teskaro::SampleImageSpec Image;
    std::string Output;
    bool Help = false;
};

// A type of its own lets main catch command line mistakes from Parse separately from other runtime
// errors.
struct ArgumentError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Parses the whole of text as a decimal number within low and high, both included. from_chars
// stops at the first character that doesn't fit, so the check on end is what rejects "60KiB" after
// reading 60. A number too large for 64 bits comes back as an error and is refused in the same
// way.
std::int64_t Number(std::string_view flag, std::string_view text, std::int64_t low,
                    std::int64_t high) {
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc{} || end != text.data() + text.size() || value < low ||
        value > high)
        throw ArgumentError(std::string(flag) + " wants a number from " + std::to_string(low) +
                            " to " + std::to_string(high) + ", not \"" +
                            teskaro::PrintableText(text) + "\"");
    return value;
}

// Refuses text longer than its field in the record, which Padded would otherwise cut without a
// word. The width counts bytes, so a character that takes two bytes in UTF-8 uses two places.
std::string Text(std::string_view flag, std::string_view text, std::size_t width) {
    if (text.size() > width)
        throw ArgumentError(std::string(flag) + " takes at most " + std::to_string(width) +
                            " characters, not \"" + teskaro::PrintableText(text) + "\"");
    return std::string(text);
}

// Walks the words once, starting from the default spec, so a flag left out keeps its default and a
// repeated one takes its last value. --help doesn't end the walk: a bad argument after it still
// throws.
Arguments Parse(const std::vector<std::string_view>& words) {
    Arguments arguments;
    auto& image = arguments.Image;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::string_view flag = words[i];
        std::optional<std::string_view> inlineValue;
        // Splits at the first equals sign only, so "--product=A=B" gives the flag "--product" and
        // the value "A=B". Short flags aren't split: "-o=x" is an unknown argument.
        if (const auto equals = flag.find('='); flag.starts_with("--") && equals != flag.npos) {
            inlineValue = flag.substr(equals + 1);
            flag = flag.substr(0, equals);
        }
        // Yields the inline value or else takes the next word, moving i so that the loop doesn't
        // read that word as a flag. Call it at most once per flag, as a second call could consume
        // another word. The next word is taken even if it starts with dashes.
        auto value = [&]() -> std::string_view {
            if (inlineValue) return *inlineValue;
            if (i + 1 >= words.size()) throw ArgumentError(std::string(flag) + " needs a value");
            return words[++i];
        };
        if (flag == "--help" || flag == "-h") {
            arguments.Help = true;
        } else if (flag == "--fallback") {
            if (inlineValue) throw ArgumentError("--fallback takes no value");
            image.FallbackPlace = true;
        } else if (flag == "--output" || flag == "-o") {
            arguments.Output = std::string(value());
            if (arguments.Output.empty()) throw ArgumentError("--output needs a file name");
        } else if (flag == "--size") {
            // The program holds an image's size as a signed 32-bit number.
            image.Size = Number(flag, value(), 1, 0x7FFFFFFF);
        } else if (flag == "--vendor") {
            image.Vendor = Text(flag, value(), 8);
        } else if (flag == "--product") {
            image.Product = Text(flag, value(), 16);
        } else if (flag == "--revision") {
            image.Revision = Text(flag, value(), 4);
        } else if (flag == "--block-kib") {
            // The record keeps this count, like the number of commands, in a single byte, hence
            // the limit of 255.
            image.BlockKiB = static_cast<int>(Number(flag, value(), 0, 255));
        } else if (flag == "--commands") {
            image.CommandCount = static_cast<int>(Number(flag, value(), 0, 255));
        } else if (flag == "--seed") {
            image.Seed = static_cast<std::uint32_t>(Number(flag, value(), 0, 0xFFFFFFFF));
        } else {
            // No value was taken on this branch, so words[i] is still the argument as typed, with
            // any "=value" part that flag has lost.
            throw ArgumentError("unknown argument \"" + teskaro::PrintableText(words[i]) + "\"");
        }
    }
    // Checked after the loop because --help, which lifts the need for an output, may stand
    // anywhere among the words.
    if (!arguments.Help && arguments.Output.empty()) throw ArgumentError("--output is required");
    return arguments;
}

}  // namespace

int main(int argc, char** argv) {
    Arguments arguments;
    try {
        arguments = Parse(std::vector<std::string_view>(argv + 1, argv + argc));
    } catch (const ArgumentError& error) {
        std::cerr << ErrorPrefix << error.what() << UsageHint << '\n';
        return BadArguments;
    }
    if (arguments.Help) {
        std::cout << Usage;
        return 0;
    }
    try {
        teskaro::WriteSampleImage(arguments.Image, arguments.Output);
    } catch (const std::invalid_argument& error) {
        std::cerr << ErrorPrefix << error.what() << ": give a larger --size" << UsageHint << '\n';
        return BadArguments;
    } catch (const std::exception& error) {
        // The system's words about the output file, which names it.
        std::cerr << ErrorPrefix
                  << teskaro::PrintableText(error.what(),
                                            teskaro::PathEchoLimit + teskaro::EchoLimit)
                  << '\n';
        return WriteFailed;
    }
    const auto& image = arguments.Image;
    // The model is printed from SampleModel, so the quotes enclose the padded 24 bytes stored in
    // the image, not the shorter words typed.
    std::cout << teskaro::PrintableText(arguments.Output, teskaro::PathEchoLimit) << ": "
              << image.Size << " bytes for \""
              << teskaro::PrintableText(teskaro::SampleModel(image.Vendor, image.Product))
              << "\" revision \"" << teskaro::PrintableText(image.Revision) << "\", "
              << image.BlockKiB << " KiB blocks, " << image.CommandCount << " commands\n";
    return 0;
}
