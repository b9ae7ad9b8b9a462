// The least a Qt tray program can be: an icon with a menu and nothing else. bench_agent runs
// it beside the agent, so that the agent's memory and start-up read against a floor. Built
// again with ZELVO_FLOOR_WITH_CURL or ZELVO_FLOOR_WITH_QTNETWORK, it posts once to the URL
// its argument names, through libcurl (set up as every libcurl program does) or through Qt
// Network: the floor of a tray program that speaks HTTP that way.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#ifdef ZELVO_FLOOR_WITH_CURL
#include <curl/curl.h>
#endif
#ifdef ZELVO_FLOOR_WITH_QTNETWORK
#include <QNetworkAccessManager>
#include <QNetworkReply>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
    const QByteArray url = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    const QByteArray body = "<x/>";
#ifdef ZELVO_FLOOR_WITH_CURL
    curl_global_init(CURL_GLOBAL_DEFAULT);
    if (!url.isEmpty()) {
        CURL *h = curl_easy_init();
        curl_easy_setopt(h, CURLOPT_URL, url.constData());
        curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.constData());
        curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, +[](char *, size_t a, size_t b, void *) { return a * b; });
        curl_easy_perform(h);
        curl_easy_cleanup(h);
    }
#endif
#ifdef ZELVO_FLOOR_WITH_QTNETWORK
    QNetworkAccessManager manager;
    if (!url.isEmpty()) {
        QNetworkRequest request{QUrl(QString::fromLatin1(url))};
        request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArray("text/xml"));
        QNetworkReply *reply = manager.post(request, body);
        QObject::connect(reply, &QNetworkReply::finished, reply, &QObject::deleteLater);
    }
#endif

    QPixmap picture(16, 16);
    picture.fill(Qt::transparent);
    {
        QPainter p(&picture);
        p.setRenderHint(QPainter::Antialiasing);
        p.setBrush(QColor(0xff, 0xd2, 0x3f));
        p.drawEllipse(1, 1, 14, 14);
    }

    QMenu menu;
    menu.addAction(QStringLiteral("Quit"), &app, &QCoreApplication::quit);
    QSystemTrayIcon tray{QIcon(picture)};
    tray.setContextMenu(&menu);
    tray.show();
    return app.exec();
}
