// The chip table's self-check: the columns of each row agree with one another, and
// the rows together name every class once. A row that sends a chip down a path its
// flash cannot take, or two rows that claim the same model, fail here before any
// device sees them.
#include "device/ChipTable.h"
#include "device/FlashKindTable.h"

#include "app/FlashKindPaths.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <set>
#include <string>

namespace kxt::device {
namespace {

// Copies the row's name into a std::string so that any failed check below can stream it as the
// name of the offending row.
std::string Name(const ChipRow& row) { return std::string(row.name); }

// True only when the text has exactly count characters and each one is a decimal digit. Casting to
// unsigned char keeps std::isdigit defined for bytes above 127.
bool IsDigits(std::string_view text, std::size_t count) {
    return text.size() == count &&
           std::ranges::all_of(text, [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Slot i must hold the row whose class converts to i, so that a lookup by class can index the
// table directly. The size assertion comes first so the loop cannot read past a short table.
TEST(ChipTable, HasOneRowPerClassInClassOrder) {
    ASSERT_EQ(ChipTable.size(), kChipClassCount);
    for (std::size_t i = 0; i < ChipTable.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(ChipTable[i].chipClass), i) << Name(ChipTable[i]);
    }
}

// insert returns false in .second when the name is already in the set. The size limit leaves 19
// characters at most, so the name and its terminator fit the twenty-byte field.
TEST(ChipTable, NamesAreDistinctAndFitTheirTwentyByteField) {
    std::set<std::string_view> names;
    for (const ChipRow& row : ChipTable) {
        EXPECT_FALSE(row.name.empty());
        EXPECT_LT(row.name.size(), 20U) << Name(row) << " leaves no room for the terminator";
        EXPECT_TRUE(names.insert(row.name).second) << Name(row) << " twice";
    }
}

TEST(ChipTable, EveryChipButTheUnknownOneIsRecognisedOneWayOnly) {
    std::set<std::string_view> models;
    std::set<std::uint8_t> legacyIds;
    for (const ChipRow& row : ChipTable) {
        // Counts how many of model, legacyId and usbIds a row sets. A known chip must set exactly
        // one, and the unknown chip must set none.
        const int ways = (row.model.empty() ? 0 : 1) + (row.legacyId ? 1 : 0) + (row.usbIds ? 1 : 0);
        EXPECT_EQ(ways, IsKnownChip(row.chipClass) ? 1 : 0) << Name(row);
        if (!row.model.empty()) {
            // A model is exactly three digits, such as "850".
            EXPECT_TRUE(IsDigits(row.model, 3)) << Name(row);
            EXPECT_TRUE(models.insert(row.model).second) << Name(row) << ": model taken";
        }
        if (row.legacyId) {
            // The two bits allow only the values 0 to 3. Together with the uniqueness check, a set
            // of size four means that each value appears in exactly one row.
            EXPECT_LE(*row.legacyId, 3U) << Name(row) << ": two bits of the older chip id";
            EXPECT_TRUE(legacyIds.insert(*row.legacyId).second) << Name(row);
        }
    }
    EXPECT_EQ(legacyIds.size(), 4U) << "each value of the two bits names a chip";
}

// For a row with chip information, the text must start with "k" and the model, so model "850"
// needs the prefix "k850". The inner loop fails a row whose text is a prefix of another row's
// text, because a match by prefix would then claim both rows.
TEST(ChipTable, ChipInformationNamesOnlyClassesItRefinesUnderTheirOwnModel) {
    for (const ChipRow& row : ChipTable) {
        if (row.chipInfo.empty()) {
            // A row without chip-information text has nothing to take a revision from, so the
            // zero-revision flag has to stay off.
            EXPECT_FALSE(row.zeroChipInfoRevisionIsFirst) << Name(row);
            continue;
        }
        EXPECT_EQ(row.refinement, Refinement::ChipInfo) << Name(row);
        EXPECT_TRUE(row.chipInfo.starts_with(std::string("k") + std::string(row.model))) << Name(row);
        for (const ChipRow& other : ChipTable) {
            if (&other != &row && !other.chipInfo.empty()) {
                EXPECT_FALSE(other.chipInfo.starts_with(row.chipInfo))
                    << Name(row) << " would also take " << Name(other) << "'s text";
            }
        }
    }
    // Row 0 is the unknown chip. It still refines by chip information even though it has no model.
    EXPECT_EQ(ChipTable[0].refinement, Refinement::ChipInfo) << "an unknown chip may still name itself";
}

// Reading a revision from the identity record needs a model to read it for. A revision used when
// there is no chip information is allowed only on rows that refine by chip information.
TEST(ChipTable, RevisionsReadFromTheIdentityRecordNeedOne) {
    for (const ChipRow& row : ChipTable) {
        if (row.refinement == Refinement::IdentityRevision) {
            EXPECT_FALSE(row.model.empty()) << Name(row);
        }
        if (row.revisionWithoutChipInfo != 0) {
            EXPECT_EQ(row.refinement, Refinement::ChipInfo) << Name(row);
        }
    }
}

TEST(ChipTable, TheUpdateRunTakesOnlyPathsTheFlashCanGo) {
    for (const ChipRow& row : ChipTable) {
        // A chip that the update run takes must have an update path for its flash kind. A chip it
        // skips must not be marked as resetting after an update.
        if (row.yesUpdates) {
            EXPECT_NE(app::FlashKindPathsOf(row.flash).update, nullptr) << Name(row);
        } else {
            EXPECT_FALSE(row.resetsAfterUpdate) << Name(row);
        }
        // A row has an image layout exactly when its flash takes block commands, so each
        // BlockCommands row must carry one and no other row may.
        EXPECT_EQ(row.image != nullptr, row.flash == FlashKind::BlockCommands) << Name(row);
    }
}

// "Run" takes the path of the flash kind by construction; what is left per chip:
TEST(ChipTable, NothingUpdatesAChipOfNoKnownFlashAndOnlySerialFlashOffersASize) {
    // A NotProgrammable flash never gets yesUpdates, and a firmware size is offered only on
    // SerialFlash rows.
    for (const ChipRow& row : ChipTable) {
        if (row.flash == FlashKind::NotProgrammable) {
            EXPECT_FALSE(row.yesUpdates) << Name(row);
        }
        if (row.offersFirmwareSize) {
            EXPECT_EQ(row.flash, FlashKind::SerialFlash) << Name(row) << ": the size is an external-flash setting";
        }
    }
}

TEST(ChipTable, TheWindowListsTheCurrentChipsAndShowsEachFlashItsOwnFields) {
    for (const ChipRow& row : ChipTable) {
        // Listed Always exactly when the run updates the chip and its flash takes block commands.
        // Listed Never exactly for classes that IsKnownChip rejects.
        const bool current = row.yesUpdates && row.flash == FlashKind::BlockCommands;
        EXPECT_EQ(row.listing == Listing::Always, current) << Name(row);
        EXPECT_EQ(row.listing == Listing::Never, !IsKnownChip(row.chipClass)) << Name(row);
        const bool externalFlash = row.flash == FlashKind::SerialFlash || row.flash == FlashKind::NvramFamily;
        const ReadinessFields readiness = FlashKindRowOf(row.flash).readiness;
        // The readiness fields come from the flash-kind table. SerialFlash and NvramFamily show
        // the flash maker, and only InternalRom shows the A1Chip fields.
        EXPECT_EQ(readiness == ReadinessFields::FlashMaker, externalFlash) << Name(row);
        EXPECT_EQ(readiness == ReadinessFields::A1Chip, row.flash == FlashKind::InternalRom) << Name(row);
        // The default version must read as two digits, a dot and two digits, for example "01.05":
        // five characters with the dot at index 2.
        EXPECT_TRUE(IsDigits(row.defaultVersion.substr(0, 2), 2) && row.defaultVersion.size() == 5 &&
                    row.defaultVersion[2] == '.' && IsDigits(row.defaultVersion.substr(3), 2))
            << Name(row) << ": " << row.defaultVersion;
    }
    // The unknown chip has no file check.
    EXPECT_EQ(ChipTable[0].file, FileCheck::NoFile) << "no file fits a chip nobody knows";
}

TEST(ChipTable, AnImageComparesItsCodeAndNeverTheDevicesOwnBlock) {
    for (const ChipRow& row : ChipTable) {
        if (row.image == nullptr) continue;
        const ImageLayout& layout = *row.image;
        // blockEnd is one past the configuration block. For example, a block at offset 0x100 with
        // size 0x80 ends at 0x180, which must not pass the image size.
        const std::size_t blockEnd = layout.configBlockOffset + layout.configBlockSize;
        EXPECT_LE(blockEnd, layout.flashImageSize) << Name(row);
        EXPECT_LT(layout.comparedFrom, layout.comparedTo) << Name(row);
        // The compared range [comparedFrom, comparedTo) must be non-empty and lie wholly before
        // the block or wholly after it. In the example above, a range starting at 0x180 counts as
        // after the block.
        const bool before = layout.comparedTo <= layout.configBlockOffset;
        const bool after = layout.comparedFrom >= blockEnd;
        EXPECT_TRUE(before || after) << Name(row) << ": the compared code overlaps the block";
    }
}

TEST(ChipTable, AClassOutsideTheTableReadsAsTheUnknownChip) {
    // A class number outside the table, or an identity that names no row, resolves to row 0. A
    // KXT850 identity with 3 as its second argument resolves to row 13.
    EXPECT_EQ(&ChipRowOf(static_cast<ChipClass>(19)), &ChipTable[0]);
    EXPECT_EQ(&ChipRowOf(static_cast<ChipIdentity>(0x02FF)), &ChipTable[0]);
    EXPECT_EQ(&ChipRowOf(MakeChipIdentity(ChipClass::ChipKXT850, 3)), &ChipTable[13]);
}

}  // namespace
}  // namespace kxt::device

namespace kxt::device {
namespace {

// Each flash-kind row sits at its kind's index. The app's paths for that kind must also report the
// same kind, or the two tables would pair different kinds.
TEST(FlashKindTable, HasOneRowPerKindInOrder) {
    for (std::size_t i = 0; i < FlashKindTable.size(); ++i) {
        EXPECT_EQ(static_cast<std::size_t>(FlashKindTable[i].kind), i) << FlashKindTable[i].name;
        EXPECT_EQ(app::FlashKindPathsOf(FlashKindTable[i].kind).kind, FlashKindTable[i].kind)
            << FlashKindTable[i].name << ": the app's paths of another kind";
    }
}

// Kinds with no restore path are skipped. A kind that can be restored needs a read function and at
// least one of the update or run paths.
TEST(FlashKindTable, EveryKindThatIsRestoredCanBeReadAndIsProgrammedSomeOtherWay) {
    for (const FlashKindRow& kind : FlashKindTable) {
        const app::FlashKindPaths& paths = app::FlashKindPathsOf(kind.kind);
        if (paths.restore == nullptr) {
            continue;
        }
        EXPECT_NE(kind.read, nullptr) << kind.name << ": a restore saves the flash it replaces first";
        EXPECT_TRUE(paths.update != nullptr || paths.run != nullptr) << kind.name;
    }
}

TEST(FlashKindTable, EveryChipThatIsWrittenCanBeBackedUpWhole) {
    for (const ChipRow& row : ChipTable) {
        // A chip counts as written when the update run takes it or its flash kind has a run path.
        // All other chips are skipped.
        if (!row.yesUpdates && app::FlashKindPathsOf(row.flash).run == nullptr) {
            continue;
        }
        const FlashKindRow& kind = FlashKindRowOf(row.flash);
        EXPECT_NE(kind.read, nullptr) << Name(row) << " is written but its flash cannot be read";
        EXPECT_GT(kind.readChunk, 0U) << Name(row);
        // A chip without an image compares against 1, so its flash kind must still give a non-zero
        // wholeFlash. A chip with an image needs wholeFlash of at least the image size.
        const std::size_t image = row.image != nullptr ? row.image->flashImageSize : 0;
        EXPECT_GE(kind.wholeFlash, std::max<std::size_t>(image, 1)) << Name(row);
    }
}

}  // namespace
}  // namespace kxt::device
