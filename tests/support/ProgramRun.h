// Starting one of the program's executables from a test, with exactly the arguments and
// environment given and its standard streams on files, and waiting for it to end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace teskaro::testing {

// The char* array that exec and posix_spawn take (argv or envp): a pointer to each of words,
// then a null. The words must outlive it.
std::vector<char*> ExecArray(std::vector<std::string>& words);

// Starts program with arguments (argv[0] is program) and exactly environment, standard input
// from stdinPath and standard output and error into outPath and errPath (created or emptied).
// Throws when it can't be started.
pid_t SpawnProgram(const std::string& program, const std::vector<std::string>& arguments,
                   const std::vector<std::string>& environment, const std::string& stdinPath,
                   const std::string& outPath, const std::string& errPath);

// Waits for pid to end and gives its exit code, -1 when a signal ended it. One still running
// when the patience runs out is killed, waited for and reported as -2, so that a test of
// something that must never hang fails rather than hangs.
int WaitForExit(pid_t pid, std::chrono::seconds patience = std::chrono::seconds(120));

}  // namespace teskaro::testing
