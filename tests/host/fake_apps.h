// Host fakes for the shell's application commands: a loader and a package
// manager that only record what they were asked, and a size query that
// answers from the shell fake's files.
#pragma once

#include <string>
#include <vector>

namespace fake_apps {

struct run_call {
    std::string path;
    std::vector<std::string> argv;  // exactly argc words
};

extern std::vector<run_call> runs;                  // tsapp_run calls
extern std::vector<std::vector<std::string>> cmds;  // tsapp_cmd calls
extern int exit_code;                               // what tsapp_run returns
void reset();

} // namespace fake_apps
