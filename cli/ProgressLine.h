#pragma once

#include <nlohmann/json.hpp>

namespace kxt::cli {

// One line of --progress=json on standard error: the layout's version, then
// `fields` (their "event" first). Every line a run writes there in that format
// goes through here, so that each one is a JSON object (docs/json.md).
void WriteProgressLine(const nlohmann::ordered_json& fields);

}  // namespace kxt::cli
