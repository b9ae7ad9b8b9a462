/*
 * Sends one blocking HTTP request through libcurl's easy interface and returns what came back.
 * httpRequest builds a fresh handle from an HttpRequest, and the two write callbacks fill the body
 * and header list of the HttpReply it returns. After the transfer it reads the status and any
 * transport error. Process-wide libcurl setup runs once, before the first handle is made.
 * soapRequest only fills in an HttpRequest for a SOAP POST; sending it is left to httpRequest.
 */
#include "TestHttp.h"

#include <curl/curl.h>

#include <mutex>

namespace {

// Body callback: appends each piece curl hands over to the QByteArray given as write data.
// Returning the full byte count tells curl the piece was taken; any other count would abort the
// transfer.
size_t collectBody(char *data, size_t size, size_t count, void *out)
{
    static_cast<QByteArray *>(out)->append(data, qsizetype(size * count));
    return size * count;
}

// curl calls this once per header line, including the status line and the blank line that ends the
// block, with the header list as its data.
size_t collectHeader(char *data, size_t size, size_t count, void *out)
{
    auto *headers = static_cast<QList<QPair<QByteArray, QByteArray>> *>(out);
    const QByteArray line = QByteArray(data, qsizetype(size * count)).trimmed();
    if (line.startsWith("HTTP/")) headers->clear(); // a new response (after 100 Continue or a redirect)
    const qsizetype colon = line.indexOf(':');
    // Lines without a colon, such as the status line or the blank separator, are skipped. colon >
    // 0 also drops a line starting with ':'. Names are lowered so that header() can match in any
    // case, e.g. "Content-Type: text/xml" is stored as ("content-type", "text/xml").
    if (colon > 0) headers->append({line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
    return size * count;
}

} // namespace

// Linear search in arrival order, so the first of repeated headers wins. An absent header and a
// present one with an empty value both give an empty array.
QByteArray HttpReply::header(const QByteArray &name) const
{
    for (const auto &[key, value] : headers)
        if (key == name.toLower()) return value;
    return {};
}

HttpReply httpRequest(const HttpRequest &request)
{
    // call_once makes curl_global_init run exactly once, even when several threads make their
    // first request at the same time.
    static std::once_flag init;
    std::call_once(init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });

    HttpReply reply;
    CURL *curl = curl_easy_init();
    // curl writes its detailed message here during the transfer, so the buffer has to live until
    // curl_easy_perform returns.
    char errorText[CURL_ERROR_SIZE] = {};
    const QByteArray url = request.url.toUtf8();
    const QByteArray auth = request.basicAuth.toUtf8();
    const QByteArray ca = request.caFile.toLocal8Bit();

    // An empty "Expect:" entry comes first so curl leaves out its own Expect header on large
    // bodies; the caller's lines are appended after it.
    curl_slist *headers = curl_slist_append(nullptr, "Expect:");
    for (const QByteArray &h : request.headers)
        headers = curl_slist_append(headers, h.constData());

    curl_easy_setopt(curl, CURLOPT_URL, url.constData());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    // Keeps curl from using signals for its timeouts, which matters when requests run on threads
    // other than the main one.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    // "*" makes curl bypass every proxy, including any named in proxy environment variables, so
    // the request goes straight to the host.
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // setopt is variadic and expects a long here, hence the cast. The bound covers the whole
    // transfer, connecting included.
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, long(request.timeoutMs));
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collectBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, collectHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &reply.headers);
    // A body is sent for POST or whenever one is given. CURLOPT_POSTFIELDS does not copy the data,
    // so request.body must stay untouched until perform returns. The explicit size lets an empty
    // body or one containing zero bytes go out without curl measuring it as a C string.
    if (request.method == "POST" || !request.body.isEmpty()) {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.constData());
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, curl_off_t(request.body.size()));
    }
    // Any other verb replaces the method word curl sends, e.g. "PUT" with a body still goes out
    // with the POST fields set above, under the verb PUT.
    if (request.method != "GET" && request.method != "POST")
        curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.constData());
    if (!auth.isEmpty()) {
        // With only CURLAUTH_BASIC allowed, curl sends the credentials with the first request
        // instead of waiting for a challenge.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, long(CURLAUTH_BASIC));
        curl_easy_setopt(curl, CURLOPT_USERPWD, auth.constData());
    }
    // Without a CA file curl keeps its default trust store; peer verification is not turned off on
    // either path.
    if (!ca.isEmpty()) curl_easy_setopt(curl, CURLOPT_CAINFO, ca.constData());

    const CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    // Read even after a failure; it stays 0 when no status line arrived.
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    reply.status = int(status);
    // Prefers curl's detailed text from the error buffer and falls back to the generic text for
    // the code when the buffer stayed empty.
    if (rc != CURLE_OK) reply.error = QString::fromUtf8(errorText[0] ? errorText : curl_easy_strerror(rc));
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
}

HttpRequest soapRequest(const QString &serviceUrl, const QString &operation, const QByteArray &envelope)
{
    HttpRequest r;
    r.method = "POST";
    r.url = serviceUrl;
    r.body = envelope;
    r.headers << "Content-Type: text/xml; charset=\"utf-8\""
              << "User-Agent: ZelvoPopup";
    // The operation name is placed between the fixed prefix and the closing quote.
    if (!operation.isEmpty())
        r.headers << "SOAPAction: \"http://tempuri.org/popup/VEZAZUR/" + operation.toUtf8() + '"';
    return r;
}
