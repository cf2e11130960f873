// What a card holds, looked at before a rebuild formats it.
#include "update/CardSurvey.h"
#include "support/DriveFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <vector>

namespace fs = std::filesystem;

TEST(CardSurvey, OnlyACardOfOtherFilesAndNoneOfTheDetectorsNeedsTheQuestion)
{
    struct Case {
        const char* name;
        std::vector<std::string> files; // a trailing '/' makes a folder
        bool question;
        long long files_;
        long long bytes;
    } cases[] = {
        {"empty", {}, false, 0, 0},
        {"a camera's", {"DCIM/100CANON/IMG_0001.JPG", "DCIM/100CANON/IMG_0002.JPG", "notes.txt"}, true, 3, 3LL * 12},
        {"only an empty folder of the user's", {"Music/"}, true, 0, 0},
        {"the detector's", {"UpdateDB.exe", "SCDB/TW_ULDB.bin", "RO_RES/a.bin"}, false, 0, 0},
        // The user's beside the detector's: lost all the same.
        {"the detector's and the user's", {"SCDB/TW_ULDB.bin", "DCIM/IMG_0001.JPG"}, true, 1, 12},
        {"the detector's in another case (FAT ignores it)", {"scdb/tw_uldb.bin", "photo.jpg"}, true, 1, 12},
        {"the firmware image and a photo", {"KRM51app.bin", "photo.jpg"}, true, 1, 12},
        {"the detector's with what desktops leave",
         {"SCDB/TW_ULDB.bin", "RO_RES/a.bin", "UpdateDB.exe", "System Volume Information/WPSettings.dat",
          ".Trash-1000/files/", "lost+found/"},
         false,
         0,
         0},
        {"only what file systems and desktops leave on every card",
         {"System Volume Information/IndexerVolumeGuid", ".Trash-1000/info/", ".Spotlight-V100/Store-V2/",
          ".fseventsd/fseventsd-uuid", "._.Trashes", "lost+found/", "$RECYCLE.BIN/desktop.ini", ".DS_Store",
          "Thumbs.db"},
         false,
         0,
         0},
        // fsck.fat's recovered chains may be the user's data.
        {"a file fsck.fat recovered", {"FSCK0000.REC"}, true, 1, 12},
        // Names that only begin like the detector's are the user's files.
        {"SCDB_old/", {"SCDB_old/TW_ULDB.bin"}, true, 1, 12},
        {"RO_RES.rar", {"RO_RES.rar"}, true, 1, 12},
        {"RO_RES_backup/", {"RO_RES_backup/a.bin"}, true, 1, 12},
        {"UpdateDB.exe.bak", {"UpdateDB.exe.bak"}, true, 1, 12},
        {"KRM51app.bin.old", {"KRM51app.bin.old"}, true, 1, 12},
        {"a prefix of a name", {"SCD/x.bin", "UpdateDB/"}, true, 1, 12},
        {"desktop leftovers and a file of the user's",
         {"System Volume Information/WPSettings.dat", "song.mp3"},
         true,
         2,
         2LL * 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir card;
        for (const std::string& file : c.files) {
            const std::string path = card / file;
            if (file.ends_with('/')) {
                fs::create_directories(path);
                continue;
            }
            fs::create_directories(fs::path(path).parent_path());
            WriteTextFile(path, "twelve bytes");
        }
        const CardSurvey survey = SurveyCard(CDriveSource(), card.Path());
        EXPECT_EQ(survey.NeedsQuestion(), c.question);
        EXPECT_EQ(survey.root, card.Path());
        // Only a card that needs the question is walked, and not the detector's trees.
        EXPECT_EQ(survey.tally.files, c.files_);
        EXPECT_EQ(survey.tally.bytes, c.bytes);
        EXPECT_EQ(survey.otherNames.empty(), !c.question);
    }
}

// The question names what would be lost: the entries at the card's top that
// are not the detector's, a folder's with its slash, and nothing of the
// detector's or of what desktops leave.
TEST(CardSurvey, TheEntriesThatAreNotTheDetectorsAreNamed)
{
    TempDir card;
    for (const char* file : {"SCDB/TW_ULDB.bin", "DCIM/100CANON/IMG_0001.JPG", "notes.txt", ".Trash-1000/x"}) {
        fs::create_directories(fs::path(card / file).parent_path());
        WriteTextFile(card / file, "twelve bytes");
    }
    const CardSurvey survey = SurveyCard(CDriveSource(), card.Path());
    EXPECT_TRUE(survey.holdsDetectorData);
    EXPECT_TRUE(survey.NeedsQuestion());
    std::vector<std::string> names = survey.otherNames;
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"DCIM/", "notes.txt"}));
    EXPECT_EQ(survey.tally.files, 3); // the trash's file too, once anything else goes
}

// The question names the card as the user knows it (its label: see the
// label's own tests and the end-to-end question).
TEST(CardSurvey, ACardInQuestionComesWithItsSize)
{
    DriveFixture machine;
    // The size counts 512-byte sectors: 2048 * 64 = 131072 of them.
    machine.AddDisk("sdb", 8, 16, "usb", true, 2048ULL * 64); // 64 MiB
    // The mount repeats the disk's 8 and 16, the device numbers of sdb on Linux.
    const std::string root = machine.AddMount("camera card", "/dev/sdb", "vfat", 8, 16);
    WriteTextFile(root + "IMG_0001.JPG", "a photo");
    const CardSurvey survey = SurveyCard(machine.Source(), root);
    EXPECT_TRUE(survey.NeedsQuestion());
    // Only a known size is asked for here, not the exact number.
    EXPECT_GT(survey.sizeBytes, 0u);
    EXPECT_EQ(survey.tally.files, 1);
    EXPECT_EQ(survey.tally.bytes, 7);
}
