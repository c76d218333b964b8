#pragma once

#include <filesystem>

namespace kxt::gui {

// Qt keeps per-session files under $XDG_RUNTIME_DIR and warns on every start where a
// session has not set it (a cron job, su, a bare ssh). Where it is unset, this makes
// a folder only the user may enter (under $TMPDIR, else /tmp), names it there for the
// program's run, and removes it at the end; where it is set, it changes nothing.
class PrivateRuntimeFolder {
public:
    PrivateRuntimeFolder();
    ~PrivateRuntimeFolder();
    PrivateRuntimeFolder(const PrivateRuntimeFolder&) = delete;
    PrivateRuntimeFolder& operator=(const PrivateRuntimeFolder&) = delete;

private:
    std::filesystem::path made_;  // empty when the session had one
};

}  // namespace kxt::gui
