// The sound alarm: beeper patterns on a one-second timer, or a WAV file looped for a while.
#include "TMainForm.h"

#include "notify/btOdeum.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>
#include <QScopeGuard>
#include <QSpinBox>

#include <exception>
#include <utility>

namespace {
// The beeper's preset for each entry of the pattern list, in the list's order.
constexpr TPresetSound kPatternPresets[] = {psCall, psClimb, psHanging, psOfficial, psEmergency, psFall};
// Three seconds long: played every other second, so that the plays follow each other.
constexpr int kOfficialIndex = 3;
// How long the WAV alarm sleeps between looks at its end time and at a stop request.
constexpr int kWavStepMs = 250;
// The announcement's button "開く".
const QString kOpenKey = QStringLiteral("open");
} // namespace

QString UnquotedFileName(const QString &text)
{
    if (!text.startsWith(QLatin1Char('"'))) return text;
    QString name;
    for (qsizetype i = 1; i < text.size(); ++i) {
        if (text[i] != QLatin1Char('"')) {
            name += text[i];
        } else if (i + 1 < text.size() && text[i + 1] == QLatin1Char('"')) {
            name += QLatin1Char('"');
            ++i;
        } else {
            break;
        }
    }
    return name;
}

void TMainForm::StartPatternAlarm()
{
    AlarmTicks = 0;
    SoundTimer->setEnabled(true);
}

bool TMainForm::AlarmSilenced() const
{
    return DesktopDnd && m_platform.desktop && m_platform.desktop->doNotDisturb();
}

void TMainForm::StartAlarm()
{
    // The balloon has gone to the desktop's history and the icon blinks; that is all the
    // user asked for while not to be disturbed.
    if (AlarmSilenced()) return;
    if (PatternSound->isChecked()) return StartPatternAlarm();
    WavPlayer *wav = m_platform.wav;
    bool played = false;
    m_openAfterAlarm = false;
    try {
        const QDateTime end = m_platform.clock->now().addSecs(SoundTimerSpin->value());
        WavFileName = UnquotedFileName(SoundFileName->text());
        played = wav && !WavFileName.isEmpty() && wav->play(WavFileName, true);
        // The poll that called us is still running; the user can still click, which may stop us,
        // and the session may end, which must not wait for the sound.
        while (played && !WavFileName.isEmpty() && !m_closed && !AlarmSilenced() &&
               m_platform.clock->now() <= end)
            m_platform.clock->waitHandlingEvents(kWavStepMs);
    } catch (const std::exception &) {
        played = false;
    }
    if (wav) wav->stop();
    if (!played) StartPatternAlarm();
    // From the event loop: by then the poll has ended and its lists are complete.
    if (std::exchange(m_openAfterAlarm, false))
        QMetaObject::invokeMethod(
            this,
            [this] {
                Dispatch([this] {
                    Guard([this] {
                        if (!PollInProgress && !m_closed) NewItemsOpenClick();
                    });
                });
            },
            Qt::QueuedConnection);
}

void TMainForm::ShowNewItemsBalloon()
{
    // Mail, board messages, approval requests and reminders all land in the portal's inbox
    // to be read later, which is what the desktop's "email.arrived" stands for.
    ShowBalloon(windowTitle(), QStringLiteral("メッセージがあります"), bitInfo, 10,
                QStringLiteral("email.arrived"), {{kOpenKey, QStringLiteral("開く")}},
                [this](const QString &key) {
                    if (key == kOpenKey) Guarded(&TMainForm::NewItemsOpenClick)();
                });
}

void TMainForm::NewItemsOpenClick()
{
    // The announcing poll still waits in the WAV alarm: silence it now, open once it is over.
    if (PollInProgress) {
        m_openAfterAlarm = true;
        StopAlarm();
        return;
    }
    if (InAlarmState())
        CoolTrayIcon1Click();
    else
        I1Click();
}

void TMainForm::StopAlarm()
{
    SoundTimer->setEnabled(false);
    WavFileName.clear();
    if (m_platform.wav) m_platform.wav->stop();
}

void TMainForm::PlayPatternSound(int Index)
{
    if (Index >= 0 && Index < int(std::size(kPatternPresets))) btBeeper1->PlayPreset(kPatternPresets[Index]);
}

void TMainForm::SoundTimerTimer()
{
    if (m_soundTickDetached) return;
    m_soundTickDetached = true;
    const auto reattach = qScopeGuard([this] { m_soundTickDetached = false; });
    if (AlarmSilenced()) {
        SoundTimer->setEnabled(false);
        return;
    }
    ++AlarmTicks;
    if (SoundTimerSpin->value() < AlarmTicks) {
        SoundTimer->setEnabled(false);
        return;
    }
    const int index = BeepList->currentIndex();
    PlayPatternSound(index);
    if (index == kOfficialIndex) ++AlarmTicks;
}

void TMainForm::SpeedButton2Click()
{
    if (PatternSound->isChecked()) return PlayPatternSound(BeepList->currentIndex());
    const auto forget = qScopeGuard([this] { WavFileName.clear(); });
    bool played = false;
    try {
        WavFileName = UnquotedFileName(SoundFileName->text());
        played = m_platform.wav && !WavFileName.isEmpty() && m_platform.wav->play(WavFileName, false);
    } catch (const std::exception &) {
        played = false;
    }
    if (played) return;
    btBeeper1->PlayDefault();
    Box(QStringLiteral("サウンドファイルが存在しないか、このＰＣに音声ファイルを実行する能力がありません。\n"
                       "そのためパターンサウンドを鳴らしました。"),
        QStringLiteral("サウンドテスト"), MbIcon::Warning);
}
