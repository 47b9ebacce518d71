// lentix-vboard runs a program against the boards its command line describes.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <string>

namespace {

// A status of -1 means the command could not be started or did not exit normally. The lines are a
// multiset because the order in which libusb lists the boards must not matter, while a board
// printed twice must still count twice.
struct Outcome {
    int status = -1;
    std::multiset<std::string> lines;
};

Outcome launch(const std::string& args) {
    // The shell splits this string, so spaces in args separate arguments. Dropping stderr leaves
    // just standard output to compare.
    const std::string cmd = std::string(LAUNCHER) + " " + args + " 2>/dev/null";
    Outcome run;
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return run;
    char line[256];
    while (std::fgets(line, sizeof line, p)) {
        std::string s(line);
        s.erase(std::remove(s.begin(), s.end(), '\n'), s.end());
        run.lines.insert(s);
    }
    // pclose hands back the wait status, so the exit code has to be extracted; a death by signal
    // becomes -1, which no case expects.
    const int st = pclose(p);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return run;
}

struct LaunchCase {
    const char* what;
    std::string args;
    int status;
    std::multiset<std::string> lines;
};

}  // namespace

TEST(LauncherTest, RunsTheProgramAgainstTheDescribedBoards) {
    const std::string probe = PROBE;
    const std::string file = ::testing::TempDir() + "/vboard_boards.txt";
    {
        std::ofstream f(file);
        // The comment, the blank line and the indented entry must add no board and spoil none: two
        // boards are expected from these four lines.
        f << "# two boards\n\nkind=usb3-03f2,speed=high,serial=0102\n  kind=foreign-vendor  \n";
    }
    // Serials are expected in upper-case hex, zero-filled to 16 bytes: ab becomes AB and thirty
    // zeros. Speeds 3 and 4 are libusb's high and super.
    const std::vector<LaunchCase> cases = {
        {"two boards on the command line",
         "--board kind=usb2,serial=4c58323032363030,fw=0x0314 --board "
         "kind=usb3,speed=super,serial=ab -- " +
             probe,
         0,
         {"52cb:02f1 3 4C583230323630300000000000000000",
          "04b4:03f1 4 AB000000000000000000000000000000"}},
        {"boards from a file",
         "--boards " + file + " " + probe,
         0,
         {"04b4:03f2 3 01020000000000000000000000000000",
          "046d:0825 3 00000000000000000000000000000000"}},
        {"access denied",
         "--board=kind=usb2-52cb,access=denied -- " + probe,
         0,
         {"52cb:52cb 3 open:-3"}},
        {"exit status passed on",
         "--board kind=usb2 -- " + probe + " 7",
         7,
         {"52cb:02f1 3 00000000000000000000000000000000"}},
        {"no boards", "-- " + probe, 0, {}},
        {"bad description", "--board kind=usb9 -- " + probe, 2, {}},
        {"unknown key", "--board kind=usb2,colour=red -- " + probe, 2, {}},
        {"program missing", "-- /nonexistent/program", 127, {}},
        {"no program", "--board kind=usb2", 2, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Outcome r = launch(c.args);
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.lines, c.lines);
    }
}
