// The command line, registry failures and what the command may touch, against the in-memory registry.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "lib/version/version.h"
#include "list_fixture.h"

namespace AssocsetTest {
namespace {

using AssocsetCommandLine = ListFixture;
using AssocsetRegistryFailures = ListFixture;
using AssocsetFootprint = ListFixture;

// Drives the whole command through the fixture's run() and checks three things: the exit code, the
// exact text printed, and the registry contents afterwards. Tests seed an in-memory registry,
// optionally arm failOn to make one kind of operation on one key or value fail with a chosen error
// code, then run in add or remove mode. Loops that try several cases replace the registry first,
// so that one case cannot colour the next, except in the footprint test, where removal
// deliberately follows adding.
std::string narrow(const std::vector<std::wstring>& args) {
  std::string text;
  for (const std::wstring& arg : args) text += "[" + std::string(arg.begin(), arg.end()) + "]";
  return text;
}

TEST_F(AssocsetCommandLine, VersionSwitchAlonePrintsVersionAndTouchesNothing) {
  // A populated list makes an unwanted add visible in the snapshot; the handle count below also
  // rules out mere reading.
  seedList(L".jpg", L"a", {{L'a', kExe}});
  const RegSnapshot before = registry.snapshot();
  // This switch exits with 1, unlike --version and --help, which exit with 0.
  EXPECT_EQ(run({L"-v"}), 1);
  EXPECT_EQ(output, L"Assocset.exe version 1.0.0.2018.02.27.\n");
  EXPECT_EQ(registry.handlesEverOpened(), 0u);
  EXPECT_EQ(registry.snapshot(), before);
}

TEST_F(AssocsetCommandLine, ReleaseAndHelpSwitchesAlonePrintAndTouchNothing) {
  struct Case {
    std::wstring arg;
    std::wstring firstLine;
  };
  const std::wstring release(omnira::kVersion.begin(), omnira::kVersion.end());
  for (const Case& c : {Case{L"--version", L"Assocset " + release + L"\n"}, Case{L"--help", L"Usage: Assocset.exe "}}) {
    SCOPED_TRACE(std::string(c.arg.begin(), c.arg.end()));
    // A new registry also restarts the count of opened handles checked below.
    registry = MemoryRegistry();
    seedList(L".jpg", L"a", {{L'a', L"paint.exe"}});
    const RegSnapshot before = registry.snapshot();
    EXPECT_EQ(run({c.arg}), 0);
    // Only the start is compared: the complete first line for --version, but just the opening
    // words for --help.
    EXPECT_EQ(output.substr(0, c.firstLine.size()), c.firstLine);
    EXPECT_EQ(registry.handlesEverOpened(), 0u);
    EXPECT_EQ(registry.snapshot(), before);
  }
  // Looks at the output of the last case, so --help has to stay last in the list.
  EXPECT_NE(output.find(L"remove"), std::wstring::npos);
}

// A switch counts only when it is the sole argument and matches exactly: other case, a trailing
// space, an empty string or a second argument all lead to add mode.
TEST_F(AssocsetCommandLine, EveryOtherArgumentListRunsAddMode) {
  const std::vector<std::vector<std::wstring>> lists = {
      {}, {L"-v", L"x"}, {L"x", L"-v"}, {L"-V"}, {L"Remove"}, {L"REMOVE"}, {L"remove", L"x"}, {L"x", L"remove"},
      {L"remove "}, {L""}, {L"--version", L"x"}, {L"--help", L"remove"}};
  for (const auto& args : lists) {
    SCOPED_TRACE(narrow(args));
    registry = MemoryRegistry();
    seedList(L".jpg", L"a", {{L'a', L"paint.exe"}});
    EXPECT_EQ(run(args), 0);
    EXPECT_EQ(output, L"");
    // Letter a is taken in the seeded .jpg list, so the program gets b; the unseeded .mov list
    // starts at a.
    EXPECT_EQ(listValue(L".jpg", L"b"), bareString(kExe));
    EXPECT_EQ(listValue(L".mov", L"a"), bareString(kExe));
  }
}

TEST_F(AssocsetCommandLine, RemoveAloneRunsRemovalOnEveryExtension) {
  // The program is b and most recent, so removal must delete b and shorten the order from "ba" to
  // "a".
  for (const std::wstring& extension : Assocset::kExtensions) seedList(extension, L"ba", {{L'a', L"paint.exe"}, {L'b', kExe}});
  EXPECT_EQ(run({L"remove"}), 0);
  for (const std::wstring& extension : Assocset::kExtensions) {
    EXPECT_FALSE(listValue(extension, L"b"));
    EXPECT_EQ(listValue(extension, L"MRUList"), bareString(L"a"));
  }
}

TEST_F(AssocsetRegistryFailures, MissingFileExtsGivesUpOnEveryExtension) {
  // Replaces the fixture's registry with one that has no FileExts key. Error 2 is Windows' "file
  // not found", and each extension reports it separately while the exit code stays 0.
  registry = MemoryRegistry();
  EXPECT_EQ(run(), 0);
  std::wstring expected;
  for (const std::wstring& extension : Assocset::kExtensions) {
    expected += L"Open " + kFileExts + L" failed - 2\n";
    expected += L"Open OpenWithList for '" + extension + L"' failed.\n";
  }
  EXPECT_EQ(output, expected);
  EXPECT_EQ(registry.snapshot().size(), 1u) << "nothing may be created";
}

TEST_F(AssocsetRegistryFailures, ExtensionKeyThatCannotBeCreatedIsSkipped) {
  registry.failOn(MemoryRegistry::Op::create, kFileExts + L"\\.jpg", L"", 5);
  EXPECT_EQ(run(), 0);
  // Three messages from one cause: the create is denied (5), the open that follows finds no key
  // (2), and the extension is given up. The .jpeg check shows that the run goes on.
  EXPECT_EQ(output, L"Create .jpg failed - 5\nOpen " + kFileExts + L"\\.jpg failed - 2\n"
                    L"Open OpenWithList for '.jpg' failed.\n");
  EXPECT_FALSE(registry.hasKey(kFileExts + L"\\.jpg"));
  EXPECT_EQ(listValue(L".jpeg", L"a"), bareString(kExe));
}

TEST_F(AssocsetRegistryFailures, ListKeyThatCannotBeCreatedIsSkipped) {
  // The same chain one level down: the extension's key can be made, but not the list below it.
  registry.failOn(MemoryRegistry::Op::create, listPath(L".dng"), L"", 5);
  run();
  EXPECT_EQ(output, L"Create OpenWithList failed - 5\nOpen " + listPath(L".dng") + L" failed - 2\n"
                    L"Open OpenWithList for '.dng' failed.\n");
  EXPECT_EQ(listValue(L".mov", L"a"), bareString(kExe));
}

TEST_F(AssocsetRegistryFailures, ListThatNeverOpensIsSkipped) {
  seedList(L".mov", L"a", {{L'a', L"paint.exe"}});
  registry.failOn(MemoryRegistry::Op::open, listPath(L".mov"), L"", 5);
  run();
  // No create message is expected, because the list already exists and only opening it fails.
  EXPECT_EQ(output, L"Open " + listPath(L".mov") + L" failed - 5\nOpen OpenWithList for '.mov' failed.\n");
  // The two values are the seeded letter a and MRUList, so nothing was added.
  EXPECT_EQ(listValues(L".mov").size(), 2u);
}

TEST_F(AssocsetRegistryFailures, LetterThatCannotBeWrittenLeavesTheListAlone) {
  seedList(L".jpg", L"cab", {{L'c', L"paint.exe"}, {L'a', L"photos.exe"}, {L'b', L"viewer.exe"}});
  // Letters a to c are in use, so the new entry would be d. When that write fails the order must
  // stay "cab", or it would name a letter with no value.
  registry.failOn(MemoryRegistry::Op::set, listPath(L".jpg"), L"d", 5);
  run();
  EXPECT_EQ(output, L"Write " + listPath(L".jpg") + L"\\d failed - 5\n");
  EXPECT_FALSE(listValue(L".jpg", L"d"));
  EXPECT_EQ(listValue(L".jpg", L"MRUList"), bareString(L"cab"));
}

TEST_F(AssocsetRegistryFailures, MruThatCannotBeWrittenIsPutBack) {
  struct Case {
    int failures;  // 1: the write back works; 0: every write of the list fails
    int messages;
  };
  // With one failure the new order is refused and the write back succeeds, giving one message.
  // With 0 the write back fails too, giving two. Either way "cab" remains.
  for (const Case& c : std::vector<Case>{{1, 1}, {0, 2}}) {
    SCOPED_TRACE(c.failures);
    registry = MemoryRegistry();
    seedList(L".jpg", L"cab", {{L'c', L"paint.exe"}, {L'a', L"photos.exe"}, {L'b', L"viewer.exe"}});
    registry.failOn(MemoryRegistry::Op::set, listPath(L".jpg"), L"MRUList", 5, c.failures);
    run();
    std::wstring expected;
    for (int i = 0; i < c.messages; ++i) expected += L"Write " + listPath(L".jpg") + L"\\MRUList failed - 5\n";
    EXPECT_EQ(output, expected);
    EXPECT_EQ(listValue(L".jpg", L"MRUList"), bareString(L"cab"));
    // The letter is written before the order, and it stays when the order cannot be updated.
    EXPECT_EQ(listValue(L".jpg", L"d"), bareString(kExe));
  }
}

TEST_F(AssocsetRegistryFailures, ValueThatCannotBeDeletedStillLeavesTheMru) {
  seedList(L".mp4", L"cab", {{L'c', L"paint.exe"}, {L'a', kExe}, {L'b', L"viewer.exe"}});
  registry.failOn(MemoryRegistry::Op::remove, listPath(L".mp4"), L"a", 5);
  run({L"remove"});
  EXPECT_EQ(output, L"Delete " + listPath(L".mp4") + L"\\a failed - 5\n");
  // The order drops a, going from "cab" to "cb", although the value itself could not be deleted.
  EXPECT_EQ(listValue(L".mp4", L"MRUList"), bareString(L"cb"));
  EXPECT_EQ(listValue(L".mp4", L"a"), bareString(kExe));
}

TEST_F(AssocsetRegistryFailures, ShortenedMruThatCannotBeWrittenIsReported) {
  seedList(L".mp4", L"ab", {{L'a', kExe}, {L'b', L"viewer.exe"}});
  registry.failOn(MemoryRegistry::Op::set, listPath(L".mp4"), L"MRUList", 5);
  run({L"remove"});
  EXPECT_EQ(output, L"Write " + listPath(L".mp4") + L"\\MRUList failed - 5\n");
  // The value is deleted even though the order, still "ab", could not be rewritten.
  EXPECT_FALSE(listValue(L".mp4", L"a"));
  EXPECT_EQ(listValue(L".mp4", L"MRUList"), bareString(L"ab"));
}

// Whatever the mode, only the five extensions' keys under FileExts may differ afterwards.
TEST_F(AssocsetFootprint, OnlyTheFiveOpenWithListsChange) {
  // Neighbouring keys that also concern .jpg but must come through both modes untouched.
  registry.putString(L"Software\\Classes\\.jpg", L"", L"jpegfile");
  registry.putString(kFileExts + L"\\.jpg\\OpenWithProgids", L"jpegfile", L"");
  registry.putString(kFileExts + L"\\.jpg\\UserChoice", L"ProgId", L"jpegfile");
  seedList(L".png", L"a", {{L'a', kExe}});
  // Begins like .jpg in another case, so matching by prefix would be caught.
  seedList(L".JPG2", L"", {});
  seedList(L".mov", L"ba", {{L'a', kExe}, {L'b', L"paint.exe"}});

  // Registry key names ignore case, so the lookup of allowed paths must too.
  std::set<std::wstring, CaseInsensitiveLess> allowed;
  for (const std::wstring& extension : Assocset::kExtensions) {
    allowed.insert(kFileExts + L"\\" + extension);
    allowed.insert(listPath(extension));
  }
  // Both modes run on the same registry, so removal works on what adding left; the snapshot is
  // retaken before each.
  for (const std::vector<std::wstring>& args : {std::vector<std::wstring>{}, {L"remove"}}) {
    SCOPED_TRACE(narrow(args));
    const RegSnapshot before = registry.snapshot();
    run(args);
    const RegSnapshot after = registry.snapshot();
    for (const auto& [path, values] : after) {
      const auto old = before.find(path);
      if (old != before.end() && old->second == values) continue;
      EXPECT_TRUE(allowed.count(path)) << "changed: " << std::string(path.begin(), path.end());
      // An extension's own key may appear as the parent of its list, but must hold no values.
      if (!path.ends_with(L"OpenWithList")) {
        EXPECT_TRUE(values.empty());
      }
    }
    // Removal may empty a list but must not delete any key.
    for (const auto& [path, values] : before) EXPECT_TRUE(after.count(path)) << "key lost";
  }
}

}  // namespace
}  // namespace AssocsetTest
