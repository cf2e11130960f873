#pragma once
// A main window on a fake machine: removable and fixed volumes from a drive
// fixture, the program folder in a temporary folder, message boxes recorded
// instead of shown.
#include "app/FenrowDlg.h"
#include "support/DriveFixture.h"
#include "support/SeamScopes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>

#include <memory>
#include <string>

class DialogFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A USB card (removable) or an internal disk (fixed), mounted; returns the root.
    std::string AddRemovableVolume(const std::string& name);
    std::string AddFixedVolume(const std::string& name);

    // Builds the window and runs its start-up; chosenCard: as fenrow -Card gives it.
    CFenrowDlg& OpenDialog(const QString& chosenCard = QString());
    void CloseDialog();

    QStringList Boxes() const { return m_boxes; }

    TempDir m_programFolder;
    // The window's program lies there: its run's files and log go there.
    ProgramFolderScope m_programFolderScope{m_programFolder.Path()};
    DriveFixture m_drives;
    std::unique_ptr<CFenrowDlg> m_dialog;
    QStringList m_boxes;

private:
    std::string AddVolume(const std::string& name, const std::string& bus, bool removable, const std::string& fsType);

    unsigned m_nextMajor = 8;
    unsigned m_nextMinor = 0;
};
