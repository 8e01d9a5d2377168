#include "SimDriveSet.h"

#include <algorithm>
#include <charconv>
#include <map>

#include "Echo.h"
#include "InquiryIdentity.h"
#include "Transport.h"

namespace teskaro {
namespace {

struct Word {
    std::string Key;
    std::string Value;
    bool HasValue = false;
};

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// Splits one line into words; `#` outside quotes ends it, quotes keep spaces in a value.
Expected<std::vector<Word>> SplitLine(std::string_view line) {
    std::vector<Word> words;
    std::size_t at = 0;
    while (at < line.size()) {
        if (IsSpace(line[at])) {
            ++at;
            continue;
        }
        if (line[at] == '#') break;
        std::string text;
        bool sawEquals = false;
        std::size_t equalsAt = 0;
        while (at < line.size() && !IsSpace(line[at])) {
            const char c = line[at];
            if (c == '"') {
                const std::size_t close = line.find('"', at + 1);
                if (close == std::string_view::npos) return Error("unterminated quote");
                text.append(line.substr(at + 1, close - at - 1));
                at = close + 1;
                continue;
            }
            if (c == '=' && !sawEquals) {
                sawEquals = true;
                equalsAt = text.size();
            }
            text.push_back(c);
            ++at;
        }
        Word word;
        if (sawEquals) {
            word.Key = text.substr(0, equalsAt);
            word.Value = text.substr(equalsAt + 1);
            word.HasValue = true;
        } else {
            word.Key = text;
        }
        words.push_back(std::move(word));
    }
    return words;
}

// A decimal or 0x-prefixed hexadecimal number within [low, high].
std::optional<long> ParseNumber(const std::string& text, long low, long high) {
    int base = 10;
    std::string_view digits = text;
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        base = 16;
        digits.remove_prefix(2);
    }
    long value = 0;
    const auto [end, error] =
        std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size()) return {};
    if (value < low || value > high) return {};
    return value;
}

struct NumberKey {
    long Low;
    long High;
};

const std::map<std::string, NumberKey, std::less<>>& DriveNumberKeys() {
    static const std::map<std::string, NumberKey, std::less<>> keys{
        {"adapter", {0, 254}},         {"target", {0, 255}},         {"type", {0, 255}},
        {"block_kib", {1, 255}},       {"latency_ms", {0, 3600000}}, {"final_ms", {0, 3600000}},
        {"fail_at", {0, 1000000}},     {"fail_status", {1, 255}},    {"gone_after", {0, 1000000}},
        {"becomes_at", {0, 1000000}},  {"becomes_type", {0, 255}},   {"vpd", {0, 1}},
        {"refuse_activation", {0, 1}},
    };
    return keys;
}

struct TextKey {
    std::size_t Width;
};

// activate=: when a drive runs the firmware it took.
constexpr std::string_view ActivateAtOnce = "now";
constexpr std::string_view ActivateAtPowerCycle = "power-cycle";
constexpr std::size_t ActivateWordWidth = ActivateAtPowerCycle.size();

const std::map<std::string, TextKey, std::less<>>& DriveTextKeys() {
    static const std::map<std::string, TextKey, std::less<>> keys{
        {"vendor", {8}},
        {"product", {16}},
        {"revision", {4}},
        {"becomes_vendor", {8}},
        {"becomes_product", {16}},
        {"becomes_revision", {4}},
        {"serial", {MaxSimSerialLength}},
        {"activate", {ActivateWordWidth}}};
    return keys;
}

// A text from the set file inside a line of ours.
std::string Quoted(const std::string& text) {
    return "\"" + PrintableText(text) + "\"";
}

Error BadNumber(const std::string& key, const std::string& value, long low, long high) {
    return Error("bad number " + Quoted(value) + " for " + key + ": use " + std::to_string(low) +
                 " to " + std::to_string(high));
}

// Collects key=value words into a map, refusing bare words, unknown keys and repeats.
MaybeError CollectKeys(const std::vector<Word>& words, const std::string& keyword,
                       const std::vector<std::string_view>& known,
                       std::map<std::string, std::string, std::less<>>& values) {
    for (std::size_t i = 1; i < words.size(); ++i) {
        const Word& word = words[i];
        if (!word.HasValue) return Error("expected key=value, found " + Quoted(word.Key));
        if (std::find(known.begin(), known.end(), word.Key) == known.end())
            return Error("unknown key " + Quoted(word.Key) + " for " + keyword);
        if (!values.emplace(word.Key, word.Value).second)
            return Error("key " + Quoted(word.Key) + " given twice");
    }
    return std::nullopt;
}

MaybeError ReadDrive(const std::vector<Word>& words, SimDriveDescription& drive) {
    std::vector<std::string_view> known;
    for (const auto& [key, range] : DriveNumberKeys()) known.push_back(key);
    for (const auto& [key, width] : DriveTextKeys()) known.push_back(key);
    std::map<std::string, std::string, std::less<>> values;
    if (auto error = CollectKeys(words, "drive", known, values)) return error;

    for (const std::string_view required : {"adapter", "target", "vendor", "product", "revision"})
        if (!values.contains(required))
            return Error("missing required key " + Quoted(std::string(required)));

    std::map<std::string, long, std::less<>> numbers;
    for (const auto& [key, range] : DriveNumberKeys()) {
        const auto found = values.find(key);
        if (found == values.end()) continue;
        const auto number = ParseNumber(found->second, range.Low, range.High);
        if (!number) return BadNumber(key, found->second, range.Low, range.High);
        numbers[key] = *number;
    }
    for (const auto& [key, width] : DriveTextKeys()) {
        const auto found = values.find(key);
        if (found == values.end()) continue;
        const std::string& text = found->second;
        if (text.size() > width.Width)
            return Error(key + " " + Quoted(text) + " is longer than " +
                         std::to_string(width.Width) + " characters");
    }
    if (numbers["target"] >= static_cast<long>(TargetsPerAdapter))
        return Error("target " + std::to_string(numbers["target"]) + " outside 0.." +
                     std::to_string(TargetsPerAdapter - 1));

    auto take = [&numbers](std::string_view key, auto& field) {
        if (const auto found = numbers.find(key); found != numbers.end())
            field = static_cast<std::remove_reference_t<decltype(field)>>(found->second);
    };
    take("adapter", drive.Adapter);
    take("target", drive.Target);
    take("type", drive.Peripheral);
    take("block_kib", drive.BlockKiB);
    take("latency_ms", drive.LatencyMs);
    take("final_ms", drive.FinalMs);
    take("fail_at", drive.FailAt);
    take("fail_status", drive.FailStatus);
    take("gone_after", drive.GoneAfter);
    take("becomes_at", drive.BecomesAt);
    drive.Vendor = values.find("vendor")->second;
    drive.Product = values.find("product")->second;
    drive.Revision = values.find("revision")->second;
    if (const auto found = numbers.find("becomes_type"); found != numbers.end())
        drive.BecomesPeripheral = static_cast<std::uint8_t>(found->second);
    auto text = [&values](std::string_view key, std::optional<std::string>& field) {
        if (const auto found = values.find(key); found != values.end()) field = found->second;
    };
    text("becomes_vendor", drive.BecomesVendor);
    text("becomes_product", drive.BecomesProduct);
    text("becomes_revision", drive.BecomesRevision);
    text("serial", drive.Serial);
    if (const auto found = numbers.find("vpd"); found != numbers.end())
        drive.VitalProductData = found->second == 1;
    if (const auto found = values.find("activate"); found != values.end()) {
        if (found->second != ActivateAtOnce && found->second != ActivateAtPowerCycle)
            return Error("activate " + Quoted(found->second) + ": use " +
                         std::string(ActivateAtOnce) + " or " + std::string(ActivateAtPowerCycle));
        drive.ActivatesAtPowerCycle = found->second == ActivateAtPowerCycle;
    }
    if (const auto found = numbers.find("refuse_activation"); found != numbers.end())
        drive.RefusesActivation = found->second == 1;
    if (drive.RefusesActivation && !drive.ActivatesAtPowerCycle)
        return Error(
            "refuse_activation=1 needs activate=power-cycle: a drive refuses new "
            "firmware at its next power-up");
    if (drive.Serial) {
        if (drive.Serial->empty() ||
            !std::ranges::all_of(*drive.Serial, [](char c) { return c > ' ' && c < 0x7F; }))
            return Error("serial " + Quoted(*drive.Serial) +
                         " is not a serial number: give printable characters, no spaces");
        if (!drive.VitalProductData)
            return Error("serial needs vital product data: leave out vpd=0");
    }
    const bool describesAnother = drive.BecomesPeripheral || drive.BecomesVendor ||
                                  drive.BecomesProduct || drive.BecomesRevision;
    if (describesAnother != (drive.BecomesAt > 0))
        return Error(describesAnother
                         ? "becomes_type, becomes_vendor, becomes_product and "
                           "becomes_revision need becomes_at=N, the INQUIRY from which the "
                           "drive is another device"
                         : "becomes_at needs at least one of becomes_type, becomes_vendor, "
                           "becomes_product and becomes_revision");
    return std::nullopt;
}

MaybeError ReadSupport(const std::vector<Word>& words, SimDriveSet& set) {
    std::map<std::string, std::string, std::less<>> values;
    if (auto error = CollectKeys(words, "support", {"adapters", "ready"}, values)) return error;
    if (const auto found = values.find("adapters"); found != values.end()) {
        const auto number = ParseNumber(found->second, 0, 255);
        if (!number) return BadNumber("adapters", found->second, 0, 255);
        set.SupportAdapters = static_cast<std::uint8_t>(*number);
    }
    if (const auto found = values.find("ready"); found != values.end()) {
        const auto number = ParseNumber(found->second, 0, 1);
        if (!number) return BadNumber("ready", found->second, 0, 1);
        set.SupportReady = *number == 1;
    }
    return std::nullopt;
}

}  // namespace

SimDriveSet BuiltInSimDriveSet() {
    SimDriveSet set;
    set.Drives.push_back({.Adapter = 0,
                          .Target = 0,
                          .Peripheral = 0x00,
                          .Vendor = "TESKARO",
                          .Product = "SIMDISK",
                          .Revision = "1.00"});
    set.Drives.push_back({.Adapter = 0,
                          .Target = 1,
                          .Peripheral = CdRomPeripheral,
                          .Vendor = "TESKARO",
                          .Product = "CDR-S2",
                          .Revision = "1.00",
                          .BlockKiB = 60,
                          .FinalMs = 3000});
    return set;
}

Expected<SimDriveSet> ParseSimDriveSet(std::string_view text) {
    SimDriveSet set;
    std::map<std::pair<int, int>, int> driveLines;
    int supportLine = 0;
    int lineNumber = 0;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;

        auto fail = [&](std::string message) {
            return Error(std::move(message)).Within(std::to_string(lineNumber));
        };
        const auto split = SplitLine(line);
        if (!split) return fail(split.Problem().Message());
        if (split->empty()) continue;
        const Word& keyword = split->front();
        if (!keyword.HasValue && keyword.Key == "drive") {
            SimDriveDescription drive;
            if (auto error = ReadDrive(*split, drive)) return fail(error->Message());
            const auto [found, added] =
                driveLines.emplace(std::pair{int{drive.Adapter}, int{drive.Target}}, lineNumber);
            if (!added)
                return fail("a second drive at adapter " + std::to_string(drive.Adapter) +
                            " target " + std::to_string(drive.Target) + " (the first is on line " +
                            std::to_string(found->second) + ")");
            set.Drives.push_back(std::move(drive));
        } else if (!keyword.HasValue && keyword.Key == "support") {
            if (supportLine != 0)
                return fail("a second support line (the first is on line " +
                            std::to_string(supportLine) + ")");
            supportLine = lineNumber;
            if (auto error = ReadSupport(*split, set)) return fail(error->Message());
        } else {
            const std::string shown =
                keyword.HasValue ? keyword.Key + "=" + keyword.Value : keyword.Key;
            return fail("unknown keyword " + Quoted(shown) + ": use drive or support");
        }
    }
    return set;
}

std::uint32_t SimSupportWord(const SimDriveSet& set) {
    int highest = -1;
    for (const auto& drive : set.Drives) highest = std::max(highest, int{drive.Adapter});
    const auto adapters = set.SupportAdapters.value_or(static_cast<std::uint8_t>(highest + 1));
    return MakeSupportWord(adapters, set.SupportReady.value_or(true));
}

std::string SimSetNotReadyReason(const SimDriveSet& set) {
    const std::uint32_t word = SimSupportWord(set);
    if (SupportReady(word)) return {};
    if (set.SupportAdapters == 0)
        return "its support line says adapters=0, so there is no host adapter; give adapters=1 "
               "or more";
    if (SupportAdapterCount(word) == 0)
        return "it describes no drive, so there is no host adapter; add a drive line";
    return "its support line says ready=0; make it ready=1";
}

std::string SimSetNoDriveReason(const SimDriveSet& set) {
    const int adapters = SupportAdapterCount(SimSupportWord(set));
    int cdRom = 0;
    for (const auto& drive : set.Drives) {
        if (drive.Peripheral != CdRomPeripheral) continue;
        if (drive.Adapter < adapters) return {};
        ++cdRom;
    }
    if (set.Drives.empty())
        return "it describes no drive; add a drive line (type=0x05, a CD-ROM-class drive, is the "
               "default)";
    if (cdRom == 0)
        return (set.Drives.size() == 1
                    ? std::string("its one drive is not")
                    : "none of its " + std::to_string(set.Drives.size()) + " drives is") +
               " CD-ROM-class; give one type=0x05 (or leave type out)";
    return "its CD-ROM-class drives sit at adapters its support line leaves out (adapters=" +
           std::to_string(adapters) + "); raise adapters or move the drives";
}

}  // namespace teskaro
