/*
 * Holds the command registry to a tab-separated golden table and checks that ids outside it map to
 * nothing. A row is looked up by its numeric id, then its columns are compared with the command's
 * texts, its kind and the toolkit id in both directions. Row count and table size are both held to
 * command_count, so a command added without a golden row fails.
 */
#include "desktop/commands/toolkit.hpp"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "support/paths.hpp"

namespace desktop::commands {
namespace {

using frontend::commands::all_commands;
using frontend::commands::command_count;
using frontend::commands::Command;
using frontend::commands::CommandId;
using frontend::commands::find_command;

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    // A trailing empty field is lost: "a\tb\t" gives two fields. A golden row with an empty last
    // column therefore fails the size check.
    for (std::string field; std::getline(stream, field, '\t');) fields.push_back(field);
    return fields;
}

TEST(CommandRegistry, MatchesTheGoldenTable) {
    std::ifstream file(test_support::source_dir() / "tests/desktop/commands/commands_golden.tsv");
    ASSERT_TRUE(file);
    std::size_t rows = 0;
    for (std::string line; std::getline(file, line);) {
        if (line.empty() || line[0] == '#') continue;
        const std::vector<std::string> f = split(line);
        ASSERT_EQ(f.size(), 10u) << line;
        const auto id = static_cast<CommandId>(std::stoul(f[0]));
        SCOPED_TRACE(f[1]);
        const std::optional<Command> command = find_command(id);
        ASSERT_TRUE(command.has_value());
        EXPECT_EQ(command->id(), id);
        EXPECT_EQ(command_name(id), f[1]);
        EXPECT_EQ(command->label(), f[2]);
        // A "-" column means no accelerator, and the menu text is then the bare label without a
        // tab.
        EXPECT_EQ(command->accelerator(), f[3] == "-" ? std::nullopt : std::optional(f[3]));
        EXPECT_EQ(command->menu_text(), f[3] == "-" ? f[2] : f[2] + "\t" + f[3]);
        // The kind's value indexes the string, so 0, 1 and 2 must keep standing for N, C and R.
        EXPECT_EQ("NCR"[static_cast<int>(command->kind())], f[4][0]);
        EXPECT_EQ(toolkit_id(id), std::stoi(f[5]));
        EXPECT_EQ(command_for_toolkit_id(std::stoi(f[5])), id);
        EXPECT_EQ(toolbar_icon(*command), std::stoi(f[6]));
        // Here "=" repeats the label; in the tooltip column it repeats the help text.
        EXPECT_EQ(command->toolbar_label(), f[7] == "=" ? f[2] : f[7]);
        EXPECT_EQ(command->tooltip(), f[8] == "=" ? f[9] : f[8]);
        EXPECT_EQ(command->help(), f[9]);
        ++rows;
    }
    EXPECT_EQ(rows, command_count);
    EXPECT_EQ(all_commands().size(), command_count);
    for (std::size_t i = 0; i < all_commands().size(); ++i) {
        EXPECT_EQ(all_commands()[i].id(), static_cast<CommandId>(i)) << "the table is in id order";
    }
}

TEST(CommandRegistry, ToolkitIdsOutsideTheCommandsMapToNothing) {
    // With 62 commands the last valid id is 61, so offset 62 is the first one past the end.
    for (const int id : {6063, 5000, 6000, 5005, 5023, 0, -1, 6001 + 62}) {
        EXPECT_EQ(command_for_toolkit_id(id), std::nullopt) << id;
    }
    EXPECT_EQ(find_command(static_cast<CommandId>(62)), std::nullopt);
}

}  // namespace
}  // namespace desktop::commands
