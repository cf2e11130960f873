// What the package gives the desktop, as `cmake --install` lays it out: the
// software centres' listing, the desktop entry it launches and the icons,
// checked by the desktop's own validators where they are installed.
#include "e2e/E2eRig.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The stem of the installed desktop entry, listing and icon files, and also the text expected
// inside them (id, launchable, Icon), so the installed names and contents must change together
// with it.
const std::string kId = "org.fenrow.Fenrow";

// Asks a shell, because command -v is built into it. The program's name travels as $0 rather than
// inside the script text, so the shell never parses it as code.
bool IsInPath(const std::string& program)
{
    return RunCommand({"sh", "-c", "command -v \"$0\"", program}).status == 0;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Width and height from a PNG file's header; zero when it is no PNG.
std::pair<std::uint32_t, std::uint32_t> PngSize(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    unsigned char header[24] = {};
    // A missing file or one shorter than 24 bytes fails the read and gives zeros as well. The 24
    // bytes cover the 8-byte signature, the first chunk's length and type (4 bytes each), then the
    // width at 16 and the height at 20.
    if (!file.read(reinterpret_cast<char*>(header), sizeof header) || header[1] != 'P' || header[2] != 'N' ||
        header[3] != 'G')
        return {0, 0};
    // PNG stores numbers with the high byte first: 00 00 01 00 gives 1 << 8 = 256. Each byte is
    // widened to unsigned before its shift, since a byte of 128 or more shifted by 24 as an int
    // would reach the sign bit.
    auto word = [&](int at) {
        return std::uint32_t(header[at]) << 24 | std::uint32_t(header[at + 1]) << 16 |
               std::uint32_t(header[at + 2]) << 8 | header[at + 3];
    };
    return {word(16), word(20)};
}

// Each test gets a fixture object of its own, and so a fresh install in its own temporary folder.
// The "usr" below that folder makes it look like a root file system, the form in which
// validate-tree is given it.
class DesktopListing : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Installs from the existing build folder, with --prefix in place of the configured
        // prefix. The fatal assertion keeps a test's body from running on a failed install.
        const CommandResult installed = RunCommand({"cmake", "--install", FENROW_BUILD_DIR, "--prefix", Prefix()});
        ASSERT_EQ(installed.status, 0) << installed.output;
    }

    std::string Prefix() const { return m_stage / "usr"; }
    std::string Share() const { return Prefix() + "/share/"; }
    std::string DesktopEntry() const { return Share() + "applications/" + kId + ".desktop"; }
    std::string Listing() const { return Share() + "metainfo/" + kId + ".metainfo.xml"; }
    // Takes a folder name of the icon theme, such as "48x48" or "scalable"; the result ends in a
    // slash, so callers append just the file name.
    std::string IconFolder(const std::string& size) const { return Share() + "icons/hicolor/" + size + "/apps/"; }

    TempDir m_stage;
};

} // namespace

TEST_F(DesktopListing, DesktopEntryPassesDesktopFileValidate)
{
    if (!IsInPath("desktop-file-validate"))
        GTEST_SKIP() << "desktop-file-validate is not installed (Debian: desktop-file-utils)";
    const CommandResult validated = RunCommand({"desktop-file-validate", DesktopEntry()});
    EXPECT_EQ(validated.status, 0) << validated.output;
    // The exit status alone would let remarks through that the validator does not count as errors.
    EXPECT_EQ(validated.output, "") << "not even a hint";
}

TEST_F(DesktopListing, ListingPassesAppstreamValidationBesideItsDesktopEntry)
{
    if (!IsInPath("appstreamcli"))
        GTEST_SKIP() << "appstreamcli is not installed (Debian: appstream)";
    // The tree's check also finds the desktop entry that the listing launches.
    const CommandResult validated = RunCommand({"appstreamcli", "validate-tree", "--no-net", m_stage.Path()});
    EXPECT_EQ(validated.status, 0) << validated.output;
    // Looks for error and warning marks at the start of a line, after optional spaces; other marks
    // may appear. The newline is spelled out so that the match does not depend on ^ working inside
    // the text.
    EXPECT_FALSE(std::regex_search(validated.output, std::regex("(^|\n) *[EW]: "))) << validated.output;
    // Without this, a run that found no listing to check could pass for want of complaints.
    EXPECT_TRUE(Contains(validated.output, kId + ".metainfo.xml")) << "the listing was read: " << validated.output;
}

TEST_F(DesktopListing, ListingLaunchesTheEntryAndTellsTheChangelogsRelease)
{
    const std::string listing = ReadTextFile(Listing());
    EXPECT_TRUE(Contains(listing, "<id>" + kId + "</id>")) << listing;
    EXPECT_TRUE(Contains(listing, "<launchable type=\"desktop-id\">" + kId + ".desktop</launchable>")) << listing;
    EXPECT_TRUE(fs::is_regular_file(DesktopEntry()));
    // The version macro must be a string literal, as it is joined to its neighbours at compile
    // time. The match ends where the date begins, so any date passes.
    EXPECT_TRUE(Contains(listing, "<release version=\"" FENROW_PROJECT_VERSION "\" date=\"")) << listing;
    EXPECT_TRUE(Contains(listing, "<content_rating type=\"oars-1.1\"/>")) << listing;
    EXPECT_TRUE(std::regex_search(listing, std::regex("<screenshot type=\"default\">"))) << listing;
}

TEST_F(DesktopListing, IconsInTheHicolorSizesUnderTheEntrysIconName)
{
    const std::string entry = ReadTextFile(DesktopEntry());
    // The newlines on both sides make this a match of the whole line: an added extension or suffix
    // would fail it.
    EXPECT_TRUE(Contains(entry, "\nIcon=" + kId + "\n")) << entry;
    for (std::uint32_t size : {48u, 128u, 256u}) {
        const std::string folder = std::to_string(size) + "x" + std::to_string(size);
        SCOPED_TRACE(folder);
        const std::string icon = IconFolder(folder) + kId + ".png";
        // A missing or truncated icon reads as 0 by 0 and fails here too. For 48 the file is
        // icons/hicolor/48x48/apps/org.fenrow.Fenrow.png.
        EXPECT_EQ(PngSize(icon), std::make_pair(size, size));
    }
    const std::string scalable = ReadTextFile(IconFolder("scalable") + kId + ".svg");
    EXPECT_TRUE(Contains(scalable, "<svg ")) << scalable;
}

// The menu names the program as the package, the programs and the manual
// do, with the window's Chinese title kept, and finds it by its name; the
// format's password prompt shows an icon that is installed.
TEST_F(DesktopListing, TheMenuNamesFenrowAndThePromptsIconIsInstalled)
{
    const std::string entry = ReadTextFile(DesktopEntry());
    EXPECT_TRUE(Contains(entry, "\nName=Fenrow\n")) << entry;
    EXPECT_TRUE(Contains(entry, "\nGenericName[zh_TW]=Nimbrel更新程式\n")) << entry;
    EXPECT_TRUE(std::regex_search(entry, std::regex("\nKeywords=fenrow;"))) << entry;
    // At least one character must follow the equals sign, so an empty translation fails.
    EXPECT_TRUE(std::regex_search(entry, std::regex("\nComment\\[zh_TW\\]=[^\n]+"))) << entry;
    EXPECT_TRUE(Contains(ReadTextFile(Listing()), "<name>Fenrow</name>"));

    const std::string policy = ReadTextFile(Share() + "polkit-1/actions/fenrow.policy");
    const std::regex iconName("<icon_name>([^<]*)</icon_name>");
    int icons = 0;
    // The iterator keeps pointers into the text and to the expression, so both are named variables
    // that outlive the loop. A default-constructed iterator marks the end.
    for (auto it = std::sregex_iterator(policy.begin(), policy.end(), iconName); it != std::sregex_iterator(); ++it) {
        ++icons;
        const std::string name = (*it)[1];
        EXPECT_TRUE(fs::exists(IconFolder("48x48") + name + ".png")) << "no icon installed for " << name;
    }
    // With no icon_name in the policy the loop checks nothing; the count turns that into a
    // failure.
    EXPECT_GT(icons, 0) << policy;
}

// Needs no install, hence no fixture: the packaging function runs in a cmake script on a changelog
// written here.
TEST(ChangelogReleases, EachEntryBecomesAReleaseWithItsDayAndItems)
{
    TempDir dir;
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before cmake reads it.
    std::ofstream(dir / "changelog")
        << "fenrow (1.1.0) unstable; urgency=medium\n"
           "\n"
           "  * Checks the card against the server's files.\n"
           "  * Keeps <downloads> & their records\n"
           "    beside the program; [only] when it owns the folder.\n"
           "\n"
           " -- Fenrow developers <fenrow@fenrow.invalid>  Fri, 05 Feb 2027 09:00:00 +0100\n"
           "\n"
           "fenrow (1.0.0) unstable; urgency=low\n"
           "\n"
           "  * The first release.\n"
           "\n"
           " -- Fenrow developers <fenrow@fenrow.invalid>  Mon, 14 Dec 2026 20:06:24 +0000\n";
    // cmake wants the -D definitions ahead of -P, or the script would not see them.
    const CommandResult result = RunCommand({"cmake", "-DCHANGELOG=" + (dir / "changelog"), "-P",
                                             SourcePath("tests/packaging/CallPackagingFunction.cmake")});
    ASSERT_EQ(result.status, 0) << result.output;
    // The exact comparison fixes the order of the entries, the escaping of <, > and &, and the
    // joining of a continued item with one space. The semicolon and square brackets, which have a
    // meaning in CMake lists, must come through unchanged. "Fri, 05 Feb 2027" becomes 2027-02-05.
    EXPECT_EQ(result.output,
              "    <release version=\"1.1.0\" date=\"2027-02-05\">\n"
              "      <description>\n"
              "        <ul>\n"
              "          <li>Checks the card against the server's files.</li>\n"
              "          <li>Keeps &lt;downloads&gt; &amp; their records beside the program; [only] when "
              "it owns the folder.</li>\n"
              "        </ul>\n"
              "      </description>\n"
              "    </release>\n"
              "    <release version=\"1.0.0\" date=\"2026-12-14\">\n"
              "      <description>\n"
              "        <ul>\n"
              "          <li>The first release.</li>\n"
              "        </ul>\n"
              "      </description>\n"
              "    </release>\n");
}
