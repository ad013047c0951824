// Assocset.exe itself under Wine: the real registry API against Wine's registry, prepared with
// "reg import" and read back with "reg query" and "reg export".
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "wine_session.h"

namespace AssocsetTest {
namespace {

namespace fs = std::filesystem;

const std::string kExe = "KESTO OMNIRA.exe";
const std::string kFileExts = "Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\FileExts";
const std::string kUser = "HKEY_CURRENT_USER\\";
const std::vector<std::string> kExtensions = {".jpg", ".jpeg", ".dng", ".mov", ".mp4"};

std::string listPath(const std::string& extension) { return kFileExts + "\\" + extension + "\\OpenWithList"; }

// What a program writes as "\n" arrives as "\r\n" from a Windows console program's text-mode stdout.
std::string windowsLines(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch == '\n') out += '\r';
    out += ch;
  }
  return out;
}

std::string withoutCarriageReturns(const std::string& text) {
  std::string out;
  for (char ch : text) {
    if (ch != '\r') out += ch;
  }
  return out;
}

// "reg export" writes UTF-16LE with a byte-order mark; the keys and values here are ASCII.
std::string fromUtf16(const std::string& bytes) {
  std::string text;
  std::size_t at = bytes.size() >= 2 && bytes[0] == '\xFF' && bytes[1] == '\xFE' ? 2 : 0;
  for (; at + 1 < bytes.size(); at += 2) {
    const unsigned unit = static_cast<unsigned char>(bytes[at]) | (static_cast<unsigned char>(bytes[at + 1]) << 8);
    text += unit < 0x80 ? static_cast<char>(unit) : '?';
  }
  return text;
}

// UTF-8 text (up to three-byte sequences) as UTF-16LE with a byte-order mark, "\n" as "\r\n".
std::string toUtf16(const std::string& text) {
  std::string bytes = "\xFF\xFE";
  auto put = [&bytes](unsigned unit) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  };
  for (std::size_t at = 0; at < text.size(); ++at) {
    const auto lead = static_cast<unsigned char>(text[at]);
    auto next = [&]() { return at + 1 < text.size() ? static_cast<unsigned char>(text[++at]) & 0x3Fu : 0u; };
    if (lead == '\n') put('\r');
    if (lead < 0x80) {
      put(lead);
    } else if (lead < 0xE0) {
      const unsigned low = next();
      put(((lead & 0x1Fu) << 6) | low);
    } else {
      const unsigned mid = next();
      const unsigned low = next();
      put(((lead & 0x0Fu) << 12) | (mid << 6) | low);
    }
  }
  return bytes;
}

// A REG_SZ for a .reg file as raw UTF-16LE bytes, with or without the terminating null.
std::string hexString(const std::string& text, bool terminated) {
  static const char digits[] = "0123456789abcdef";
  std::string hex = "hex(1):";
  std::string units = text;
  if (terminated) units += '\0';
  for (char ch : units) {
    const auto byte = static_cast<unsigned char>(ch);
    hex += {digits[byte >> 4], digits[byte & 15], ',', '0', '0', ','};
  }
  if (!units.empty()) hex.pop_back();
  return hex;
}

// value name -> (type, data) as "reg query" prints them.
using Values = std::map<std::string, std::pair<std::string, std::string>>;

class FileLock {
 public:
  explicit FileLock(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644)) {
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
  }
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock() {
    if (fd_ >= 0) ::close(fd_);
  }

 private:
  int fd_;
};

class WineAssocset : public ::testing::Test {
 protected:
  // The test run starts one session for all Wine tests (assocset_wine_session); run alone, the suite
  // makes its own.
  static void SetUpTestSuite() {
    setupError_.clear();
    session_ = WineSession::fromStateFile(ASSOCSET_WINE_STATE);
    if (session_) return;
    try {
      session_ = WineSession::start();
    } catch (const std::exception& error) {
      setupError_ = error.what();
    }
  }
  static void TearDownTestSuite() { session_.reset(); }

  void SetUp() override {
    ASSERT_TRUE(setupError_.empty()) << "no Wine prefix: " << setupError_;
    ASSERT_TRUE(session_);
    ASSERT_TRUE(fs::exists(ASSOCSET_REG_BYTES)) << ASSOCSET_REG_BYTES << " was not built";
    ASSERT_TRUE(fs::exists(exe_)) << exe_ << " was not built: the mingw-w64 cross compiler is missing "
                                  << "(scripts/setup assocset installs it)";
    lock_ = std::make_unique<FileLock>(std::string(ASSOCSET_WINE_STATE) + ".lock");
    // Every test starts with none of the five extensions known and FileExts present, as on a new account.
    std::string reset;
    for (const std::string& extension : kExtensions) reset += "[-" + kUser + kFileExts + "\\" + extension + "]\n";
    reset += "[" + kUser + kFileExts + "]\n";
    importReg(reset);
  }

  void TearDown() override { lock_.reset(); }

  void importReg(const std::string& body) {
    const std::string file = session_->prefix() + "/assocset-test.reg";
    // Version 5 files are UTF-16, and so is the data of their hex(1) and hex(2) strings.
    std::ofstream(file, std::ios::binary) << toUtf16("Windows Registry Editor Version 5.00\n\n" + body + "\n");
    const ProcessResult imported = session_->wine({"reg", "import", windowsPath(file)});
    ASSERT_EQ(imported.exitCode, 0) << "reg import failed: " << imported.failure << imported.err << "\n" << body;
  }

  // A list key with its MRU letters and letter values as most programs write them (terminated strings).
  void seedList(const std::string& extension, const std::string& mru, const std::map<char, std::string>& letters) {
    std::string body = "[" + kUser + listPath(extension) + "]\n";
    for (const auto& [letter, program] : letters) body += "\"" + std::string(1, letter) + "\"=\"" + program + "\"\n";
    body += "\"MRUList\"=\"" + mru + "\"\n";
    importReg(body);
  }

  // nullopt when the key does not exist.
  std::optional<Values> query(const std::string& key) {
    const ProcessResult result = session_->wine({"reg", "query", kUser + key});
    if (result.exitCode != 0) return std::nullopt;
    Values values;
    std::istringstream lines(withoutCarriageReturns(result.out));
    std::string line;
    const std::string gap = "    ";
    while (std::getline(lines, line)) {
      if (line.rfind(gap, 0) != 0) continue;
      const std::size_t nameEnd = line.find(gap, gap.size());
      if (nameEnd == std::string::npos) continue;
      const std::size_t typeEnd = line.find(gap, nameEnd + gap.size());
      const std::string name = line.substr(gap.size(), nameEnd - gap.size());
      const std::string type = line.substr(nameEnd + gap.size(),
                                           typeEnd == std::string::npos ? std::string::npos : typeEnd - nameEnd - gap.size());
      const std::string data = typeEnd == std::string::npos ? "" : line.substr(typeEnd + gap.size());
      values[name] = {type, data};
    }
    return values;
  }

  // Section header -> its lines, from "reg export" of key and everything below it.
  std::map<std::string, std::string> exportSections(const std::string& key) {
    const std::string file = session_->prefix() + "/assocset-export.reg";
    fs::remove(file);
    const ProcessResult result = session_->wine({"reg", "export", key, windowsPath(file), "/y"});
    EXPECT_EQ(result.exitCode, 0) << "reg export " << key << " failed: " << result.failure << result.err;
    std::ifstream in(file, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::map<std::string, std::string> sections;
    std::istringstream lines(withoutCarriageReturns(fromUtf16(bytes)));
    std::string line;
    std::string current;
    while (std::getline(lines, line)) {
      if (!line.empty() && line.front() == '[') {
        current = line;
        sections[current];
      } else if (!current.empty() && !line.empty()) {
        sections[current] += line + "\n";
      }
    }
    return sections;
  }

  // "type T size N: bytes..." of a value as stored, from the reg_bytes probe.
  std::string storedBytes(const std::string& key, const std::string& name) {
    const ProcessResult result = session_->wine({ASSOCSET_REG_BYTES, key, name});
    EXPECT_EQ(result.exitCode, 0) << result.failure << result.out << result.err;
    return withoutCarriageReturns(result.out);
  }

  static std::string regSzBytes(const std::string& text) {
    std::string line = "type 1 size " + std::to_string(2 * text.size()) + ":";
    char hex[8];
    for (char ch : text) {
      std::snprintf(hex, sizeof hex, " %02x 00", static_cast<unsigned char>(ch));
      line += hex;
    }
    return line + "\n";
  }

  ProcessResult runAssocset(const std::vector<std::string>& args = {}) {
    std::vector<std::string> argv{exe_};
    argv.insert(argv.end(), args.begin(), args.end());
    return session_->wine(argv);
  }

  static Values addedOnly() { return Values{{"a", {"REG_SZ", kExe}}, {"MRUList", {"REG_SZ", "a"}}}; }

  inline static std::unique_ptr<WineSession> session_;
  inline static std::string setupError_;
  const std::string exe_ = std::string(OMNIRA_BIN_DIR) + "/Assocset.exe";
  std::unique_ptr<FileLock> lock_;
};

TEST_F(WineAssocset, CreatesMissingListsWithUnterminatedStrings) {
  const ProcessResult result = runAssocset();
  EXPECT_EQ(result.exitCode, 0) << result.failure;
  EXPECT_EQ(result.out, "");
  for (const std::string& extension : kExtensions) EXPECT_EQ(query(listPath(extension)), addedOnly()) << extension;

  // Stored as the characters alone, two bytes each, no terminating null.
  EXPECT_EQ(storedBytes(listPath(".mp4"), "a"), regSzBytes(kExe));
  EXPECT_EQ(storedBytes(listPath(".jpg"), "MRUList"), regSzBytes("a"));
}

TEST_F(WineAssocset, MruCabGetsLetterD) {
  seedList(".jpg", "cab", {{'c', "paint.exe"}, {'a', "photos.exe"}, {'b', "viewer.exe"}});
  const ProcessResult result = runAssocset();
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(query(listPath(".jpg")), (Values{{"a", {"REG_SZ", "photos.exe"}},
                                             {"b", {"REG_SZ", "viewer.exe"}},
                                             {"c", {"REG_SZ", "paint.exe"}},
                                             {"d", {"REG_SZ", kExe}},
                                             {"MRUList", {"REG_SZ", "dcab"}}}));
}

TEST_F(WineAssocset, ListedProgramIsReportedAndLeftAlone) {
  seedList(".mov", "ba", {{'a', kExe}, {'b', "paint.exe"}});
  const auto before = exportSections(kUser + listPath(".mov"));
  const ProcessResult result = runAssocset();
  EXPECT_EQ(result.out, windowsLines("'KESTO OMNIRA.exe' is exist in '" + listPath(".mov") + "\\a'\n"));
  EXPECT_EQ(exportSections(kUser + listPath(".mov")), before);
}

TEST_F(WineAssocset, FullListHasNoSpace) {
  const std::string all = "zyxwvutsrqponmlkjihgfedcba";
  std::map<char, std::string> letters;
  for (char letter : all) letters[letter] = std::string(1, letter) + ".exe";
  seedList(".dng", all, letters);
  const auto before = exportSections(kUser + listPath(".dng"));
  const ProcessResult result = runAssocset();
  EXPECT_EQ(result.out, windowsLines("No spaces in MRU.\n"));
  EXPECT_EQ(exportSections(kUser + listPath(".dng")), before);
}

TEST_F(WineAssocset, RemovalTakesOnlyTheFirstMatchInMruOrder) {
  seedList(".mp4", "cab", {{'c', "paint.exe"}, {'a', kExe}, {'b', kExe}});
  const ProcessResult result = runAssocset({"remove"});
  EXPECT_EQ(result.exitCode, 0) << result.failure;
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(query(listPath(".mp4")),
            (Values{{"b", {"REG_SZ", kExe}}, {"c", {"REG_SZ", "paint.exe"}}, {"MRUList", {"REG_SZ", "cb"}}}));
  // Opening a list creates it, even to remove from it.
  EXPECT_EQ(query(listPath(".jpg")), Values{});
}

TEST_F(WineAssocset, VersionSwitchAlonePrintsVersionAndChangesNothing) {
  seedList(".jpg", "a", {{'a', "paint.exe"}});
  const auto before = exportSections("HKCU");
  const ProcessResult result = runAssocset({"-v"});
  EXPECT_EQ(result.exitCode, 1) << result.failure;
  EXPECT_EQ(result.out, windowsLines("Assocset.exe version 1.0.0.2018.02.27.\n"));
  EXPECT_EQ(exportSections("HKCU"), before);
}

TEST_F(WineAssocset, OtherArgumentListsRunAddMode) {
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-v", "x"}, {"Remove"}, {"remove", "x"}}) {
    SCOPED_TRACE(args[0] + " " + (args.size() > 1 ? args[1] : ""));
    importReg("[-" + kUser + listPath(".jpg") + "]\n");
    const ProcessResult result = runAssocset(args);
    EXPECT_EQ(result.exitCode, 0) << result.failure;
    EXPECT_EQ(query(listPath(".jpg")), addedOnly());
  }
}

TEST_F(WineAssocset, ValueOfWrongTypeIsReportedAndDoesNotMatch) {
  importReg("[" + kUser + listPath(".jpeg") + "]\n\"a\"=hex(2):" + hexString(kExe, true).substr(7) +
            "\n\"MRUList\"=\"a\"\n");
  const ProcessResult result = runAssocset();
  EXPECT_EQ(result.out, windowsLines("Invalid type for " + listPath(".jpeg") + "\\a / expect 1 byt 2\n"));
  EXPECT_EQ(query(listPath(".jpeg")), (Values{{"a", {"REG_EXPAND_SZ", kExe}},
                                              {"b", {"REG_SZ", kExe}},
                                              {"MRUList", {"REG_SZ", "ba"}}}));
}

// Win32 status codes come through as the registry gives them.
TEST_F(WineAssocset, MissingFileExtsIsReportedForEveryExtension) {
  importReg("[-" + kUser + kFileExts + "]\n");
  const ProcessResult result = runAssocset();
  EXPECT_EQ(result.exitCode, 0) << result.failure;
  std::string expected;
  for (const std::string& extension : kExtensions) {
    expected += "Open " + kFileExts + " failed - 2\nOpen OpenWithList for '" + extension + "' failed.\n";
  }
  EXPECT_EQ(result.out, windowsLines(expected));
  EXPECT_FALSE(query(kFileExts));
}

// Console text is UTF-8 whatever the character: a non-ASCII MRU letter appears in the read-failure line.
TEST_F(WineAssocset, WideTextArrivesAsUtf8) {
  seedList(".mov", "\u00e9", {});
  const ProcessResult result = runAssocset();
  EXPECT_EQ(result.out, windowsLines("Read " + listPath(".mov") + "\\\u00e9 failed - 2\n"));
  EXPECT_EQ(storedBytes(listPath(".mov"), "MRUList"), "type 1 size 4: 61 00 e9 00\n");
}

// Whatever the mode, the only keys of the user's hive that may differ afterwards are the five
// extensions' keys under FileExts and their OpenWithList keys.
TEST_F(WineAssocset, OnlyTheFiveOpenWithListsChange) {
  seedList(".png", "a", {{'a', kExe}});
  seedList(".mov", "ba", {{'a', kExe}, {'b', "paint.exe"}});
  importReg("[" + kUser + kFileExts + "\\.jpg\\OpenWithProgids]\n\"jpegfile\"=\"\"\n"
            "[" + kUser + "Software\\Classes\\.jpg]\n@=\"jpegfile\"\n");
  std::set<std::string> allowed;
  for (const std::string& extension : kExtensions) {
    allowed.insert("[" + kUser + kFileExts + "\\" + extension + "]");
    allowed.insert("[" + kUser + listPath(extension) + "]");
  }
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"remove"}}) {
    SCOPED_TRACE(args.empty() ? "add" : "remove");
    const auto before = exportSections("HKCU");
    ASSERT_GT(before.size(), 10u);
    EXPECT_EQ(runAssocset(args).exitCode, 0);
    const auto after = exportSections("HKCU");
    for (const auto& [section, body] : after) {
      const auto old = before.find(section);
      if (old != before.end() && old->second == body) continue;
      EXPECT_TRUE(allowed.count(section)) << "changed: " << section << "\n" << body;
    }
    for (const auto& [section, body] : before) EXPECT_TRUE(after.count(section)) << "lost: " << section;
  }
  // Add found the program listed already; removal then took it out.
  EXPECT_EQ(query(listPath(".mov")), (Values{{"b", {"REG_SZ", "paint.exe"}}, {"MRUList", {"REG_SZ", "b"}}}));
}

}  // namespace
}  // namespace AssocsetTest
