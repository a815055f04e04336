// The extra announce addresses as the settings file holds them.

#include "core/announcelist.h"

#include <gtest/gtest.h>

namespace tolvane {
namespace {

using Strings = std::vector<std::string>;

// Each case lists the settings text, the addresses kept in input order, the entries rejected in
// input order, and the expected problems message. A null message leaves that check out.
TEST(AnnounceListTest, ParsesTrimsDropsDuplicatesAndNamesWhatItSkips) {
    struct Case {
        const char* text;
        Strings addresses;
        Strings invalid;
        const char* problems;
    };
    const Case cases[] = {
        {"", {}, {}, ""},
        {" , ,", {}, {}, ""},
        {"10.1.2.255", {"10.1.2.255"}, {}, ""},
        {" 10.1.2.255 ,192.168.0.7,, 10.1.2.255", {"10.1.2.255", "192.168.0.7"}, {}, ""},
        {"10.1.2.255,255.255.255.255", {"10.1.2.255"}, {}, ""},  // broadcast goes anyway
        {"host.example, 10.1.2.256, 10.1.2, 10.1.2.3.4, 010.1.2.3, 0.0.0.0, 1.2.3.4",
         {"1.2.3.4"},
         {"host.example", "10.1.2.256", "10.1.2", "10.1.2.3.4", "010.1.2.3", "0.0.0.0"},
         "! AnnounceTo: skipped \"host.example\", \"10.1.2.256\", \"10.1.2\", \"10.1.2.3.4\", "
         "\"010.1.2.3\", \"0.0.0.0\""},
        {"1.2.3.4 5.6.7.8", {}, {"1.2.3.4 5.6.7.8"}, "! AnnounceTo: skipped \"1.2.3.4 5.6.7.8\""},
        {"-1.2.3.4,1..2.3,.1.2.3.4", {}, {"-1.2.3.4", "1..2.3", ".1.2.3.4"}, nullptr},
    };
    for (const Case& c : cases) {
        AnnounceList list = ParseAnnounceList(c.text);
        EXPECT_EQ(list.addresses, c.addresses) << c.text;
        EXPECT_EQ(list.invalid, c.invalid) << c.text;
        // No case here reaches the 64-address cap, so nothing is counted as dropped.
        EXPECT_EQ(list.dropped, 0u) << c.text;
        if (c.problems) {
            EXPECT_EQ(AnnounceListProblems(list), c.problems) << c.text;
        }
    }
}

// The 70 valid addresses pass the cap, so 64 are kept in order and the 6 beyond are only counted.
// "bad" still appears in the message, joined to the cap notice by a semicolon.
TEST(AnnounceListTest, UsesAtMostSixtyFourAddresses) {
    std::string text;
    // Every address ends with a comma, so "bad" is a separate 71st entry rather than part of the
    // 70th.
    for (int i = 1; i <= 70; ++i) text += "10.0.0." + std::to_string(i) + ",";
    text += "bad";
    AnnounceList list = ParseAnnounceList(text);
    ASSERT_EQ(list.addresses.size(), 64u);
    EXPECT_EQ(list.addresses.front(), "10.0.0.1");
    EXPECT_EQ(list.addresses.back(), "10.0.0.64");
    EXPECT_EQ(list.dropped, 6u);
    EXPECT_EQ(AnnounceListProblems(list),
              "! AnnounceTo: skipped \"bad\"; only the first 64 addresses are used, 6 more "
              "skipped");
}

}  // namespace
}  // namespace tolvane
