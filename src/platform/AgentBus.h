// The agent on the session bus: one object with one interface, for scripts, desktop
// shortcuts and a second start of the program. What the methods do is the controller's
// business; this side speaks D-Bus, keeps the properties and tells their changes.
#pragma once

#include "platform/Seams.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QMap>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

inline const QString kAgentBusService = QStringLiteral("jp.zelvo.ZelvoPop");
inline const QString kAgentBusPath = QStringLiteral("/jp/zelvo/ZelvoPop");
inline const QString kAgentBusInterface = QStringLiteral("jp.zelvo.ZelvoPop");
// Error names are this prefix followed by the kind.
inline const QString kAgentBusErrorPrefix = QStringLiteral("jp.zelvo.ZelvoPop.Error.");

// UnreadCounts: kind name to count. A dictionary rather than a fixed struct, so that a
// script reads the counts by name and a later kind does not change the signature.
using UnreadCountMap = QMap<QString, uint>;

// What the properties show.
struct AgentBusState {
    bool loggedIn = false;
    bool present = false;
    QString destination;
    QString comeBack;
    uint mail = 0, schedule = 0, messages = 0, approvals = 0;
    bool serverReachable = true;
    bool operator==(const AgentBusState &) const = default;
};

// Why a method did not do what it was asked. kind becomes the error name's last part.
struct AgentBusError {
    QString kind;
    QString message;
};
using AgentBusResult = std::optional<AgentBusError>;

// The controller's side of the methods. Each answers nothing on success.
struct AgentBusBackend {
    std::function<AgentBusState()> state;
    // False while a command is half way (a poll between its calls): changes wait for its end.
    std::function<bool()> settled;
    std::function<AgentBusResult()> setPresent;
    std::function<AgentBusResult(const QString &destination, const QString &comeBack)> setAbsent;
    std::function<AgentBusResult()> checkNow;
    std::function<AgentBusResult()> showAll;
    std::function<AgentBusResult()> showSettings;
    std::function<AgentBusResult()> logOut;
    std::function<AgentBusResult()> quit;
};

class AgentBus : public QObject, protected QDBusContext {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "jp.zelvo.ZelvoPop")
    // Written out so that the arguments carry their names; data/jp.zelvo.ZelvoPop.xml is the
    // same text, installed for the desktop's tools.
    Q_CLASSINFO("D-Bus Introspection", ""
"  <interface name=\"jp.zelvo.ZelvoPop\">\n"
"    <method name=\"SetPresent\"/>\n"
"    <method name=\"SetAbsent\">\n"
"      <arg name=\"destination\" type=\"s\" direction=\"in\"/>\n"
"      <arg name=\"return\" type=\"s\" direction=\"in\"/>\n"
"    </method>\n"
"    <method name=\"CheckNow\"/>\n"
"    <method name=\"ShowAll\"/>\n"
"    <method name=\"ShowSettings\"/>\n"
"    <method name=\"LogOut\"/>\n"
"    <method name=\"Quit\"/>\n"
"    <property name=\"LoggedIn\" type=\"b\" access=\"read\"/>\n"
"    <property name=\"Present\" type=\"b\" access=\"read\"/>\n"
"    <property name=\"Destination\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"Return\" type=\"s\" access=\"read\"/>\n"
"    <property name=\"UnreadCounts\" type=\"a{su}\" access=\"read\">\n"
"      <annotation name=\"org.qtproject.QtDBus.QtTypeName\" value=\"UnreadCountMap\"/>\n"
"    </property>\n"
"    <property name=\"ServerReachable\" type=\"b\" access=\"read\"/>\n"
"  </interface>\n")
    Q_PROPERTY(bool LoggedIn READ loggedIn)
    Q_PROPERTY(bool Present READ present)
    Q_PROPERTY(QString Destination READ destination)
    Q_PROPERTY(QString Return READ comeBack)
    Q_PROPERTY(UnreadCountMap UnreadCounts READ unreadCounts)
    Q_PROPERTY(bool ServerReachable READ serverReachable)
public:
    // The longest destination or return text taken; the dialog has no limit, but a caller
    // on the bus must not make the agent carry megabytes to the portal.
    static constexpr int MaxTextLength = 1000;

    explicit AgentBus(AgentBusBackend backend, QObject *parent = nullptr);
    ~AgentBus() override;

    // Exports the object and takes the name; false (with the reason in errorString) when
    // the bus is not there or another process owns the name.
    bool open(const QDBusConnection &bus);
    QString errorString() const { return m_error; }

    // Compares the state with the one last told and signals what changed. Cheap; the
    // event loop runs it whenever it has handled a batch of events.
    void publishChanges();

    bool loggedIn() const { return m_backend.state().loggedIn; }
    bool present() const { return m_backend.state().present; }
    QString destination() const { return m_backend.state().destination; }
    QString comeBack() const { return m_backend.state().comeBack; }
    UnreadCountMap unreadCounts() const { return CountsOf(m_backend.state()); }
    bool serverReachable() const { return m_backend.state().serverReachable; }

    static UnreadCountMap CountsOf(const AgentBusState &state);

public Q_SLOTS:
    void SetPresent();
    void SetAbsent(const QString &destination, const QString &comeBack);
    void CheckNow();
    void ShowAll();
    void ShowSettings();
    void LogOut();
    void Quit();

private:
    void answer(const std::function<AgentBusResult()> &run);

    AgentBusBackend m_backend;
    QDBusConnection m_bus{QString()};
    bool m_open = false;
    AgentBusState m_told;
    QString m_error;
    QMetaObject::Connection m_idle;
};

// Message boxes for an agent that scripts can drive: while a scripted call runs, a box is
// not shown but kept as the call's answer; otherwise boxes go to the desktop, and the bus
// can see that one is open.
class ScriptableBoxes : public MessageBoxes {
public:
    explicit ScriptableBoxes(MessageBoxes *inner) : m_inner(inner) {}
    int show(QWidget *owner, const QString &text, const QString &caption, MbIcon icon,
             MbButtons buttons = MbButtons::Ok) override;
    int showClosable(std::function<void()> &close, QWidget *owner, const QString &text, const QString &caption,
                     MbIcon icon, MbButtons buttons = MbButtons::Ok) override;

    bool boxOpen() const { return m_open > 0; }
    // From here until endCapture, boxes are kept instead of shown.
    void beginCapture();
    // The first box kept that reports a failure (error or warning icon), if any.
    std::optional<QString> endCapture();
    bool capturing() const { return m_capturing; }

private:
    int capture(const QString &text, MbIcon icon, MbButtons buttons);

    MessageBoxes *m_inner;
    int m_open = 0;
    bool m_capturing = false;
    std::optional<QString> m_failure;
};

