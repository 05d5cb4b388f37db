// SPDX-License-Identifier: MIT
// The -pal text: tokens, its entries, their pinned and reserved slots, movable entries and every
// refusal.
#include "api/pal_text.hpp"
#include "model/run_context.hpp"

#include "types/vexa_types.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace vexa::test {
namespace {

// A text, the token expected from its start, and how many characters the read position must move.
struct TokenCase {
    const char* text;
    const char* token;
    int advance;
};

// Checks the token reader alone, before the tests of whole -pal texts that follow.
class PalToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(PalToken, ReadsOneTokenAndAdvancesPastIt) {
    const TokenCase& c = GetParam();
    const char* position = c.text;
    // Room for six characters and the terminator. The filler holds no zero byte, so the terminator
    // the comparison finds has to come from read_pal_token.
    char token[7] = {'?', '?', '?', '?', '?', '?', '?'};
    read_pal_token(&position, token);
    EXPECT_STREQ(token, c.token) << "text \"" << c.text << "\"";
    // The reader moves the caller's pointer, and the distance from the start of the text is what
    // it consumed.
    EXPECT_EQ(position - c.text, c.advance) << "text \"" << c.text << "\"";
}

// A token is a run of up to six hex digits or up to six x, never a mixture: "x1" ends after the x
// and "1x" after the 1. Digits keep their case, but X comes out as x. The character that ends the
// run is not consumed, so a comma, a colon or a bad character is left for the caller to judge, and
// an empty token with no advance is a valid result.
INSTANTIATE_TEST_SUITE_P(
    Table, PalToken,
    ::testing::Values(TokenCase{"FF0000,00FF00", "FF0000", 6}, TokenCase{"FF00001", "FF0000", 6},
                      TokenCase{"aBc9", "aBc9", 4}, TokenCase{"1A:FF", "1A", 2},
                      TokenCase{"xXx:F00", "xxx", 3}, TokenCase{"X", "x", 1},
                      TokenCase{"xxxxxxx", "xxxxxx", 6}, TokenCase{"x1", "x", 1},
                      TokenCase{"1x", "1", 1}, TokenCase{":F00", "", 0}, TokenCase{",F00", "", 0},
                      TokenCase{"", "", 0}, TokenCase{"g", "", 0}, TokenCase{"#FF0000", "", 0},
                      TokenCase{"0xFF", "0", 1}, TokenCase{"12 34", "12", 2}));

// Splits a 0xRRGGBB number; the casts drop the higher bits, so 0x1F2F3F gives 0x1F, 0x2F and 0x3F.
// The slot keeps the default of PalEntry, which leaves the entry without a fixed place.
PalEntry movable(std::uint32_t rgb) {
    PalEntry entry;
    entry.color = Color{static_cast<std::uint8_t>(rgb >> 16), static_cast<std::uint8_t>(rgb >> 8),
                        static_cast<std::uint8_t>(rgb)};
    return entry;
}

// The slot is narrowed to 16 bits but its range is not checked, which lets the tests build entries
// such as slot 256 or -2.
PalEntry pinned(int slot, std::uint32_t rgb) {
    PalEntry entry = movable(rgb);
    entry.slot = static_cast<std::int16_t>(slot);
    return entry;
}

// With the default of -1 the entry reserves a slot without naming it, as a bare "x" does; with a
// number it stands for text such as "9:x".
PalEntry reserved(int slot = -1) {
    PalEntry entry;
    entry.slot = static_cast<std::int16_t>(slot);
    entry.reserved = true;
    return entry;
}

// The entries as text, for failure messages.
std::string describe(const std::vector<PalEntry>& entries) {
    std::string text;
    for (const PalEntry& e : entries) {
        // Colour parts are printed in decimal, so a red entry pinned to slot 2 reads "{slot 2 255
        // 0 0}".
        text += "{slot " + std::to_string(e.slot) + (e.reserved ? " reserved" : "") + " " +
                std::to_string(e.color.r) + " " + std::to_string(e.color.g) + " " +
                std::to_string(e.color.b) + "} ";
    }
    return text;
}

// An accepted text: its entries, then the slots they take that are not free, and the two
// counts.
struct AcceptedPal {
    const char* text;
    std::vector<PalEntry> entries;
    // Only taken slots are listed; a slot missing from the map is expected to be SPEC_FREE.
    std::map<int, std::uint32_t> slots;
    // Counts all entries, the reserved ones included.
    std::int16_t count;
    // Counts the reserved entries alone, so it is never above count in the table.
    std::int16_t x_count;
};

// One row drives both stages, from text to entries and from entries to slots.
class AcceptedPalText : public ::testing::TestWithParam<AcceptedPal> {};

TEST_P(AcceptedPalText, GivesItsEntriesAndTheirSlotTable) {
    const AcceptedPal& c = GetParam();
    const Expected<std::vector<PalEntry>> entries = parse_pal(c.text);
    // Must be an ASSERT, because the next check dereferences the result, which holds entries only
    // when parsing succeeded.
    ASSERT_TRUE(entries.ok()) << "text \"" << c.text << "\"";
    EXPECT_TRUE(*entries == c.entries) << "text \"" << c.text << "\": " << describe(*entries)
                                       << "instead of " << describe(c.entries);

    RunSettings settings;
    std::uint32_t pal_spec[256] = {};
    // Loads the entries from the table, not the parsed ones, so the slot checks still mean
    // something when the parser has returned a wrong list.
    ASSERT_TRUE(load_pal_spec(c.entries, pal_spec, settings)) << "text \"" << c.text << "\"";
    EXPECT_EQ(settings.pal_spec_count, c.count);
    EXPECT_EQ(settings.pal_x_count, c.x_count);
    // Walks all 256 slots and not just the listed ones, so a stray entry in a slot that should be
    // free is caught too.
    for (int slot = 0; slot < 256; ++slot) {
        const auto found = c.slots.find(slot);
        const std::uint32_t expected = found == c.slots.end() ? SPEC_FREE : found->second;
        EXPECT_EQ(pal_spec[slot], expected) << "text \"" << c.text << "\", slot " << slot;
    }
}

// Short form that keeps the slot maps in the table below readable.
constexpr std::uint32_t X = SPEC_RESERVED;

// Entries are placed in text order. For "FF0000,00FF00,0:0000FF", red takes slot 0 and green slot
// 1; blue then claims slot 0, and red moves to the lowest free slot, 2. A slot is read as decimal
// digits up to the first other character, so "1A:" is slot 1 and "x:" slot 0, and the number wraps
// at 16 bits: 65791 - 65536 = 255. An empty entry before a comma is black, but a comma at the very
// end adds none, so "," gives one entry and ",," two.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedPalText,
    ::testing::Values(
        AcceptedPal{"FF0000,00FF00,0:0000FF",
                    {movable(0xFF0000), movable(0x00FF00), pinned(0, 0x0000FF)},
                    {{0, 0x0000FF}, {1, 0x00FF00}, {2, 0xFF0000}},
                    3,
                    0},
        AcceptedPal{"x,FFF", {reserved(), movable(0xFFFFFF)}, {{0, X}, {1, 0xFFFFFF}}, 2, 1},
        AcceptedPal{"2:F00", {pinned(2, 0xFF0000)}, {{2, 0xFF0000}}, 1, 0},
        AcceptedPal{"1A:FF0000", {pinned(1, 0xFF0000)}, {{1, 0xFF0000}}, 1, 0},
        AcceptedPal{"x:FF0000", {pinned(0, 0xFF0000)}, {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"X:FF0000", {pinned(0, 0xFF0000)}, {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{":FF0000", {pinned(0, 0xFF0000)}, {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"FFFF:FF0000", {pinned(0, 0xFF0000)}, {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"65536:FF0000", {pinned(0, 0xFF0000)}, {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"255:FF0000", {pinned(255, 0xFF0000)}, {{255, 0xFF0000}}, 1, 0},
        AcceptedPal{"65791:FF0000", {pinned(255, 0xFF0000)}, {{255, 0xFF0000}}, 1, 0},
        AcceptedPal{"007:1", {pinned(7, 0x000001)}, {{7, 0x000001}}, 1, 0},
        AcceptedPal{"FF0000,", {movable(0xFF0000)}, {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{
            ",FF0000", {movable(0), movable(0xFF0000)}, {{0, 0x000000}, {1, 0xFF0000}}, 2, 0},
        AcceptedPal{",", {movable(0)}, {{0, 0x000000}}, 1, 0},
        AcceptedPal{",,", {movable(0), movable(0)}, {{0, 0x000000}, {1, 0x000000}}, 2, 0},
        AcceptedPal{"F00,,0F0",
                    {movable(0xFF0000), movable(0), movable(0x00FF00)},
                    {{0, 0xFF0000}, {1, 0x000000}, {2, 0x00FF00}},
                    3,
                    0},
        AcceptedPal{"5:", {pinned(5, 0)}, {{5, 0x000000}}, 1, 0},
        AcceptedPal{":", {pinned(0, 0)}, {{0, 0x000000}}, 1, 0},
        AcceptedPal{
            "7:,F00", {pinned(7, 0), movable(0xFF0000)}, {{7, 0x000000}, {0, 0xFF0000}}, 2, 0},
        AcceptedPal{"1:2", {pinned(1, 0x000002)}, {{1, 0x000002}}, 1, 0},
        // Three digits stand for n * 16 + 15 each, 0 for 0; other lengths are 0xRRGGBB.
        AcceptedPal{"F00", {movable(0xFF0000)}, {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"800", {movable(0x8F0000)}, {{0, 0x8F0000}}, 1, 0},
        AcceptedPal{"123", {movable(0x1F2F3F)}, {{0, 0x1F2F3F}}, 1, 0},
        AcceptedPal{"abc", {movable(0xAFBFCF)}, {{0, 0xAFBFCF}}, 1, 0},
        AcceptedPal{"fff", {movable(0xFFFFFF)}, {{0, 0xFFFFFF}}, 1, 0},
        AcceptedPal{"000", {movable(0x000000)}, {{0, 0x000000}}, 1, 0},
        AcceptedPal{"0F0", {movable(0x00FF00)}, {{0, 0x00FF00}}, 1, 0},
        AcceptedPal{"F", {movable(0x00000F)}, {{0, 0x00000F}}, 1, 0},
        AcceptedPal{"FF", {movable(0x0000FF)}, {{0, 0x0000FF}}, 1, 0},
        AcceptedPal{"FFFF", {movable(0x00FFFF)}, {{0, 0x00FFFF}}, 1, 0},
        AcceptedPal{"FFFFF", {movable(0x0FFFFF)}, {{0, 0x0FFFFF}}, 1, 0},
        AcceptedPal{"ff0000", {movable(0xFF0000)}, {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"123456", {movable(0x123456)}, {{0, 0x123456}}, 1, 0},
        AcceptedPal{"X", {reserved()}, {{0, X}}, 1, 1},
        AcceptedPal{"xxxxxx", {reserved()}, {{0, X}}, 1, 1},
        AcceptedPal{"xXxX", {reserved()}, {{0, X}}, 1, 1},
        AcceptedPal{"9:x", {reserved(9)}, {{9, X}}, 1, 1},
        AcceptedPal{
            "x,x,3:x", {reserved(), reserved(), reserved(3)}, {{0, X}, {1, X}, {3, X}}, 3, 3},
        // A movable entry gives way to one that names its slot, and takes the lowest free slot.
        AcceptedPal{"F00,0F0,00F,1:FFF",
                    {movable(0xFF0000), movable(0x00FF00), movable(0x0000FF), pinned(1, 0xFFFFFF)},
                    {{0, 0xFF0000}, {1, 0xFFFFFF}, {2, 0x0000FF}, {3, 0x00FF00}},
                    4,
                    0},
        AcceptedPal{"F00,0:x", {movable(0xFF0000), reserved(0)}, {{0, X}, {1, 0xFF0000}}, 2, 1},
        AcceptedPal{"x,0:F00", {reserved(), pinned(0, 0xFF0000)}, {{0, 0xFF0000}, {1, X}}, 2, 1},
        AcceptedPal{"1:111,F00,0:222",
                    {pinned(1, 0x1F1F1F), movable(0xFF0000), pinned(0, 0x2F2F2F)},
                    {{0, 0x2F2F2F}, {1, 0x1F1F1F}, {2, 0xFF0000}},
                    3,
                    0},
        AcceptedPal{
            "F00,0F0,0:00F,1:FFF",
            {movable(0xFF0000), movable(0x00FF00), pinned(0, 0x0000FF), pinned(1, 0xFFFFFF)},
            {{0, 0x0000FF}, {1, 0xFFFFFF}, {2, 0xFF0000}, {3, 0x00FF00}},
            4,
            0},
        AcceptedPal{"", {}, {}, 0, 0}));

// The entry list is full at 256, and what follows is not even checked: ",#bad!" would be refused
// earlier in a text, and ",0:F00" would otherwise claim a taken slot.
TEST(PalText, TwoHundredFiftySixColoursFillEverySlotAndTheRestIsIgnored) {
    std::string text;
    for (int i = 0; i < 256; ++i) {
        // The comma goes in front of every entry but the first, so the text ends without one and
        // each tail can bring its own.
        if (i != 0) {
            text += ',';
        }
        // A single digit is neither expanded nor ambiguous between decimal and hex, so entry 13 is
        // "3" and its colour 0x000003.
        text += std::to_string(i % 10);
    }
    std::vector<PalEntry> expected_entries;
    std::map<int, std::uint32_t> expected;
    for (int i = 0; i < 256; ++i) {
        expected_entries.push_back(movable(static_cast<std::uint32_t>(i % 10)));
        // No entry names a slot, so each one lands in the slot with its own index.
        expected[i] = static_cast<std::uint32_t>(i % 10);
    }
    for (const std::string& tail :
         {std::string(), std::string(",F00"), std::string(",#bad!"), std::string(",0:F00")}) {
        const Expected<std::vector<PalEntry>> entries = parse_pal(text + tail);
        ASSERT_TRUE(entries.ok()) << "tail \"" << tail << "\"";
        // An ASSERT, since a wrong entry list would make the slot comparison below fail many times
        // over for the same reason.
        ASSERT_TRUE(*entries == expected_entries) << "tail \"" << tail << "\"";
        RunSettings settings;
        std::uint32_t pal_spec[256] = {};
        ASSERT_TRUE(load_pal_spec(*entries, pal_spec, settings));
        EXPECT_EQ(settings.pal_spec_count, 256);
        for (int slot = 0; slot < 256; ++slot) {
            ASSERT_EQ(pal_spec[slot], expected[slot]) << "tail \"" << tail << "\", slot " << slot;
        }
    }
}

// With slots 255 down to 1 reserved, one place is left, and the movable entry at the end must find
// it. This covers a completely full table with fixed slots named in falling order.
TEST(PalText, FixedSlotsFromTheTopDownLeaveSlotZeroToAMovableEntry) {
    std::string text;
    std::vector<PalEntry> expected_entries;
    for (int slot = 255; slot >= 1; --slot) {
        // Every reserved entry ends in a comma, which is right here because the movable colour is
        // appended after the loop.
        text += std::to_string(slot) + ":x,";
        expected_entries.push_back(reserved(slot));
    }
    text += "F00";
    expected_entries.push_back(movable(0xFF0000));
    const Expected<std::vector<PalEntry>> entries = parse_pal(text);
    ASSERT_TRUE(entries.ok());
    ASSERT_TRUE(*entries == expected_entries) << describe(*entries);
    RunSettings settings;
    std::uint32_t pal_spec[256] = {};
    ASSERT_TRUE(load_pal_spec(*entries, pal_spec, settings));
    // 255 reserved entries and one colour make 256, while the second count leaves the colour out.
    EXPECT_EQ(settings.pal_spec_count, 256);
    EXPECT_EQ(settings.pal_x_count, 255);
    EXPECT_EQ(pal_spec[0], 0xFF0000u);
    for (int slot = 1; slot < 256; ++slot) {
        ASSERT_EQ(pal_spec[slot], SPEC_RESERVED) << "slot " << slot;
    }
}

// The same array and settings are used twice on purpose. The first load takes slots 0, 1 and 5 and
// counts 3 entries, 2 of them reserved; after the second, slots 1 and 5 must be free again and the
// counts 1 and 0, so nothing may carry over or add up.
TEST(PalText, EachLoadStartsAfresh) {
    RunSettings settings;
    std::uint32_t pal_spec[256] = {};
    ASSERT_TRUE(load_pal_spec({reserved(), reserved(), pinned(5, 0xFF0000)}, pal_spec, settings));
    ASSERT_TRUE(load_pal_spec({movable(0x00FF00)}, pal_spec, settings));
    EXPECT_EQ(settings.pal_spec_count, 1);
    EXPECT_EQ(settings.pal_x_count, 0);
    EXPECT_EQ(pal_spec[0], 0x00FF00u);
    for (int slot = 1; slot < 256; ++slot) {
        ASSERT_EQ(pal_spec[slot], SPEC_FREE) << "slot " << slot;
    }
}

// A text the parser must refuse; the reason is only shown when the test fails.
struct RefusedPal {
    const char* text;
    const char* why;
};

class RefusedPalText : public ::testing::TestWithParam<RefusedPal> {};

// Checks the status code and not any message text, so all refusals of a -pal text must share
// Code::bad_pal.
TEST_P(RefusedPalText, IsRejected) {
    const Expected<std::vector<PalEntry>> entries = parse_pal(GetParam().text);
    EXPECT_EQ(entries.status().code, Code::bad_pal)
        << "text \"" << GetParam().text << "\": " << GetParam().why;
}

// After a token only a comma, a colon or the end may follow, so "FF00001" fails at its seventh
// digit and "xF" at the F. Slot numbers are judged after they wrap to 16 bits: 65792 - 65536 = 256
// is refused, whereas 65536 wraps to 0 and is among the accepted texts. 65535 reads as -1, the
// value that reserved() uses for an entry without a slot, and has to be refused instead of passing
// as one.
INSTANTIATE_TEST_SUITE_P(
    Table, RefusedPalText,
    ::testing::Values(
        RefusedPal{"0:FF0000,0:00FF00", "a slot named twice"},
        RefusedPal{"3:x,3:F00", "a slot fixed as reserved"},
        RefusedPal{"3:F00,3:x", "a reserved entry naming a fixed slot"},
        RefusedPal{"#FF0000", "a character that is neither a digit nor x"},
        RefusedPal{"FF00001", "a seventh digit"}, RefusedPal{"xxxxxxx", "a seventh x"},
        RefusedPal{"xF", "a digit after an x"}, RefusedPal{"1x", "an x after a digit"},
        RefusedPal{"0xFF0000", "a C-style prefix"}, RefusedPal{"1:2:FF0000", "a second colon"},
        RefusedPal{"FF0000, 00FF00", "a blank after the comma"},
        RefusedPal{"FF0000 ,00FF00", "a blank before the comma"},
        RefusedPal{" FF0000", "a leading blank"}, RefusedPal{"FF0000;00FF00", "a semicolon"},
        RefusedPal{"-FF", "a sign"}, RefusedPal{"F00\n", "a line feed"},
        RefusedPal{"1234567:F00", "a slot token of seven digits"},
        RefusedPal{"F00,0F0,#", "a bad third entry"},
        // Slot numbers outside 0 to 255 are refused.
        RefusedPal{"256:F00", "slot 256"}, RefusedPal{"999:F00", "slot 999"},
        RefusedPal{"32767:F00", "slot 32767"},
        RefusedPal{"32768:F00", "slot 32768 reads as -32768"},
        RefusedPal{"65535:F00", "slot 65535 reads as -1"},
        RefusedPal{"65792:F00", "slot 65792 reads as 256"},
        RefusedPal{"F00,256:x", "slot 256 after a good entry"},
        RefusedPal{"256:", "slot 256 with an empty colour"}));

// Entries that cannot be placed, however they were made.
struct UnplaceablePal {
    // Built directly with the helpers above, so no parser has filtered them.
    std::vector<PalEntry> entries;
    const char* why;
};

// Covers the checks that load_pal_spec makes for itself, for entries that did not come from a -pal
// text.
class UnplaceableEntries : public ::testing::TestWithParam<UnplaceablePal> {};

TEST_P(UnplaceableEntries, AreRefused) {
    RunSettings settings;
    std::uint32_t pal_spec[256] = {};
    // Only the refusal is checked; the tests promise nothing about the contents of the array or
    // the settings afterwards.
    EXPECT_FALSE(load_pal_spec(GetParam().entries, pal_spec, settings)) << GetParam().why;
}

// A clash must be found in either order, whether the reserved or the pinned entry comes first. In
// the row for slot -2 a good entry precedes the bad one, so a valid start must not hide a later
// fault. The last row has one entry more than the 256 slots, a length parse_pal does not produce
// in the test above because it stops at 256.
INSTANTIATE_TEST_SUITE_P(
    Table, UnplaceableEntries,
    ::testing::Values(
        UnplaceablePal{{pinned(0, 0xFF0000), pinned(0, 0x00FF00)}, "a slot named twice"},
        UnplaceablePal{{reserved(3), pinned(3, 0xFF0000)}, "a slot fixed as reserved"},
        UnplaceablePal{{pinned(3, 0xFF0000), reserved(3)}, "a reserved entry naming a fixed slot"},
        UnplaceablePal{{pinned(256, 0xFF0000)}, "slot 256"},
        UnplaceablePal{{movable(0xFF0000), pinned(-2, 0)}, "slot -2"},
        UnplaceablePal{std::vector<PalEntry>(257, movable(0)), "257 entries"}));

} // namespace
} // namespace vexa::test
