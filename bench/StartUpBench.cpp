// How long the window takes to appear: from spawning the program with eight simulated drives to
// its main window being mapped on a private X server, against two bare Qt windows started by this
// program and measured in the same run, the three alternating so that a machine's changing load
// falls on all alike:
// - --bare-label-window, the baseline: an empty QWidget showing one line of text in Qt's default
//   font. Any window that says anything pays this much, fontconfig's start-up included. The goal
//   is a ratio of at most 1.1 to it ("ratio").
// - --bare-window: the same QWidget without the text. It never loads fontconfig, whose first load
//   (reading and parsing every file under /etc/fonts) is the largest single cost of any Qt window
//   with a word on it; the ratio to it ("ratio_to_empty") shows what text costs on this machine.
// The figures to read are the medians and the program's ratio to each.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <QApplication>
#include <QLabel>
#include <QWidget>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int Rounds = 31;           // one spawn of each of the three programs per round
constexpr int WarmUpRounds = 2;      // not counted: they fill the file cache
constexpr int MapTimeoutMs = 20000;  // a window that never appears is a failure
constexpr int BareWidth = 429;       // the size of the program's window, near enough
constexpr int BareHeight = 187;
constexpr char BareWindowArgument[] = "--bare-window";
constexpr char BareLabelWindowArgument[] = "--bare-label-window";

int RunBareWindow(int argc, char** argv, bool withLabel) {
    QApplication application(argc, argv);
    QWidget window;
    window.setWindowTitle(QStringLiteral("bare"));
    window.resize(BareWidth, BareHeight);
    if (withLabel) {
        auto* label = new QLabel(QStringLiteral("A bare window with one line of text"), &window);
        label->move(8, 8);
    }
    window.show();
    return QApplication::exec();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 == 1 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// A private X server, started with -displayfd so that it picks a free display itself.
class PrivateXServer {
public:
    PrivateXServer() {
        int ready[2];
        if (pipe2(ready, O_CLOEXEC) != 0) return;
        const std::string fd = std::to_string(ready[1]);
        // -noreset: a server that resets as each window leaves would drop the next one if it
        // connected during the reset, and would time a reset into whichever program came next.
        std::vector<std::string> args = {"Xvfb",     "-displayfd", fd,  "-nolisten",  "tcp",
                                         "-noreset", "-screen",    "0", "1024x768x24"};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // The write end must survive exec in Xvfb alone; /dev/null takes its chatter.
        posix_spawn_file_actions_adddup2(&actions, ready[1], ready[1]);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        std::vector<char*> argv;
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        const int failed = posix_spawnp(&pid_, "Xvfb", &actions, nullptr, argv.data(), environ);
        posix_spawn_file_actions_destroy(&actions);
        close(ready[1]);
        if (failed != 0) {
            pid_ = -1;
            close(ready[0]);
            return;
        }
        std::string number;
        char c = 0;
        while (read(ready[0], &c, 1) == 1 && c != '\n') number.push_back(c);
        close(ready[0]);
        if (number.empty()) return;
        display_ = ":" + number;
        connection_ = xcb_connect(display_.c_str(), nullptr);
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
        const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(connection_, root_, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(connection_);
        ok_ = true;
    }
    ~PrivateXServer() {
        if (connection_ != nullptr) xcb_disconnect(connection_);
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
    }
    PrivateXServer(const PrivateXServer&) = delete;
    PrivateXServer& operator=(const PrivateXServer&) = delete;

    bool Ok() const { return ok_; }
    const std::string& Display() const { return display_; }

    // Spawns argv with env and waits for its first top-level, non-popup window to be mapped;
    // then ends the program and waits for it. Gives the milliseconds to the map, or nothing.
    std::optional<double> MillisecondsToMap(const std::vector<std::string>& args,
                                            const std::vector<std::string>& env) {
        std::vector<std::string> argCopy = args;
        std::vector<std::string> envCopy = env;
        std::vector<char*> argv;
        for (std::string& arg : argCopy) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (std::string& entry : envCopy) envp.push_back(entry.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        pid_t child = -1;
        const auto start = std::chrono::steady_clock::now();
        const int failed =
            posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        if (failed != 0) return std::nullopt;

        std::optional<double> result;
        const auto deadline = start + std::chrono::milliseconds(MapTimeoutMs);
        while (!result && std::chrono::steady_clock::now() < deadline) {
            std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
                xcb_poll_for_event(connection_), &std::free);
            if (!event) {
                if (xcb_connection_has_error(connection_) != 0) break;
                pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
                poll(&fd, 1, 100);
                continue;
            }
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY) continue;
            const auto* map = reinterpret_cast<const xcb_map_notify_event_t*>(event.get());
            if (map->event != root_ || map->override_redirect != 0) continue;
            result =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                    .count();
        }
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        // Whatever the ended program left behind (its unmap and destroy) is not the next one's.
        while (auto* stale = xcb_poll_for_event(connection_)) std::free(stale);
        return result;
    }

private:
    pid_t pid_ = -1;
    std::string display_;
    xcb_connection_t* connection_ = nullptr;
    xcb_window_t root_ = 0;
    bool ok_ = false;
};

std::vector<std::string> BaseEnvironment(const std::string& display) {
    std::vector<std::string> env;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text = *entry;
        const std::string name = text.substr(0, text.find('='));
        if (name == "DISPLAY" || name == "WAYLAND_DISPLAY" || name == "QT_QPA_PLATFORM" ||
            name == "TESKARO_DRIVES" || name == "TESKARO_SIM_STATE" ||
            name == "TESKARO_SIM_TRACE" || name == "TESKARO_STARTUP_PROGRAM")
            continue;
        env.push_back(text);
    }
    env.push_back("DISPLAY=" + display);
    env.push_back("QT_QPA_PLATFORM=xcb");
    return env;
}

void StartUpToWindowMapped(benchmark::State& state) {
    PrivateXServer server;
    if (!server.Ok()) {
        state.SkipWithError("could not start a private Xvfb");
        return;
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() /
                                         ("teskaro-startup-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(folder / "state");
    {
        std::ofstream set(folder / "eight.set");
        set << "# eight CD-ROM drives on one adapter\n";
        for (int target = 0; target < 8; ++target)
            set << "drive adapter=0 target=" << target << " vendor=\"TESKARO\" product=\"CDR-S"
                << target << "\" revision=\"1.00\"\n";
        set << "support adapters=1 ready=1\n";
    }
    std::vector<std::string> env = BaseEnvironment(server.Display());
    std::vector<std::string> programEnv = env;
    programEnv.push_back("TESKARO_DRIVES=sim:" + (folder / "eight.set").string());
    programEnv.push_back("TESKARO_SIM_STATE=" + (folder / "state").string());

    const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    const std::vector<std::string> bare = {self, BareWindowArgument};
    const std::vector<std::string> labelled = {self, BareLabelWindowArgument};
    // TESKARO_STARTUP_PROGRAM names another build of the program, to set two builds side by side.
    const char* other = std::getenv("TESKARO_STARTUP_PROGRAM");
    const std::vector<std::string> program = {other != nullptr && *other != '\0' ? other
                                                                                 : TESKARO_PROGRAM};

    std::vector<double> bareMs;
    std::vector<double> labelledMs;
    std::vector<double> programMs;
    for (int round = 0; round < WarmUpRounds; ++round) {
        server.MillisecondsToMap(bare, env);
        server.MillisecondsToMap(labelled, env);
        server.MillisecondsToMap(program, programEnv);
    }
    for (auto _ : state) {
        const auto bareTime = server.MillisecondsToMap(bare, env);
        const auto labelledTime = server.MillisecondsToMap(labelled, env);
        const auto programTime = server.MillisecondsToMap(program, programEnv);
        if (!bareTime || !labelledTime || !programTime) {
            state.SkipWithError("a window did not appear");
            break;
        }
        bareMs.push_back(*bareTime);
        labelledMs.push_back(*labelledTime);
        programMs.push_back(*programTime);
        state.SetIterationTime(*programTime / 1000.0);
    }
    std::filesystem::remove_all(folder);
    if (bareMs.empty()) return;
    const double bareMedian = Median(bareMs);
    const double labelledMedian = Median(labelledMs);
    const double programMedian = Median(programMs);
    state.counters["bare_ms_median"] = bareMedian;
    state.counters["bare_label_ms_median"] = labelledMedian;
    state.counters["teskaro_ms_median"] = programMedian;
    state.counters["ratio"] = programMedian / labelledMedian;
    state.counters["ratio_to_empty"] = programMedian / bareMedian;
}
BENCHMARK(StartUpToWindowMapped)
    ->Iterations(Rounds)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1 && std::strcmp(argv[1], BareWindowArgument) == 0)
        return RunBareWindow(argc, argv, false);
    if (argc > 1 && std::strcmp(argv[1], BareLabelWindowArgument) == 0)
        return RunBareWindow(argc, argv, true);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
