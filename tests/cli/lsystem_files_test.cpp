// The L-system files a Verdix command reads, as the host finds them in its
// arguments, and why one cannot be opened.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "LsystemFiles.h"
#include "support/Process.h"

namespace {

// The command's own walk: flags one after the other, each with its values
// in their places whatever their kind, up to the first argument that is no
// flag; a value is a file name only when it reads as a string.
TEST(LsystemFiles, TheFilesAreTheValuesOfFThatReadAsStrings) {
    struct Word {
        std::string text;
        bool quoted;
    };
    struct Case {
        int line;
        std::vector<Word> args;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {__LINE__, {{"-f", false}, {"a.lsys", false}}, {"a.lsys"}},
        {__LINE__, {{"-f", false}, {"a", false}, {"-t", false}, {"2", false}, {"-f", false}, {"b", false}}, {"a", "b"}},
        {__LINE__, {{"-f", false}, {"1", false}}, {}},
        {__LINE__, {{"-f", false}, {"-2.5e3", false}}, {}},
        {__LINE__, {{"-f", false}, {"1", true}}, {"1"}},
        {__LINE__, {{"-f", false}, {"1e", false}}, {"1e"}},
        {__LINE__, {{"-f", false}, {"", false}}, {""}},
        {__LINE__, {{"-f", false}}, {}},
        {__LINE__, {{"-f", false}, {"-t", false}, {"1", false}}, {"-t"}},
        // Values of the wrong kind still take their places.
        {__LINE__, {{"-b", false}, {"x", false}, {"y", false}, {"-f", false}, {"a", false}}, {"a"}},
        {__LINE__, {{"-b", false}, {"1", false}, {"-f", false}, {"a", false}}, {}},
        {__LINE__, {{"-p", false}, {"1", false}, {"2", false}, {"-f", false}, {"a", false}}, {}},
        {__LINE__, {{"-g", false}, {"3", false}, {"1", false}, {"1", false}, {"-f", false}, {"a", false}}, {"a"}},
        // The command stops at what is no flag (a number among them); a
        // flag in quotes is a flag still.
        {__LINE__, {{"-q", false}, {"-f", false}, {"a", false}}, {}},
        {__LINE__, {{"-f", false}, {"a", false}, {"-q", false}, {"-f", false}, {"b", false}}, {"a"}},
        {__LINE__, {{"1", false}, {"-f", false}, {"a", false}}, {}},
        {__LINE__, {{"-f", true}, {"a", false}}, {"a"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MArgList args;
        for (const Word& w : c.args) args.addArg(w.text.c_str(), w.quoted);
        EXPECT_EQ(verdixcli::lsystemFilesOf(args), c.files);
    }
}

// The file the L-system comes from: the last -f that names one, unless a
// species (-t with a number) comes after it; none when the command stops
// at what is no flag.
TEST(LsystemFiles, TheSourceIsTheLastFileUnlessASpeciesFollows) {
    struct Case {
        int line;
        std::vector<std::string> args;
        std::string source;
    };
    const Case cases[] = {
        {__LINE__, {"-f", "a"}, "a"},
        {__LINE__, {"-f", "a", "-f", "b"}, "b"},
        {__LINE__, {"-f", "a", "-t", "2"}, ""},
        {__LINE__, {"-t", "2", "-f", "a"}, "a"},
        {__LINE__, {"-f", "a", "-t", "x"}, "a"},  // no number: no species loaded
        {__LINE__, {"-f", "a", "-f", "1"}, "a"},  // a number names no file
        {__LINE__, {"-f", "a", "-m", "3", "-g", "2", "5", "5"}, "a"},
        {__LINE__, {"-f", "a", "-k"}, ""},
        {__LINE__, {"-t", "2"}, ""},
        {__LINE__, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        MArgList args;
        for (const std::string& w : c.args) args.addArg(w.c_str(), false);
        EXPECT_EQ(verdixcli::lsystemSourceOf(args), c.source);
    }
    // A FIFO is not read again to find out why it gave nothing.
    const std::string dir = scratchDir();
    ASSERT_EQ(mkfifo((dir + "/pipe.lsys").c_str(), 0644), 0);
    EXPECT_EQ(verdixcli::whyNoLSystem(dir + "/pipe.lsys", uint64_t{1} << 30), "");
    EXPECT_EQ(verdixcli::whyNoLSystem(dir, uint64_t{1} << 30), "");
}

// The reason for each kind of file that cannot be opened; a FIFO is not
// opened to find out (it would wait for a writer).
TEST(LsystemFiles, WhyAFileCannotBeOpened) {
    const std::string dir = scratchDir();
    writeFile(dir + "/plant.lsys", "0\n30\n20\nF\n@\n");
    ASSERT_EQ(mkfifo((dir + "/pipe.lsys").c_str(), 0644), 0);
    ASSERT_EQ(symlink("loop.lsys", (dir + "/loop.lsys").c_str()), 0);
    writeFile(dir + "/locked.lsys", "0\n30\n20\nF\n@\n");
    ASSERT_EQ(chmod((dir + "/locked.lsys").c_str(), 0), 0);
    struct Case {
        int line;
        std::string path;
        std::string why;
    };
    const Case cases[] = {
        {__LINE__, dir + "/plant.lsys", ""},
        {__LINE__, dir + "/pipe.lsys", ""},
        {__LINE__, "/dev/null", ""},
        {__LINE__, dir + "/missing.lsys", "No such file or directory"},
        {__LINE__, "", "No such file or directory"},
        {__LINE__, dir, "Is a directory"},
        {__LINE__, dir + "/plant.lsys/x", "Not a directory"},
        {__LINE__, dir + "/loop.lsys", "Too many levels of symbolic links"},
        {__LINE__, dir + "/locked.lsys", geteuid() == 0 ? "" : "Permission denied"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(verdixcli::whyNotReadable(c.path), c.why);
    }
}

}  // namespace
