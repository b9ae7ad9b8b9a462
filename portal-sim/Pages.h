// The portal's web pages that the agent's browser window opens: home, login
// form and a page meant for a new window. Sessions live in a cookie.
#pragma once

#include <QString>

#include <map>
#include <mutex>

namespace httplib {
class Server;
struct Request;
} // namespace httplib

class Db;
class Service;

class Pages {
public:
    Pages(Db &db, Service &service, QString base);
    void install(httplib::Server &server);

private:
    // The logged-in user's id of the request's session cookie, or -1.
    qint64 sessionUser(const httplib::Request &req);

    Db &db_;
    Service &service_;
    QString base_;
    std::mutex mutex_;
    std::map<QString, qint64> sessions_;
};
