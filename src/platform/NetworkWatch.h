// News from the desktop that the machine's network came back.
#pragma once

#include <QObject>

class NetworkWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Starts listening; nothing is loaded before the first call. Later calls do nothing.
    virtual void watch() = 0;

signals:
    // The network went from down (or only partly up) to up.
    void online();
};

// The desktop's network state through QNetworkInformation (NetworkManager on most desktops),
// from the module loaded on first use.
class QtNetworkWatch : public NetworkWatch {
    Q_OBJECT
public:
    using NetworkWatch::NetworkWatch;
    void watch() override;

private:
    bool m_started = false;
};
