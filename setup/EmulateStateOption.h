#pragma once

#include <CLI/CLI.hpp>

#include <string>

namespace kxt::setup {

// --emulate-state, worded the same in both programs: an emulated host that keeps
// its enclosures' flash from one run to the next (ProgramOptions::emulateState).
inline CLI::Option* AddEmulateStateOption(CLI::App& app, std::string& folder) {
    return app
        .add_option("--emulate-state", folder,
                    "With --emulate: each emulated flash starts from DIR/<id>.bin when it is "
                    "there and is saved there at exit")
        ->type_name("DIR");
}

}  // namespace kxt::setup
