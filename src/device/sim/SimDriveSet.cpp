#include "SimDriveSet.h"

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cstring>

#include "Echo.h"
#include "InquiryIdentity.h"
#include "Transport.h"

namespace teskaro {
namespace {

constexpr std::string_view UnterminatedQuote = "unterminated quote";

// A word of a line: views into the line, or into the line's text built for words with quotes
// inside them.
struct Word {
    std::string_view Key;
    std::string_view Value;
    bool HasValue = false;
};

// What a character is to the reading of a line, looked up rather than compared for each one: a
// set of hundreds of drives is read at every start of the program.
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

// Reads one line's words, one at a time and in one pass; `#` at the start of a word ends the
// line, quotes keep spaces in a value. A word is cut at its first `=` outside quotes, and its
// quotes are dropped wherever they stand. The key and value are views into the line when the
// quotes, if any, are just around the value; any other word with quotes is built into built,
// whose views stay valid until the next line: the words of a line are never longer together
// than the line, which built is given room for before the first.
class LineWords {
public:
    enum class Read : std::uint8_t { Word, End, Unclosed };

    LineWords(std::string_view line, std::string& built)
        : at_(line.data()), end_(line.data() + line.size()), length_(line.size()), built_(built) {
        built_.clear();
    }

    Read Next(Word& word) {
        const char* begin = at_;
        while (begin != end_ && ClassOf(*begin) == Space) ++begin;
        if (begin == end_ || *begin == '#') {
            at_ = end_;
            return Read::End;
        }
        const char* p = Skip(begin, Space | Quote | Equals);
        if (p == end_ || ClassOf(*p) == Space) {
            word = {.Key = View(begin, p), .Value = {}, .HasValue = false};
            at_ = p;
            return Read::Word;
        }
        if (ClassOf(*p) == Equals) {
            const char* const equals = p;
            p = Skip(p + 1, Space | Quote);
            if (p == end_ || ClassOf(*p) == Space) {
                word = {.Key = View(begin, equals), .Value = View(equals + 1, p), .HasValue = true};
                at_ = p;
                return Read::Word;
            }
            // A quote: the word is as written when it opens the value and ends the word.
            if (p == equals + 1) {
                const char* const close = FindQuote(p + 1);
                if (close == nullptr) return Read::Unclosed;
                if (close + 1 == end_ || ClassOf(close[1]) == Space) {
                    word = {
                        .Key = View(begin, equals), .Value = View(p + 1, close), .HasValue = true};
                    at_ = close + 1;
                    return Read::Word;
                }
            }
        }
        return Build(begin, word);
    }

    // Reads the rest of the line: whether each of its quotes is closed.
    bool RestReads() {
        Word word;
        for (;;) {
            const Read read = Next(word);
            if (read != Read::Word) return read == Read::End;
        }
    }

private:
    static std::string_view View(const char* from, const char* to) {
        return {from, static_cast<std::size_t>(to - from)};
    }

    // The first character from from on of a class in stops, or the end.
    // Four at a time while four are left, with one look at the end for each four.
    const char* Skip(const char* from, std::uint8_t stops) const {
        for (; end_ - from >= 4; from += 4) {
            if ((ClassOf(from[0]) & stops) != 0) return from;
            if ((ClassOf(from[1]) & stops) != 0) return from + 1;
            if ((ClassOf(from[2]) & stops) != 0) return from + 2;
            if ((ClassOf(from[3]) & stops) != 0) return from + 3;
        }
        while (from != end_ && (ClassOf(*from) & stops) == 0) ++from;
        return from;
    }

    // The closing quote is most often a few characters on, nearer than a call to memchr costs.
    const char* FindQuote(const char* from) const {
        for (; from != end_; ++from)
            if (*from == '"') return from;
        return nullptr;
    }

    // The word from begin with its quotes dropped, and the first `=` outside them splitting key
    // from value. Out of line: most words are views, whose reading is shorter without it.
    [[gnu::noinline]] Read Build(const char* begin, Word& word) {
        built_.reserve(length_);
        const std::size_t start = built_.size();
        std::size_t equals = std::string::npos;
        const char* p = begin;
        while (p != end_ && ClassOf(*p) != Space) {
            if (*p == '"') {
                const char* const close = FindQuote(p + 1);
                if (close == nullptr) return Read::Unclosed;
                built_.append(p + 1, close);
                p = close + 1;
                continue;
            }
            if (*p == '=' && equals == std::string::npos) equals = built_.size() - start;
            built_.push_back(*p++);
        }
        at_ = p;
        const std::string_view whole = std::string_view(built_).substr(start);
        word.HasValue = equals != std::string::npos;
        word.Key = whole.substr(0, equals);
        word.Value = word.HasValue ? whole.substr(equals + 1) : std::string_view{};
        return Read::Word;
    }

    const char* at_;
    const char* end_;
    std::size_t length_;
    std::string& built_;
};

// The value of each character as a digit, 0xFF for none.
constexpr std::array<std::uint8_t, 256> DigitValues = [] {
    std::array<std::uint8_t, 256> values{};
    values.fill(0xFF);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<std::uint8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['a' + i] = static_cast<std::uint8_t>(10 + i);
        values['A' + i] = static_cast<std::uint8_t>(10 + i);
    }
    return values;
}();

// A decimal or 0x-prefixed hexadecimal number within [low, high] (low not below 0): digits with
// an optional `-` in front (so -0 is 0), nothing else.
std::optional<long> ParseNumber(std::string_view text, long low, long high) {
    const char* p = text.data();
    const char* const end = p + text.size();
    unsigned long base = 10;
    if (text.size() > 2 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
        base = 16;
        p += 2;
    }
    const bool negative = p != end && *p == '-';
    if (negative) ++p;
    if (p == end) return {};
    // No longer grown once above high, so that no number of digits can overflow it.
    const auto above = static_cast<unsigned long>(high) + 1;
    unsigned long value = 0;
    for (; p != end; ++p) {
        const unsigned long digit = DigitValues[static_cast<unsigned char>(*p)];
        if (digit >= base) return {};
        if (value < above) value = value * base + digit;
    }
    if (negative && value != 0) return {};
    if (static_cast<long>(value) < low || value >= above) return {};
    return static_cast<long>(value);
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

constexpr std::array<DriveKey, 22> DriveKeys{{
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
    {"becomes_unit_serial", false, 0, 0, MaxSimSerialLength},
    {"product", false, 0, 0, 16},
    {"revision", false, 0, 0, 4},
    {"vendor", false, 0, 0, 8},
    {"serial", false, 0, 0, MaxSimSerialLength},
    {"activate", false, 0, 0, ActivateWordWidth},
}};

// The one key a word can be, by its length and the low bits of its first letter, which tell every
// key from the others; NoKey for none. A word is then compared with that key alone.
constexpr std::size_t LongestKey = 19;
constexpr std::uint8_t NoKey = 0xFF;
constexpr std::size_t KeySlot(std::size_t length, char first) {
    return length * 32 + (static_cast<unsigned char>(first) & 31U);
}
constexpr std::array<std::uint8_t, (LongestKey + 1)* 32> KeySlots = [] {
    std::array<std::uint8_t, (LongestKey + 1) * 32> slots{};
    slots.fill(NoKey);
    for (std::size_t i = 0; i < DriveKeys.size(); ++i) {
        std::uint8_t& slot = slots.at(KeySlot(DriveKeys[i].Name.size(), DriveKeys[i].Name[0]));
        if (slot != NoKey) throw "two drive keys in one slot";
        slot = static_cast<std::uint8_t>(i);
    }
    return slots;
}();

template <class T>
T Load(const char* at) {
    T value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

// Whether the length bytes at a and b are the same, for a length of 0 to 24: a few loads that
// may overlap, in place of a call to memcmp, which costs more than the compare for a word's key.
bool SameShortBytes(const char* a, const char* b, std::size_t length) {
    if (length >= 8) {
        const std::size_t last = length - 8;
        return Load<std::uint64_t>(a) == Load<std::uint64_t>(b) &&
               Load<std::uint64_t>(a + last) == Load<std::uint64_t>(b + last) &&
               (length <= 16 || Load<std::uint64_t>(a + 8) == Load<std::uint64_t>(b + 8));
    }
    if (length >= 4) {
        const std::size_t last = length - 4;
        return Load<std::uint32_t>(a) == Load<std::uint32_t>(b) &&
               Load<std::uint32_t>(a + last) == Load<std::uint32_t>(b + last);
    }
    for (std::size_t i = 0; i < length; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

// Where name is in DriveKeys; nothing when it is not a drive's key.
std::optional<std::size_t> FindDriveKey(std::string_view name) {
    static_assert(LongestKey <= 24);
    if (name.empty() || name.size() > LongestKey) return std::nullopt;
    const std::uint8_t key = KeySlots[KeySlot(name.size(), name[0])];
    // The slot tells the first letter only by its low bits ('A', 'a' and '!' share one): the
    // whole word is compared, the first letter with the rest.
    if (key == NoKey || !SameShortBytes(DriveKeys[key].Name.data(), name.data(), name.size()))
        return std::nullopt;
    return key;
}

consteval std::size_t KeyAt(std::string_view name) {
    for (std::size_t i = 0; i < DriveKeys.size(); ++i)
        if (DriveKeys[i].Name == name) return i;
    throw "not a drive key";
}

constexpr std::uint32_t KeyBit(std::size_t key) {
    return std::uint32_t{1} << key;
}

// A text from the set file inside a line of ours.
std::string Quoted(std::string_view text) {
    return "\"" + PrintableText(std::string(text)) + "\"";
}

Error BadNumber(std::string_view key, std::string_view value, long low, long high) {
    return Error("bad number " + Quoted(value) + " for " + std::string(key) + ": use " +
                 std::to_string(low) + " to " + std::to_string(high));
}

// What a drive line's words gave, as they were read into the drive: which keys, and which of
// them have a value that is no number in range or a text too long, each checked in the order of
// DriveKeys once every word is read.
struct DriveWords {
    std::uint32_t Given = 0;
    std::uint32_t BadNumbers = 0;
    std::uint32_t TooLong = 0;
    std::array<std::string_view, DriveKeys.size()> Values;
};

// A number in its range, into its field of the drive.
void TakeNumber(std::size_t key, long number, SimDriveDescription& drive) {
    const auto byte = static_cast<std::uint8_t>(number);
    const int whole = static_cast<int>(number);
    switch (key) {
        case KeyAt("adapter"):
            drive.Adapter = byte;
            break;
        case KeyAt("becomes_at"):
            drive.BecomesAt = whole;
            break;
        case KeyAt("becomes_type"):
            drive.BecomesPeripheral = byte;
            break;
        case KeyAt("block_kib"):
            drive.BlockKiB = whole;
            break;
        case KeyAt("fail_at"):
            drive.FailAt = whole;
            break;
        case KeyAt("fail_status"):
            drive.FailStatus = byte;
            break;
        case KeyAt("final_ms"):
            drive.FinalMs = whole;
            break;
        case KeyAt("gone_after"):
            drive.GoneAfter = whole;
            break;
        case KeyAt("latency_ms"):
            drive.LatencyMs = whole;
            break;
        case KeyAt("target"):
            drive.Target = byte;
            break;
        case KeyAt("type"):
            drive.Peripheral = byte;
            break;
        case KeyAt("vpd"):
            drive.VitalProductData = number == 1;
            break;
        case KeyAt("refuse_activation"):
            drive.RefusesActivation = number == 1;
            break;
        default:
            break;
    }
}

// A text, into its field of the drive; activate's word is checked once the line is read.
void TakeText(std::size_t key, std::string_view text, SimDriveDescription& drive) {
    switch (key) {
        case KeyAt("becomes_product"):
            drive.BecomesProduct.emplace(text);
            break;
        case KeyAt("becomes_revision"):
            drive.BecomesRevision.emplace(text);
            break;
        case KeyAt("becomes_vendor"):
            drive.BecomesVendor.emplace(text);
            break;
        case KeyAt("becomes_unit_serial"):
            drive.BecomesSerial = std::string(text);
            break;
        case KeyAt("product"):
            drive.Product.append(text);
            break;
        case KeyAt("revision"):
            drive.Revision.append(text);
            break;
        case KeyAt("vendor"):
            drive.Vendor.append(text);
            break;
        case KeyAt("serial"):
            drive.Serial.emplace(text);
            break;
        default:
            break;
    }
}

// What is wrong with a word of a drive line by itself, if anything.
enum class WordFault : std::uint8_t { None, Bare, UnknownKey, Twice };

// The refusal of such a word, built apart from the reading: a word read well builds no text.
[[gnu::noinline, gnu::cold]] Error RefuseDriveWord(WordFault fault, const Word& word) {
    switch (fault) {
        case WordFault::Bare:
            return Error("expected key=value, found " + Quoted(word.Key));
        case WordFault::UnknownKey:
            return Error("unknown key " + Quoted(word.Key) + " for drive");
        default:
            return Error("key " + Quoted(word.Key) + " given twice");
    }
}

// One key=value word of a drive line, into the drive: numbers parsed as they are read. Refuses a
// bare word, an unknown key and a key given twice.
WordFault TakeDriveWord(const Word& word, SimDriveDescription& drive, DriveWords& words) {
    if (!word.HasValue) return WordFault::Bare;
    const auto found = FindDriveKey(word.Key);
    if (!found) return WordFault::UnknownKey;
    const std::size_t key = *found;
    if ((words.Given & KeyBit(key)) != 0) return WordFault::Twice;
    words.Given |= KeyBit(key);
    words.Values[key] = word.Value;
    const DriveKey& described = DriveKeys[key];
    if (described.IsNumber) {
        if (const auto number = ParseNumber(word.Value, described.Low, described.High))
            TakeNumber(key, *number, drive);
        else
            words.BadNumbers |= KeyBit(key);
    } else if (word.Value.size() > described.Width) {
        words.TooLong |= KeyBit(key);
    } else {
        TakeText(key, word.Value, drive);
    }
    return WordFault::None;
}

// The words after a drive line's keyword, each into the drive. An unterminated quote anywhere on
// the line is named before any fault of a word.
MaybeError ReadDriveWords(LineWords& line, SimDriveDescription& drive, DriveWords& words) {
    Word word;
    for (;;) {
        const LineWords::Read read = line.Next(word);
        if (read == LineWords::Read::End) return std::nullopt;
        if (read == LineWords::Read::Unclosed) return Error(std::string(UnterminatedQuote));
        if (const WordFault fault = TakeDriveWord(word, drive, words); fault != WordFault::None)
            return line.RestReads() ? RefuseDriveWord(fault, word)
                                    : Error(std::string(UnterminatedQuote));
    }
}

// Every required key there, every number in its range and every text within its width: the first
// fault in the order of DriveKeys.
MaybeError CheckDriveWords(const DriveWords& words) {
    constexpr std::array Required{KeyAt("adapter"), KeyAt("target"), KeyAt("vendor"),
                                  KeyAt("product"), KeyAt("revision")};
    constexpr std::uint32_t AllRequired = [&] {
        std::uint32_t bits = 0;
        for (const std::size_t key : Required) bits |= KeyBit(key);
        return bits;
    }();
    if ((words.Given & AllRequired) != AllRequired)
        for (const std::size_t required : Required)
            if ((words.Given & KeyBit(required)) == 0)
                return Error("missing required key " + Quoted(DriveKeys[required].Name));
    if (words.BadNumbers != 0) {
        const auto key = static_cast<std::size_t>(std::countr_zero(words.BadNumbers));
        const DriveKey& described = DriveKeys[key];
        return BadNumber(described.Name, words.Values[key], described.Low, described.High);
    }
    if (words.TooLong != 0) {
        const auto key = static_cast<std::size_t>(std::countr_zero(words.TooLong));
        const DriveKey& described = DriveKeys[key];
        return Error(std::string(described.Name) + " " + Quoted(words.Values[key]) +
                     " is longer than " + std::to_string(described.Width) + " characters");
    }
    return std::nullopt;
}

// What the drive's values say together: a target on its adapter, a known time to activate, and
// the keys that need others.
MaybeError CheckDrive(const DriveWords& words, SimDriveDescription& drive) {
    if (drive.Target >= TargetsPerAdapter)
        return Error("target " + std::to_string(drive.Target) + " outside 0.." +
                     std::to_string(TargetsPerAdapter - 1));
    if ((words.Given & KeyBit(KeyAt("activate"))) != 0) {
        const std::string_view activate = words.Values[KeyAt("activate")];
        if (activate != ActivateAtOnce && activate != ActivateAtPowerCycle)
            return Error("activate " + Quoted(activate) + ": use " + std::string(ActivateAtOnce) +
                         " or " + std::string(ActivateAtPowerCycle));
        drive.ActivatesAtPowerCycle = activate == ActivateAtPowerCycle;
    }
    if (drive.RefusesActivation && !drive.ActivatesAtPowerCycle)
        return Error(
            "refuse_activation=1 needs activate=power-cycle: a drive refuses new "
            "firmware at its next power-up");
    // A serial number, given or become: printable, no spaces, and only on a drive that answers
    // the vital product data pages.
    auto checkSerial = [&drive](std::string_view key,
                                const std::optional<std::string>& serial) -> MaybeError {
        if (!serial) return std::nullopt;
        if (serial->empty() ||
            !std::ranges::all_of(*serial, [](char c) { return c > ' ' && c < 0x7F; }))
            return Error(std::string(key) + " " + Quoted(*serial) +
                         " is not a serial number: give printable characters, no spaces");
        if (!drive.VitalProductData)
            return Error(std::string(key) + " needs vital product data: leave out vpd=0");
        return std::nullopt;
    };
    if (MaybeError wrong = checkSerial("serial", drive.Serial)) return wrong;
    if (MaybeError wrong = checkSerial("becomes_unit_serial", drive.BecomesSerial)) return wrong;
    const bool describesAnother = drive.BecomesPeripheral || drive.BecomesVendor ||
                                  drive.BecomesProduct || drive.BecomesRevision ||
                                  drive.BecomesSerial;
    if (describesAnother != (drive.BecomesAt > 0))
        return Error(describesAnother
                         ? "becomes_type, becomes_vendor, becomes_product, becomes_revision and "
                           "becomes_unit_serial need becomes_at=N, the INQUIRY from which the "
                           "drive is another device"
                         : "becomes_at needs at least one of becomes_type, becomes_vendor, "
                           "becomes_product, becomes_revision and becomes_unit_serial");
    return std::nullopt;
}

// A drive line's words after its keyword, read in one pass into the drive, building nothing per
// line but the description: a set of hundreds of drives is read at every start of the program.
MaybeError ReadDrive(LineWords& line, SimDriveDescription& drive) {
    DriveWords words;
    if (auto fault = ReadDriveWords(line, drive, words)) return fault;
    if (auto fault = CheckDriveWords(words)) return fault;
    return CheckDrive(words, drive);
}

// A support line's words after its keyword: adapters= and ready=, each at most once.
MaybeError ReadSupport(LineWords& line, SimDriveSet& set) {
    struct SupportKey {
        std::string_view Name;
        long High;
        std::optional<std::string_view> Value;
    };
    std::array<SupportKey, 2> keys{{{"adapters", 255, {}}, {"ready", 1, {}}}};
    Word word;
    for (;;) {
        const LineWords::Read read = line.Next(word);
        if (read == LineWords::Read::End) break;
        if (read == LineWords::Read::Unclosed) return Error(std::string(UnterminatedQuote));
        MaybeError fault;
        const auto key = std::ranges::find(keys, word.Key, &SupportKey::Name);
        if (!word.HasValue)
            fault = Error("expected key=value, found " + Quoted(word.Key));
        else if (key == keys.end())
            fault = Error("unknown key " + Quoted(word.Key) + " for support");
        else if (key->Value)
            fault = Error("key " + Quoted(word.Key) + " given twice");
        else
            key->Value = word.Value;
        if (fault)
            return line.RestReads() ? std::move(fault) : Error(std::string(UnterminatedQuote));
    }
    for (const SupportKey& key : keys) {
        if (!key.Value) continue;
        const auto number = ParseNumber(*key.Value, 0, key.High);
        if (!number) return BadNumber(key.Name, *key.Value, 0, key.High);
        if (key.Name == "adapters")
            set.SupportAdapters = static_cast<std::uint8_t>(*number);
        else
            set.SupportReady = *number == 1;
    }
    return std::nullopt;
}

}  // namespace

// One drive that is not CD-ROM-class and one that is, both on adapter 0, so the set has one
// adapter and a drive to find. Fields not named keep their defaults; the second drive's final
// block takes three seconds.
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
    std::string built;
    Word keyword;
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
        LineWords words(line, built);
        const LineWords::Read read = words.Next(keyword);
        if (read == LineWords::Read::End) continue;
        if (read == LineWords::Read::Unclosed) return fail(std::string(UnterminatedQuote));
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
            continue;
        }
        // The line's quotes are checked before what its keyword says.
        const bool isSupport = !keyword.HasValue && keyword.Key == "support";
        if ((!isSupport || supportLine != 0) && !words.RestReads())
            return fail(std::string(UnterminatedQuote));
        if (!isSupport) {
            const std::string shown =
                keyword.HasValue ? std::string(keyword.Key) + "=" + std::string(keyword.Value)
                                 : std::string(keyword.Key);
            return fail("unknown keyword " + Quoted(shown) + ": use drive or support");
        }
        if (supportLine != 0)
            return fail("a second support line (the first is on line " +
                        std::to_string(supportLine) + ")");
        supportLine = lineNumber;
        if (auto error = ReadSupport(words, set)) return fail(error->Message());
    }
    return set;
}

std::uint32_t SimSupportWord(const SimDriveSet& set) {
    // Starting at -1 makes a set without drives come out as 0 adapters. Drives at adapters 0 and 2
    // give 3, with adapter 1 counted though it is empty. A count on the support line takes
    // precedence over this one.
    int highest = -1;
    for (const auto& drive : set.Drives) highest = std::max(highest, int{drive.Adapter});
    const auto adapters = set.SupportAdapters.value_or(static_cast<std::uint8_t>(highest + 1));
    return MakeSupportWord(adapters, set.SupportReady.value_or(true));
}

std::string SimSetNotReadyReason(const SimDriveSet& set) {
    const std::uint32_t word = SimSupportWord(set);
    if (SupportReady(word)) return {};
    // An unset optional never equals 0, so this holds only when the line itself says adapters=0. A
    // count of 0 in the next test then has to come from a lack of drives, and what remains is
    // ready=0.
    if (set.SupportAdapters == 0)
        return "its support line says adapters=0, so there is no host adapter; give adapters=1 "
               "or more";
    if (SupportAdapterCount(word) == 0)
        return "it describes no drive, so there is no host adapter; add a drive line";
    return "its support line says ready=0; make it ready=1";
}

// An empty answer means that at least one CD-ROM-class drive sits at an adapter the support word
// counts.
std::string SimSetNoDriveReason(const SimDriveSet& set) {
    const int adapters = SupportAdapterCount(SimSupportWord(set));
    int cdRom = 0;
    for (const auto& drive : set.Drives) {
        if (drive.Peripheral != CdRomPeripheral) continue;
        // Adapters are numbered from 0: with adapters=1, a drive at adapter 1 is out of reach.
        // Such a drive is counted, so the messages below can tell it from having none of the
        // class.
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
    // Only a support line can lead here, because a count worked out from the drives covers every
    // one of them.
    return "its CD-ROM-class drives sit at adapters its support line leaves out (adapters=" +
           std::to_string(adapters) + "); raise adapters or move the drives";
}

}  // namespace teskaro
