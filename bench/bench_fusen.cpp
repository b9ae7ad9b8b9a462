// Filling a notification window with a long list and opening its table.
#include "agent/TMainForm.h"
#include "notify/FusenUnit1.h"
#include "platform/ToneService.h"
#include "protocol/DateTimes.h"

#include <QApplication>
#include <QDateTime>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

namespace {

// Stand-ins that answer at once: the figure is the window's, not the desktop's.
class NoBoxes : public MessageBoxes {
public:
    // Every message box the window raises is answered with IDOK without being shown, so nothing
    // blocks the timed loop waiting for a user.
    int show(QWidget *, const QString &, const QString &, MbIcon, MbButtons) override { return IDOK; }
};

// Only stores the interval and on/off state it is given; it never fires, so no timer tick reaches
// the window while it is being measured.
class IdleTimer : public AgentTimer {
public:
    void setInterval(int ms) override { m_interval = ms; }
    int interval() const override { return m_interval; }
    void setEnabled(bool on) override { m_on = on; }
    bool isEnabled() const override { return m_on; }

private:
    int m_interval = 1000;
    bool m_on = false;
};

class StillClock : public Clock {
public:
    // A fixed moment, the same one the lists below are stamped from, so any time the window
    // derives from now() is the same on every run.
    QDateTime now() const override { return QDateTime(QDate(2008, 2, 11), QTime(9, 0)); }
    void wait(int) override {}
    std::unique_ptr<AgentTimer> createTimer() override { return std::make_unique<IdleTimer>(); }
};

class NoTray : public TrayBackend {
public:
    using TrayBackend::TrayBackend;
    void setIcon(const QIcon &) override {}
    void setToolTip(const QString &) override {}
    void setContextMenu(QMenu *) override {}
    void setVisible(bool) override {}
    // Reports balloon support, but showMessage drops every balloon, so code that asks gets no
    // fallback and shows nothing.
    bool supportsMessages() const override { return true; }
    void showMessage(const QString &, const QString &, int, int) override {}
    void hideMessage() override {}
};

class Machine : public SystemInfo {
public:
    QPoint cursorPos() const override { return {}; }
    QString computerName() const override { return QStringLiteral("BENCH"); }
    std::optional<QString> userName() const override { return QStringLiteral("bench"); }
};

class NoFiles : public FileDialogs {
public:
    QString getOpenFileName(QWidget *, const QString &, const QString &, const QString &) override
    {
        return {};
    }
};

class Silent : public ToneService {
public:
    void playTone(int, int) override {}
};

struct Desk {
    NoBoxes boxes;
    StillClock clock;
    NoTray tray;
    Machine system;
    NoFiles files;
    Silent tones;
    // Holds the settings path given to the controller; that file lives and disappears with the
    // Desk.
    QTemporaryDir dir;
    Platform platform()
    {
        // createTray hands out new NoTray objects owned by the given parent, so every tray the
        // controller creates is silent as well.
        Platform p{&boxes, &clock, &tray, &system, &files, &tones, nullptr, {}};
        p.createTray = [](QObject *parent) -> TrayBackend * { return new NoTray(parent); };
        return p;
    }
};

ArrayOfTMsgComment messages(int n)
{
    ArrayOfTMsgComment list;
    // Entry i is stamped i/1440 after this base; for example, entry 60 is 0.0417 later, so each
    // entry has its own distinct time.
    const double t = DateTimeToDouble(QDateTime(QDate(2008, 2, 11), QTime(9, 0)));
    for (int i = 0; i < n; ++i)
        list << TMsgComment{i + 1,
                            t + i / 1440.0,
                            QStringLiteral("総務部 山田太郎"),
                            QStringLiteral("会議室の予約について %1").arg(i),
                            QStringLiteral("明日の会議は#13#10第2会議室に変更になりました。#9よろしく"),
                            QStringLiteral("営業部 佐藤花子")};
    return list;
}

ArrayOfTMailHeader mails(int n)
{
    ArrayOfTMailHeader list;
    const double t = DateTimeToDouble(QDateTime(QDate(2008, 2, 11), QTime(9, 0)));
    for (int i = 0; i < n; ++i)
        list << TMailHeader{QString::number(i + 1), t + i / 1440.0, QStringLiteral("yamada@example.jp"),
                            QStringLiteral("週次報告 %1#13#10添付あり").arg(i)};
    return list;
}

// Fill, open the table and paint it once, as the user sees it.
template <class List>
void FillAndExpand(benchmark::State &state, const char *name, const List &list,
                   void (TFusenForm::*fill)(const List &))
{
    // Desk is declared before the controller, so it is destroyed after it; the controller keeps
    // pointers into Desk's members through the Platform.
    Desk desk;
    TMainForm controller(desk.platform(), desk.dir.filePath(QStringLiteral("ZelvoPop.ini")), nullptr,
                         TMainForm::StartLater);
    TFusenForm w(controller);
    w.setObjectName(QLatin1String(name));
    // Each iteration refills the same window with the same list, so every pass after the first
    // also includes replacing the rows already there. repaint() paints at once rather than
    // queuing, which keeps painting inside the timed region.
    for (auto _ : state) {
        (w.*fill)(list);
        w.O1Click();
        w.repaint();
    }
    // Reads a result of the last pass, so the filled table counts as used.
    benchmark::DoNotOptimize(w.TableHeight());
}

void BM_FillAndExpandMessages(benchmark::State &state)
{
    FillAndExpand(state, "MsgForm", messages(int(state.range(0))), &TFusenForm::ShowMessageList);
}
// Arg(1000) is the list length; the figure is reported in milliseconds.
BENCHMARK(BM_FillAndExpandMessages)->Arg(1000)->Unit(benchmark::kMillisecond);

void BM_FillAndExpandMails(benchmark::State &state)
{
    FillAndExpand(state, "MailForm", mails(int(state.range(0))), &TFusenForm::ShowMailList);
}
BENCHMARK(BM_FillAndExpandMails)->Arg(1000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char **argv)
{
    // Set before QApplication is built, because Qt chooses its platform plugin at construction;
    // the window then paints without a display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    // Unknown command-line arguments end the run with exit code 1 before any benchmark starts.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
