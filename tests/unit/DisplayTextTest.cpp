// Text from files and devices as the terminal and the window show it: nothing in it
// may act on the terminal, and what is printable stays as it is.
#include "os/DisplayText.h"

#include <gtest/gtest.h>

#include <string>

namespace kxt::os {
namespace {

// One case: the input text, whether line breaks are kept or escaped, and the exact text expected
// back.
struct DisplayCase {
    const char* name;
    std::string given;
    LineBreaks breaks;
    std::string shown;
};

class DisplayTextTable : public ::testing::TestWithParam<DisplayCase> {};

TEST_P(DisplayTextTable, EscapesWhatActsOnATerminalAndKeepsWhatPrints) {
    // DisplayText is a pure function of its two arguments, so each case needs no setup.
    EXPECT_EQ(DisplayText(GetParam().given, GetParam().breaks), GetParam().shown);
}

// kOneLine escapes every line break, for single-line fields. kLines keeps them, for multi-line
// messages.
constexpr auto kOneLine = LineBreaks::Escaped;
constexpr auto kLines = LineBreaks::Kept;

INSTANTIATE_TEST_SUITE_P(
    Texts, DisplayTextTable,
    ::testing::Values(
        DisplayCase{"PlainAscii", "KXT850 Series emu:kxt850 2026-12-13T09:04:12Z", kOneLine,
                    "KXT850 Series emu:kxt850 2026-12-13T09:04:12Z"},
        DisplayCase{"Utf8Stays", "Gerät \xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xbe", kOneLine,
                    "Gerät \xc3\xa9\xe2\x82\xac\xf0\x9f\x92\xbe"},
        DisplayCase{"EscapeSequence", "KXT\x1b[2J\x1b]0;title\x07", kOneLine,
                    "KXT\\x1b[2J\\x1b]0;title\\x07"},
        DisplayCase{"LineBreakInOneLine", "a\nb\rc\td", kOneLine, "a\\x0ab\\x0dc\\x09d"},
        DisplayCase{"LineBreakInAMessage", "a\nb\rc\td", kLines, "a\nb\\x0dc\td"},
        DisplayCase{"DeleteAndNul", std::string("x\x7fy\0z", 5), kOneLine, "x\\x7fy\\x00z"},
        DisplayCase{"C1ControlAsUtf8", "a\xc2\x9b" "31mb", kOneLine, "a\\u009b31mb"},
        DisplayCase{"RawC1Byte", "a\x9b" "31m", kOneLine, "a\\x9b31m"},
        DisplayCase{"DirectionOverride", "abc\xe2\x80\xae" "fed", kOneLine, "abc\\u202efed"},
        DisplayCase{"IsolateAndLineSeparator", "\xe2\x81\xa6x\xe2\x80\xa8", kOneLine,
                    "\\u2066x\\u2028"},
        DisplayCase{"OverlongSlash", "\xc0\xaf", kOneLine, "\\xc0\\xaf"},
        DisplayCase{"Surrogate", "\xed\xa0\x80", kOneLine, "\\xed\\xa0\\x80"},
        DisplayCase{"BeyondUnicode", "\xf4\x90\x80\x80", kOneLine, "\\xf4\\x90\\x80\\x80"},
        DisplayCase{"CutShortAtTheEnd", "ok\xe2\x82", kOneLine, "ok\\xe2\\x82"},
        DisplayCase{"StrayContinuation", "\x80z", kOneLine, "\\x80z"},
        DisplayCase{"Empty", "", kOneLine, ""}),
    [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace kxt::os
