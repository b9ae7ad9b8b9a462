// The desktop's "do not disturb": GNOME's switch that hides notification banners, and the
// Inhibited property of the notification service (KDE and others).
#pragma once

#include "Seams.h"

#include <QDBusConnection>
#include <QStringList>
#include <QVariantMap>

#include <memory>

// GNOME's setting org.gnome.desktop.notifications show-banners, behind a seam so that tests
// can play it. Where the schema is not installed there is no such switch.
class BannerSetting : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // True while the desktop shows no banners.
    virtual bool bannersHidden() const = 0;

signals:
    void changed();
};

class GnomeBanners;

// Reads the setting through the GNOME module (GIO's GSettings), loaded by the first one made;
// changes arrive through GLib's main loop (Qt's event loop on Linux).
class GnomeBannerSetting : public BannerSetting {
    Q_OBJECT
public:
    explicit GnomeBannerSetting(QObject *parent = nullptr);
    ~GnomeBannerSetting() override;
    // False where the module did not load (see loadError()) or the schema is not installed.
    bool available() const { return m_banners != nullptr; }
    QString loadError() const { return m_loadError; }
    bool bannersHidden() const override;

private:
    std::unique_ptr<GnomeBanners> m_banners;
    QString m_loadError;
};

// Whether XDG_CURRENT_DESKTOP (colon-separated names) names GNOME, which alone has the switch.
bool NamesGnomeDesktop(const QString &currentDesktops);

// GNOME's switch on a GNOME desktop where it exists; none elsewhere, so that other desktops
// never load GIO. A module that does not load is said once on standard error.
std::unique_ptr<BannerSetting> CreateBannerSetting(const QString &currentDesktops);

class DoNotDisturb : public DesktopState {
    Q_OBJECT
public:
    static constexpr int CallTimeoutMs = 3000;

    // gnome may be null (no such setting on this desktop).
    DoNotDisturb(const QDBusConnection &bus, std::unique_ptr<BannerSetting> gnome, QObject *parent = nullptr);
    ~DoNotDisturb() override;

    bool doNotDisturb() const override;
    // The notification service's Inhibited property as last heard.
    bool serviceInhibited() const { return m_inhibited; }

private slots:
    void onPropertiesChanged(const QString &iface, const QVariantMap &changed,
                             const QStringList &invalidated);
    void onOwnerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    void readInhibited();
    void setInhibited(bool on);
    void report();

    QDBusConnection m_bus;
    std::unique_ptr<BannerSetting> m_gnome;
    bool m_inhibited = false;
    quint64 m_news = 0; // changes heard, so that an older answer does not undo a newer change
    bool m_last = false;
};
