// The portal's SOAP service: records, arrays and the operations of RERARUzod.
#pragma once

#include <QList>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

namespace vezazur {

// ASP.NET's placeholder namespace followed by the service path; must match the portal's WSDL.
inline constexpr const char *ServiceNamespace = "http://tempuri.org/popup/VEZAZUR";
// Port type and service as the WSDL names them.
inline constexpr const char *PortTypeName = "RERARUzod";
inline constexpr const char *ServiceName = "VOZIV";

} // namespace vezazur

struct TUserInfo {
    qint64 UniqID = 0;
    QString Name;
    QString Email;
    QString Contact;
    QString Info;
};

struct TMailHeader {
    QString ID;
    double RecvTime = 0;
    QString From;
    QString Subject;
};

struct TSchedule {
    qint64 ID = 0;
    double StartTime = 0;
    double EndTime = 0;
    qint64 Status = 0;
    QString Subject;
    QString Comment;
};

struct TMsgComment {
    qint64 ID = 0;
    double AddTime = 0;
    QString From;
    QString Subject;
    QString Comment;
    QString Request;
};

struct TSanction {
    QString ID;
    double AddTime = 0;
    QString Title;
    bool SubMode = false;
};

struct TSearchUser {
    qint64 ID = 0;
    QString GroupName;
    QString KanaName;
    QString KanjiName;
    QString TelNo;
    QString MailAddr;
    QString Destination;
    QString ComeBack;
};

// An array item can be absent (xsi:nil on the wire).
using ArrayOfTMailHeader = QList<std::optional<TMailHeader>>;
using ArrayOfTSchedule = QList<std::optional<TSchedule>>;
using ArrayOfTMsgComment = QList<std::optional<TMsgComment>>;
using ArrayOfTSanction = QList<std::optional<TSanction>>;
using ArrayOfTUser = QList<std::optional<TSearchUser>>;

// The service interface. Every operation blocks until the reply is read and throws
// EServiceError when the call fails as a whole. Integer codes are already narrowed to 32 bits.
class RERARUzod {
public:
    virtual ~RERARUzod() = default;

    virtual TUserInfo Login(const QString &UserName, const QString &Password) = 0;
    virtual int SetLives(qint64 UniqID) = 0;
    virtual int NotLives(qint64 UniqID, const QString &Comment, const QString &ComeBack) = 0;
    virtual ArrayOfTMailHeader MailList(qint64 UniqID, bool Pop3Chk) = 0;
    virtual ArrayOfTSchedule Schedule(qint64 UniqID, qint64 BeforeMinute) = 0;
    virtual ArrayOfTMsgComment MsgBoard(qint64 UniqID) = 0;
    virtual int MsgDel(qint64 UniqID, qint64 MsgID) = 0;
    virtual ArrayOfTSanction ApprovalRequest(qint64 UniqID) = 0;
    virtual int AppointmentReg(qint64 UniqID, const ArrayOfTSchedule &Schedules) = 0;
    virtual ArrayOfTSchedule AppointmentGet(qint64 UniqID, double StartTime, double EndTime) = 0;
    virtual ArrayOfTUser UserList(const QString &QueryStr) = 0;
};

using RERARUzodPtr = std::unique_ptr<RERARUzod>;

// A failed service call; the message is the fault string or the transport's text.
class EServiceError : public std::exception {
public:
    explicit EServiceError(QString message) : m_message(std::move(message)), m_utf8(m_message.toUtf8()) {}
    const QString &message() const noexcept { return m_message; }
    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    QByteArray m_utf8;
};

// Narrows a 64-bit result to the 32-bit code the agent looks at; outside that range the
// call counts as failed.
int NarrowResult(qint64 value);
