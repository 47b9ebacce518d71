// lentix-vboard: runs a program against virtual boards.
//
//   lentix-vboard [--board DESCRIPTION]... [--boards FILE] [--usbfs-memory-mb N]
//                 [--replug N,FRAMES,DOWN_MS]... [--] PROGRAM [ARG]...
//
// The launcher owns the testbed and answers the boards' USB requests; the
// program runs as a child under umockdev's preload with UMOCKDEV_DIR set, so
// it sees the boards and nothing of the emulator. The launcher exits with the
// program's exit status (128 + signal number if it was killed).
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "vboard/vboard.hpp"

extern char** environ;

namespace {

const char kUsage[] =
    "usage: lentix-vboard [--board DESCRIPTION]... [--boards FILE] [--usbfs-memory-mb N]\n"
    "                     [--replug N,FRAMES,DOWN_MS]... [--] PROGRAM [ARG]...\n"
    "\n"
    "Runs PROGRAM with virtual camera boards attached.\n"
    "--usbfs-memory-mb N: the memory all boards' URBs may hold, as the kernel's\n"
    "  usbfs_memory_mb (default 16, 0 for no limit); past it a submission fails\n"
    "  with ENOMEM.\n"
    "--replug N,FRAMES,DOWN_MS: board N (from 0, in the order given) is unplugged\n"
    "  once it has sent FRAMES frames, and plugged in again DOWN_MS later, with a\n"
    "  new device number.\n"
    "\n"
    "DESCRIPTION is a comma-separated list of key=value:\n"
    "  kind=usb2|usb2-52cb|usb3|usb3-03f2|foreign-cypress|foreign-vendor   (default usb2)\n"
    "  speed=high|super|unpaced  link-rate=<MB/s, 0 unpaced>  serial=<up to 32 hex digits>\n"
    "  fw=0x0314\n"
    "  cpld=none|<version>  cpld-date=YY-MM-DD  sensor=0x30  i2c-status=0\n"
    "  access=denied|granted\n"
    "  width=640 height=480 bpp=1 format=raw|rgb|yuv|jpg|mon|raw_d|mon_d fps=30\n"
    "  clock=step|free   the board clock behind frame stamps and timer reads: step takes\n"
    "                    the host's time at each timer synchronisation (0xB1), free runs on\n"
    "  clock-unit=10000000  ticks a second      clock-origin=1601-01-01|1970-01-01|@SECONDS\n"
    "  clock-offset=0  ms ahead of the host     clock-drift=0  ppm fast (below 0: slow)\n"
    "  clock-jitter=0  us either way, each stamp\n"
    "FILE holds one DESCRIPTION per line; empty lines and lines starting with # are skipped.\n";

// The running program's process id, or -1 while there is none. The signal handler has no argument
// through which it could be passed, so it is a global.
pid_t child = -1;

// Passes a signal on to the program. The test matters beyond tidiness: kill with pid -1 would
// signal every process the user may signal.
void forward(int sig) {
    if (child > 0) kill(child, sig);
}

// Directory of the running executable, taken from the kernel's link so that the working directory
// and PATH play no part: /usr/bin/tool gives /usr/bin. If the link cannot be read it falls back to
// the current directory.
std::string selfDir() {
    char buf[PATH_MAX];
    // readlink adds no terminating zero, so one byte is held back for the one written below.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0) return ".";
    buf[n] = '\0';
    std::string s(buf);
    const auto slash = s.rfind('/');
    return slash == std::string::npos ? "." : s.substr(0, slash);
}

// Appends to out, so boards from files and from --board keep their command-line order, by which
// --replug numbers them. Returns false only if the file cannot be opened; an empty file is fine
// and adds nothing.
bool readBoardsFile(const std::string& path, std::vector<std::string>& out) {
    std::ifstream in(path);
    if (!in) return false;
    std::string line;
    while (std::getline(in, line)) {
        // Trimming \r as well lets files with CRLF line ends through, and lets an indented # still
        // start a comment.
        const auto first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos || line[first] == '#') continue;
        const auto last = line.find_last_not_of(" \t\r");
        out.push_back(line.substr(first, last - first + 1));
    }
    return true;
}

struct Replug {
    size_t board = 0;
    unsigned long frames = 0;
    long downMs = 0;
};

// Leaves r untouched on failure, so the caller can print the raw text and exit.
bool parseReplug(const std::string& v, Replug& r) {
    unsigned long b = 0, frames = 0;
    long down = 0;
    char tail = 0;
    // The extra %c catches trailing text: "0,100,500" converts three fields and passes,
    // "0,100,500x" converts four and "0,100" two, and both are refused.
    if (std::sscanf(v.c_str(), "%lu,%lu,%ld%c", &b, &frames, &down, &tail) != 3 || down < 0)
        return false;
    r = Replug{b, frames, down};
    return true;
}

// Unplugs and plugs boards in again on their schedule, until stopped.
class ReplugPlan {
public:
    ReplugPlan(vboard::Testbed& testbed, std::vector<Replug> plan)
        : testbed_(testbed), plan_(std::move(plan)) {}
    // stop_ is set under the mutex so that a thread between testing it and going to sleep cannot
    // miss the wake-up. A thread still counting frames waits on the board instead and notices
    // within its 50 ms slice.
    ~ReplugPlan() {
        {
            std::lock_guard<std::mutex> g(m_);
            stop_ = true;
        }
        cv_.notify_all();
        for (auto& t : threads_) t.join();
    }
    // Starts one thread per entry: wait for the frame count, unplug, sleep, plug in again. Board
    // numbers are used as indices unchecked here, so main must have validated them.
    void start() {
        for (const Replug& r : plan_) {
            vboard::Board* b = testbed_.boards()[r.board];
            // The entry is captured by value, so the thread does not depend on the loop variable.
            threads_.emplace_back([this, b, r] {
                while (!b->waitFramesSent(r.frames, std::chrono::milliseconds(50)))
                    if (stopped()) return;
                b->unplug();
                if (!sleepUntil(std::chrono::steady_clock::now() +
                                std::chrono::milliseconds(r.downMs)))
                    return;
                b->plug();
            });
        }
    }

private:
    bool stopped() {
        std::lock_guard<std::mutex> g(m_);
        return stop_;
    }
    // Returns true if the time was reached and false if the plan was stopped first, in which case
    // the board stays unplugged.
    bool sleepUntil(std::chrono::steady_clock::time_point t) {
        std::unique_lock<std::mutex> lk(m_);
        return !cv_.wait_until(lk, t, [this] { return stop_; });
    }
    vboard::Testbed& testbed_;
    std::vector<Replug> plan_;
    std::vector<std::thread> threads_;
    std::mutex m_;
    std::condition_variable cv_;
    bool stop_ = false;
};

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> descriptions;
    // -1 means the option was not given, which leaves the testbed's own limit alone; 0 is a real
    // value.
    long usbfsMb = -1;
    std::vector<Replug> replugs;
    int i = 1;
    for (; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--") {
            ++i;
            break;
        }
        if (a == "-h" || a == "--help") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if ((a == "--board" || a == "--boards") && i + 1 < argc) {
            const std::string v = argv[++i];
            if (a == "--board")
                descriptions.push_back(v);
            else if (!readBoardsFile(v, descriptions)) {
                std::fprintf(stderr, "lentix-vboard: cannot read %s: %s\n", v.c_str(),
                             std::strerror(errno));
                return 2;
            }
            continue;
        }
        if (a == "--usbfs-memory-mb" && i + 1 < argc) {
            char* end = nullptr;
            usbfsMb = std::strtol(argv[++i], &end, 10);
            // The upper bound of 1048576 MB keeps the later shift to bytes at 2^40, well inside 64
            // bits.
            if (!end || *end != '\0' || usbfsMb < 0 || usbfsMb > 1 << 20) {
                std::fprintf(stderr, "lentix-vboard: bad --usbfs-memory-mb %s\n", argv[i]);
                return 2;
            }
            continue;
        }
        if (a == "--replug" && i + 1 < argc) {
            Replug r;
            if (!parseReplug(argv[++i], r)) {
                std::fprintf(stderr, "lentix-vboard: bad --replug %s (N,FRAMES,DOWN_MS)\n", argv[i]);
                return 2;
            }
            replugs.push_back(r);
            continue;
        }
        if (a.rfind("--board=", 0) == 0) {
            descriptions.push_back(a.substr(8));
            continue;
        }
        // An option whose value is missing, such as a final --board, also ends up here. A lone "-"
        // does not and is taken as the program.
        if (a.size() > 1 && a[0] == '-') {
            std::fprintf(stderr, "lentix-vboard: unknown option %s\n%s", a.c_str(), kUsage);
            return 2;
        }
        // The first word that is no option is the program; stopping here leaves the program's own
        // options unread.
        break;
    }
    if (i >= argc) {
        std::fputs(kUsage, stderr);
        return 2;
    }

    // All descriptions are parsed before the testbed exists, so a bad one ends the launcher with
    // nothing set up.
    std::vector<vboard::BoardConfig> boardCfgs;
    for (const auto& d : descriptions) {
        std::string error;
        auto boardCfg = vboard::BoardConfig::parse(d, &error);
        if (!boardCfg) {
            std::fprintf(stderr, "lentix-vboard: bad board '%s': %s\n", d.c_str(), error.c_str());
            return 2;
        }
        boardCfgs.push_back(*boardCfg);
    }

    // Checked only now because --replug may stand before the --board it refers to.
    for (const Replug& r : replugs) {
        if (r.board >= boardCfgs.size()) {
            std::fprintf(stderr, "lentix-vboard: --replug names board %zu of %zu\n", r.board,
                         boardCfgs.size());
            return 2;
        }
    }

    vboard::Testbed testbed;
    if (usbfsMb >= 0) testbed.setUsbfsMemoryLimit(static_cast<uint64_t>(usbfsMb) << 20);
    for (const auto& s : boardCfgs) testbed.add(s);

    // The child's environment: ours, with both preloads after any the caller
    // gave, and umockdev's root.
    // The preload beside the launcher (the build tree), else where an install
    // put it (<libdir> seen from <bindir>).
    std::string own = selfDir() + "/libvboard-preload.so";
    if (access(own.c_str(), R_OK) != 0)
        own = selfDir() + "/" LENTIX_VBOARD_INSTALLED_PRELOAD;
    // Ours goes before umockdev's: its wrappers look up the next definition with RTLD_NEXT and so
    // reach umockdev's.
    std::string preload = own + ":" LENTIX_UMOCKDEV_PRELOAD;
    if (const char* old = std::getenv("LD_PRELOAD"); old && *old)
        preload = std::string(old) + ":" + preload;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        if (std::strncmp(*e, "LD_PRELOAD=", 11) != 0 && std::strncmp(*e, "UMOCKDEV_DIR=", 13) != 0)
            env.push_back(*e);
    env.push_back("LD_PRELOAD=" + preload);
    env.push_back("UMOCKDEV_DIR=" + testbed.rootDir());
    std::vector<char*> envp;
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn.
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    struct sigaction sa = {};
    // Installed without SA_RESTART, so a signal interrupts waitpid below. Handled signals return
    // to their default action on exec, so the program does not inherit the handler.
    sa.sa_handler = forward;
    sigemptyset(&sa.sa_mask);
    for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(sig, &sa, nullptr);

    // posix_spawn, not fork: the launcher already runs umockdev's threads.
    pid_t pid = -1;
    // Returns the error number itself instead of setting errno. argv + i already ends in the null
    // pointer that main's argv carries.
    const int err = posix_spawnp(&pid, argv[i], nullptr, nullptr, argv + i, envp.data());
    if (err != 0) {
        std::fprintf(stderr, "lentix-vboard: cannot run %s: %s\n", argv[i], std::strerror(err));
        return 127;
    }
    child = pid;
    int status = 0;
    {
        // The inner scope ends the plan as soon as the program has exited, joining its threads
        // while the testbed and its boards still exist.
        ReplugPlan plan(testbed, replugs);
        plan.start();
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    // The process is reaped and its id may be reused, so a late signal must not be forwarded to
    // it.
    child = -1;
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return 1;
}
