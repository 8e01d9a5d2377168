/*
 * Builds JSON values from byte texts and turns them into compact text. Cutting belongs to the
 * building step, in JsonText; Write, the recursive writer behind JsonDocument and JsonValueText,
 * passes keys and strings on whole. Write only appends to the string it is given, so nested
 * members and elements land in their place in one pass.
 */
#include "Json.h"

#include <cstdint>

namespace teskaro::cli {
namespace {

void Write(const JsonValue& value, std::string& out) {
    switch (value.type()) {
        case JsonValue::value_t::object: {
            out += '{';
            bool first = true;
            for (const auto& [key, member] : value.items()) {
                if (!first) out += ',';
                first = false;
                out += JsonString(key, WholeText);
                out += ':';
                Write(member, out);
            }
            out += '}';
            break;
        }
        case JsonValue::value_t::array: {
            out += '[';
            bool first = true;
            for (const JsonValue& element : value) {
                if (!first) out += ',';
                first = false;
                Write(element, out);
            }
            out += ']';
            break;
        }
        case JsonValue::value_t::string:
            // nlohmann's own writer takes strings for UTF-8 and refuses other bytes; ours are
            // bytes, written as \u00XX.
            out += JsonString(value.get_ref<const std::string&>(), WholeText);
            break;
        case JsonValue::value_t::number_integer:
            out += std::to_string(value.get<std::int64_t>());
            break;
        // Kept apart from the signed case: 18446744073709551615 read as int64_t would be written
        // as -1.
        case JsonValue::value_t::number_unsigned:
            out += std::to_string(value.get<std::uint64_t>());
            break;
        case JsonValue::value_t::null:
            out += "null";
            break;
        // A NaN or infinite fraction comes out as null here, as JSON has no number for it.
        default:  // true, false, fractions: nlohmann's forms
            out += value.dump();
            break;
    }
}

}  // namespace

JsonValue JsonText(std::string_view text, std::size_t limit) {
    return CutText(text, limit);
}

JsonValue JsonError(std::string_view code, std::string_view line, std::string_view cause) {
    JsonValue error{{"code", JsonText(code)}, {"message", JsonText(line, WholeText)}};
    // Unlike the message, the cause is cut at the default limit; an empty one leaves no member at
    // all.
    if (!cause.empty()) error["cause"] = JsonText(cause);
    return error;
}

std::string JsonDocument(const JsonValue& members) {
    JsonValue document{{"version", JsonFormatVersion}};
    // Copied in after the version, so {"drives":[]} is written as {"version":1,"drives":[]}. A
    // member itself named "version" would replace the number but keep first place.
    for (const auto& [key, member] : members.items()) document[key] = member;
    std::string out;
    Write(document, out);
    return out;
}

std::string JsonValueText(const JsonValue& value) {
    std::string out;
    Write(value, out);
    return out;
}

}  // namespace teskaro::cli
