// teskaro-cli-reference: writes, at build time, what comes from teskaro-cli's table of options:
// its bash, zsh and fish completions, and its manual with the options section filled in.
// Usage: teskaro-cli-reference bash|zsh|fish OUTPUT
//        teskaro-cli-reference manual TEMPLATE OUTPUT   (TEMPLATE's line @OPTIONS@ is replaced)
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>

#include "CliReference.h"

namespace {

constexpr std::string_view OptionsMark = "@OPTIONS@\n";

bool WriteFile(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out) std::cerr << "teskaro-cli-reference: can't write " << path << '\n';
    return static_cast<bool>(out);
}

}  // namespace

int main(int argc, char** argv) {
    using namespace teskaro::cli;
    const std::string what = argc > 1 ? argv[1] : "";
    if (argc == 3 && what == "bash") return WriteFile(argv[2], BashCompletion()) ? 0 : 1;
    if (argc == 3 && what == "zsh") return WriteFile(argv[2], ZshCompletion()) ? 0 : 1;
    if (argc == 3 && what == "fish") return WriteFile(argv[2], FishCompletion()) ? 0 : 1;
    if (argc == 4 && what == "manual") {
        std::ifstream in(argv[2], std::ios::binary);
        std::ostringstream text;
        text << in.rdbuf();
        std::string manual = text.str();
        const std::size_t mark = manual.find(OptionsMark);
        if (!in || mark == std::string::npos) {
            std::cerr << "teskaro-cli-reference: " << argv[2] << " has no line "
                      << OptionsMark.substr(0, OptionsMark.size() - 1) << '\n';
            return 1;
        }
        manual.replace(mark, OptionsMark.size(), ManualOptionsSection());
        return WriteFile(argv[3], manual) ? 0 : 1;
    }
    std::cerr << "usage: teskaro-cli-reference bash|zsh|fish OUTPUT\n"
                 "       teskaro-cli-reference manual TEMPLATE OUTPUT\n";
    return 2;
}
