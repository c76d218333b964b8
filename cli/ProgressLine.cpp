/*
 * Writes one JSON progress object to standard error: the schema version first, then the caller's
 * fields.
 */
#include "cli/ProgressLine.h"

#include <iostream>

#include "cli/CommandReport.h"

namespace kxt::cli {

void WriteProgressLine(const nlohmann::ordered_json& fields) {
    nlohmann::ordered_json line = {{"schema", kJsonSchemaVersion}};
    line.update(fields);
    std::cerr << line.dump() << '\n' << std::flush;
}

}  // namespace kxt::cli
