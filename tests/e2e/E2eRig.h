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
    explicit SampleMirror(const std::function<void(const std::string& root)>& tamper = {});
    ~SampleMirror();
    SampleMirror(const SampleMirror&) = delete;
    SampleMirror& operator=(const SampleMirror&) = delete;

    std::string Host() const { return "127.0.0.1:" + std::to_string(m_port); }
    const std::string& Root() const { return m_root; } // holds ftp/...
    const std::string& CaFile() const { return m_caFile; }

private:
    std::string m_work;
    std::string m_root;
    std::string m_caFile;
    std::unique_ptr<ChildProcess> m_server;
    int m_port = 0;
};

class VirtualCard {
public:
    explicit VirtualCard(int sizeMib = 64);
    ~VirtualCard();
    VirtualCard(const VirtualCard&) = delete;
    VirtualCard& operator=(const VirtualCard&) = delete;

    const std::string& Root() const { return m_root; }     // ends with '/'
    const std::string& Device() const { return m_device; }
    const std::string& Sysfs() const { return m_sysfs; }   // marks the card removable

    // The card goes away (unmounted) and comes back at the same root.
    void Unmount() const;
    void Mount() const;

private:
    std::string m_dir;
    std::string m_root;
    std::string m_device;
    std::string m_sysfs;
};

// Every regular file under root, by path relative to it, with its bytes.
std::map<std::string, std::string> ReadTree(const std::string& root);

std::string CliPath();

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
