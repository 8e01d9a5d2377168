#include "Json.h"

namespace teskaro::cli {

std::string JsonErrorMember(std::string_view code, std::string_view line, std::string_view cause) {
    std::string member =
        "\"error\":{\"code\":" + JsonString(code) + ",\"message\":" + JsonString(line, WholeText);
    if (!cause.empty()) member += ",\"cause\":" + JsonString(cause);
    return member + "}";
}

}  // namespace teskaro::cli
