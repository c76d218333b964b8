/*
 * Turns failures and parser results into kxtfw exit statuses and formats the exit status table for
 * the help text. HelpLine lays each row out as an indented name column followed by its meaning,
 * word-wrapped at 80 columns.
 */
#include "cli/ExitStatus.h"

#include <sstream>

#include "app/FailureKinds.h"

namespace kxt::cli {
namespace {

constexpr std::size_t kHelpWidth = 80;
constexpr std::size_t kNameWidth = 14;

// "  3 nothing-to-do  meaning", the meaning wrapped under itself.
std::string HelpLine(const ExitStatusRow& row) {
    std::string line = "  " + std::to_string(Code(row.status)) + ' ' + std::string(row.name);
    // The meaning starts at column 20 or two spaces after the name, whichever is later: "  3
    // nothing-to-do" is 17 characters, so the line is padded to 20.
    line.resize(std::max(line.size() + 2, 4 + kNameWidth + 2), ' ');
    const std::size_t indent = line.size();
    std::istringstream words{std::string(row.meaning)};
    std::string text = line;
    std::size_t column = indent;
    bool first = true;
    for (std::string word; words >> word;) {
        // A word that would pass column 80 starts a new line indented to the meaning column. A
        // word wider than that space still goes alone on its own line.
        if (!first && column + 1 + word.size() > kHelpWidth) {
            text += '\n' + std::string(indent, ' ');
            column = indent;
            first = true;
        }
        if (!first) {
            text += ' ';
            ++column;
        }
        text += word;
        column += word.size();
        first = false;
    }
    return text;
}

}  // namespace

// The failure's kind is looked up in the table from app/FailureKinds.h.
ExitStatus StatusOf(const os::Result& failure) {
    return app::RowOf(failure.Kind()).status;
}

std::string ExitStatusHelp() {
    std::string text = "Exit status:";
    for (const ExitStatusRow& row : kExitStatuses) {
        text += '\n' + HelpLine(row);
    }
    return text;
}

// Any nonzero parser status, including the 100-and-up error codes, becomes Usage.
ExitStatus StatusOfParse(int parserStatus) {
    return parserStatus == 0 ? ExitStatus::Success : ExitStatus::Usage;
}

}  // namespace kxt::cli
