// The Debian package, as `cpack -G DEB` makes it from a Release build of the
// program alone (make_package.cmake): what it holds, where, and what it depends
// on; and cpack's refusal to package any other build.
#include "tests/child_process.h"
#include "tests/installed_files.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <set>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using testing_support::ChildRun;
using testing_support::RunProgram;

// The one package that make_package.cmake wrote.
std::string Package()
{
    // Every file ending in ".deb" counts; a second match fails the expectation below, but the loop
    // goes on and the last match is returned. An empty result means no package was written.
    std::string found;
    for (const fs::directory_entry& e : fs::directory_iterator(VANTROPE_PACKAGES))
        if (e.path().extension() == ".deb") {
            // found is still empty only on the first match, so any further .deb fails here.
            EXPECT_EQ(found, "") << "one package";
            found = e.path().string();
        }
    return found;
}

// A crash or nonzero exit is reported with both streams, but the output is still returned, so the
// caller's comparisons go on.
std::string Output(const std::vector<std::string>& command)
{
    const ChildRun run = RunProgram(command);
    EXPECT_TRUE(run.exited && run.status == 0) << run.out << run.err;
    return run.out;
}

std::string Field(const std::string& name)
{
    // dpkg-deb -f prints the one field followed by newlines; they are trimmed so the value
    // compares equal to its bare text.
    std::string value = Output({ "dpkg-deb", "-f", Package(), name });
    while (!value.empty() && value.back() == '\n')
        value.pop_back();
    return value;
}

TEST(Package, LaysTheProgramOutUnderUsr)
{
    ASSERT_NE(Package(), "");
    // The name must be name_version_architecture.deb, with the architecture taken from the
    // package's own control field: with Architecture amd64 it is vantrope_2.0.0_amd64.deb.
    EXPECT_EQ(fs::path(Package()).filename().string(), "vantrope_2.0.0_" + Field("Architecture") + ".deb");
    // Each line of the list ends with the path, "./usr/bin/vantrope"; a folder's ends with "/".
    std::set<std::string> files, expected;
    std::istringstream list(Output({ "dpkg-deb", "-c", Package() }));
    for (std::string line; std::getline(list, line);)
        if (!line.ends_with("/"))
            files.insert(line.substr(line.find("./")));
    for (const std::string& f : testing_support::InstalledFiles())
        expected.insert("./usr/" + f);
    EXPECT_EQ(files, expected);
}

struct ControlField {
    const char* name;
    const char* value;
};
// gtest prints a parameter through this, so failure messages name only the field.
void PrintTo(const ControlField& f, std::ostream* os)
{
    *os << f.name;
}

class PackageField : public ::testing::TestWithParam<ControlField> { };

TEST_P(PackageField, IsTheProjects)
{
    ASSERT_NE(Package(), "");
    EXPECT_EQ(Field(GetParam().name), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Fields, PackageField,
    ::testing::Values(ControlField { "Package", "vantrope" }, ControlField { "Version", "2.0.0" },
        ControlField {
            "Maintainer", "Vantrope maintainers <maintainers@users.noreply.c-seed-75db97f6.example>" },
        ControlField { "Section", "science" }),
    [](const auto& row) { return std::string(row.param.name); });

TEST(Package, DescribesTheProgramInLinesThatFitAnEightyColumnScreen)
{
    ASSERT_NE(Package(), "");
    std::istringstream text(Field("Description"));
    std::string line;
    // The Description's first line is the summary; every line after it is counted and held to 80
    // characters.
    std::getline(text, line);
    EXPECT_EQ(line, "counts per minute from a Geiger counter on a serial port");
    int lines = 0;
    for (; std::getline(text, line); ++lines)
        EXPECT_LE(line.size(), 80u) << line;
    EXPECT_GE(lines, 2) << "a long description follows the summary";
}

// The names only: the versions are dpkg-shlibdeps' reading of the libraries at hand.
TEST(Package, DependsOnTheLibrariesTheProgramLinksAndOnQtsPlatformPlugins)
{
    ASSERT_NE(Package(), "");
    std::set<std::string> names;
    std::istringstream depends(Field("Depends"));
    // Depends is split on commas; each item loses its leading spaces and everything from its first
    // space, so "libc6 (>= 2.34)" gives "libc6".
    for (std::string item; std::getline(depends, item, ',');) {
        item.erase(0, item.find_first_not_of(' '));
        names.insert(item.substr(0, item.find(' ')));
    }
    EXPECT_EQ(names,
        (std::set<std::string> { "qt6-qpa-plugins", "libc6", "libdbus-1-3", "libgcc-s1", "libqt6core6",
            "libqt6gui6", "libqt6serialport6", "libqt6widgets6", "libsdl2-2.0-0", "libsdl2-mixer-2.0-0",
            "libstdc++6" }));
}

TEST(Package, HoldsTheProgramStripped)
{
    ASSERT_NE(Package(), "");
    // mkdtemp replaces the X's in place, so dir holds the new folder's path.
    char dir[] = "/tmp/vantrope-package-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    Output({ "dpkg-deb", "-x", Package(), dir });
    const std::string sections = Output({ "readelf", "-S", "-W", std::string(dir) + "/usr/bin/vantrope" });
    fs::remove_all(dir);
    // .text shows that readelf read real section headers; without it the two absence checks would
    // also pass on empty output.
    EXPECT_NE(sections.find(".text"), std::string::npos) << sections;
    EXPECT_EQ(sections.find(".symtab"), std::string::npos) << "no symbol table";
    EXPECT_EQ(sections.find(".debug"), std::string::npos) << "no debugging information";
}

TEST(Package, CpackRefusesToPackageABuildThatIsNotRelease)
{
    // In a Release build cpack would succeed, so there is nothing to refuse.
    if (std::string(VANTROPE_BUILD_TYPE) == "Release")
        GTEST_SKIP() << "the tests' own build is a Release one";
    char dir[] = "/tmp/vantrope-package-XXXXXX";
    ASSERT_TRUE(::mkdtemp(dir));
    const ChildRun run = RunProgram(
        { VANTROPE_CPACK, "-G", "DEB", "--config", VANTROPE_BUILD_DIR "/CPackConfig.cmake", "-B", dir });
    bool wrote = false;
    // The whole tree is searched, so a .deb in any subfolder counts.
    for (const fs::directory_entry& e : fs::recursive_directory_iterator(dir))
        wrote = wrote || e.path().extension() == ".deb";
    fs::remove_all(dir);
    EXPECT_TRUE(run.exited && run.status != 0) << run.out << run.err;
    EXPECT_NE(run.err.find("made from a Release build"), std::string::npos) << run.err;
    EXPECT_FALSE(wrote);
}

} // namespace
