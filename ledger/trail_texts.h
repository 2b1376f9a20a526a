#pragma once
// The operator trail's actions and outcomes in Russian, as the work log, the report window
// and its export show them (UTF-8); docs/operator.md lists them. No Qt.

#include <string>
#include <utility>
#include <vector>

namespace karvel {

// An action by its code ("start", "doz-write", ...); an unknown code as it is.
std::string TrailActionName(const std::string& action);
// An outcome: "given", "acknowledged", "replaced", "dropped", "done", "done: N", "failed".
std::string TrailOutcomeName(const std::string& outcome);
// Every action code with its text, in the order the report window offers them.
const std::vector<std::pair<std::string, std::string>>& TrailActions();

} // namespace karvel
