#include "AgentBus.h"

#include <QAbstractEventDispatcher>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusReply>
#include <QVariantMap>

#include <utility>

AgentBus::AgentBus(AgentBusBackend backend, QObject *parent) : QObject(parent), m_backend(std::move(backend))
{
    qDBusRegisterMetaType<UnreadCountMap>();
}

AgentBus::~AgentBus()
{
    QObject::disconnect(m_idle);
    if (m_open) {
        m_bus.unregisterObject(kAgentBusPath);
        m_bus.unregisterService(kAgentBusService);
    }
}

bool AgentBus::open(const QDBusConnection &bus)
{
    m_bus = bus;
    if (!m_bus.isConnected()) {
        m_error = m_bus.lastError().message();
        if (m_error.isEmpty()) m_error = QStringLiteral("no session bus");
        return false;
    }
    if (!m_bus.registerObject(kAgentBusPath, this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllProperties)) {
        m_error = QStringLiteral("the object path is taken");
        return false;
    }
    // Without queueing: a second agent on the same bus must hear that the name is taken.
    QDBusConnectionInterface *daemon = m_bus.interface();
    if (!daemon) {
        m_error = QStringLiteral("no bus daemon");
        m_bus.unregisterObject(kAgentBusPath);
        return false;
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply =
        daemon->registerService(kAgentBusService, QDBusConnectionInterface::DontQueueService,
                                QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid() || reply.value() != QDBusConnectionInterface::ServiceRegistered) {
        m_error = reply.isValid() ? QStringLiteral("%1 is owned by another process").arg(kAgentBusService)
                                  : reply.error().message();
        m_bus.unregisterObject(kAgentBusPath);
        return false;
    }
    m_open = true;
    m_told = m_backend.state();
    if (QAbstractEventDispatcher *dispatcher = QAbstractEventDispatcher::instance(thread()))
        m_idle =
            connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, this, &AgentBus::publishChanges);
    return true;
}

UnreadCountMap AgentBus::CountsOf(const AgentBusState &state)
{
    return {{QStringLiteral("mail"), state.mail},
            {QStringLiteral("schedule"), state.schedule},
            {QStringLiteral("messages"), state.messages},
            {QStringLiteral("approvals"), state.approvals}};
}

void AgentBus::publishChanges()
{
    if (!m_open || (m_backend.settled && !m_backend.settled())) return;
    const AgentBusState now = m_backend.state();
    if (now == m_told) return;
    QVariantMap changed;
    if (now.loggedIn != m_told.loggedIn) changed.insert(QStringLiteral("LoggedIn"), now.loggedIn);
    if (now.present != m_told.present) changed.insert(QStringLiteral("Present"), now.present);
    if (now.destination != m_told.destination) changed.insert(QStringLiteral("Destination"), now.destination);
    if (now.comeBack != m_told.comeBack) changed.insert(QStringLiteral("Return"), now.comeBack);
    if (CountsOf(now) != CountsOf(m_told))
        changed.insert(QStringLiteral("UnreadCounts"), QVariant::fromValue(CountsOf(now)));
    if (now.serverReachable != m_told.serverReachable)
        changed.insert(QStringLiteral("ServerReachable"), now.serverReachable);
    m_told = now;
    QDBusMessage signal =
        QDBusMessage::createSignal(kAgentBusPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                   QStringLiteral("PropertiesChanged"));
    signal << kAgentBusInterface << changed << QStringList();
    m_bus.send(signal);
}

void AgentBus::answer(const std::function<AgentBusResult()> &run)
{
    // The reply goes out when the work is done, which may take calls to the portal; the
    // event loop runs meanwhile, so the message is kept rather than taken from the context.
    setDelayedReply(true);
    const QDBusMessage call = message();
    const QDBusConnection bus = connection();
    AgentBusResult failure;
    try {
        failure = run();
    } catch (...) {
        failure = AgentBusError{QStringLiteral("Failed"), QStringLiteral("失敗しました")};
    }
    publishChanges();
    if (!call.isReplyRequired()) return;
    bus.send(failure ? call.createErrorReply(kAgentBusErrorPrefix + failure->kind, failure->message)
                     : call.createReply());
}

void AgentBus::SetPresent()
{
    answer(m_backend.setPresent);
}

void AgentBus::SetAbsent(const QString &destination, const QString &comeBack)
{
    if (destination.size() > MaxTextLength || comeBack.size() > MaxTextLength) {
        sendErrorReply(QDBusError::InvalidArgs,
                       QStringLiteral("行き先と戻り予定は%1文字までです").arg(MaxTextLength));
        return;
    }
    answer([&] { return m_backend.setAbsent(destination, comeBack); });
}

void AgentBus::CheckNow()
{
    answer(m_backend.checkNow);
}

void AgentBus::ShowAll()
{
    answer(m_backend.showAll);
}

void AgentBus::ShowSettings()
{
    answer(m_backend.showSettings);
}

void AgentBus::LogOut()
{
    answer(m_backend.logOut);
}

void AgentBus::Quit()
{
    answer(m_backend.quit);
}

namespace {

// Counts a box as open while it is on the screen, however its call ends.
struct OpenBox {
    explicit OpenBox(int &count) : open(count) { ++open; }
    ~OpenBox() { --open; }
    int &open;
};

} // namespace

int ScriptableBoxes::show(QWidget *owner, const QString &text, const QString &caption, MbIcon icon,
                          MbButtons buttons)
{
    if (m_capturing) return capture(text, icon, buttons);
    const OpenBox counted(m_open);
    return m_inner->show(owner, text, caption, icon, buttons);
}

int ScriptableBoxes::showClosable(std::function<void()> &close, QWidget *owner, const QString &text,
                                  const QString &caption, MbIcon icon, MbButtons buttons)
{
    if (m_capturing) {
        close = nullptr;
        return capture(text, icon, buttons);
    }
    const OpenBox counted(m_open);
    return m_inner->showClosable(close, owner, text, caption, icon, buttons);
}

void ScriptableBoxes::beginCapture()
{
    m_capturing = true;
    m_failure.reset();
}

std::optional<QString> ScriptableBoxes::endCapture()
{
    m_capturing = false;
    return std::exchange(m_failure, std::nullopt);
}

int ScriptableBoxes::capture(const QString &text, MbIcon icon, MbButtons buttons)
{
    if (!m_failure && (icon == MbIcon::Error || icon == MbIcon::Warning)) m_failure = text;
    // Nobody is there to agree to anything: the answer that lets nothing go ahead.
    switch (buttons) {
    case MbButtons::Ok:
        return IDOK;
    case MbButtons::YesNo:
        return IDNO;
    default:
        return IDCANCEL;
    }
}
