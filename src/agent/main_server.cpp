// The gate in front of every exchange with the portal, and the SOAP client's wiring.
#include "TMainForm.h"

#include "config/Cipher.h"
#include "core/VersionInfo.h"
#include "protocol/DirectHttp.h"
#include "protocol/HTTPRIO.h"

#include <QEventLoop>
#include <QLineEdit>
#include <QNetworkProxy>
#include <QScopeGuard>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>

#include <netdb.h>

namespace {

// Used only in the example lines of the URL error messages.
const QString kExampleHostPath = QStringLiteral("portal.example.jp/zelvo");
const QString kAskAdmin = QStringLiteral("\nURLがわからない場合は管理者に問い合わせてください。");

QString errorE1() { return QStringLiteral("ZelvoのURLが入力されていません。") + kAskAdmin; }

QString errorE2()
{
    // QChar(0x3000) is the full-width space; two of them indent the https example under the http
    // one.
    return QStringLiteral("ZelvoのURLは\"http://\"か\"https://\"で開始するようにしてください。") + kAskAdmin +
           QStringLiteral("\n例）http://") + kExampleHostPath + QLatin1Char('\n') + QString(2, QChar(0x3000)) +
           QStringLiteral("https://") + kExampleHostPath;
}

QString errorE3()
{
    return QStringLiteral("ZelvoのURLにはスクリプトやパラメタは指定できません。") + kAskAdmin +
           QStringLiteral("\n例）http://") + kExampleHostPath;
}

bool startsWithScheme(const QString &text)
{
    const QString lower = text.toLower();
    return lower.startsWith(QLatin1String("http://")) || lower.startsWith(QLatin1String("https://"));
}

// A port given as a number or as a service name, as a TCP client resolves it.
int resolvePort(const QString &text)
{
    bool ok = false;
    const int port = text.toInt(&ok);
    // Numeric ports must lie in 1..65535; "0" or "70000" gives -1.
    if (ok)
        return port > 0 && port < 65536 ? port : -1;
    // Any other text is looked up as a TCP service name, and s_port is in network byte order,
    // hence ntohs; an unknown name gives -1.
    if (const servent *s = getservbyname(text.toLatin1().constData(), "tcp"))
        return ntohs(quint16(s->s_port));
    return -1;
}

// Whether a TCP connection to host:port opens within timeoutMs, each address of the name
// tried in turn. An address given as such is first tried at once. Otherwise the lookup
// runs on Qt's own thread and the connection while this thread's event loop goes on, so that
// a host that never answers cannot stall the tray.
bool canConnect(const QString &host, int port, int timeoutMs)
{
    if (host.isEmpty()) return false;
    // When ConnectsAtOnce returns a value, that value is the answer and no socket or event loop is
    // used.
    if (const std::optional<bool> reached = http::ConnectsAtOnce(host, quint16(port))) return *reached;
    QTcpSocket socket;
    // The probe goes straight to the host, bypassing any proxy.
    socket.setProxy(QNetworkProxy::NoProxy);
    QEventLoop loop;
    QTimer limit;
    limit.setSingleShot(true);
    QObject::connect(&socket, &QTcpSocket::connected, &loop, &QEventLoop::quit);
    QObject::connect(&socket, &QTcpSocket::errorOccurred, &loop, &QEventLoop::quit);
    QObject::connect(&limit, &QTimer::timeout, &loop, &QEventLoop::quit);
    limit.start(timeoutMs);
    socket.connectToHost(host, quint16(port));
    // If the socket has already connected or already failed, its signal may have fired before the
    // loop ran, so the loop is entered only while the connection is still pending; otherwise the
    // connection, an error or the timeout ends it.
    if (socket.state() != QAbstractSocket::ConnectedState && socket.state() != QAbstractSocket::UnconnectedState)
        loop.exec();
    const bool reached = socket.state() == QAbstractSocket::ConnectedState;
    socket.abort();
    return reached;
}

} // namespace

ProbeTarget ProbeTargetOf(const QString &baseUrl)
{
    const bool https = baseUrl.toLower().contains(QLatin1String("https://"));
    const QString hostPort = baseUrl.mid(https ? 8 : 7).section(QLatin1Char('/'), 0, 0);
    if (const qsizetype colon = hostPort.indexOf(QLatin1Char(':')); colon >= 0)
        return {hostPort.left(colon), hostPort.mid(colon + 1)};
    return {hostPort, https ? QStringLiteral("443") : QStringLiteral("80")};
}

bool TMainForm::CheckServer(bool ShowError)
{
    QString text = URLEdit->text();
    QString error;
    if (text.trimmed().isEmpty())
        error = errorE1();
    else if (QString(text).remove(QStringLiteral("http://"), Qt::CaseInsensitive).trimmed().isEmpty())
        error = errorE1();
    else if (QString(text).remove(QStringLiteral("https://"), Qt::CaseInsensitive).trimmed().isEmpty())
        error = errorE1();
    else if (!startsWithScheme(text))
        error = errorE2();
    else if (text.toLower().contains(QLatin1String(".asp")) || text.contains(QLatin1Char('?')))
        error = errorE3();

    bool reached = false;
    // Set only when a valid URL fails the probe; a URL error leaves it false, so
    // LoginFoundNoServer pends no retry for a URL the user must fix.
    m_probeUnreachable = false;
    if (!error.isEmpty()) {
        // The URL error box appears whatever ShowError says; ShowError governs only the balloon
        // below.
        m_platform.boxes->show(this, error, QStringLiteral("URLエラー"), MbIcon::Error);
        SET1Click();
        URLEdit->setFocus();
    } else {
        // Only one trailing slash is removed, and the edit is updated so the stored URL matches.
        if (text.endsWith(QLatin1Char('/'))) {
            text = text.left(text.size() - 1).trimmed();
            URLEdit->setText(text);
        }
        ServiceUrl = text + QStringLiteral("/ws/VEZAZUR.asmx");
        HTTPRIO1->setUserName(DecryptText(BasicAuthUser));
        HTTPRIO1->setPassword(DecryptText(BasicAuthPassword));

        const ProbeTarget target = ProbeTargetOf(text);
        const int port = resolvePort(target.port);
        const QString &host = target.host;
        // A bad port or empty host counts as unreachable without any connection attempt.
        if (port > 0 && !host.isEmpty()) {
            ++m_probesUnderWay;
            // The guard runs even if canConnect throws, so the counter and the queued commands are
            // always settled.
            const auto done = qScopeGuard([this] {
                --m_probesUnderWay;
                // Commands that came in meanwhile run after the caller's code, as after a call.
                PostQueuedCommands();
            });
            reached = canConnect(host, port, m_probeTimeoutMs);
        }
        if (reached)
            return true;
        m_probeUnreachable = true;
    }
    // Both failure kinds leave the unreachable picture in the tray.
    CoolTrayIcon1->setIconFrom(MenuImage, 11);
    if (ShowError)
        ShowBalloon(windowTitle(), QStringLiteral("サーバに接続できません"), bitWarning, 10);
    return false;
}

void TMainForm::URLEditExit()
{
    if (!startsWithScheme(URLEdit->text()))
        URLEdit->setText(QStringLiteral("http://") + URLEdit->text());
}

// Must run before CheckServer or GetServiceProxy, both of which dereference HTTPRIO1.
void TMainForm::buildSoapClient()
{
    HTTPRIO1 = std::make_unique<THTTPRIO>();
    HTTPRIO1->OnBeforePost = [this](THTTPRIO &HTTPReqResp, const QByteArray &Data) {
        HTTPRIO1HTTPWebNode1BeforePost(HTTPReqResp, Data);
    };
    HTTPRIO1->OnUnhandledNode = [this](const QString &Name, const QString &NodeXML) {
        HTTPRIO1Converter1UnhandledNode(Name, NodeXML);
    };
    HTTPRIO1->OnMemberDataNotReceived = [this](const QString &ClassName, const QString &Member) {
        HTTPRIO1Converter1MemberDataNotReceived(ClassName, Member);
    };
}

void TMainForm::HTTPRIO1HTTPWebNode1BeforePost(THTTPRIO &HTTPReqResp, const QByteArray &)
{
    // Credentials are decrypted and set again before every post, so changed settings apply without
    // rebuilding the client.
    HTTPReqResp.setUserName(DecryptText(BasicAuthUser));
    HTTPReqResp.setPassword(DecryptText(BasicAuthPassword));
}

void TMainForm::HTTPRIO1Converter1UnhandledNode(const QString &Name, const QString &NodeXML)
{
    m_platform.boxes->show(this,
                           QStringLiteral("XML-Node:") + Name + QLatin1Char('(') + NodeXML +
                               QStringLiteral(")の処理に失敗しました"),
                           GetVersionString(QStringLiteral("FileDescription")), MbIcon::Error);
}

void TMainForm::HTTPRIO1Converter1MemberDataNotReceived(const QString &ClassName, const QString &Member)
{
    m_platform.boxes->show(this,
                           QStringLiteral("XMLデータ:") + ClassName + QLatin1Char('<') + Member +
                               QStringLiteral(">の受け取りに失敗しました"),
                           GetVersionString(QStringLiteral("FileDescription")), MbIcon::Error);
}

// The URL is set on each call, so a ServiceUrl rewritten by CheckServer applies to the next proxy.
RERARUzodPtr TMainForm::GetServiceProxy()
{
    HTTPRIO1->setUrl(ServiceUrl);
    return HTTPRIO1->proxy();
}
