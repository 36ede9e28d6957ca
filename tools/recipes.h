// The recipe tree of the recipes manifest ("groups").
#pragma once

#include <nlohmann/json.hpp>

namespace recipes {
nlohmann::ordered_json groups();
}
