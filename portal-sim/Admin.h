// Admin HTTP API for tests and the demo: seeding, read-back, misbehaviour.
// Meant to listen on loopback only.
#pragma once

namespace httplib {
class Server;
}

class Clock;
class Db;
class NewMail;
class Service;
class Stall;

void installAdmin(httplib::Server &server, Db &db, Service &service, Stall &stall, Clock &clock,
                  NewMail &newMail);
