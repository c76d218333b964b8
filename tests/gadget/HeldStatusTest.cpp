/*
 * Tests that a hold written as "Name:count" parses only in that exact form, and that the parsed
 * hold matches just one command: the count-th one with that command's name, counted from one.
 * Commands of other names in between don't advance the count, and later commands of the same name
 * are never held.
 */
#include "gadget/HeldStatus.h"

#include <gtest/gtest.h>

#include <vector>

namespace kxt::gadget {
namespace {

// Only the command block and its length are set; the other CBW fields keep their defaults, which
// HeldStatus is not tested against here.
Cbw CommandOf(std::vector<std::uint8_t> block) {
    Cbw cbw;
    std::copy(block.begin(), block.end(), cbw.commandBlock.begin());
    cbw.commandBlockLength = static_cast<std::uint8_t>(block.size());
    return cbw;
}

// The stream below counts only kWriteBlock toward WriteFlashBlock; kReadBlock and kInquiry are
// there so that other commands can be shown not to count.
const Cbw kWriteBlock = CommandOf({0xDF, 0x00, 0x00, 0x20, 0, 0, 0, 0, 0, 0x10, 0, 0xFB});
const Cbw kReadBlock = CommandOf({0xDF, 0x10, 0x00, 0x20, 0, 0, 0, 0, 0, 0x10, 0, 0xFA});
const Cbw kInquiry = CommandOf({0x12, 0, 0, 0, 0x24, 0});

TEST(HeldStatus, TakesACommandOfTheChipAndACountFromOne) {
    struct Case {
        const char* text;
        bool valid;
    };
    // Valid only when the name matches exactly, case included, and a positive decimal count
    // follows the colon with nothing around it: zero, a sign, a space, a trailing letter or a
    // missing part each fail.
    for (const Case& c : {Case{"WriteFlashBlock:3", true}, Case{"ResetChip:1", true},
                          Case{"WriteFlashBlock", false}, Case{"WriteFlashBlock:", false},
                          Case{"WriteFlashBlock:0", false}, Case{"WriteFlashBlock:-1", false},
                          Case{"WriteFlashBlock:3x", false}, Case{"WriteFlashBlock: 3", false},
                          Case{"writeflashblock:3", false}, Case{"NoSuchCommand:1", false},
                          Case{":1", false}, Case{"", false}}) {
        EXPECT_EQ(HeldStatus::Parse(c.text).has_value(), c.valid) << '"' << c.text << '"';
    }
    EXPECT_EQ(HeldStatus::Parse("WriteFlashBlock:3")->Describe(), "WriteFlashBlock #3");
}

TEST(HeldStatus, HoldsOnlyTheNthCommandOfItsNameAndOnlyOnce) {
    auto held = HeldStatus::Parse("WriteFlashBlock:2");
    ASSERT_TRUE(held);
    // The WriteFlashBlock commands sit at indices 1, 4, 5 and 7; index 4 is the second of them, so
    // only it is held.
    const std::vector<std::pair<const Cbw*, bool>> stream{
        {&kInquiry, false},   {&kWriteBlock, false}, {&kReadBlock, false}, {&kReadBlock, false},
        {&kWriteBlock, true}, {&kWriteBlock, false}, {&kInquiry, false},   {&kWriteBlock, false}};
    for (std::size_t i = 0; i < stream.size(); ++i) {
        EXPECT_EQ(held->Holds(*stream[i].first), stream[i].second) << "command " << i;
    }
}

}  // namespace
}  // namespace kxt::gadget
