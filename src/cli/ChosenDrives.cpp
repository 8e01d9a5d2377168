/*
 * Picks the drives a command will use; a refused choice is reported as an error line and, with the
 * JSON option, as a document too.
 */
#include "ChosenDrives.h"

#include <utility>

#include "Commands.h"
#include "Json.h"

namespace teskaro::cli {

int RefuseWithDocument(const CliArguments& arguments, TerminalOutput& output,
                       std::string_view items, std::string_view code, const std::string& line) {
    output.Error(line);
    // With items "drives" this gives {"drives": [], "error": ...}, so the list is present but
    // empty.
    if (arguments.Json)
        output.Result(JsonDocument(
            JsonValue{{std::string(items), JsonValue::array()}, {"error", JsonError(code, line)}}));
    return ExitRefused;
}

std::optional<TransportChoice> ChooseDrivesToAsk(const CliArguments& arguments,
                                                 const ProgramSettings& settings,
                                                 TerminalOutput& output, std::string_view items) {
    auto chosen = ChooseTransport(settings, NoticesTo(output));
    if (!chosen) {
        // The exit code is dropped here: the caller gets only nullopt, with the refusal already
        // reported.
        RefuseWithDocument(arguments, output, items, DrivesSettingError,
                           chosen.Problem().Message());
        return std::nullopt;
    }
    TransportChoice choice = std::move(chosen).Value();
    // Recording is set up before the caller receives the choice; an empty name means none.
    if (!arguments.Record.empty())
        RecordSession(choice, {.File = arguments.Record, .Program = TESKARO_VERSION},
                      NoticesTo(output));
    return choice;
}

}  // namespace teskaro::cli
