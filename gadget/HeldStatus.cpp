/*
 * Picks out one command by its chip name and its position among commands of that name. Parse
 * accepts "NAME:N" only when NAME names a chip command and N is a whole number from 1. Holds,
 * called once per command in arrival order, counts the matching ones.
 */
#include "gadget/HeldStatus.h"

#include <charconv>

#include "emulator/BridgeChip.h"

namespace kxt::gadget {
namespace {

// Tries each chip command from 0 up to ReadRom, the last one the loop reaches, against the text.
bool IsChipCommand(std::string_view name) {
    for (int c = 0; c <= static_cast<int>(emulator::ChipCommand::ReadRom); ++c) {
        if (emulator::CommandName(static_cast<emulator::ChipCommand>(c)) == name) {
            return true;
        }
    }
    return false;
}

}  // namespace

std::optional<HeldStatus> HeldStatus::Parse(std::string_view text) {
    // rfind takes the last colon, so "A:B:2" gives the name "A:B" and the number "2".
    const std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos) {
        return std::nullopt;
    }
    const std::string_view name = text.substr(0, colon);
    const std::string_view number = text.substr(colon + 1);
    int occurrence = 0;
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), occurrence);
    // from_chars must consume the whole tail, so "3x", an empty number, 0 and negatives are all
    // refused.
    if (error != std::errc{} || end != number.data() + number.size() || occurrence < 1 ||
        !IsChipCommand(name)) {
        return std::nullopt;
    }
    return HeldStatus(std::string(name), occurrence);
}

bool HeldStatus::Holds(const Cbw& cbw) {
    // The whole zero-padded block, as the chip decodes it.
    if (emulator::CommandName(emulator::DecodeCommand(cbw.commandBlock)) != command_) {
        return false;
    }
    // seen_ counts only matching commands; with occurrence 3 the third match returns true, and
    // every later one is false because seen_ has passed occurrence_.
    return ++seen_ == occurrence_;
}

std::string HeldStatus::Describe() const {
    return command_ + " #" + std::to_string(occurrence_);
}

}  // namespace kxt::gadget
