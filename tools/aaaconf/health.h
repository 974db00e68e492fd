// The stores' health: `check` reads and judges every file, meta page, key
// and value of the configuration and debug stores; `repair` prepares a store
// whose first creation was cut short and mends one that is damaged.
#pragma once

#include <CLI/CLI.hpp>
#include <functional>

#include "report.h"

namespace aaaconf {

// Exit status of a check that found a store not healthy, and of a repair
// that could not make every store healthy: a failure like any other.
inline constexpr int kNotHealthy = kFailed;
// Exit status of a repair that made every store healthy but lost settings
// on the way, each named in what it printed.
inline constexpr int kLostSome = 5;

// Adds the commands to app. When one of them is chosen, *run is set to the
// command, to be called once the global options are in force; *json tells
// it whether to print JSON.
void add_health_commands(CLI::App &app, std::function<int()> *run, const bool *json);

}  // namespace aaaconf
