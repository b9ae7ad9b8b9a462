// Stand-ins for the desktop: they record what the agent shows and answer at once.
#pragma once

#include "platform/NetworkWatch.h"
#include "platform/Seams.h"
#include "platform/ToneService.h"

#include <QList>
#include <QPointer>
#include <QStringList>

#include <map>

struct BoxCall {
    QWidget *owner;
    QString text, caption;
    MbIcon icon;
    MbButtons buttons;
};

class FakeMessageBoxes : public MessageBoxes {
public:
    int show(QWidget *owner, const QString &text, const QString &caption, MbIcon icon,
             MbButtons buttons) override;
    // The box is open while onShow runs: the program may close it from there.
    int showClosable(std::function<void()> &close, QWidget *owner, const QString &text,
                     const QString &caption, MbIcon icon, MbButtons buttons) override;
    QList<BoxCall> calls;
    int programCloses = 0; // boxes the program took down while they were open
    QList<int> answers;    // taken in order; IDOK when none is left
    std::function<void(const BoxCall &)> onShow;
};

// Virtual time: timers fire only when the test advances the clock.
class FakeClock : public Clock {
public:
    FakeClock();
    QDateTime now() const override { return m_now; }
    void wait(int ms) override;
    // Time passes as with advance(): the timers due meanwhile fire.
    void waitHandlingEvents(int ms) override
    {
        eventWaits.append(ms);
        if (onEventWait)
            onEventWait();
        advance(ms);
    }
    // Runs in each wait that handles events, where the user's input would arrive.
    std::function<void()> onEventWait;
    std::unique_ptr<AgentTimer> createTimer() override;

    // Moves time forward, firing every due timer tick in order.
    void advance(qint64 ms);
    void setNow(const QDateTime &now) { m_now = now; }
    QList<int> waits;
    QList<int> eventWaits;

private:
    friend class FakeTimer;
    struct Entry {
        AgentTimer *timer;
        qint64 due;
    };
    void arm(AgentTimer *timer, qint64 due);
    void disarm(AgentTimer *timer);
    QDateTime m_now;
    qint64 m_elapsed = 0;
    std::map<AgentTimer *, qint64> m_due;
};

struct BalloonCall {
    QString title, text;
    int iconKind, timeoutMs;
};

class FakeTray : public TrayBackend {
    Q_OBJECT
public:
    void setIcon(const QIcon &icon) override;
    void setToolTip(const QString &tip) override { toolTip = tip; }
    void setContextMenu(QMenu *menu) override { this->menu = menu; }
    void setVisible(bool visible) override { this->visible = visible; }
    bool supportsMessages() const override { return messages; }
    void showMessage(const QString &title, const QString &text, int iconKind, int timeoutMs) override;
    void hideMessage() override { ++hides; }
    void setItemId(const QString &id) override { itemId = id; }
    void setTitle(const QString &t) override { title = t; }
    void setAttention(bool on, const QIcon &) override
    {
        attention = on;
        ++attentionChanges;
    }
    bool showsAttention() const override { return attentionHost; }
    bool isShown() const override { return shown; }
    bool isSettled() const override { return settled; }
    // The desktop's tray as the test sets it: the agent hears of the change.
    void setHost(bool isShown, bool hasAttention = false)
    {
        shown = isShown;
        settled = true;
        attentionHost = hasAttention;
        emit hostChanged();
    }

    bool messages = true;
    QString itemId, title;
    bool attention = false;
    int attentionChanges = 0;
    bool attentionHost = false; // a StatusNotifier host: the alarm is its attention state
    bool shown = true;
    bool settled = true;
    QString toolTip;
    QMenu *menu = nullptr;
    bool visible = false;
    int iconChanges = 0;
    QList<BalloonCall> balloons;
    int hides = 0;
};

class FakeSystemInfo : public SystemInfo {
public:
    QPoint cursorPos() const override { return cursor; }
    QString computerName() const override { return computer; }
    std::optional<QString> userName() const override { return user; }

    QPoint cursor{0, 0};
    QString computer = QStringLiteral("TESTPC");
    std::optional<QString> user = QStringLiteral("tester");
};

// A desktop that reports activity as the test sets it: a pointer, or nothing at all.
class FakeActivity : public ActivitySource {
public:
    bool available() const override { return present; }
    QPoint mark() override
    {
        ++reads;
        return pointer;
    }
    bool present = true;
    QPoint pointer{0, 0};
    int reads = 0;
};

// The network news as the test gives it.
class FakeNetworkWatch : public NetworkWatch {
    Q_OBJECT
public:
    void watch() override { ++watches; }
    void goOnline() { emit online(); }
    int watches = 0;
};

class FakeFileDialogs : public FileDialogs {
public:
    QString getOpenFileName(QWidget *, const QString &title, const QString &filter, const QString &) override
    {
        titles << title;
        filters << filter;
        return answer;
    }
    QString answer;
    QStringList titles, filters;
};

// Records notes and takes no time; thread-safe, the beeper plays from its worker.
class FakeTones : public ToneService {
public:
    void playTone(int frequencyHz, int durationMs) override
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_notes.append({frequencyHz, durationMs});
    }
    QList<QPair<int, int>> notes() const
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        return m_notes;
    }

private:
    mutable std::mutex m_mutex;
    QList<QPair<int, int>> m_notes;
};

struct WavCall {
    QString fileName;
    bool loop;
    QDateTime at;
};

// Plays nothing; records what it was asked, and when, by the clock the test gives it.
class FakeWavPlayer : public WavPlayer {
public:
    bool play(const QString &fileName, bool loop) override
    {
        plays.append({fileName, loop, clock ? clock->now() : QDateTime()});
        return playable;
    }
    void stop() override { stops.append(clock ? clock->now() : QDateTime()); }

    const Clock *clock = nullptr;
    bool playable = true;
    QList<WavCall> plays;
    QList<QDateTime> stops;
};

// The further tray icons the agent makes, kept for the test to inspect while they live.
struct FakeTrayFactory {
    QList<QPointer<FakeTray>> made;
    TrayBackend *create(QObject *parent)
    {
        auto *tray = new FakeTray;
        tray->setParent(parent);
        made.append(tray);
        return tray;
    }
};

struct FakePlatform {
    FakeMessageBoxes boxes;
    FakeClock clock;
    FakeTray tray;
    FakeSystemInfo system;
    FakeFileDialogs files;
    FakeTones tones;
    FakeTrayFactory trays;
    FakeWavPlayer wav;
    Platform platform()
    {
        Platform p{&boxes, &clock, &tray, &system, &files, &tones, nullptr, {}};
        p.createTray = [this](QObject *parent) { return trays.create(parent); };
        wav.clock = &clock;
        p.wav = &wav;
        return p;
    }
};
