// What list and verify begin with: the drives the settings name, recorded into --record FILE when
// asked, or the refusal said as a line and, with --json, as a document.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "CliArguments.h"
#include "TerminalOutput.h"
#include "TransportSelection.h"

namespace teskaro::cli {

// The refusal as a line on stderr and, with --json, a document whose member items (drives,
// attempts) is empty and whose error says it; the exit code it ends with.
int RefuseWithDocument(const CliArguments& arguments, TerminalOutput& output,
                       std::string_view items, std::string_view code, const std::string& line);

// The drives, or nothing once the refusal has been said (items as for RefuseWithDocument).
std::optional<TransportChoice> ChooseDrivesToAsk(const CliArguments& arguments,
                                                 const ProgramSettings& settings,
                                                 TerminalOutput& output, std::string_view items);

}  // namespace teskaro::cli
