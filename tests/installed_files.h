// The files that an install lays out, relative to its prefix (/usr in the package).
#pragma once

#include <set>
#include <string>

namespace testing_support {

// Returns the one set, built on first call, that install_test compares with every non-directory
// file found under the prefix, so a file added to or dropped from the install must be changed here
// as well. The set ignores the order of the entries, and a duplicate entry would merge with its
// twin.
inline const std::set<std::string>& InstalledFiles()
{
    // Each entry is relative to the prefix, uses forward slashes and has no leading slash, which
    // is how fs::relative(...).string() spells the files found on disk.
    static const std::set<std::string> files {
        "bin/vantrope",
        "share/vantrope/nixies.jpg",
        "share/vantrope/Click1a.wav",
        "share/vantrope/Click2.wav",
        "share/vantrope/Click3.wav",
        "share/vantrope/Click4.wav",
        "share/vantrope/Click5.wav",
        "share/applications/vantrope.desktop",
        "share/metainfo/example.c_seed_75db97f6.vantrope.metainfo.xml",
        "share/icons/hicolor/scalable/apps/vantrope.svg",
        "share/icons/hicolor/16x16/apps/vantrope.png",
        "share/icons/hicolor/24x24/apps/vantrope.png",
        "share/icons/hicolor/32x32/apps/vantrope.png",
        "share/icons/hicolor/48x48/apps/vantrope.png",
        "share/icons/hicolor/64x64/apps/vantrope.png",
        "share/icons/hicolor/128x128/apps/vantrope.png",
        "share/icons/hicolor/256x256/apps/vantrope.png",
        "share/man/man1/vantrope.1.gz",
    };
    return files;
}

} // namespace testing_support
