#include "SimDriveSet.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <deque>
#include <map>

#include "Echo.h"
#include "InquiryIdentity.h"
#include "Transport.h"

namespace teskaro {
namespace {

// A word of a line: views into the line, or into a text built for a word with quotes inside it.
struct Word {
    std::string_view Key;
    std::string_view Value;
    bool HasValue = false;
};

// What a character is to the splitting of a line, looked up rather than compared for each one:
// a set of hundreds of drives is read at every start of the program.
enum CharClass : std::uint8_t { Plain = 0, Space = 1, Quote = 2, Equals = 4 };
constexpr std::array<std::uint8_t, 256> CharClasses = [] {
    std::array<std::uint8_t, 256> classes{};
    for (const char c : {' ', '\t', '\r', '\v', '\f'})
        classes[static_cast<unsigned char>(c)] = Space;
    classes['"'] = Quote;
    classes['='] = Equals;
    return classes;
}();

std::uint8_t ClassOf(char c) {
    return CharClasses[static_cast<unsigned char>(c)];
}

// Splits one line into words (reusing words); `#` outside quotes ends it, quotes keep spaces in
// a value. A word is cut at its first `=` outside quotes. Its key and value are views into the
// line when the quotes, if any, are just around the value; any other word with quotes is built
// anew into built, which must outlive the words.
MaybeError SplitLine(std::string_view line, std::vector<Word>& words,
                     std::deque<std::string>& built) {
    words.clear();
    std::size_t at = 0;
    while (at < line.size()) {
        if (ClassOf(line[at]) == Space) {
            ++at;
            continue;
        }
        if (line[at] == '#') break;
        const std::size_t begin = at;
        int quotes = 0;
        std::size_t equals = std::string_view::npos;  // the first `=`, if before any quote
        for (; at < line.size(); ++at) {
            const std::uint8_t kind = ClassOf(line[at]);
            if (kind == Plain) continue;
            if (kind == Space) break;
            if (kind == Quote) {
                const std::size_t close = line.find('"', at + 1);
                if (close == std::string_view::npos) return Error("unterminated quote");
                ++quotes;
                at = close;
            } else if (equals == std::string_view::npos && quotes == 0) {
                equals = at - begin;
            }
        }
        const std::string_view token = line.substr(begin, at - begin);
        Word& word = words.emplace_back();
        const bool cut = equals != std::string_view::npos;
        const std::string_view value = cut ? token.substr(equals + 1) : std::string_view{};
        if (quotes == 0 || (quotes == 1 && cut && value.size() >= 2 && value.front() == '"' &&
                            value.back() == '"')) {
            word.HasValue = cut;
            word.Key = token.substr(0, equals);
            if (cut) word.Value = quotes == 0 ? value : value.substr(1, value.size() - 2);
            continue;
        }
        // The quotes dropped, and the first `=` outside them splitting key from value.
        std::string& text = built.emplace_back();
        text.reserve(token.size());
        std::size_t equalsAt = std::string::npos;
        for (std::size_t i = 0; i < token.size(); ++i) {
            if (token[i] == '"') {
                const std::size_t close = token.find('"', i + 1);
                text.append(token.substr(i + 1, close - i - 1));
                i = close;
            } else {
                if (token[i] == '=' && equalsAt == std::string::npos) equalsAt = text.size();
                text.push_back(token[i]);
            }
        }
        const std::string_view whole = text;
        word.HasValue = equalsAt != std::string::npos;
        word.Key = whole.substr(0, equalsAt);
        if (word.HasValue) word.Value = whole.substr(equalsAt + 1);
    }
    return std::nullopt;
}

// A decimal or 0x-prefixed hexadecimal number within [low, high].
std::optional<long> ParseNumber(std::string_view text, long low, long high) {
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

// The keys of a drive line, in the order their values are checked: every number first, then
// every text, each group in alphabetical order, so that of two faults the same one is named.
struct DriveKey {
    std::string_view Name;
    bool IsNumber;
    long Low;  // a number's range
    long High;
    std::size_t Width;  // a text's longest
};

// activate=: when a drive runs the firmware it took.
constexpr std::string_view ActivateAtOnce = "now";
constexpr std::string_view ActivateAtPowerCycle = "power-cycle";
constexpr std::size_t ActivateWordWidth = ActivateAtPowerCycle.size();

constexpr std::array<DriveKey, 21> DriveKeys{{
    {"adapter", true, 0, 254, 0},
    {"becomes_at", true, 0, 1000000, 0},
    {"becomes_type", true, 0, 255, 0},
    {"block_kib", true, 1, 255, 0},
    {"fail_at", true, 0, 1000000, 0},
    {"fail_status", true, 1, 255, 0},
    {"final_ms", true, 0, 3600000, 0},
    {"gone_after", true, 0, 1000000, 0},
    {"latency_ms", true, 0, 3600000, 0},
    {"target", true, 0, 255, 0},
    {"type", true, 0, 255, 0},
    {"vpd", true, 0, 1, 0},
    {"refuse_activation", true, 0, 1, 0},
    {"becomes_product", false, 0, 0, 16},
    {"becomes_revision", false, 0, 0, 4},
    {"becomes_vendor", false, 0, 0, 8},
    {"product", false, 0, 0, 16},
    {"revision", false, 0, 0, 4},
    {"vendor", false, 0, 0, 8},
    {"serial", false, 0, 0, MaxSimSerialLength},
    {"activate", false, 0, 0, ActivateWordWidth},
}};

// The keys of each length, so that a word is compared with two or three keys instead of all.
constexpr std::size_t LongestKey = 17;
struct KeysOfLength {
    std::array<std::uint8_t, 4> At{};
    std::size_t Count = 0;
};
constexpr std::array<KeysOfLength, LongestKey + 1> KeysByLength = [] {
    std::array<KeysOfLength, LongestKey + 1> byLength{};
    for (std::size_t i = 0; i < DriveKeys.size(); ++i) {
        KeysOfLength& keys = byLength.at(DriveKeys[i].Name.size());
        keys.At.at(keys.Count++) = static_cast<std::uint8_t>(i);
    }
    return byLength;
}();

// Where name is in DriveKeys; nothing when it is not a drive's key.
std::optional<std::size_t> FindDriveKey(std::string_view name) {
    if (name.size() > LongestKey) return std::nullopt;
    const KeysOfLength& keys = KeysByLength[name.size()];
    for (std::size_t k = 0; k < keys.Count; ++k)
        if (DriveKeys[keys.At[k]].Name == name) return keys.At[k];
    return std::nullopt;
}

consteval std::size_t KeyAt(std::string_view name) {
    for (std::size_t i = 0; i < DriveKeys.size(); ++i)
        if (DriveKeys[i].Name == name) return i;
    throw "not a drive key";
}

// A text from the set file inside a line of ours.
std::string Quoted(std::string_view text) {
    return "\"" + PrintableText(std::string(text)) + "\"";
}

Error BadNumber(std::string_view key, std::string_view value, long low, long high) {
    return Error("bad number " + Quoted(value) + " for " + std::string(key) + ": use " +
                 std::to_string(low) + " to " + std::to_string(high));
}

// Collects key=value words into a map, refusing bare words, unknown keys and repeats.
MaybeError CollectKeys(const std::vector<Word>& words, const std::string& keyword,
                       const std::vector<std::string_view>& known,
                       std::map<std::string_view, std::string_view>& values) {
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

// A drive line's words, read without building anything per line but the description: a set of
// hundreds of drives is read at every start of the program.
MaybeError ReadDrive(const std::vector<Word>& words, SimDriveDescription& drive) {
    std::array<const std::string_view*, DriveKeys.size()> given{};
    for (std::size_t i = 1; i < words.size(); ++i) {
        const Word& word = words[i];
        if (!word.HasValue) return Error("expected key=value, found " + Quoted(word.Key));
        const auto key = FindDriveKey(word.Key);
        if (!key) return Error("unknown key " + Quoted(word.Key) + " for drive");
        const std::string_view*& value = given[*key];
        if (value != nullptr) return Error("key " + Quoted(word.Key) + " given twice");
        value = &word.Value;
    }

    for (const std::size_t required :
         {KeyAt("adapter"), KeyAt("target"), KeyAt("vendor"), KeyAt("product"), KeyAt("revision")})
        if (given[required] == nullptr)
            return Error("missing required key " + Quoted(std::string(DriveKeys[required].Name)));

    std::array<long, DriveKeys.size()> numbers{};
    for (std::size_t i = 0; i < DriveKeys.size(); ++i) {
        const DriveKey& key = DriveKeys[i];
        if (!key.IsNumber || given[i] == nullptr) continue;
        const auto number = ParseNumber(*given[i], key.Low, key.High);
        if (!number) return BadNumber(std::string(key.Name), *given[i], key.Low, key.High);
        numbers[i] = *number;
    }
    for (std::size_t i = 0; i < DriveKeys.size(); ++i) {
        const DriveKey& key = DriveKeys[i];
        if (key.IsNumber || given[i] == nullptr) continue;
        const std::string_view text = *given[i];
        if (text.size() > key.Width)
            return Error(std::string(key.Name) + " " + Quoted(text) + " is longer than " +
                         std::to_string(key.Width) + " characters");
    }
    if (numbers[KeyAt("target")] >= static_cast<long>(TargetsPerAdapter))
        return Error("target " + std::to_string(numbers[KeyAt("target")]) + " outside 0.." +
                     std::to_string(TargetsPerAdapter - 1));

    auto take = [&](std::size_t key, auto& field) {
        if (given[key] != nullptr)
            field = static_cast<std::remove_reference_t<decltype(field)>>(numbers[key]);
    };
    take(KeyAt("adapter"), drive.Adapter);
    take(KeyAt("target"), drive.Target);
    take(KeyAt("type"), drive.Peripheral);
    take(KeyAt("block_kib"), drive.BlockKiB);
    take(KeyAt("latency_ms"), drive.LatencyMs);
    take(KeyAt("final_ms"), drive.FinalMs);
    take(KeyAt("fail_at"), drive.FailAt);
    take(KeyAt("fail_status"), drive.FailStatus);
    take(KeyAt("gone_after"), drive.GoneAfter);
    take(KeyAt("becomes_at"), drive.BecomesAt);
    drive.Vendor = *given[KeyAt("vendor")];
    drive.Product = *given[KeyAt("product")];
    drive.Revision = *given[KeyAt("revision")];
    if (given[KeyAt("becomes_type")] != nullptr)
        drive.BecomesPeripheral = static_cast<std::uint8_t>(numbers[KeyAt("becomes_type")]);
    auto text = [&given](std::size_t key, std::optional<std::string>& field) {
        if (given[key] != nullptr) field = std::string(*given[key]);
    };
    text(KeyAt("becomes_vendor"), drive.BecomesVendor);
    text(KeyAt("becomes_product"), drive.BecomesProduct);
    text(KeyAt("becomes_revision"), drive.BecomesRevision);
    text(KeyAt("serial"), drive.Serial);
    if (given[KeyAt("vpd")] != nullptr) drive.VitalProductData = numbers[KeyAt("vpd")] == 1;
    if (const std::string_view* activate = given[KeyAt("activate")]) {
        if (*activate != ActivateAtOnce && *activate != ActivateAtPowerCycle)
            return Error("activate " + Quoted(*activate) + ": use " +
                         std::string(ActivateAtOnce) + " or " + std::string(ActivateAtPowerCycle));
        drive.ActivatesAtPowerCycle = *activate == ActivateAtPowerCycle;
    }
    if (given[KeyAt("refuse_activation")] != nullptr)
        drive.RefusesActivation = numbers[KeyAt("refuse_activation")] == 1;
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
    std::map<std::string_view, std::string_view> values;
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
    // The line of the drive at each adapter and target; 0 for none yet.
    std::vector<int> driveLines;
    int supportLine = 0;
    int lineNumber = 0;
    std::vector<Word> words;
    std::deque<std::string> built;
    std::size_t lines = 1;
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1))
        ++lines;
    set.Drives.reserve(lines);
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = std::min(text.find('\n', start), text.size());
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        ++lineNumber;

        auto fail = [&](std::string message) {
            return Error(std::move(message)).Within(std::to_string(lineNumber));
        };
        built.clear();
        if (auto error = SplitLine(line, words, built)) return fail(error->Message());
        if (words.empty()) continue;
        const Word& keyword = words.front();
        if (!keyword.HasValue && keyword.Key == "drive") {
            // Read in its place: a failed line ends the reading with no set.
            SimDriveDescription& drive = set.Drives.emplace_back();
            if (auto error = ReadDrive(words, drive)) return fail(error->Message());
            const std::size_t place = drive.Adapter * std::size_t{TargetsPerAdapter} + drive.Target;
            if (driveLines.size() <= place) driveLines.resize(place + 1);
            if (driveLines[place] != 0)
                return fail("a second drive at adapter " + std::to_string(drive.Adapter) +
                            " target " + std::to_string(drive.Target) + " (the first is on line " +
                            std::to_string(driveLines[place]) + ")");
            driveLines[place] = lineNumber;
        } else if (!keyword.HasValue && keyword.Key == "support") {
            if (supportLine != 0)
                return fail("a second support line (the first is on line " +
                            std::to_string(supportLine) + ")");
            supportLine = lineNumber;
            if (auto error = ReadSupport(words, set)) return fail(error->Message());
        } else {
            const std::string shown =
                keyword.HasValue ? std::string(keyword.Key) + "=" + std::string(keyword.Value)
                                 : std::string(keyword.Key);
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
