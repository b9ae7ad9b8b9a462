// The real agent's memory, start-up and idle cost: it is started the way the run command
// starts it, against the reference portal on loopback, and measured once its first poll is
// over. In the same run and on the same display, a minimal Qt tray program (minimal_tray) is
// measured the same way, as the floor the agent's figures read against ("floor_" counters),
// and the same program after one HTTP post through Debian's libcurl ("curl_floor_") and
// through Qt Network ("qtnet_floor_"), the agent's transport.
// Under Xvfb with a tray host when both are installed, else on the offscreen platform (where
// no tray icon can be seen, so icon_ms is missing).
// Argument: the idle window in seconds. ZELVO_BENCH_MAPPINGS=n lists n mappings per program;
// ZELVO_BENCH_SHOT=file.png takes a picture of the display as the agent is measured.
#include "PortalSim.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <thread>
#include <tuple>
#include <unistd.h>
#include <vector>

#include <xcb/xcb.h>

namespace {

using namespace std::chrono_literals;

struct Desktop {
    std::unique_ptr<QProcess> xvfb, tray;
    QString display; // empty: offscreen
};

// A display of our own, so that the agent's tray icon has a host as in the run command.
Desktop StartDesktop()
{
    Desktop d;
    const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
    const QString trayer = QStandardPaths::findExecutable(QStringLiteral("trayer"));
    if (xvfb.isEmpty() || trayer.isEmpty()) return d;
    const QString display = QStringLiteral(":%1").arg(200 + getpid() % 500);
    d.xvfb = std::make_unique<QProcess>();
    d.xvfb->start(xvfb, {display, "-screen", "0", "1280x800x24", "-nolisten", "tcp"});
    if (!d.xvfb->waitForStarted()) return {};
    std::this_thread::sleep_for(1s);
    d.tray = std::make_unique<QProcess>();
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", display);
    d.tray->setProcessEnvironment(env);
    d.tray->start(trayer, {"--edge", "bottom", "--align", "right", "--widthtype", "request", "--height", "24",
                           "--transparent", "false"});
    d.tray->waitForStarted();
    std::this_thread::sleep_for(1s);
    d.display = display;
    return d;
}

void Stop(QProcess *p)
{
    if (!p || p->state() == QProcess::NotRunning) return;
    p->terminate();
    if (!p->waitForFinished(5000)) {
        p->kill();
        p->waitForFinished(2000);
    }
}

qint64 CpuTicks(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    const QByteArray line = f.readAll();
    // Fields after the command name, which may hold blanks: utime and stime are 14 and 15.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return fields.size() > 12 ? fields[11].toLongLong() + fields[12].toLongLong() : -1;
}

// Context switches of every thread: each voluntary one is a wake-up after a sleep.
qint64 Wakeups(qint64 pid)
{
    qint64 sum = 0;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &t : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile f(tasks.filePath(t) + "/status");
        if (!f.open(QIODevice::ReadOnly)) continue;
        for (const QByteArray &l : f.readAll().split('\n'))
            if (l.startsWith("voluntary_ctxt_switches:")) sum += l.mid(24).trimmed().toLongLong();
    }
    return sum;
}

qint64 StatusKb(qint64 pid, const QByteArray &key)
{
    QFile f(QStringLiteral("/proc/%1/status").arg(pid));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray &l : f.readAll().split('\n'))
        if (l.startsWith(key + ':')) return l.mid(key.size() + 1).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

// Resident kB per mapped file (anonymous mappings under "[anon]"), largest first.
std::vector<std::pair<qint64, QString>> Mappings(qint64 pid)
{
    QFile f(QStringLiteral("/proc/%1/smaps").arg(pid));
    std::map<QString, qint64> rss;
    if (!f.open(QIODevice::ReadOnly)) return {};
    QString name;
    for (const QByteArray &l : f.readAll().split('\n')) {
        const QList<QByteArray> parts = l.simplified().split(' ');
        if (parts.size() < 2) continue;
        if (parts[0] == "Rss:")
            rss[name] += parts[1].toLongLong();
        else if (!parts[0].endsWith(':')) // a mapping's own line: range, mode, offset, device, inode, file
            name = parts.size() >= 6 ? QFileInfo(QString::fromLocal8Bit(parts[5])).fileName() : QString();
    }
    std::vector<std::pair<qint64, QString>> out;
    for (const auto &[n, kb] : rss)
        out.emplace_back(kb, n.isEmpty() ? QStringLiteral("[anon]") : n);
    std::sort(out.rbegin(), out.rend());
    return out;
}

// A window of the process that the tray host has taken in and shows: it carries the process's
// _NET_WM_PID, sits below another window than the root (the tray's socket), and is viewable.
// Read level by level with the requests of a level sent together, so that one look costs a
// few round trips.
bool TrayIconShown(xcb_connection_t *x, xcb_window_t root, xcb_atom_t pidAtom, quint32 pid)
{
    std::vector<xcb_window_t> level{root}, embedded;
    while (!level.empty()) {
        std::vector<xcb_query_tree_cookie_t> asked;
        for (xcb_window_t w : level)
            asked.push_back(xcb_query_tree(x, w));
        std::vector<xcb_window_t> next;
        for (size_t i = 0; i < asked.size(); ++i) {
            xcb_query_tree_reply_t *tree = xcb_query_tree_reply(x, asked[i], nullptr);
            if (!tree) continue;
            const xcb_window_t *children = xcb_query_tree_children(tree);
            for (int k = 0; k < xcb_query_tree_children_length(tree); ++k) {
                next.push_back(children[k]);
                if (level[i] != root) embedded.push_back(children[k]);
            }
            free(tree);
        }
        level.swap(next);
    }
    std::vector<std::pair<xcb_get_window_attributes_cookie_t, xcb_get_property_cookie_t>> asked;
    for (xcb_window_t w : embedded)
        asked.emplace_back(xcb_get_window_attributes(x, w),
                           xcb_get_property(x, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
    bool shown = false;
    for (const auto &[attrCookie, pidCookie] : asked) {
        xcb_get_window_attributes_reply_t *attr = xcb_get_window_attributes_reply(x, attrCookie, nullptr);
        xcb_get_property_reply_t *prop = xcb_get_property_reply(x, pidCookie, nullptr);
        if (attr && prop && attr->map_state == XCB_MAP_STATE_VIEWABLE && xcb_get_property_value_length(prop) == 4 &&
            *static_cast<const quint32 *>(xcb_get_property_value(prop)) == pid)
            shown = true;
        free(attr);
        free(prop);
    }
    return shown;
}

// Milliseconds from `started` until the process's tray icon shows; -1 when it does not within
// 10 s, the process ends, or there is no display to look at.
double MsToTrayIcon(const QString &display, QProcess &proc, std::chrono::steady_clock::time_point started)
{
    if (display.isEmpty()) return -1;
    xcb_connection_t *x = xcb_connect(display.toLatin1().constData(), nullptr);
    double ms = -1;
    if (!xcb_connection_has_error(x)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
        xcb_intern_atom_reply_t *atom =
            xcb_intern_atom_reply(x, xcb_intern_atom(x, 0, 11, "_NET_WM_PID"), nullptr);
        const quint32 pid = quint32(proc.processId());
        while (atom && proc.state() != QProcess::NotRunning) {
            const auto now = std::chrono::steady_clock::now();
            if (TrayIconShown(x, root, atom->atom, pid)) {
                ms = std::chrono::duration<double, std::milli>(now - started).count();
                break;
            }
            if (now - started > 10s) break;
            std::this_thread::sleep_for(1ms);
        }
        free(atom);
    }
    xcb_disconnect(x);
    return ms;
}

// What is read from a process once it has settled: memory, threads, idle cost over the window,
// and its largest mappings; every counter's name starts with `prefix`.
void Measure(benchmark::State &state, const std::string &prefix, qint64 pid, int windowSec)
{
    const qint64 ticks0 = CpuTicks(pid), wake0 = Wakeups(pid);
    std::this_thread::sleep_for(std::chrono::seconds(windowSec));
    const qint64 ticks1 = CpuTicks(pid), wake1 = Wakeups(pid);
    const double msPerTick = 1000.0 / double(sysconf(_SC_CLK_TCK));
    state.counters[prefix + "idle_cpu_ms"] = double(ticks1 - ticks0) * msPerTick;
    state.counters[prefix + "idle_wakeups_per_s"] = double(wake1 - wake0) / windowSec;
    state.counters[prefix + "rss_kB"] = double(StatusKb(pid, "VmRSS"));
    state.counters[prefix + "anon_kB"] = double(StatusKb(pid, "RssAnon"));
    state.counters[prefix + "threads"] = double(StatusKb(pid, "Threads"));
    const auto maps = Mappings(pid);
    // ZELVO_BENCH_MAPPINGS=n lists more of them, to find a library's share.
    const size_t shown = size_t(qEnvironmentVariableIntValue("ZELVO_BENCH_MAPPINGS") > 0
                                    ? qEnvironmentVariableIntValue("ZELVO_BENCH_MAPPINGS")
                                    : 12);
    for (size_t i = 0; i < maps.size() && i < shown; ++i)
        state.counters[prefix +
                       QStringLiteral("map%1_%2").arg(i, 2, 10, QChar('0')).arg(maps[i].second).toStdString()] =
            double(maps[i].first);
}

bool FirstPollSeen(PortalSim &portal)
{
    // Schedule is the last of the poll's four calls.
    for (const QJsonValue &c : portal.calls())
        if (c.toObject().value("operation").toString() == QLatin1String("Schedule")) return true;
    return false;
}

// demo: the run command's demo data and its new mail (an alarm follows the first poll);
// otherwise a user with nothing to announce, so the agent sits idle without an alarm.
void RunAgent(benchmark::State &state, bool demo)
{
    const int windowSec = int(state.range(0));
    Desktop desktop = StartDesktop();
    PortalSim::Options options;
    options.demo = demo;
    if (demo) options.extraArgs = {"--new-mail-every", "180"};
    PortalSim portal(options);
    if (!portal.start()) return state.SkipWithError(qPrintable(portal.errorString()));
    if (!demo && !portal.seed(QJsonObject{{"users", QJsonArray{QJsonObject{{"id", 1},
                                                                           {"name", "demo"},
                                                                           {"password", "demo"},
                                                                           {"displayName", "出井 望"},
                                                                           {"email", "demo@example.jp"},
                                                                           {"contact", "内線 1000"},
                                                                           {"present", true}}}}}))
        return state.SkipWithError("seeding the portal failed");

    // A copy beside its own settings file and any module it loads, so that the build tree's
    // settings stay as they are.
    QTemporaryDir dir;
    const QFileInfo agent(QStringLiteral(ZELVO_AGENT_PATH));
    const QString exe = dir.filePath(agent.fileName());
    QFile::copy(agent.filePath(), exe);
    for (const QFileInfo &m : agent.dir().entryInfoList({"*.so"}, QDir::Files))
        QFile::copy(m.filePath(), dir.filePath(m.fileName()));
    QDir().mkpath(dir.filePath("run"));
    QFile::setPermissions(dir.filePath("run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("XDG_RUNTIME_DIR", dir.filePath("run")); // its own single-instance lock
    if (desktop.display.isEmpty()) {
        env.insert("QT_QPA_PLATFORM", "offscreen");
        env.remove("DISPLAY");
    } else {
        env.insert("DISPLAY", desktop.display);
        env.remove("QT_QPA_PLATFORM");
    }
    QProcess settings;
    QProcessEnvironment settingsEnv = env;
    settingsEnv.insert("ZELVO_DEMO_PASSWORD", "demo");
    settings.setProcessEnvironment(settingsEnv);
    settings.start(QStringLiteral(ZELVO_DEMO_SETTINGS_PATH),
                   {dir.filePath("ZelvoPop.ini"), portal.baseUrl(), "demo"});
    if (!settings.waitForFinished() || settings.exitCode() != 0)
        return state.SkipWithError("settings failed");

    QProcess proc;
    proc.setProcessEnvironment(env);
    proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    proc.setStandardOutputFile(QProcess::nullDevice());

    QProcess floor;
    floor.setProcessEnvironment(env);
    floor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    floor.setStandardOutputFile(QProcess::nullDevice());

    for (auto _ : state) {
        // The floors first, on the same display and under the same watch, then the agent.
        auto start = std::chrono::steady_clock::now();
        // The HTTP floors post once to the portal, as the agent does before it is measured.
        const QStringList post{portal.serviceUrl()};
        for (const auto &[path, prefix, args] :
             {std::tuple{QStringLiteral(ZELVO_MINIMAL_TRAY_PATH), std::string("floor_"), QStringList{}},
              std::tuple{QStringLiteral(ZELVO_MINIMAL_TRAY_CURL_PATH), std::string("curl_floor_"), post},
              std::tuple{QStringLiteral(ZELVO_MINIMAL_TRAY_QTNET_PATH), std::string("qtnet_floor_"), post}}) {
            start = std::chrono::steady_clock::now();
            floor.start(path, args);
            if (!floor.waitForStarted()) return state.SkipWithError("the minimal tray program did not start");
            const double floorIconMs = MsToTrayIcon(desktop.display, floor, start);
            if (floorIconMs >= 0) state.counters[prefix + "icon_ms"] = floorIconMs;
            std::this_thread::sleep_for(3s); // as long as the agent is given after its poll
            Measure(state, prefix, floor.processId(), windowSec);
            Stop(&floor);
        }

        start = std::chrono::steady_clock::now();
        proc.start(exe, {});
        if (!proc.waitForStarted()) return state.SkipWithError("the agent did not start");
        const qint64 pid = proc.processId();
        const double iconMs = MsToTrayIcon(desktop.display, proc, start);
        if (iconMs >= 0) state.counters["icon_ms"] = iconMs;
        while (!FirstPollSeen(portal)) {
            if (std::chrono::steady_clock::now() - start > 30s || proc.state() == QProcess::NotRunning) {
                QByteArray seen;
                for (const QJsonValue &c : portal.calls())
                    seen += ' ' + c.toObject().value("operation").toString().toUtf8() + '/' +
                            QByteArray::number(c.toObject().value("status").toInt());
                return state.SkipWithError(("no poll within 30 s; calls:" + seen).constData());
            }
            std::this_thread::sleep_for(100ms);
        }
        state.counters["first_poll_ms"] = double(
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                .count());
        std::this_thread::sleep_for(3s); // the poll's replies are handled, the windows built
        // ZELVO_BENCH_SHOT=file.png: what the display shows as the agent is measured.
        const QString shot = qEnvironmentVariable("ZELVO_BENCH_SHOT");
        if (!shot.isEmpty() && !desktop.display.isEmpty())
            QProcess::execute(QStringLiteral("import"),
                              {"-display", desktop.display, "-window", "root", shot});
        Measure(state, "", pid, windowSec);
        Stop(&proc);
    }
    Stop(desktop.tray.get());
    Stop(desktop.xvfb.get());
    state.SetLabel(desktop.display.isEmpty() ? "offscreen" : "Xvfb+trayer");
}

void BM_AgentDemoAfterFirstPoll(benchmark::State &state)
{
    RunAgent(state, true);
}
void BM_AgentIdleNoAlarm(benchmark::State &state)
{
    RunAgent(state, false);
}

} // namespace

BENCHMARK(BM_AgentDemoAfterFirstPoll)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AgentIdleNoAlarm)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
