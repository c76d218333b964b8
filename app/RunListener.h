#pragma once

#include <string>

// What a front end without the window follows of a run: where the progress bar
// stands (-1 while it is hidden) and the status field's text, at every redraw.
namespace kxt::app {

class RunListener {
public:
    virtual ~RunListener() = default;
    virtual void RunShown(int barPosition, const std::string& status) = 0;
};

}  // namespace kxt::app
