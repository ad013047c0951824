// The documents say what the programs do: every program's table of exit statuses is the one its
// manual page and the README list, and the options its --help names are the ones its manual page
// describes, and the other way round.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <span>
#include <string>

#include "camera/firmware/firmlift_exit.h"
#include "camera/plugin/addonist_exit.h"
#include "probe/tagscope_exit.h"
#include "stitcher/engine/exit_status.h"
#include "tests/support/command.h"
#include "tools/camsynth/camsynth_exit.h"

namespace {

const std::string kSource = OMNIRA_SOURCE_DIR;
const std::string kBin = OMNIRA_BIN_DIR;

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

struct ProgramDocs {
  std::string name;
  std::span<const omnira::ExitStatusMeaning> statuses;
  // Words in the manual page's markup that look like options but are another program's.
  std::set<std::string> notOptions;
};

const ProgramDocs kPrograms[] = {
    {"Panofuse", kPanofuseExitStatuses, {}},
    {"Tagscope", kTagscopeExitStatuses, {}},
    {"Addonist", camera::kAddonistExitStatuses, {"--reload-rules"}},  // udevadm's
    {"Firmlift", camera::kFirmliftExitStatuses, {"--reload-rules"}},
    {"camsynth", camsynth::kCamsynthExitStatuses, {}},
};

std::string roffEscaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    if (c == '-' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

// The EXIT STATUS section as the manual page must have it.
std::string manSection(const ProgramDocs& p) {
  std::string text = ".SH EXIT STATUS\n";
  for (const auto& row : p.statuses) {
    text += ".TP\n.B " + std::to_string(row.status) + "\n" + roffEscaped(row.meaning) + "\n";
  }
  return text;
}

// The README's table of the program's exit statuses.
std::string readmeTable(const ProgramDocs& p) {
  std::string text = "| `" + p.name + "` exit status | meaning |\n|---|---|\n";
  for (const auto& row : p.statuses) text += "| " + std::to_string(row.status) + " | " + std::string(row.meaning) + " |\n";
  return text;
}

std::string manPage(const std::string& name) { return readText(kSource + "/packaging/man/" + name + ".1"); }

TEST(DocsAgree, ExitStatusesAreTheProgramsTables) {
  const std::string readme = readText(kSource + "/README.md");
  for (const ProgramDocs& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const std::string page = manPage(p.name);
    const size_t start = page.find(".SH EXIT STATUS\n");
    ASSERT_NE(start, std::string::npos);
    size_t end = page.find("\n.SH ", start);
    end = end == std::string::npos ? page.size() : end + 1;
    const std::string section = page.substr(start, end - start);
    const std::string expected = manSection(p);
    // Notes may follow the list as paragraphs of their own.
    EXPECT_TRUE(section == expected || section.starts_with(expected + ".PP\n"))
        << "packaging/man/" << p.name << ".1 has\n" << section << "where the program's table gives\n" << expected;
    EXPECT_NE(readme.find(readmeTable(p)), std::string::npos) << "README.md lacks\n" << readmeTable(p);
  }
}

// Option names (a dash or two, a name, the colon of an option that takes its value after it) in text.
std::set<std::string> optionNames(const std::string& text) {
  static const std::regex option(R"((^|[\s,/(\[|"])(--?[A-Za-z][A-Za-z0-9_-]*:?))");
  std::set<std::string> names;
  for (std::sregex_iterator it(text.begin(), text.end(), option), end; it != end; ++it) names.insert((*it)[2]);
  return names;
}

// The options a manual page sets in bold or italics: its markup lines (".B", ".BI", ".BR", ".IB", ".RB").
std::set<std::string> manOptions(const ProgramDocs& p) {
  std::set<std::string> names;
  std::istringstream lines(manPage(p.name));
  for (std::string line; std::getline(lines, line);) {
    if (!std::regex_search(line, std::regex(R"(^\.(B|BI|BR|IB|RB) )"))) continue;
    std::string text = line.substr(line.find(' '));
    for (size_t at; (at = text.find("\\-")) != std::string::npos;) text.replace(at, 2, "-");
    for (const std::string& name : optionNames(text)) {
      if (!p.notOptions.contains(name)) names.insert(name);
    }
  }
  return names;
}

std::string joined(const std::set<std::string>& names) {
  std::string text;
  for (const std::string& n : names) text += " " + n;
  return text;
}

TEST(DocsAgree, HelpAndManualPageNameTheSameOptions) {
  for (const ProgramDocs& p : kPrograms) {
    SCOPED_TRACE(p.name);
    const auto help = testsupport::runCommand(kBin + "/" + p.name + " --help");
    ASSERT_EQ(help.status, 0) << help.output;
    const std::set<std::string> inHelp = optionNames(help.output);
    const std::set<std::string> inMan = manOptions(p);
    std::set<std::string> helpOnly, manOnly;
    for (const auto& n : inHelp) if (!inMan.contains(n)) helpOnly.insert(n);
    for (const auto& n : inMan) if (!inHelp.contains(n)) manOnly.insert(n);
    EXPECT_TRUE(helpOnly.empty()) << "in --help, not in the manual page:" << joined(helpOnly);
    EXPECT_TRUE(manOnly.empty()) << "in the manual page, not in --help:" << joined(manOnly);
    EXPECT_GT(inHelp.size(), 1u);
  }
}

// The bash completion the package installs, in a bash that has nothing else loaded: the options come
// from each program's --help, the commands and values from the script.
TEST(DocsAgree, BashCompletionOffersWhatTheProgramsTake) {
  const std::string script = kSource + "/packaging/completion/omnira-tools";
  const struct {
    const char* function;
    const char* line;
    const char* reply;
  } cases[] = {
      {"_omnira_panofuse", "Panofuse -ren", "-renderer:"},
      {"_omnira_panofuse", "Panofuse -renderer:c", "cpu"},  // bash puts it after the colon
      {"_omnira_panofuse", "Panofuse -st", "-stabilize: -static -stereo"},
      {"_omnira_panofuse", "Panofuse -accFilter:", "OFF ON"},
      {"_omnira_tagscope", "Tagscope --j", "--json"},
      {"_omnira_tagscope", "Tagscope -se", "-set1"},
      {"_omnira_addonist", "Addonist result.txt SET", "SETINFO SETADB SETORDERS"},
      {"_omnira_addonist", "Addonist result.txt SETADB ", "0 1"},
      {"_omnira_firmlift", "Firmlift R", "REBOOT"},
      {"_omnira_camsynth", "camsynth --xm", "--xmp --xmp-stabilization"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string program =
        "PATH=" + testsupport::shellQuoted(kBin) + ":$PATH; source " + testsupport::shellQuoted(script) +
        "; COMP_LINE=" + testsupport::shellQuoted(c.line) +
        "; COMP_POINT=${#COMP_LINE}; read -ra COMP_WORDS <<<\"$COMP_LINE\"; [[ $COMP_LINE == *' ' ]] && COMP_WORDS+=('');"
        " COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); " + c.function + "; printf '%s' \"${COMPREPLY[*]}\"";
    const auto run = testsupport::runCommand("bash --norc --noprofile -c " + testsupport::shellQuoted(program) + " 2>&1");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, c.reply);
  }
}

}  // namespace
