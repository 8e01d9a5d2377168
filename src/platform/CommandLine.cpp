/*
 * Joins the arguments with single spaces and adds no quoting; argc 0 gives an empty string.
 */
#include "Platform.h"

namespace teskaro {

std::string JoinCommandLine(int argc, const char* const* argv) {
    std::string line;
    for (int i = 0; i < argc; ++i) {
        if (i > 0) line += ' ';
        line += argv[i];
    }
    return line;
}

}  // namespace teskaro
