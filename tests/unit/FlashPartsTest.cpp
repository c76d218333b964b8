// The flash-part table's self-check: the probe takes the first part whose JEDEC
// start matches a reply, so no reply may match two parts; the AMIC layouts are
// told apart by their capacity byte and read back by their code.
#include "device/FlashTypes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kxt::device {
namespace {

struct NamedStart {
    std::string_view part;
    JedecStart start;
};

std::vector<NamedStart> AllStarts() {
    std::vector<NamedStart> starts;
    for (const FlashPart& part : FlashParts) {
        for (const std::optional<JedecStart>& start : part.jedec) {
            if (start) starts.push_back({part.name, *start});
        }
    }
    return starts;
}

// Two starts overlap when one reply can match both: the same first byte, and a
// second byte that one of them leaves open or both name alike.
bool Overlap(const JedecStart& a, const JedecStart& b) {
    return a.byte0 == b.byte0 && (!a.byte1 || !b.byte1 || *a.byte1 == *b.byte1);
}

TEST(FlashParts, NoReplyMatchesTwoParts) {
    const std::vector<NamedStart> starts = AllStarts();
    ASSERT_FALSE(starts.empty());
    for (std::size_t i = 0; i < starts.size(); ++i) {
        for (std::size_t j = i + 1; j < starts.size(); ++j) {
            EXPECT_FALSE(Overlap(starts[i].start, starts[j].start))
                << starts[i].part << " and " << starts[j].part;
        }
    }
}

TEST(FlashParts, EachAmicPartHasItsOwnCapacityAndLayout) {
    for (std::size_t i = 0; i < AmicParts.size(); ++i) {
        EXPECT_NE(AmicParts[i].layout, kNotAmicLayout);
        EXPECT_EQ(SectorEraseOf(AmicParts[i].layout), AmicParts[i].erase);
        for (std::size_t j = i + 1; j < AmicParts.size(); ++j) {
            EXPECT_NE(AmicParts[i].capacity, AmicParts[j].capacity);
            EXPECT_NE(AmicParts[i].layout, AmicParts[j].layout);
        }
    }
}

TEST(FlashParts, TheAmicPrefixNamesThePartTheReadinessCheckShowsAsAmic) {
    const std::array<std::uint8_t, 4> reply{kAmicJedecPrefix[0], kAmicJedecPrefix[1],
                                            kAmicJedecPrefix[2], 0x00};
    const auto matches = [&](const FlashPart& part) {
        return std::ranges::any_of(part.jedec, [&](const std::optional<JedecStart>& start) {
            return start && start->Matches(reply);
        });
    };
    EXPECT_TRUE(matches(FlashPartOf(kAmicFlashType)));
    EXPECT_EQ(FlashPartOf(kAmicFlashType).name, "AMIC");
}

}  // namespace
}  // namespace kxt::device
