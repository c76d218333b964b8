#pragma once

#include <memory>
#include <streambuf>
#include <string>

namespace kxt::cli {

// Keeps a copy of everything the program writes to std::cout while it lives, for a
// recording of the session; the terminal gets every byte as before. The copy may be
// read from another thread (a signal's last words).
class StandardOutputCopy {
public:
    StandardOutputCopy();
    ~StandardOutputCopy();
    StandardOutputCopy(const StandardOutputCopy&) = delete;
    StandardOutputCopy& operator=(const StandardOutputCopy&) = delete;

    std::string Text() const;

private:
    class Tee;
    std::unique_ptr<Tee> tee_;
    std::streambuf* original_;
};

}  // namespace kxt::cli
