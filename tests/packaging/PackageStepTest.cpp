// The package names its download host: cpack refuses a host on this machine
// (whoever binds its port first would serve every user's update) unless the
// package is asked for as a demo, while a plain configuration keeps the
// sample mirror's default for the tests and the demo.
#include "e2e/E2eRig.h"
#include "support/Subprocess.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool IsLoopbackHost(const std::string& host)
{
    const CommandResult result = RunCommand(
        {"cmake", "-DLOOPBACK_HOST=" + host, "-P", SourcePath("tests/packaging/CallPackagingFunction.cmake")});
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output == "TRUE\n";
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// The project configured in a scratch folder (without the tests: only the
// package's settings matter), packaged by cpack with a tiny install of its
// own in place of the programs, which nothing here builds.
class PackageStep : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directories(m_tiny / "share/doc/fenrow");
        std::ofstream(m_tiny / "share/doc/fenrow/README") << "a stand-in for the installed program\n";
    }

    CommandResult Configure(const std::vector<std::string>& options)
    {
        std::vector<std::string> argv{"cmake",        "-S", FENROW_SOURCE_DIR,      "-B",
                                      m_build.Path(), "-G", FENROW_CMAKE_GENERATOR, "-DFENROW_BUILD_TESTS=OFF"};
        argv.insert(argv.end(), options.begin(), options.end());
        return RunCommand(argv);
    }

    CommandResult Package()
    {
        for (const auto& entry : fs::directory_iterator(m_build.Path())) {
            if (entry.path().extension() == ".deb")
                fs::remove(entry.path());
        }
        return RunCommand({"cpack", "--config", m_build / "CPackConfig.cmake", "-B", m_build.Path(), "-G", "DEB", "-D",
                           "CPACK_INSTALL_CMAKE_PROJECTS=", "-D",
                           "CPACK_INSTALLED_DIRECTORIES=" + m_tiny.Path() + ";/usr", "-D",
                           "CPACK_DEBIAN_PACKAGE_SHLIBDEPS=OFF"});
    }

    // A field of the package cpack wrote; empty when there is none.
    std::string PackageField(const std::string& field)
    {
        for (const auto& entry : fs::directory_iterator(m_build.Path())) {
            if (entry.path().extension() == ".deb")
                return RunCommand({"dpkg-deb", "--field", entry.path(), field}).output;
        }
        return {};
    }

    TempDir m_build;
    TempDir m_tiny;
};

} // namespace

TEST(PackageHost, LoopbackInEverySpellingIsRefusedAndServersBesideItAreNot)
{
    const struct {
        const char* host;
        bool loopback;
    } cases[] = {
        {"127.0.0.1:8765", true},
        {"127.0.0.1", true},
        {"127.45.6.7:80", true},
        {"127.1", true},
        {"2130706433", true},
        {"0x7f000001", true},
        {"0177.0.0.1", true},
        {"0.0.0.0:8765", true},
        {"localhost", true},
        {"LocalHost:8080", true},
        {"localhost.", true},
        {"mirror.localhost:8765", true},
        {"[::1]:8765", true},
        {"::1", true},
        {"0:0:0:0:0:0:0:1", true},
        {"[::]:80", true},
        {"[::ffff:127.0.0.1]:8765", true},
        {"::ffff:7f00:1", true},
        {"", true}, // names no server at all
        // Parts of any length, as libcurl's strtoul reads them.
        {"0x00000000007f.1:8765", true},
        {"0000000177.0.0.1", true},
        {"0x7f.0x0.0x0.0x1", true},
        {"0X7F000001", true},
        {"127.0.1", true},
        {"127.256", true}, // the last part fills the bytes left: 127.0.1.0
        {"2130706432", true},
        {"0", true},
        {"00.0", true},
        // IPv6 with a zone id, and mapped forms.
        {"[::1%25lo]", true},
        {"[::1%25lo]:8765", true},
        {"::1%lo", true},
        {"[0:0:0:0:0:ffff:127.0.0.1]", true},
        {"[::ffff:0.0.0.0]:80", true},
        {"[::ffff:7f01:203]", true},
        // The names Debian's /etc/hosts gives this machine.
        {"ip6-localhost", true},
        {"ip6-loopback:8765", true},
        {"IP6-Loopback.", true},
        // What libcurl takes for the host out of the rest of the URL.
        {"mirror@127.0.0.1:8765", true},
        {"updates.example.com@localhost", true},
        {"127.0.0.1/ftp", true},
        {"127.0.0.1?x", true},
        {"%31%32%37.0.0.1", true},
        {"\xef\xbc\x91\xef\xbc\x92\xef\xbc\x97.0.0.1", true}, // full-width digits, which IDNA maps to 127
        {"0x1000000007f", false},                             // more than 32 bits: a name for the resolver
        {"4294967296", false},
        {"2147483648", false},
        {"256.1", false},
        {"0x80.1", false},
        {"ip6-localhost.example.com", false},
        {"[fe80::1%25eth0]:80", false},
        {"[::ffff:10.0.0.1]", false},
        {"localhost@updates.example.com", false},
        {"updates.example.com", false},
        {"updates.example.com:8443", false},
        {"127.example.com", false},
        {"localhost.example.com", false},
        {"128.0.0.1", false},
        {"10.0.0.5:8080", false},
        {"[2001:db8::1]:443", false},
        {"::ffff:10.0.0.1", false},
        {"08.0.0.1", false}, // no number: a name for the resolver
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLoopbackHost(c.host), c.loopback) << '"' << c.host << '"';
}

TEST_F(PackageStep, RefusesTheDefaultHostAndPackagesARealHostOrADemo)
{
    // A plain configuration keeps the sample mirror, and says what cpack will do.
    CommandResult configured = Configure({});
    ASSERT_EQ(configured.status, 0) << configured.output;
    EXPECT_TRUE(Contains(configured.output, "cpack will refuse")) << configured.output;
    CommandResult packaged = Package();
    EXPECT_NE(packaged.status, 0) << packaged.output;
    EXPECT_TRUE(Contains(packaged.output, "refusing to package a program that downloads from this machine"))
        << packaged.output;
    EXPECT_TRUE(Contains(packaged.output, "\"127.0.0.1:8765\"")) << packaged.output;
    EXPECT_EQ(PackageField("Version"), "") << "no package written";

    configured = Configure({"-DFENROW_DOWNLOAD_HOST=[::1]:8765"});
    ASSERT_EQ(configured.status, 0) << configured.output;
    packaged = Package();
    EXPECT_NE(packaged.status, 0) << packaged.output;

    configured = Configure({"-DFENROW_DOWNLOAD_HOST=updates.example.com"});
    ASSERT_EQ(configured.status, 0) << configured.output;
    EXPECT_FALSE(Contains(configured.output, "cpack will refuse")) << configured.output;
    packaged = Package();
    ASSERT_EQ(packaged.status, 0) << packaged.output;
    EXPECT_EQ(PackageField("Version"), FENROW_PROJECT_VERSION "\n");
    EXPECT_FALSE(Contains(PackageField("Description"), "demo"));

    configured = Configure({"-DFENROW_DOWNLOAD_HOST=127.0.0.1:8765", "-DFENROW_DEMO_PACKAGE=ON"});
    ASSERT_EQ(configured.status, 0) << configured.output;
    packaged = Package();
    ASSERT_EQ(packaged.status, 0) << packaged.output;
    EXPECT_EQ(PackageField("Version"), FENROW_PROJECT_VERSION "~demo\n");
    const std::string description = PackageField("Description");
    EXPECT_TRUE(Contains(description, "memory card (demo)\n")) << description;
    EXPECT_TRUE(Contains(description, "It downloads from 127.0.0.1:8765")) << description;
}
