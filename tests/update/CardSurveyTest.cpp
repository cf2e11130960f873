// What a card holds, looked at before a rebuild formats it.
#include "update/CardSurvey.h"
#include "support/DriveFixture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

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
        {"the detector's and the user's", {"SCDB/TW_ULDB.bin", "DCIM/IMG_0001.JPG"}, false, 0, 0},
        {"the detector's in another case (FAT ignores it)", {"scdb/tw_uldb.bin", "photo.jpg"}, false, 0, 0},
        {"only the firmware image", {"KRM51app.bin", "photo.jpg"}, false, 0, 0},
        {"only what desktops leave on every card",
         {"System Volume Information/IndexerVolumeGuid", ".Trash-1000/info/", ".Spotlight-V100/Store-V2/",
          ".fseventsd/fseventsd-uuid", "._.Trashes"},
         false,
         0,
         0},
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
        // Only a card that needs the question is walked.
        EXPECT_EQ(survey.tally.files, c.files_);
        EXPECT_EQ(survey.tally.bytes, c.bytes);
    }
}

// The question names the card as the user knows it (its label: see the
// label's own tests and the end-to-end question).
TEST(CardSurvey, ACardInQuestionComesWithItsSize)
{
    DriveFixture machine;
    machine.AddDisk("sdb", 8, 16, "usb", true, 2048ULL * 64); // 64 MiB
    const std::string root = machine.AddMount("camera card", "/dev/sdb", "vfat", 8, 16);
    WriteTextFile(root + "IMG_0001.JPG", "a photo");
    const CardSurvey survey = SurveyCard(machine.Source(), root);
    EXPECT_TRUE(survey.NeedsQuestion());
    EXPECT_GT(survey.sizeBytes, 0u);
    EXPECT_EQ(survey.tally.files, 1);
    EXPECT_EQ(survey.tally.bytes, 7);
}
