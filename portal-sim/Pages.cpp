/*
 * Serves the portal's browser pages through httplib: a home page, a login form and its POST
 * handler, logout, a page meant for a new window and the login button image. Sessions are random
 * tokens held in an in-memory map from token to user id, guarded by mutex_. The login POST fills
 * the map through Service::authenticate, and sessionUser reads it back from the request's Cookie
 * header. Every route is registered under base_, whose dots are escaped because httplib matches
 * routes as regular expressions.
 */
#include "Pages.h"

#include "Db.h"
#include "Service.h"

#include <httplib.h>

#include <QFile>
#include <QRandomGenerator>

namespace {

const char *const kCookie = "ZelvoSession";

// Escapes the title but inserts body as raw HTML, so callers must escape any user data they place
// in body, as the home page does with the name.
QString page(const QString &title, const QString &body)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"ja\"><head><meta charset=\"utf-8\"><title>%1</title>"
                          "<style>body{font-family:sans-serif;margin:2em}.error{color:#c00}</style></head>\n"
                          "<body>%2</body></html>\n")
        .arg(title.toHtmlEscaped(), body);
}

void html(httplib::Response &res, const QString &text)
{
    // no-cache makes the browser revalidate, so the home page shows the current login state and
    // unread count.
    res.set_header("Cache-Control", "no-cache");
    res.set_content(text.toUtf8().toStdString(), "text/html; charset=utf-8");
}

QString loginForm(const QString &error)
{
    // An empty error string leaves out the error paragraph.
    const QString message =
        error.isEmpty() ? QString() : "<p class=\"error\">" + error.toHtmlEscaped() + "</p>";
    return page(
        QStringLiteral("Zelvo ログイン"),
        QStringLiteral("<h1>Zelvo</h1>%1"
                       "<form method=\"post\" action=\"com_disp_login.aspx\" id=\"form1\">"
                       "<p><label>ユーザーID <input type=\"text\" name=\"txt_userid\" id=\"txt_userid\">"
                       "</label></p>"
                       "<p><label>パスワード <input type=\"password\" name=\"txt_pass\" id=\"txt_pass\">"
                       "</label></p>"
                       "<p><input type=\"image\" name=\"ibtn_login\" id=\"ibtn_login\""
                       " src=\"../img/ibtn_login.svg\" alt=\"ログイン\"></p>"
                       "</form>")
            .arg(message));
}

} // namespace

Pages::Pages(Db &db, Service &service, QString base) : db_(db), service_(service), base_(std::move(base)) {}

qint64 Pages::sessionUser(const httplib::Request &req)
{
    // Splits the header on ';' and takes the name before the first '='; section('=', 1) keeps
    // everything after that first '=', so a token containing '=' stays whole. Each cookie with the
    // right name is tried in turn, and the first one known to sessions_ wins.
    const QString cookies = QString::fromStdString(req.get_header_value("Cookie"));
    for (const QString &pair : cookies.split(';')) {
        const QString name = pair.section('=', 0, 0).trimmed();
        if (name != QLatin1String(kCookie)) continue;
        std::lock_guard guard(mutex_);
        const auto it = sessions_.find(pair.section('=', 1).trimmed());
        if (it != sessions_.end()) return it->second;
    }
    // No cookie, an unknown token, or a token issued before the process started all give -1.
    return -1;
}

void Pages::install(httplib::Server &server)
{
    // Routes are regular expressions; the base may only hold [A-Za-z0-9_./-].
    const std::string pattern = QString(base_).replace('.', QLatin1String("\\.")).toStdString();
    // Redirect targets are absolute paths under base_, so they resolve the same from every page.
    const QString loginUrl = base_ + "/com/frm/com_disp_login.aspx";
    const QString homeUrl = base_ + "/index.aspx";

    auto redirect = [](httplib::Response &res, const QString &to) {
        res.status = 302;
        res.set_header("Location", to.toStdString());
    };

    // "/?" makes the trailing slash optional, so both the bare base and base/ redirect home.
    server.Get(pattern + "/?",
               [=](const httplib::Request &, httplib::Response &res) { redirect(res, homeUrl); });

    server.Get(pattern + "/index\\.aspx", [=, this](const httplib::Request &req, httplib::Response &res) {
        const qint64 uid = sessionUser(req);
        // The lookup runs even for -1; the users id CHECK means it returns no rows, and both cases
        // redirect to login.
        const auto rows = db_.query("SELECT display_name, login FROM users WHERE id = ?", {uid});
        if (uid < 0 || rows.empty()) return redirect(res, loginUrl);
        // A user without display_name is greeted by login name.
        const QString name = rows[0][0].isNull() ? rows[0][1].toString() : rows[0][0].toString();
        const qint64 unread =
            db_.query("SELECT count(*) FROM messages WHERE user_id = ? AND read = 0", {uid})[0][0]
                .toLongLong();
        // The notice link and button use relative URLs, which resolve against base/index.aspx to
        // base/com/frm/com_disp_notice.aspx.
        html(res, page(QStringLiteral("Zelvo ホーム"),
                       QStringLiteral(
                           "<h1>Zelvo ホーム</h1><p id=\"greeting\">ようこそ、%1 さん</p>"
                           "<p>未読の伝言: <span id=\"unread\">%2</span> 件</p>"
                           "<p><a id=\"notice_link\" href=\"com/frm/com_disp_notice.aspx\""
                           " target=\"_blank\">お知らせを新しいウィンドウで開く</a></p>"
                           "<p><button id=\"notice_button\" type=\"button\""
                           " onclick=\"window.open('com/frm/com_disp_notice.aspx', 'notice')\">"
                           "お知らせ (window.open)</button></p>"
                           "<p><a id=\"logout\" href=\"com/frm/com_disp_logout.aspx\">ログアウト</a></p>")
                           .arg(name.toHtmlEscaped())
                           .arg(unread)));
    });

    server.Get(pattern + "/com/frm/com_disp_login\\.aspx",
               [=](const httplib::Request &, httplib::Response &res) { html(res, loginForm({})); });

    server.Post(pattern + "/com/frm/com_disp_login\\.aspx", [=, this](const httplib::Request &req,
                                                                      httplib::Response &res) {
        const QString user = QString::fromStdString(req.get_param_value("txt_userid"));
        const QString password = QString::fromStdString(req.get_param_value("txt_pass"));
        // The form carries the plain password; passwordDigest turns it into the MD5 hex digest
        // that authenticate compares, the same value SOAP Login passes straight through.
        const LoginOutcome outcome = service_.authenticate(user, passwordDigest(password));
        // Negative codes are refusals; the form is shown again with the refusal text, which
        // loginForm escapes.
        if (outcome.code < 0)
            return html(res, loginForm(QStringLiteral("ログインできませんでした: %1").arg(outcome.info)));
        // Two 64-bit system random numbers in hex form the token; QString::number drops leading
        // zeros, so its length can vary.
        const QString token = QString::number(QRandomGenerator::system()->generate64(), 16) +
                              QString::number(QRandomGenerator::system()->generate64(), 16);
        {
            std::lock_guard guard(mutex_);
            // Each login adds a new token, so earlier tokens of the same user stay valid until
            // their own logout.
            sessions_[token] = outcome.code;
        }
        // Path base/ limits the cookie to this portal's pages; HttpOnly keeps it from page
        // scripts.
        res.set_header("Set-Cookie", QStringLiteral("%1=%2; Path=%3/; HttpOnly")
                                         .arg(QLatin1String(kCookie), token, base_)
                                         .toStdString());
        redirect(res, homeUrl);
    });

    server.Get(pattern + "/com/frm/com_disp_logout\\.aspx",
               [=, this](const httplib::Request &req, httplib::Response &res) {
                   const QString cookies = QString::fromStdString(req.get_header_value("Cookie"));
                   {
                       std::lock_guard guard(mutex_);
                       // Removes every token the request carries under the cookie name; the
                       // redirect to login happens whether or not any was found.
                       for (const QString &pair : cookies.split(';'))
                           if (pair.section('=', 0, 0).trimmed() == QLatin1String(kCookie))
                               sessions_.erase(pair.section('=', 1).trimmed());
                   }
                   redirect(res, loginUrl);
               });

    server.Get(pattern + "/com/frm/com_disp_notice\\.aspx", [=, this](const httplib::Request &req,
                                                                      httplib::Response &res) {
        // Without a session the new window shows the login form instead.
        if (sessionUser(req) < 0) return redirect(res, loginUrl);
        html(res,
             page(QStringLiteral("Zelvo お知らせ"),
                  QStringLiteral("<h1>お知らせ</h1><p>このページは新しいウィンドウで開かれました。</p>")));
    });

    // The login form's image source ../img/ibtn_login.svg, taken from com/frm/, resolves to this
    // com/img/ route.
    server.Get(pattern + "/com/img/ibtn_login\\.svg", [](const httplib::Request &, httplib::Response &res) {
        QFile file(QStringLiteral(":/portal-sim/ibtn_login.svg"));
        file.open(QIODevice::ReadOnly);
        res.set_content(file.readAll().toStdString(), "image/svg+xml");
    });
}
