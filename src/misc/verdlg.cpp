#include "verdlg.h"

#include "core/VersionInfo.h"
#include "resources/TrayImages.h"
#include "resources/VersionPicture.h"
#include "ui/FormKit.h"

#include <QEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>

TVerForm::TVerForm(QWidget *parent) : TVerForm(ProgramVersionResource(), parent) {}

TVerForm::TVerForm(const VersionResource &resource, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("VerForm"));
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    setFont(FormFont());
    setFixedSize(337, 152);
    // value() gives an empty icon instead of failing when the list holds fewer than five pictures.
    setWindowIcon(MenuImageIcons().value(4));

    Image1 = new QLabel(this);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(3, 3, 127, 50);
    Image1->setPixmap(VersionPicture());

    AppName = new QLabel(this);
    AppName->setObjectName(QStringLiteral("AppName"));
    QFont bold = font();
    bold.setPixelSize(13);
    bold.setBold(true);
    bold.setItalic(true);
    AppName->setFont(bold);
    ColourAppName();
    auto makeLabel = [this](const char *name) {
        auto *l = new QLabel(this);
        l->setObjectName(QString::fromLatin1(name));
        return l;
    };
    Version = makeLabel("Version");
    CopyRight = makeLabel("CopyRight");
    VerInfo = makeLabel("VerInfo");

    Button1 = new QPushButton(QStringLiteral("OK"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setGeometry(117, 117, 118, 28);
    Button1->setDefault(true);
    connect(Button1, &QPushButton::clicked, this, &TVerForm::Button1Click);

    // Text must be in place before the adjustSize loop below, or each label would be sized for an
    // empty string.
    FormCreate(resource);

    AppName->move(141, 9);
    Version->move(141, 36);
    CopyRight->move(36, 63);
    VerInfo->move(36, 87);
    for (QLabel *l : {AppName, Version, CopyRight, VerInfo})
        l->adjustSize();
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        move(screen->geometry().center() - rect().center());
}

void TVerForm::FormCreate(const VersionResource &resource)
{
    const QString description = GetVersionString(QStringLiteral("FileDescription"), resource);
    setWindowTitle(description);
    AppName->setText(description);
    Version->setText(GetVersionString(QStringLiteral("FileVersion"), resource));
    CopyRight->setText(QStringLiteral("CopyRight  ") + GetVersionString(QStringLiteral("LegalCopyright"), resource));
    VerInfo->setText(QStringLiteral("Build      ") + GetVersionString(QStringLiteral("SpecialBuild"), resource));
}

void TVerForm::ColourAppName()
{
    const QColor navy(0, 0, 128);
    const QColor back = palette().color(QPalette::Window);
    // Navy reads on the usual light grey; the desktop's dark palette would swallow it.
    const bool dark = TextColourOn(back) == QColor(Qt::white);
    QPalette pal = AppName->palette();
    pal.setColor(QPalette::WindowText, dark ? QColor(150, 170, 255) : navy);
    AppName->setPalette(pal);
}

void TVerForm::changeEvent(QEvent *event)
{
    QDialog::changeEvent(event);
    // Fields start as null. The check keeps a palette change that arrives before AppName is
    // created from recolouring a missing label.
    if (event->type() == QEvent::PaletteChange && AppName) ColourAppName();
}
