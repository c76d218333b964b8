#include "gui/RuntimeFolder.h"

#include <cstdlib>
#include <string>
#include <system_error>

namespace kxt::gui {

PrivateRuntimeFolder::PrivateRuntimeFolder() {
    const char* given = std::getenv("XDG_RUNTIME_DIR");
    if (given != nullptr && *given != '\0') {
        return;
    }
    const char* temporary = std::getenv("TMPDIR");
    const std::string base = temporary != nullptr && *temporary == '/' ? temporary : "/tmp";
    std::string name = base + "/kxtfw-gui-runtime-XXXXXX";
    // mkdtemp makes it 0700, as the base directory specification asks of this folder.
    if (::mkdtemp(name.data()) == nullptr) {
        return;  // Qt then says itself that the folder is missing
    }
    made_ = name;
    ::setenv("XDG_RUNTIME_DIR", name.c_str(), 1);
}

PrivateRuntimeFolder::~PrivateRuntimeFolder() {
    if (made_.empty()) {
        return;
    }
    std::error_code ignored;
    std::filesystem::remove_all(made_, ignored);
}

}  // namespace kxt::gui
