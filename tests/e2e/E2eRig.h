#pragma once
// The real parts a whole update meets: the sample mirror on loopback, a
// virtual card (a FAT32 image on a loop device) and the headless front end.
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CommandResult {
    int status = -1;
    std::string output; // standard output and error together
};

// Runs a program from an argument vector with extra environment entries
// ("NAME=value"), collecting its output.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::vector<std::string>& environment = {});

// Why the rig cannot run here (not root, no loop device, no FUSE); empty when it can.
std::string RigUnavailableReason();

// The sample download set behind a mirror; tamper may change the served tree
// before the mirror starts.
class SampleMirror {
public:
    // options: more of the mirror's options ("--rate", "2000000": a slow line;
    // "--bind", ADDRESS: another address than 127.0.0.1); netns: the network
    // namespace it runs in (empty: this one).
    explicit SampleMirror(const std::function<void(const std::string& root)>& tamper = {},
                          const std::vector<std::string>& options = {}, const std::string& netns = {});
    ~SampleMirror();
    SampleMirror(const SampleMirror&) = delete;
    SampleMirror& operator=(const SampleMirror&) = delete;

    std::string Host() const { return m_address + ":" + std::to_string(m_port); }
    const std::string& Root() const { return m_root; } // holds ftp/...
    const std::string& CaFile() const { return m_caFile; }

    // Each answer the mirror sent, once sent, with the body bytes that went out.
    struct Answer {
        std::string path;
        int status = 0;
        long long bytes = 0;
        std::string scheme; // "http" or "https"
    };
    std::vector<Answer> Answers() const;

private:
    std::string m_work;
    std::string m_root;
    std::string m_caFile;
    std::unique_ptr<ChildProcess> m_server;
    std::string m_address = "127.0.0.1";
    int m_port = 0;
};

class VirtualCard {
public:
    // owner "UID:GID": mounted for that user, as a desktop does; label: the
    // file system's label (none when empty).
    explicit VirtualCard(int sizeMib = 64, const std::string& owner = "", const std::string& label = "");
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    const std::string& Root() const { return m_root; } // ends with '/'
    const std::string& Device() const { return m_device; }
    const std::string& Sysfs() const { return m_sysfs; }        // marks the card removable
    std::string Image() const { return m_dir + "/v/card.img"; } // behind the loop device

    // The card goes away (unmounted) and comes back at the same root.
    void Unmount() const;
    void Mount() const;
    // Comes back mounted read-only.
    void MountReadOnly() const;
    // Its lock switch slid and the card inserted again: its disk read-only
    // (blockdev --setro) before it is mounted again.
    void Lock() const;

private:
    // Runs scripts/virtual-card with the arguments; throws when it fails.
    void Run(const std::vector<std::string>& arguments) const;

    std::string m_dir;
    std::string m_root;
    std::string m_device;
    std::string m_sysfs;
};

// Every regular file under root, by path relative to it, with its bytes.
std::map<std::string, std::string> ReadTree(const std::string& root);
// The tree without the download records that the staging folder keeps
// beside each download ("NAME.download") and the list of what came over
// HTTPS.
std::map<std::string, std::string> WithoutRecords(std::map<std::string, std::string> tree);

// What each mode must leave on the card, from the served files (the
// archive's content as an independent extractor sees it).
std::map<std::string, std::string> ExpectedCard(int mode, const SampleMirror& mirror);
// The same for a server tree (holding ftp/...) that no mirror here serves.
std::map<std::string, std::string> ExpectedCard(int mode, const std::string& serverRoot);

std::string CliPath();

// A program copied out of the build tree runs the format helper beside it,
// as an installed one does: puts a copy of the built helper there, root's
// and for root only. Gives its path.
std::string CopyFormatHelperInto(const std::string& folder);

// A log's lines without their time stamps and with the staging folder's
// path left out (what two runs at other times have in common).
std::string LogWithoutStamps(const std::string& log);

// An unprivileged user of the test's own, unknown to the system (so no other
// test shares it), with a home folder of its own.
class TestUser {
public:
    TestUser();

    const std::string& Uid() const { return m_uid; }
    std::string Id() const { return m_uid + ":" + m_uid; } // "uid:gid" as files show it
    std::string Home() const { return m_dir / "home"; }
    // A copy of the file that the user can read, in a folder the user reaches.
    std::string Readable(const std::string& path) const;
    // Runs argv as the user (setpriv), HOME set, with extra environment entries.
    CommandResult Run(const std::vector<std::string>& argv, std::vector<std::string> environment = {}) const;

private:
    std::string m_uid;
    TempDir m_dir;
};

// "uid:gid" of a file (the link itself for a link); empty when missing.
std::string OwnerOf(const std::string& path);

// fenrow-cli run from a folder of its own, as it keeps its staging folder and
// log beside itself.
class CliRun {
public:
    CliRun();
    CommandResult Run(std::vector<std::string> args, const std::vector<std::string>& environment = {}) const;

    bool HasLog() const;
    std::string Log() const;
    const std::string& App() const { return m_app.Path(); } // ends with '/'
    std::string Staging() const { return m_app / "UpdateData/"; }

private:
    TempDir m_app;
    std::string m_cli;
};
