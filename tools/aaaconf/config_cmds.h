// The commands that take the configuration as a whole: export, apply,
// upgrade (with its preview) and rename-group.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

namespace aaaconf {

// Adds the commands to app. When one of them is chosen, *run is set to the
// command, to be called once the global options are in force; *json is the
// global --json, read then.
void add_config_commands(CLI::App &app, std::function<int()> *run, const bool *json);

}  // namespace aaaconf
