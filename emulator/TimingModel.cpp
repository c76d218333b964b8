/*
 * Turns one command's data-phase size and flash work into a simulated duration: a fixed latency,
 * the transfer at the link rate, a fixed time per erase of each kind, and program time for each
 * page touched. An all-zero model yields zero for every command.
 */
#include "emulator/TimingModel.h"

namespace kxt::emulator {

std::chrono::microseconds TimingModel::Cost(std::uint64_t transferredBytes,
                                            const FlashWork& work) const {
    std::chrono::microseconds cost = commandLatency;
    if (bytesPerSecond > 0) {
        // Integer division truncates: 4096 bytes at 30,000,000 B/s gives 136 µs rather than 136.5.
        cost += std::chrono::microseconds(transferredBytes * 1'000'000 / bytesPerSecond);
    }
    cost += smallBlockErase * work.smallBlockErases + largeBlockErase * work.largeBlockErases +
            sectorErase * work.sectorErases + chipErase * work.chipErases;
    const std::uint64_t page = pageSize == 0 ? 1 : pageSize;
    // Programmed bytes round up to whole pages: 257 bytes with 256-byte pages gives 2. A page size
    // of 0 is treated as 1.
    const auto pages = static_cast<std::int64_t>((work.programmedBytes + page - 1) / page);
    return cost + pageProgram * pages;
}

// pageSize is not checked, since a zero pageProgram makes it irrelevant.
bool TimingModel::Instant() const {
    using std::chrono::microseconds;
    return commandLatency == microseconds{0} && bytesPerSecond == 0 &&
           smallBlockErase == microseconds{0} && largeBlockErase == microseconds{0} &&
           sectorErase == microseconds{0} && chipErase == microseconds{0} &&
           pageProgram == microseconds{0};
}

// Under these figures, programming one 256-byte page with 256 bytes sent costs 125 + 8 + 1500 =
// 1633 µs.
TimingModel TypicalUsb2Bridge() {
    using std::chrono::microseconds;
    return {.commandLatency = microseconds(125),
            .bytesPerSecond = 30'000'000,
            .smallBlockErase = microseconds(45'000),
            .largeBlockErase = microseconds(500'000),
            .sectorErase = microseconds(250'000),
            .chipErase = microseconds(2'000'000),
            .pageProgram = microseconds(1'500),
            .pageSize = 256};
}

}  // namespace kxt::emulator
