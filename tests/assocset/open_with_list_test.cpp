// Adding to and removing from Open-With lists, against the in-memory registry.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "assocset/open_with_list.h"
#include "list_fixture.h"

namespace AssocsetTest {
namespace {

using AssocsetAddMode = ListFixture;
using AssocsetRemoveMode = ListFixture;

// Seeds lists in the in-memory registry, runs the command with no argument to add the program or
// with "remove" to take it out, then compares console text and stored bytes. The list tests share
// ListFixture, whose TearDown also checks handles and access masks. The last two tests call
// readLetterValue and the string conversions directly, without the fixture. A run without
// arguments also creates lists for other extensions, so several tests compare just the key they
// seeded.
TEST_F(AssocsetAddMode, CreatesMissingListsWithLetterA) {
  // .jpg already has an extension key with other content; the rest have nothing at all.
  registry.putString(kFileExts + L"\\.jpg\\OpenWithProgids", L"OmniraViewer.jpg", L"");
  EXPECT_EQ(run(), 0);
  EXPECT_EQ(output, L"");
  for (const std::wstring& extension : Assocset::kExtensions) {
    SCOPED_TRACE(std::string(extension.begin(), extension.end()));
    EXPECT_EQ(listValue(extension, L"a"), bareString(kExe));
    EXPECT_EQ(listValue(extension, L"MRUList"), bareString(L"a"));
    // Exactly two values, so nothing besides the letter and the order list was written.
    EXPECT_EQ(listValues(extension).size(), 2u);
  }
  // The neighbouring key must survive when OpenWithList is created beside it.
  EXPECT_TRUE(registry.value(kFileExts + L"\\.jpg\\OpenWithProgids", L"OmniraViewer.jpg"));
}

TEST_F(AssocsetAddMode, WritesStringsWithoutTerminatingNull) {
  run();
  const auto value = listValue(L".mp4", L"a");
  ASSERT_TRUE(value);
  // The name has 16 characters, so 32 bytes; a stored terminator would make it 34.
  EXPECT_EQ(value->data.size(), 2 * kExe.size());
  EXPECT_EQ(listValue(L".mp4", L"MRUList")->data, (std::vector<std::uint8_t>{'a', 0}));
}

TEST_F(AssocsetAddMode, ListWithoutMruReportsTheReadAndStartsAtA) {
  registry.addKey(listPath(L".dng"));
  run();
  // The key exists but MRUList does not, hence status 2, file not found. Extensions whose key is
  // missing altogether add no line, which is why the whole output can be compared.
  EXPECT_EQ(output, L"Read " + listPath(L".dng") + L"\\MRUList failed - 2\n");
  EXPECT_EQ(listValue(L".dng", L"a"), bareString(kExe));
  EXPECT_EQ(listValue(L".dng", L"MRUList"), bareString(L"a"));
}

TEST_F(AssocsetAddMode, TakesFirstFreeLetterAndPutsItFirst) {
  struct Case {
    std::wstring mru;
    wchar_t chosen;
  };
  // The letter is the lowest one absent from the list, whatever the list's order. "azy" has a but
  // not b, so b is chosen and the list becomes "bazy"; in the last case only a is free.
  for (const Case& c : std::vector<Case>{{L"cab", L'd'}, {L"b", L'a'}, {L"azy", L'b'}, {L"bcdefghijklmnopqrstuvwxyz", L'a'}}) {
    SCOPED_TRACE(std::string(c.mru.begin(), c.mru.end()));
    registry = MemoryRegistry();
    // The new registry is empty, so the key that SetUp added has to be added again.
    registry.addKey(kFileExts);
    std::map<wchar_t, std::wstring> letters;
    // Each listed letter gets a readable program of another name, so the search neither matches
    // nor reports a failed read.
    for (wchar_t letter : c.mru) letters[letter] = std::wstring(1, letter) + L"view.exe";
    seedList(L".jpg", c.mru, letters);

    run();
    EXPECT_EQ(output, L"");
    EXPECT_EQ(listValue(L".jpg", std::wstring(1, c.chosen)), bareString(kExe));
    EXPECT_EQ(listValue(L".jpg", L"MRUList"), bareString(c.chosen + c.mru));
    for (wchar_t letter : c.mru) EXPECT_EQ(listValue(L".jpg", std::wstring(1, letter)), bareString(letters[letter]));
  }
}

TEST_F(AssocsetAddMode, ListedProgramIsReportedAndNothingChanges) {
  // How the stored entry may look and still be ours: the text up to the first null must match exactly.
  for (const std::vector<std::uint8_t>& stored : {Assocset::toRegSz(kExe), Assocset::toRegSz(kExe + L'\0'),
                                                  Assocset::toRegSz(kExe + std::wstring(1, L'\0') + L"junk")}) {
    registry = MemoryRegistry();
    seedList(L".mov", L"cab", {{L'c', L"paint.exe"}, {L'b', L"photos.exe"}});
    // Written apart from seedList, which could store only the bare form. The letter is second in
    // "cab", so the search has to get past c first.
    registry.putValue(listPath(L".mov"), L"a", Assocset::kRegSz, stored);
    const RegSnapshot before = registry.snapshot();

    run();
    EXPECT_NE(output.find(L"'KESTO OMNIRA.exe' is exist in '" + listPath(L".mov") + L"\\a'\n"), std::wstring::npos)
        << std::string(output.begin(), output.end());
    // Only this key is compared, because the same run adds lists for other extensions.
    EXPECT_EQ(registry.snapshot().at(listPath(L".mov")), before.at(listPath(L".mov")));
  }
}

TEST_F(AssocsetAddMode, NearMissesAreNotTheProgram) {
  // These differ in case, by a trailing space, by a missing last letter and by a leading
  // directory. Each must count as another program, so a stays and b is added in front.
  for (const std::wstring& other : {std::wstring(L"kesto omnira.exe"), std::wstring(L"KESTO OMNIRA.exe "),
                                    std::wstring(L"KESTO OMNIRA.ex"), std::wstring(L"C:\\KESTO OMNIRA.exe")}) {
    registry = MemoryRegistry();
    seedList(L".jpg", L"a", {{L'a', other}});
    run();
    EXPECT_EQ(output, L"");
    EXPECT_EQ(listValue(L".jpg", L"b"), bareString(kExe));
    EXPECT_EQ(listValue(L".jpg", L"MRUList"), bareString(L"ba"));
  }
}

TEST_F(AssocsetAddMode, FullListPrintsNoSpacesAndChangesNothing) {
  // All 26 letters in a shuffled order, each with a different program, so there is neither a match
  // nor a free letter.
  const std::wstring all = L"qwertyuiopasdfghjklzxcvbnm";
  std::map<wchar_t, std::wstring> letters;
  for (wchar_t letter : all) letters[letter] = std::wstring(1, letter) + L".exe";
  seedList(L".dng", all, letters);
  const RegSnapshot before = registry.snapshot();

  run();
  EXPECT_NE(output.find(L"No spaces in MRU.\n"), std::wstring::npos);
  EXPECT_EQ(registry.snapshot().at(listPath(L".dng")), before.at(listPath(L".dng")));
}

TEST_F(AssocsetAddMode, ValueOfWrongTypeIsReportedAndDoesNotMatch) {
  seedList(L".jpeg", L"a", {});
  // The bytes equal the program's name, so only the type keeps this entry from matching. Its
  // letter is still taken, so the program goes to b.
  registry.putValue(listPath(L".jpeg"), L"a", 2 /* REG_EXPAND_SZ */, Assocset::toRegSz(kExe));
  run();
  EXPECT_EQ(output, L"Invalid type for " + listPath(L".jpeg") + L"\\a / expect 1 byt 2\n");
  EXPECT_EQ(listValue(L".jpeg", L"b"), bareString(kExe));
  EXPECT_EQ(listValue(L".jpeg", L"MRUList"), bareString(L"ba"));
  EXPECT_EQ(listValue(L".jpeg", L"a")->type, 2u);
}

TEST_F(AssocsetAddMode, UnreadableLetterIsReportedAndDoesNotMatch) {
  // MRUList names a, but no such value exists. The letter still counts as used: the new entry goes
  // to c, and a stays in the list.
  seedList(L".mp4", L"ab", {{L'b', L"player.exe"}});
  run();
  EXPECT_EQ(output, L"Read " + listPath(L".mp4") + L"\\a failed - 2\n");
  EXPECT_EQ(listValue(L".mp4", L"c"), bareString(kExe));
  EXPECT_EQ(listValue(L".mp4", L"MRUList"), bareString(L"cab"));
}

TEST_F(AssocsetRemoveMode, TakesOnlyTheFirstMatchInMruOrder) {
  struct Case {
    std::wstring mru;
    std::map<wchar_t, std::wstring> letters;
    wchar_t removed;
    std::wstring after;
  };
  // In "cab" both a and b hold the program; a comes first in the list, so b stays and the list
  // becomes "cb". In "ba" the first match is b although a is lower in the alphabet.
  const std::vector<Case> cases = {
      {L"cab", {{L'c', L"paint.exe"}, {L'a', kExe}, {L'b', kExe}}, L'a', L"cb"},
      {L"ba", {{L'a', kExe}, {L'b', kExe}}, L'b', L"a"},
      {L"a", {{L'a', kExe}}, L'a', L""},
      {L"abc", {{L'a', kExe}, {L'b', L"paint.exe"}, {L'c', kExe}}, L'a', L"bc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.mru.begin(), c.mru.end()));
    registry = MemoryRegistry();
    seedList(L".mp4", c.mru, c.letters);
    EXPECT_EQ(run({L"remove"}), 0);
    EXPECT_EQ(output, L"");
    EXPECT_FALSE(listValue(L".mp4", std::wstring(1, c.removed)));
    EXPECT_EQ(listValue(L".mp4", L"MRUList"), bareString(c.after));
    // Later copies of the program must keep their values as well, not just the other programs.
    for (const auto& [letter, program] : c.letters) {
      if (letter != c.removed) {
        EXPECT_EQ(listValue(L".mp4", std::wstring(1, letter)), bareString(program));
      }
    }
  }
}

TEST_F(AssocsetRemoveMode, ListWithoutTheProgramIsLeftAlone) {
  // The entry at b differs from the program only in case, so remove must not take it.
  seedList(L".mov", L"ba", {{L'a', L"paint.exe"}, {L'b', L"kesto omnira.exe"}});
  const RegSnapshot before = registry.snapshot();
  run({L"remove"});
  EXPECT_EQ(output, L"");
  EXPECT_EQ(registry.snapshot().at(listPath(L".mov")), before.at(listPath(L".mov")));
}

TEST_F(AssocsetRemoveMode, UndoesAnAddExactly) {
  seedList(L".jpg", L"cab", {{L'c', L"paint.exe"}, {L'a', L"photos.exe"}, {L'b', L"viewer.exe"}});
  const auto before = listValues(L".jpg");
  run();
  // Makes sure the add took place; otherwise the comparison below could pass without remove doing
  // anything.
  ASSERT_EQ(listValue(L".jpg", L"MRUList"), bareString(L"dcab"));
  run({L"remove"});
  EXPECT_EQ(listValues(L".jpg"), before);
}

// A value that fills the read buffer has no null of its own; the text must end at the buffer.
TEST(AssocsetReadLetterValue, StaysInsideTheBuffer) {
  struct Case {
    std::size_t bytes;
    std::size_t expectedChars;
    std::wstring expectedOutput;
  };
  const std::wstring path = listPath(L".jpg");
  // The limit lies between 1039 and 1040 bytes. 1038 bytes make 519 characters; with 1039 the odd
  // last byte counts as one more, giving 520. At 1040 the query fails with 234, more data, and the
  // text is empty.
  for (const Case& c : std::vector<Case>{{1038, 519, L""}, {1039, 520, L""}, {1040, 0, L"Read " + path + L"\\a failed - 234\n"}}) {
    SCOPED_TRACE(c.bytes);
    MemoryRegistry registry;
    registry.putValue(path, L"a", Assocset::kRegSz, std::vector<std::uint8_t>(c.bytes, 'x'));
    std::wstring output;
    Assocset::OpenWithList list(registry, [&](const std::wstring& line) { output += line; });
    ASSERT_TRUE(list.openForExtension(L".jpg"));
    // No MRUList was seeded, so anything printed while opening is dropped and only the output of
    // readLetterValue is compared.
    output.clear();
    const std::wstring text = list.readLetterValue(L"a");
    EXPECT_EQ(text.size(), c.expectedChars);
    EXPECT_EQ(output, c.expectedOutput);
  }
}

TEST(AssocsetRegSz, KeepsCharactersBeyondTheBasicPlaneAndStopsAtNull) {
  const std::wstring text = L"ab\U0001F600c";
  const std::vector<std::uint8_t> bytes = Assocset::toRegSz(text);
  EXPECT_EQ(bytes.size(), 10u);  // four characters, one of them a surrogate pair
  EXPECT_EQ(Assocset::fromRegSz(bytes.data(), bytes.size()), text);
  // Three units: a, a null and b. The text ends at the null although the size covers b.
  const std::vector<std::uint8_t> cut = {'a', 0, 0, 0, 'b', 0};
  EXPECT_EQ(Assocset::fromRegSz(cut.data(), cut.size()), L"a");
}

}  // namespace
}  // namespace AssocsetTest
