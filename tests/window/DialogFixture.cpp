#include "DialogFixture.h"

#include "QtTestSupport.h"

void DialogFixture::SetUp()
{
    EnsureApplication();
}

void DialogFixture::TearDown()
{
    CloseDialog();
}

std::string DialogFixture::AddRemovableVolume(const std::string& name)
{
    return AddVolume(name, "usb", true, "vfat");
}

std::string DialogFixture::AddFixedVolume(const std::string& name)
{
    return AddVolume(name, "pci", false, "ext4");
}

std::string DialogFixture::AddVolume(const std::string& name, const std::string& bus, bool removable,
                                     const std::string& fsType)
{
    // Device names that no real disk has: nothing here may touch a real device.
    const std::string disk = "fenrowtest" + name;
    const unsigned minor = m_nextMinor;
    m_nextMinor += 16;
    m_drives.AddDisk(disk, m_nextMajor, minor, bus, removable);
    m_drives.AddPartition(disk, disk + "1", m_nextMajor, minor + 1);
    return m_drives.AddMount(name, "/dev/" + disk + "1", fsType, m_nextMajor, minor + 1);
}

CFenrowDlg& DialogFixture::OpenDialog(const QString& chosenCard)
{
    m_dialog = std::make_unique<CFenrowDlg>();
    m_dialog->m_runRequest.driveSource = m_drives.Source();
    m_dialog->ChooseCard(chosenCard);
    m_dialog->SetMessageBoxFunction([this](QWidget*, const QString& text) { m_boxes.append(text); });
    // Closing during a run: the user stops it.
    m_dialog->SetStopQuestionFunction([](QWidget*, const std::function<QString()>&) { return true; });
    m_dialog->Create();
    m_dialog->show();
    return *m_dialog;
}

void DialogFixture::CloseDialog()
{
    if (m_dialog == nullptr)
        return;
    // What a stop says is the business of the tests that stop on purpose.
    m_dialog->SetMessageBoxFunction([](QWidget*, const QString&) {});
    m_dialog->close();
    m_dialog.reset();
}
