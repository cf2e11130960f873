/*
 * Checks the version parser and the display text against one table, so both must agree on which
 * strings count as readable.
 */
#include "app/FileVersion.h"

#include <gtest/gtest.h>

namespace {

struct VersionCase {
    const char* text;
    bool readable;
    const char* shown;
};

TEST(FileVersion, ReadsFourPartsAndFallsBackToZeros)
{
    const VersionCase cases[] = {
        {"2.0.8.9", true, "V 2.0.8.9"},         {"1.0.0.0", true, "V 1.0.0.0"}, {"3.1", true, "V 3.1.0.0"},
        {"65535.0.0.1", true, "V 65535.0.0.1"}, {"", false, "V 0.0.0.0"},       {"1.2.3.4.5", false, "V 0.0.0.0"},
        {"1..2", false, "V 0.0.0.0"},           {"1.2.x", false, "V 0.0.0.0"},  {"-1.0.0.0", false, "V 0.0.0.0"},
        {"70000.0.0.0", false, "V 0.0.0.0"},    {"1.2.3.", false, "V 0.0.0.0"},
    };
    for (const VersionCase& c : cases) {
        // Starts at nines so that the zeros expected after unreadable text must have been written
        // by the parser, since untouched fields would fail the comparison below.
        FileVersion version{9, 9, 9, 9};
        EXPECT_EQ(ParseFileVersion(c.text, version), c.readable) << c.text;
        EXPECT_EQ(FormatVersionText(c.text), c.shown) << c.text;
        if (!c.readable) {
            EXPECT_EQ(version, (FileVersion{0, 0, 0, 0})) << c.text;
        }
    }
}

} // namespace
