// A blocking HTTP(S) client for tests (libcurl). It never spins a Qt event
// loop, so timers of the code under test cannot fire inside a request.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

struct HttpRequest {
    QByteArray method = "GET";
    QString url;
    // Raw header lines, "Name: value". "Name:" with nothing after the colon
    // removes a header curl would add by itself (e.g. "Content-Type:").
    QList<QByteArray> headers;
    QByteArray body;       // sent with Content-Length; no "Expect: 100-continue"
    QString basicAuth;     // "user:password"; empty: no Authorization header
    QString caFile;        // PEM file to trust for HTTPS (verification stays on)
    int timeoutMs = 10000; // whole transfer
};

struct HttpReply {
    int status = 0;                               // 0: no HTTP status line came
    QString error;                                // transport error text; empty when the whole answer came
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in order
    QByteArray body;

    // The first header of that name (any case), or an empty array.
    QByteArray header(const QByteArray &name) const;
};

HttpReply httpRequest(const HttpRequest &request);

// POST of a SOAP 1.1 request the way the agent sends one: text/xml with a
// charset, the quoted SOAPAction "http://tempuri.org/popup/VEZAZUR/<operation>".
// An empty operation sends no SOAPAction header at all.
HttpRequest soapRequest(const QString &serviceUrl, const QString &operation, const QByteArray &envelope);
