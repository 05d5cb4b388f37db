// SPDX-License-Identifier: MIT
// The -pal text: tokens, pinned and reserved slots, movable entries and every refusal.
#include "cli/run_settings.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

namespace vexa::test {
namespace {

struct TokenCase {
    const char* text;
    const char* token;
    int advance;
};

class PalToken : public ::testing::TestWithParam<TokenCase> {};

TEST_P(PalToken, ReadsOneTokenAndAdvancesPastIt) {
    const TokenCase& c = GetParam();
    const char* position = c.text;
    char token[7] = {'?', '?', '?', '?', '?', '?', '?'};
    read_pal_token(&position, token);
    EXPECT_STREQ(token, c.token) << "text \"" << c.text << "\"";
    EXPECT_EQ(position - c.text, c.advance) << "text \"" << c.text << "\"";
}

INSTANTIATE_TEST_SUITE_P(
    Table, PalToken,
    ::testing::Values(TokenCase{"FF0000,00FF00", "FF0000", 6}, TokenCase{"FF00001", "FF0000", 6},
                      TokenCase{"aBc9", "aBc9", 4}, TokenCase{"1A:FF", "1A", 2},
                      TokenCase{"xXx:F00", "xxx", 3}, TokenCase{"X", "x", 1},
                      TokenCase{"xxxxxxx", "xxxxxx", 6}, TokenCase{"x1", "x", 1},
                      TokenCase{"1x", "1", 1}, TokenCase{":F00", "", 0}, TokenCase{",F00", "", 0},
                      TokenCase{"", "", 0}, TokenCase{"g", "", 0}, TokenCase{"#FF0000", "", 0},
                      TokenCase{"0xFF", "0", 1}, TokenCase{"12 34", "12", 2}));

// An accepted text: the slots that are not free, and the two counts.
struct AcceptedPal {
    const char* text;
    std::map<int, std::uint32_t> slots;
    std::int16_t count;
    std::int16_t x_count;
};

class AcceptedPalText : public ::testing::TestWithParam<AcceptedPal> {};

TEST_P(AcceptedPalText, FillsTheSlotTable) {
    const AcceptedPal& c = GetParam();
    reset_run_settings();
    ASSERT_EQ(parse_pal_spec(c.text), 0) << "text \"" << c.text << "\"";
    EXPECT_EQ(settings.pal_spec_count, c.count);
    EXPECT_EQ(settings.pal_x_count, c.x_count);
    for (int slot = 0; slot < 256; ++slot) {
        const auto found = c.slots.find(slot);
        const std::uint32_t expected = found == c.slots.end() ? SPEC_FREE : found->second;
        EXPECT_EQ(pal_spec[slot], expected) << "text \"" << c.text << "\", slot " << slot;
    }
}

constexpr std::uint32_t X = SPEC_RESERVED;

INSTANTIATE_TEST_SUITE_P(
    Table, AcceptedPalText,
    ::testing::Values(
        AcceptedPal{"FF0000,00FF00,0:0000FF", {{0, 0x0000FF}, {1, 0x00FF00}, {2, 0xFF0000}}, 3, 0},
        AcceptedPal{"x,FFF", {{0, X}, {1, 0xFFFFFF}}, 2, 1},
        AcceptedPal{"2:F00", {{2, 0xFF0000}}, 1, 0},
        AcceptedPal{"1A:FF0000", {{1, 0xFF0000}}, 1, 0},
        AcceptedPal{"x:FF0000", {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"X:FF0000", {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{":FF0000", {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"FFFF:FF0000", {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"65536:FF0000", {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"255:FF0000", {{255, 0xFF0000}}, 1, 0},
        AcceptedPal{"65791:FF0000", {{255, 0xFF0000}}, 1, 0},
        AcceptedPal{"007:1", {{7, 0x000001}}, 1, 0}, AcceptedPal{"FF0000,", {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{",FF0000", {{0, 0x000000}, {1, 0xFF0000}}, 2, 0},
        AcceptedPal{",", {{0, 0x000000}}, 1, 0},
        AcceptedPal{",,", {{0, 0x000000}, {1, 0x000000}}, 2, 0},
        AcceptedPal{"F00,,0F0", {{0, 0xFF0000}, {1, 0x000000}, {2, 0x00FF00}}, 3, 0},
        AcceptedPal{"5:", {{5, 0x000000}}, 1, 0}, AcceptedPal{":", {{0, 0x000000}}, 1, 0},
        AcceptedPal{"7:,F00", {{7, 0x000000}, {0, 0xFF0000}}, 2, 0},
        AcceptedPal{"1:2", {{1, 0x000002}}, 1, 0},
        // Three digits stand for n * 16 + 15 each, 0 for 0; other lengths are 0xRRGGBB.
        AcceptedPal{"F00", {{0, 0xFF0000}}, 1, 0}, AcceptedPal{"800", {{0, 0x8F0000}}, 1, 0},
        AcceptedPal{"123", {{0, 0x1F2F3F}}, 1, 0}, AcceptedPal{"abc", {{0, 0xAFBFCF}}, 1, 0},
        AcceptedPal{"fff", {{0, 0xFFFFFF}}, 1, 0}, AcceptedPal{"000", {{0, 0x000000}}, 1, 0},
        AcceptedPal{"0F0", {{0, 0x00FF00}}, 1, 0}, AcceptedPal{"F", {{0, 0x00000F}}, 1, 0},
        AcceptedPal{"FF", {{0, 0x0000FF}}, 1, 0}, AcceptedPal{"FFFF", {{0, 0x00FFFF}}, 1, 0},
        AcceptedPal{"FFFFF", {{0, 0x0FFFFF}}, 1, 0}, AcceptedPal{"ff0000", {{0, 0xFF0000}}, 1, 0},
        AcceptedPal{"123456", {{0, 0x123456}}, 1, 0}, AcceptedPal{"X", {{0, X}}, 1, 1},
        AcceptedPal{"xxxxxx", {{0, X}}, 1, 1}, AcceptedPal{"xXxX", {{0, X}}, 1, 1},
        AcceptedPal{"9:x", {{9, X}}, 1, 1}, AcceptedPal{"x,x,3:x", {{0, X}, {1, X}, {3, X}}, 3, 3},
        // A movable entry gives way to one that names its slot, and takes the lowest free slot.
        AcceptedPal{"F00,0F0,00F,1:FFF",
                    {{0, 0xFF0000}, {1, 0xFFFFFF}, {2, 0x0000FF}, {3, 0x00FF00}},
                    4,
                    0},
        AcceptedPal{"F00,0:x", {{0, X}, {1, 0xFF0000}}, 2, 1},
        AcceptedPal{"x,0:F00", {{0, 0xFF0000}, {1, X}}, 2, 1},
        AcceptedPal{"1:111,F00,0:222", {{0, 0x2F2F2F}, {1, 0x1F1F1F}, {2, 0xFF0000}}, 3, 0},
        AcceptedPal{"F00,0F0,0:00F,1:FFF",
                    {{0, 0x0000FF}, {1, 0xFFFFFF}, {2, 0xFF0000}, {3, 0x00FF00}},
                    4,
                    0},
        AcceptedPal{"", {}, 0, 0}));

TEST(PalText, TwoHundredFiftySixColoursFillEverySlotAndTheRestIsIgnored) {
    std::string text;
    for (int i = 0; i < 256; ++i) {
        if (i != 0) {
            text += ',';
        }
        text += std::to_string(i % 10);
    }
    std::map<int, std::uint32_t> expected;
    for (int i = 0; i < 256; ++i) {
        expected[i] = static_cast<std::uint32_t>(i % 10);
    }
    for (const std::string& tail :
         {std::string(), std::string(",F00"), std::string(",#bad!"), std::string(",0:F00")}) {
        reset_run_settings();
        ASSERT_EQ(parse_pal_spec((text + tail).c_str()), 0) << "tail \"" << tail << "\"";
        EXPECT_EQ(settings.pal_spec_count, 256);
        for (int slot = 0; slot < 256; ++slot) {
            ASSERT_EQ(pal_spec[slot], expected[slot]) << "tail \"" << tail << "\", slot " << slot;
        }
    }
}

TEST(PalText, FixedSlotsFromTheTopDownLeaveSlotZeroToAMovableEntry) {
    std::string text;
    for (int slot = 255; slot >= 1; --slot) {
        text += std::to_string(slot) + ":x,";
    }
    text += "F00";
    reset_run_settings();
    ASSERT_EQ(parse_pal_spec(text.c_str()), 0);
    EXPECT_EQ(settings.pal_spec_count, 256);
    EXPECT_EQ(settings.pal_x_count, 255);
    EXPECT_EQ(pal_spec[0], 0xFF0000u);
    for (int slot = 1; slot < 256; ++slot) {
        ASSERT_EQ(pal_spec[slot], SPEC_RESERVED) << "slot " << slot;
    }
}

TEST(PalText, EachParseStartsAfresh) {
    reset_run_settings();
    ASSERT_EQ(parse_pal_spec("x,x,5:F00"), 0);
    ASSERT_EQ(parse_pal_spec("0F0"), 0);
    EXPECT_EQ(settings.pal_spec_count, 1);
    EXPECT_EQ(settings.pal_x_count, 0);
    EXPECT_EQ(pal_spec[0], 0x00FF00u);
    for (int slot = 1; slot < 256; ++slot) {
        ASSERT_EQ(pal_spec[slot], SPEC_FREE) << "slot " << slot;
    }
}

struct RefusedPal {
    const char* text;
    const char* why;
};

class RefusedPalText : public ::testing::TestWithParam<RefusedPal> {};

TEST_P(RefusedPalText, IsRejected) {
    reset_run_settings();
    EXPECT_EQ(parse_pal_spec(GetParam().text), 1)
        << "text \"" << GetParam().text << "\": " << GetParam().why;
}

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

} // namespace
} // namespace vexa::test
