// The three standard streams at a program's start. One started with any of them closed would
// hand that number to the next file it opens (a trace, a database, an eventfd), and what it then
// prints as a line of output would land in that file instead. Each program calls
// OpenClosedStandardStreams first thing, before it opens anything.
#pragma once

namespace teskaro {

// Which of standard input, output and error were closed when the program started.
struct ClosedStandardStreams {
    bool In = false;
    bool Out = false;
    bool Err = false;
    // /dev/null could not be opened in place of a closed one: the program must not go on,
    // since its next file would take that place.
    bool Unfilled = false;
};

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, and says which were. Only
// calls that are safe in any state of the program; nothing is printed.
ClosedStandardStreams OpenClosedStandardStreams();

}  // namespace teskaro
