// The least a Qt tray program can be: an icon with a menu and nothing else. bench_agent runs
// it beside the agent, so that the agent's memory and start-up read against a floor. Built
// a second time with ZELVO_FLOOR_WITH_CURL, it also sets libcurl up as every libcurl program
// does: the floor of a tray program that speaks HTTP through libcurl.
#include <QApplication>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>

#ifdef ZELVO_FLOOR_WITH_CURL
#include <curl/curl.h>
#endif

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    app.setQuitOnLastWindowClosed(false);
#ifdef ZELVO_FLOOR_WITH_CURL
    curl_global_init(CURL_GLOBAL_DEFAULT);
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
