/*
 * Unpacks small RAR archives through CUnrarObject and checks the result code, the files, the
 * output lines and what becomes of the archive. The fixture builds a source tree, Write packs it
 * with the options of the case, OpenAndExtract unpacks it, and ExpectTreeExtracted compares the
 * outcome with the tree. The rule behind the tests is that success deletes the archive with its
 * volumes, while a failure leaves in place what is there. Loops unpack several archives with the
 * same m_unrar and the same destination.
 */
#include "archive/UnrarObject.h"

#include "platform/Process.h"
#include "support/NetFixtures.h"
#include "support/SeamScopes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <utility>

namespace fs = std::filesystem;

namespace {

// A tree like the resource archive's: nested folders, an empty file and a
// file large enough to be split across volumes.
class Extraction : public ::testing::Test {
protected:
    Extraction()
    {
        fs::create_directories(m_dir / "src/RO_RES/MAP/north");
        fs::create_directories(m_dir / "dest");
        WriteTextFile(m_dir / "src/UpdateDB.exe", "program");
        WriteTextFile(m_dir / "src/RO_RES/empty.txt", "");
        WriteTextFile(m_dir / "src/RO_RES/MAP/north/tiles.bin", BigContent());
        WriteTextFile(m_dir / "src/RO_RES/MAP/index.txt", "index");
        // Part of the common tree, so that every comparison of the tree also tests how names are
        // decoded.
        WriteTextFile(m_dir / "src/RO_RES/測速點.txt", "UTF-8 name");
    }

    // The numbers 0 to 2999, each with a comma: 20 + 270 + 3600 + 10000 = 13890 bytes. That is
    // more than the 12000 bytes per volume used below, and the changing text would show a piece
    // lost or repeated where the file is split.
    static std::string BigContent()
    {
        std::string content;
        for (int i = 0; i < 3000; ++i)
            content += std::to_string(i) + ",";
        return content;
    }

    // Ends with a slash, so an entry's path can be appended as it is.
    std::string Dest() const { return m_dir / "dest/"; }

    // Writes the test tree (plus extra writer options) as RO_RES.rar or a set.
    std::string Write(const std::string& format, std::vector<std::string> options = {})
    {
        // The format goes first, the output path and the source folder last. A RAR 5 set starts
        // with RO_RES.part1.rar and not with the returned path, so tests that write a set name its
        // first volume themselves.
        options.insert(options.begin(), {"--format", format});
        options.push_back(m_dir / "RO_RES.rar");
        options.push_back(m_dir / "src");
        EXPECT_TRUE(WriteRar(options));
        return m_dir / "RO_RES.rar";
    }

    int OpenAndExtract(const std::string& path)
    {
        // Lines are added to m_lines and not cleared here; a test that looks for a line of the
        // present round has to clear them itself.
        m_unrar.m_output = [this](const std::string& line) { m_lines.push_back(line); };
        m_unrar.Open(path);
        // Set for each call, because a completed extraction leaves m_strDestFolder empty.
        m_unrar.m_strDestFolder = Dest();
        // Deletion is always asked for, so an archive that is still there after a failure was kept
        // by the extraction itself.
        m_unrar.m_bDeleteArchive = TRUE;
        return CUnrarObject::Extract(&m_unrar);
    }

    void ExpectTreeExtracted() const
    {
        EXPECT_EQ(ReadTextFile(Dest() + "UpdateDB.exe"), "program");
        EXPECT_EQ(ReadTextFile(Dest() + "RO_RES/empty.txt"), "");
        EXPECT_EQ(ReadTextFile(Dest() + "RO_RES/MAP/north/tiles.bin"), BigContent());
        EXPECT_EQ(ReadTextFile(Dest() + "RO_RES/MAP/index.txt"), "index");
        EXPECT_EQ(ReadTextFile(Dest() + "RO_RES/測速點.txt"), "UTF-8 name");
    }

    // Compares whole lines, so the leading blanks count too.
    bool Contains(const std::string& line) const
    {
        return std::find(m_lines.begin(), m_lines.end(), line) != m_lines.end();
    }

    TempDir m_dir;
    CUnrarObject m_unrar;
    std::vector<std::string> m_lines;
};

struct SetCase {
    const char* format;
    std::vector<const char*> volumes; // as the writer names them
};

// RAR 5 with numbered parts and RAR 4 in the old style, so both ways of finding the next volume
// are used. The first name in a row is the volume to open.
const SetCase kTwoVolumeSets[] = {
    {"5", {"RO_RES.part1.rar", "RO_RES.part2.rar"}},
    {"4", {"RO_RES.rar", "RO_RES.r00"}},
};

} // namespace

TEST_F(Extraction, ASingleArchiveIsUnpackedAndDeleted)
{
    for (const char* format : {"5", "4"}) {
        SCOPED_TRACE(format);
        std::string archive = Write(format);
        EXPECT_EQ(OpenAndExtract(archive), UNRAR_COMPLETED);
        ExpectTreeExtracted();
        EXPECT_FALSE(fs::exists(archive));
        // After a success the object holds no handle, archive path or destination, and the next
        // round uses it again.
        EXPECT_EQ(m_unrar.m_hArchive, nullptr);
        EXPECT_TRUE(m_unrar.m_strArchive.empty());
        EXPECT_TRUE(m_unrar.m_strDestFolder.empty());
        EXPECT_TRUE(Contains("-Unpacking RO_RES.rar"));
        // Each entry by its stored path, folders too.
        EXPECT_TRUE(Contains("        ==> RO_RES/MAP/north/tiles.bin Extracted"));
        EXPECT_TRUE(Contains("        ==> RO_RES/MAP Extracted"));
        EXPECT_TRUE(Contains("        ==> UpdateDB.exe Extracted"));
        EXPECT_EQ(m_lines.back(), "Success!");
        // Without this, files from the first format could satisfy the checks of the second.
        fs::remove_all(Dest());
        fs::create_directory(Dest());
    }
}

TEST_F(Extraction, ATwoVolumeSetListsAndDeletesBothVolumes)
{
    for (const SetCase& set : kTwoVolumeSets) {
        SCOPED_TRACE(set.format);
        Write(set.format, {"--volume-size", "12000"});
        // The table names two volumes per set; a third one would mean that the tree has outgrown
        // it.
        ASSERT_FALSE(fs::exists(m_dir / "RO_RES.part3.rar"));
        ASSERT_FALSE(fs::exists(m_dir / "RO_RES.r01"));
        // The list is compared as a whole below, so the volumes of the set before must not be in
        // it.
        m_unrar.m_arrArchiveFiles.clear();
        EXPECT_EQ(OpenAndExtract(m_dir / set.volumes[0]), UNRAR_COMPLETED);
        ExpectTreeExtracted();
        EXPECT_EQ(m_unrar.m_arrArchiveFiles,
                  (std::vector<std::string>{m_dir / set.volumes[0], m_dir / set.volumes[1]}));
        EXPECT_TRUE(Contains(std::string("-Unpacking ") + set.volumes[1]));
        for (const char* volume : set.volumes)
            EXPECT_FALSE(fs::exists(m_dir / volume));
    }
}

// The gap falls within tiles.bin, since that file is larger than a volume and must be split. The
// extraction has to take back the unfinished file and keep the volume that is still there.
TEST_F(Extraction, AMissingSecondVolumeFailsAndDeletesNothing)
{
    for (const SetCase& set : kTwoVolumeSets) {
        SCOPED_TRACE(set.format);
        Write(set.format, {"--volume-size", "12000"});
        fs::remove(m_dir / set.volumes[1]);
        EXPECT_EQ(OpenAndExtract(m_dir / set.volumes[0]), UNRAR_FAILED);
        EXPECT_TRUE(fs::exists(m_dir / set.volumes[0]));
        // The split file is not left behind padded with zeros.
        EXPECT_FALSE(fs::exists(Dest() + "RO_RES/MAP/north/tiles.bin"));
        EXPECT_FALSE(Contains("Success!"));
        fs::remove(m_dir / set.volumes[0]);
    }
}

// Volumes that end on a file boundary: RAR 5 goes on to the next volume by
// itself; libarchive's RAR 4 reader stops at the first end block, which must
// not pass for a complete extraction.
TEST_F(Extraction, VolumesEndingOnFileBoundariesAreAllRead)
{
    // The common tree gives way to three files of 1000 bytes, each filled with its own letter, so
    // that no file is split and a mix-up would show.
    fs::remove_all(m_dir / "src");
    fs::create_directory(m_dir / "src");
    for (const char* name : {"a", "b", "c"})
        WriteTextFile(m_dir / ("src/" + std::string(name) + ".bin"), std::string(1000, name[0]));
    Write("5", {"--volume-per-file"});
    EXPECT_EQ(OpenAndExtract(m_dir / "RO_RES.part1.rar"), UNRAR_COMPLETED);
    EXPECT_EQ(ReadTextFile(Dest() + "c.bin"), std::string(1000, 'c'));
    EXPECT_EQ(m_unrar.m_arrArchiveFiles.size(), 3u);

    // Written again, because the successful extraction above deleted the set.
    Write("5", {"--volume-per-file"});
    fs::remove(m_dir / "RO_RES.part2.rar");
    EXPECT_EQ(OpenAndExtract(m_dir / "RO_RES.part1.rar"), UNRAR_FAILED);
    EXPECT_TRUE(fs::exists(m_dir / "RO_RES.part1.rar"));

    // This set is whole, yet a failure is expected: the reader stops after the first volume, and
    // reporting success would delete volumes that were never read.
    Write("4", {"--volume-per-file"});
    EXPECT_EQ(OpenAndExtract(m_dir / "RO_RES.rar"), UNRAR_FAILED);
    EXPECT_TRUE(fs::exists(m_dir / "RO_RES.rar"));
}

// Stored names that lead out of the destination, links that point out of it,
// encrypted data and damage all stop the extraction; the archive stays.
TEST_F(Extraction, RefusedAndDamagedArchivesStopAndStay)
{
    // Lies beside dest, exactly where both relative entries would land: dest/../outside.txt and
    // dest/RO_RES/../../outside.txt.
    const std::string outside = m_dir / "outside.txt";
    // The last case gives a plain file the name of the folder RO_RES, which holds most of the tree
    // and must not give way to it.
    const std::vector<std::vector<std::string>> cases = {
        {"--entry", "../outside.txt=escaped"},
        {"--entry", "RO_RES/../../outside.txt=escaped"},
        {"--entry", outside + "=absolute"},
        {"--truncate", "40"},
        {"--entry", "RO_RES=a file where a full folder is"},
    };
    for (const char* format : {"5", "4"}) {
        for (const std::vector<std::string>& options : cases) {
            SCOPED_TRACE(std::string(format) + " " + options[0] + " " + (options.size() > 1 ? options[1] : ""));
            std::string archive = Write(format, options);
            EXPECT_EQ(OpenAndExtract(archive), UNRAR_FAILED);
            EXPECT_TRUE(fs::exists(archive));
            EXPECT_FALSE(fs::exists(outside));
            EXPECT_FALSE(fs::is_symlink(Dest() + "RO_RES/link"));
            fs::remove(archive);
            // A failed run may have unpacked part of the tree, so the destination is made anew.
            fs::remove_all(Dest());
            fs::create_directory(Dest());
        }
    }
}

// Names beyond ASCII: mathematical letters (outside the Basic Multilingual
// Plane, so surrogate pairs in RAR 4's UTF-16) and emoji, as links and as the
// file they lead to.
const std::string kMathName = "RO_RES/𝒜𝓁𝓅𝒽𝒶.txt";
// Both emoji lie above U+FFFF, so each takes four bytes in UTF-8 and two units in UTF-16.
const std::string kHardLinkName = "RO_RES/😀.txt";
const std::string kSymbolicLinkName = "RO_RES/🔗.txt";

// The writer's link entries, and its names in both formats, are what an
// independent reader (bsdtar, in a UTF-8 locale) takes them for: a symbolic
// link in both formats, a hard link in RAR 5 (RAR 4 has none).
TEST_F(Extraction, TheWritersEntriesReadAsIntendedByAnotherReader)
{
    struct Expected {
        const char* format;
        std::vector<std::string> options;
        std::vector<std::string> lines; // each the end of a line of bsdtar -tv
    };
    // A symbolic link's target counts from the link's own folder (MAP/index.txt), a hard link's
    // from the archive's root (RO_RES/MAP/index.txt). The listing shows targets as stored and
    // follows none, so kMathName need not be in the archive here.
    const Expected cases[] = {
        {"5", {"--symlink", "RO_RES/s.txt=MAP/index.txt"}, {" RO_RES/s.txt -> MAP/index.txt"}},
        {"4", {"--symlink", "RO_RES/s.txt=MAP/index.txt"}, {" RO_RES/s.txt -> MAP/index.txt"}},
        {"5", {"--hardlink", "RO_RES/h.txt=RO_RES/MAP/index.txt"}, {" RO_RES/h.txt link to RO_RES/MAP/index.txt"}},
        {"5",
         {"--hardlink", kHardLinkName + "=" + kMathName, "--symlink", kSymbolicLinkName + "=𝒜𝓁𝓅𝒽𝒶.txt"},
         {" RO_RES/測速點.txt", " " + kHardLinkName + " link to " + kMathName,
          " " + kSymbolicLinkName + " -> 𝒜𝓁𝓅𝒽𝒶.txt"}},
        {"4",
         {"--symlink", kSymbolicLinkName + "=𝒜𝓁𝓅𝒽𝒶.txt"},
         {" RO_RES/測速點.txt", " " + kSymbolicLinkName + " -> 𝒜𝓁𝓅𝒽𝒶.txt"}},
        {"4",
         {"--raw-names", "--symlink", kSymbolicLinkName + "=𝒜𝓁𝓅𝒽𝒶.txt"},
         {" RO_RES/測速點.txt", " " + kSymbolicLinkName + " -> 𝒜𝓁𝓅𝒽𝒶.txt"}},
    };
    for (const Expected& c : cases) {
        SCOPED_TRACE(std::string(c.format) + " " + c.options[0] + " " + c.options[1]);
        std::string path = Write(c.format, c.options);
        std::string listing;
        // env sets the locale for bsdtar alone; this process keeps its own.
        ASSERT_EQ(RunProcess({"env", "LC_ALL=C.UTF-8", "bsdtar", "-tvf", path}, &listing).exitCode, 0) << listing;
        // The newline ties the text to the end of a line, so a longer name that merely begins the
        // same way does not count.
        for (const std::string& line : c.lines)
            EXPECT_NE(listing.find(line + "\n"), std::string::npos) << line << "\nin:\n" << listing;
        fs::remove(path);
    }
}

// The extraction reads every name in UTF-8, whatever the process's locale:
// fenrow-cli runs in the C locale, the window in the user's UTF-8 one.
TEST_F(Extraction, NamesBeyondAsciiComeOutInEveryLocale)
{
    // The links of all cases lead to this file. The symbolic ones give its bare name, since they
    // lie in the same folder; the hard link gives the path from the archive's root.
    WriteTextFile(m_dir / ("src/" + kMathName), "mathematical letters");
    struct NameCase {
        const char* what;
        const char* format;
        std::vector<std::string> options;
        std::vector<std::string> links; // each comes out holding the file's content
    };
    const NameCase cases[] = {
        {"RAR 5 hard and symbolic links",
         "5",
         {"--hardlink", kHardLinkName + "=" + kMathName, "--symlink", kSymbolicLinkName + "=𝒜𝓁𝓅𝒽𝒶.txt"},
         {kHardLinkName, kSymbolicLinkName}},
        {"RAR 4 Unicode names, symbolic link",
         "4",
         {"--symlink", kSymbolicLinkName + "=𝒜𝓁𝓅𝒽𝒶.txt"},
         {kSymbolicLinkName}},
        {"RAR 4 names as UTF-8 bytes, symbolic link",
         "4",
         {"--raw-names", "--symlink", kSymbolicLinkName + "=𝒜𝓁𝓅𝒽𝒶.txt"},
         {kSymbolicLinkName}},
    };
    const SavedLocale processLocale; // also when an assertion ends the test early
    for (const char* locale : {"C", "C.UTF-8"}) {
        ASSERT_NE(std::setlocale(LC_ALL, locale), nullptr) << locale;
        // MB_CUR_MAX is 1 in the C locale and larger in a UTF-8 one, so it reveals a switch of
        // locale that the extraction failed to undo.
        const size_t characterBytes = MB_CUR_MAX;
        for (const NameCase& c : cases) {
            SCOPED_TRACE(std::string(locale) + ", " + c.what);
            std::string archive = Write(c.format, c.options);
            // The same link names come up in several rounds, and an old "Extracted" line would
            // satisfy the check.
            m_lines.clear();
            EXPECT_EQ(OpenAndExtract(archive), UNRAR_COMPLETED);
            ExpectTreeExtracted();
            EXPECT_EQ(ReadTextFile(Dest() + kMathName), "mathematical letters");
            for (const std::string& link : c.links) {
                // symlink_status does not follow links, so a symbolic link left in the destination
                // fails here; reading the content alone would not notice it.
                EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dest() + link))) << link;
                EXPECT_EQ(ReadTextFile(Dest() + link), "mathematical letters") << link;
                EXPECT_TRUE(Contains("        ==> " + link + " Extracted")) << link;
            }
            EXPECT_FALSE(fs::exists(archive));
            EXPECT_EQ(MB_CUR_MAX, characterBytes) << "the thread's locale was not given back";
            fs::remove_all(Dest());
            fs::create_directory(Dest());
        }
    }
}

// Links come out as plain files holding what they lead to inside the archive
// (the card cannot hold links); any other link fails the extraction.
TEST_F(Extraction, LinksBecomeTheContentTheyLeadTo)
{
    struct LinkCase {
        const char* what;
        const char* format;
        std::vector<std::string> options;
        std::map<std::string, std::string> files; // expected, under the destination
    };
    // RO_RES/MAP/up.exe with ../../UpdateDB.exe climbs from MAP to RO_RES and on to the root,
    // where UpdateDB.exe lies. In the chain, c leads to a, a to b and b to MAP/index.txt; a is
    // stored before b, so a link can come up before its target has been unpacked.
    const std::vector<LinkCase> completing = {
        {"hard link", "5", {"--hardlink", "RO_RES/same.exe=UpdateDB.exe"}, {{"RO_RES/same.exe", "program"}}},
        {"symbolic link beside", "5", {"--symlink", "RO_RES/s.txt=MAP/index.txt"}, {{"RO_RES/s.txt", "index"}}},
        {"symbolic link beside", "4", {"--symlink", "RO_RES/s.txt=MAP/index.txt"}, {{"RO_RES/s.txt", "index"}}},
        {"symbolic link up",
         "4",
         {"--symlink", "RO_RES/MAP/up.exe=../../UpdateDB.exe"},
         {{"RO_RES/MAP/up.exe", "program"}}},
        {"a chain whose first link comes first",
         "5",
         {"--symlink", "RO_RES/a=b", "--symlink", "RO_RES/b=./MAP/index.txt", "--hardlink", "RO_RES/c=RO_RES/a"},
         {{"RO_RES/a", "index"}, {"RO_RES/b", "index"}, {"RO_RES/c", "index"}}},
    };
    for (const LinkCase& c : completing) {
        SCOPED_TRACE(std::string(c.format) + " " + c.what);
        std::string archive = Write(c.format, c.options);
        m_lines.clear();
        EXPECT_EQ(OpenAndExtract(archive), UNRAR_COMPLETED);
        ExpectTreeExtracted();
        for (const auto& [name, content] : c.files) {
            EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(Dest() + name))) << name;
            EXPECT_EQ(ReadTextFile(Dest() + name), content) << name;
            EXPECT_TRUE(Contains("        ==> " + name + " Extracted")) << name;
        }
        EXPECT_EQ(m_lines.back(), "Success!");
        fs::remove_all(Dest());
        fs::create_directory(Dest());
    }

    // A real file where the outward links aim, so that a link wrongly followed would find
    // something and the checks below would show it.
    WriteTextFile(m_dir / "outside.txt", "not to be linked");
    // Steps are counted from the archive's root. From RO_RES, ../../UpdateDB.exe goes up twice
    // from a depth of one and so leaves the archive, although dropping the surplus step would hit
    // an archived file. MAP/../../../UpdateDB.exe likewise goes down to depth two and then up
    // three.
    const std::vector<LinkCase> failing = {
        {"symbolic link to an absolute path", "5", {"--symlink", "RO_RES/link=/etc/hostname"}, {}},
        {"symbolic link out of the archive", "4", {"--symlink", "RO_RES/link=../../outside.txt"}, {}},
        {"symbolic link to a folder", "5", {"--symlink", "RO_RES/link=MAP"}, {}},
        {"symbolic link to a folder", "4", {"--symlink", "RO_RES/link=MAP/north/"}, {}},
        {"dangling symbolic link", "4", {"--symlink", "RO_RES/link=absent.txt"}, {}},
        {"a loop", "5", {"--symlink", "RO_RES/link=loop", "--symlink", "RO_RES/loop=link"}, {}},
        {"a link to itself", "4", {"--symlink", "RO_RES/link=link"}, {}},
        {"hard link out of the archive", "5", {"--hardlink", "RO_RES/link=" + (m_dir / "outside.txt")}, {}},
        {"hard link upwards", "5", {"--hardlink", "RO_RES/link=../outside.txt"}, {}},
        // Above the root, onto names the archive holds: a link that leaves
        // the destination and comes back is outside all the same.
        {"symbolic link above the root onto an archived file",
         "5",
         {"--symlink", "RO_RES/link=../../UpdateDB.exe"},
         {}},
        {"symbolic link out and back in", "4", {"--symlink", "RO_RES/link=../../RO_RES/MAP/index.txt"}, {}},
        {"hard link above the root onto an archived file", "5", {"--hardlink", "RO_RES/link=../UpdateDB.exe"}, {}},
        // Down into a folder first, then above the root onto an archived file.
        {"hard link down and then above the root", "5", {"--hardlink", "RO_RES/link=RO_RES/../../UpdateDB.exe"}, {}},
        {"symbolic link down and then above the root", "4", {"--symlink", "RO_RES/link=MAP/../../../UpdateDB.exe"}, {}},
        {"hard link to a folder", "5", {"--hardlink", "RO_RES/link=RO_RES/MAP"}, {}},
        {"dangling hard link", "5", {"--hardlink", "RO_RES/link=RO_RES/absent.txt"}, {}},
    };
    for (const LinkCase& c : failing) {
        SCOPED_TRACE(std::string(c.format) + " " + c.what);
        std::string archive = Write(c.format, c.options);
        m_lines.clear();
        EXPECT_EQ(OpenAndExtract(archive), UNRAR_FAILED);
        EXPECT_TRUE(fs::exists(archive));
        // Asks about the entry itself; a plain exists() follows links and would report a dangling
        // one as absent.
        EXPECT_FALSE(fs::exists(fs::symlink_status(Dest() + "RO_RES/link")));
        EXPECT_EQ(ReadTextFile(m_dir / "outside.txt"), "not to be linked");
        // A count of 2 would mean that a hard link to the outside file had been made, under
        // whatever name.
        EXPECT_EQ(fs::hard_link_count(m_dir / "outside.txt"), 1u);
        EXPECT_FALSE(Contains("Success!"));
        fs::remove(archive);
        fs::remove_all(Dest());
        fs::create_directory(Dest());
    }
}

// libarchive 3.6.2 reports encryption only for RAR 4 entries.
TEST_F(Extraction, AnEncryptedEntryFails)
{
    // Besides failing, the extraction must leave no UpdateDB.exe behind, as an undecrypted file
    // under its proper name could pass for the real one.
    std::string archive = Write("4", {"--encrypted"});
    EXPECT_EQ(OpenAndExtract(archive), UNRAR_FAILED);
    EXPECT_TRUE(fs::exists(archive));
    EXPECT_FALSE(fs::exists(Dest() + "UpdateDB.exe"));
}

TEST_F(Extraction, AFileThatIsNoArchiveIsNotOpened)
{
    WriteTextFile(m_dir / "RO_RES.rar", "<html>an error page, not an archive</html>");
    m_unrar.Open(m_dir / "RO_RES.rar");
    // A null handle is the sign that Open has failed, and Extract on such an object returns
    // UNRAR_FAILED. Passing no object at all has a code of its own, tested at the end.
    EXPECT_EQ(m_unrar.m_hArchive, nullptr);
    EXPECT_EQ(CUnrarObject::Extract(&m_unrar), UNRAR_FAILED);
    EXPECT_TRUE(fs::exists(m_dir / "RO_RES.rar"));
    m_unrar.Open(m_dir / "absent.rar");
    EXPECT_EQ(m_unrar.m_hArchive, nullptr);
    EXPECT_EQ(CUnrarObject::Extract(nullptr), UNRAR_NO_OBJECT);
}

TEST_F(Extraction, AnEmptyArchiveCompletesAndIsDeleted)
{
    for (const char* format : {"5", "4"}) {
        SCOPED_TRACE(format);
        // No source folder follows the output path, so the archive has no entries. That counts as
        // a success, and the archive is deleted like any other.
        ASSERT_TRUE(WriteRar({"--format", format, m_dir / "empty.rar"}));
        EXPECT_EQ(OpenAndExtract(m_dir / "empty.rar"), UNRAR_COMPLETED);
        EXPECT_FALSE(fs::exists(m_dir / "empty.rar"));
        EXPECT_TRUE(fs::is_empty(Dest()));
    }
}

TEST_F(Extraction, ANameTooLongForThePlatformIsRefused)
{
    std::string name;
    // Twenty folders of 250 letters with a slash each, plus file.txt, make 20 * 251 + 8 = 5028
    // bytes. That is above Linux's limit of 4096 for a path, while each folder name stays below
    // the 255 allowed for a single name.
    for (int i = 0; i < 20; ++i)
        name += std::string(250, 'n') + "/";
    name += "file.txt";
    ASSERT_TRUE(WriteRar({"--format", "5", "--entry", name + "=deep", m_dir / "long.rar"}));
    EXPECT_EQ(OpenAndExtract(m_dir / "long.rar"), UNRAR_FAILED);
    EXPECT_TRUE(fs::exists(m_dir / "long.rar"));
}

TEST_F(Extraction, TheAbortFlagStopsTheExtraction)
{
    // Set before the extraction begins, so even this small archive must not get to completion. The
    // object holds only a pointer, so the flag has to outlive the call.
    std::atomic<BOOL> abort{TRUE};
    m_unrar.m_pAbort = &abort;
    std::string archive = Write("5");
    EXPECT_EQ(OpenAndExtract(archive), UNRAR_FAILED);
    EXPECT_TRUE(fs::exists(archive));
}

// The unpack's bar: bytes of the archive files read against their whole size,
// rising volume by volume to the total.
TEST_F(Extraction, ProgressRisesThroughTheVolumesToTheArchivesSize)
{
    for (const SetCase& set : kTwoVolumeSets) {
        SCOPED_TRACE(set.format);
        Write(set.format, {"--volume-size", "12000"});
        // The sizes are taken before the extraction, because success deletes the volumes.
        const long long first = static_cast<long long>(fs::file_size(m_dir / set.volumes[0]));
        const long long total = first + static_cast<long long>(fs::file_size(m_dir / set.volumes[1]));
        std::vector<std::pair<long long, long long>> calls;
        // Set anew in each round, since it refers to that round's own list of calls.
        m_unrar.m_progress = [&](long long read, long long whole) { calls.emplace_back(read, whole); };
        EXPECT_EQ(OpenAndExtract(m_dir / set.volumes[0]), UNRAR_COMPLETED);
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls.back(), std::make_pair(total, total));
        // One call must fall exactly on the border between the volumes, with the first one counted
        // in full and nothing yet of the second.
        EXPECT_NE(std::find(calls.begin(), calls.end(), std::make_pair(first, total)), calls.end())
            << "the first volume read whole before the second";
        // Equal neighbours are allowed, so the bar may stand still but not go back. The total has
        // to be known from the first call on and stay the same.
        for (std::size_t i = 1; i < calls.size(); ++i) {
            EXPECT_GE(calls[i].first, calls[i - 1].first);
            EXPECT_EQ(calls[i].second, total);
        }
    }
}
