/*
 * Copies everything written to std::cout while the object lives. The constructor puts a Tee in as
 * std::cout's buffer and keeps the previous one; the Tee appends each character or run of
 * characters to a string under a mutex and passes it straight on to that previous buffer. The
 * destructor flushes and puts the previous buffer back. Text copies the string under the same
 * lock, so another thread can read it.
 */
#include "cli/StandardOutputCopy.h"

#include <iostream>
#include <mutex>

namespace kxt::cli {

class StandardOutputCopy::Tee final : public std::streambuf {
public:
    explicit Tee(std::streambuf& terminal) : terminal_(terminal) {}
    std::string Text() const {
        const std::scoped_lock lock(mutex_);
        return copy_;
    }

protected:
    int_type overflow(int_type character) override {
        if (traits_type::eq_int_type(character, traits_type::eof())) {
            // An end-of-file character has nothing to copy; not_eof reports success without
            // writing.
            return traits_type::not_eof(character);
        }
        {
            const std::scoped_lock lock(mutex_);
            copy_ += traits_type::to_char_type(character);
        }
        return terminal_.sputc(traits_type::to_char_type(character));
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        {
            const std::scoped_lock lock(mutex_);
            copy_.append(text, static_cast<std::size_t>(count));
        }
        return terminal_.sputn(text, count);
    }
    // Flushing std::cout reaches the terminal's buffer through this.
    int sync() override { return terminal_.pubsync(); }

private:
    std::streambuf& terminal_;
    mutable std::mutex mutex_;
    std::string copy_;
};

StandardOutputCopy::StandardOutputCopy()
    : tee_(std::make_unique<Tee>(*std::cout.rdbuf())), original_(std::cout.rdbuf(tee_.get())) {}

StandardOutputCopy::~StandardOutputCopy() {
    std::cout.flush();
    // The original buffer goes back in the destructor's body, before tee_ is destroyed, so
    // std::cout never points at a destroyed Tee.
    std::cout.rdbuf(original_);
}

std::string StandardOutputCopy::Text() const {
    return tee_->Text();
}

}  // namespace kxt::cli
