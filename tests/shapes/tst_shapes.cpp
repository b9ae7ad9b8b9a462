// The balloon window's shape: outlines traced from small pictures, the offsets by frame, the
// sizing and placement rules, and the window itself.
#include "Fakes.h"

#include "agent/TMainForm.h"
#include "core/BmpRgn.h"
#include "notify/Balloonhelp.h"
#include "resources/BalloonPicture.h"

#include <QFile>
#include <QLabel>
#include <QPolygon>
#include <QRegion>
#include <QTemporaryDir>
#include <QTest>

using Outline = QList<QPoint>;

namespace {

// The key colour that every '.' cell gets; kKey - 1 below gives the ',' cell, a colour one step
// away from it.
constexpr std::uint32_t kKey = 0xffff00ff;

// '.' background (the key colour), '#' shape, ',' one step of blue off the key colour,
// '~' the key colour at half opacity.
QImage Picture(const QStringList &rows)
{
    // The width comes from the first row, so every row must be as long as the first and the list
    // must not be empty; ARGB32 gives one 32-bit word per pixel, which View relies on.
    QImage image(int(rows.first().size()), int(rows.size()), QImage::Format_ARGB32);
    for (int y = 0; y < rows.size(); ++y)
        for (int x = 0; x < rows[y].size(); ++x) {
            const QChar c = rows[y][x];
            // Any character other than the three listed falls through to the key colour. '~'
            // differs from the key only in opacity, and the "only the opacity differs" row expects
            // no shape from it.
            const std::uint32_t pixel = c == QLatin1Char('#')   ? 0xff404040
                                        : c == QLatin1Char(',') ? kKey - 1
                                        : c == QLatin1Char('~') ? 0x80ff00ff
                                                                : kKey;
            image.setPixel(x, y, pixel);
        }
    return image;
}

// Points straight into the image's pixels, so the image must outlive the view; the last field is
// the row stride in pixels, bytes per line divided by the four bytes of an ARGB32 pixel.
TPixelView View(const QImage &image)
{
    return {reinterpret_cast<const std::uint32_t *>(image.constBits()), image.width(), image.height(),
            int(image.bytesPerLine() / 4)};
}

// Traces with no border, default metrics and no menu, which only removes the one-pixel margin the
// trace adds. It copies the points into a QList so they compare directly with the table's Outline
// values.
std::optional<Outline> OutlineOf(const QImage &image)
{
    const auto points = RegionFromBitmap(View(image), OutlineOffset(TBorderStyle::None, {}, false));
    if (!points) return std::nullopt;
    return Outline(points->begin(), points->end());
}

} // namespace

// Qt Test runs each private slot as a test, and a slot named with the suffix _data supplies the
// rows for the slot of the same name, which then runs once per row.
class TestShapes : public QObject {
    Q_OBJECT
private slots:
    void outline_data();
    void outline();
    void lineSticksOut();
    void bubbleTracedClosedAtEverySize_data();
    void bubbleTracedClosedAtEverySize();
    void offsets_data();
    void offsets();
    void size_data();
    void size();
    void taskbar_data();
    void taskbar();
    void placement_data();
    void placement();

    // The tests from here on build the real balloon window through the Balloon fixture instead of
    // calling the shape and size functions directly.
    void windowTakesTheBubbleShape();
    void timeoutHides();
    void clickOnTheTextHides();
    void iconKinds();
    void textsArePlain();
    void placedByTrayCursor();
    void agentWithoutTrayMessages();
};

void TestShapes::outline_data()
{
    // "shape" says whether any trace is expected at all, and "region" is the area the traced
    // points enclose when read as a polygon.
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("shape");
    QTest::addColumn<Outline>("expected");
    QTest::addColumn<QRegion>("region");
    // Worked by hand: the walk runs clockwise along the outer mask cells from the top-left
    // one, noting each pixel it enters; the margin comes off again.
    const Outline square{{1, 1}, {2, 1}, {3, 1}, {3, 2}, {3, 3}, {2, 3}, {1, 3}, {1, 2}, {1, 1}};
    // Pixels (1,1) to (3,3) give eight border pixels plus the start again to close the walk; as a
    // polygon with corners at 1 and 3 they enclose a 2 × 2 region.
    QTest::newRow("filled square") << QStringList{".....", ".###.", ".###.", ".###.", "....."} << true
                                   << square << QRegion(1, 1, 2, 2);
    // The hole is no part of the outline: only the outer edge is walked.
    QTest::newRow("ring") << QStringList{".....", ".###.", ".#.#.", ".###.", "....."} << true << square
                          << QRegion(1, 1, 2, 2);
    // The shape touches the right and bottom edges, so the walk must stop at the picture's border;
    // its four pixels plus the closing point enclose just 1 × 1.
    QTest::newRow("square at the picture's edge")
        << QStringList{"...", ".##", ".##"} << true << Outline{{1, 1}, {2, 1}, {2, 2}, {1, 2}, {1, 1}}
        << QRegion(1, 1, 1, 1);
    // Down the stem, along the foot and back: a line one pixel wide encloses nothing.
    QTest::newRow("L shape") << QStringList{".....", ".#...", ".#...", ".###.", "....."} << true
                             << Outline{{1, 1}, {1, 2}, {1, 3}, {2, 3}, {3, 3},
                                        {2, 3}, {1, 3}, {1, 2}, {1, 1}}
                             << QRegion();
    // A lone pixel yields a single point with no closing repeat, and a polygon of one point covers
    // no region.
    QTest::newRow("one pixel") << QStringList{"...", ".#.", "..."} << true << Outline{{1, 1}} << QRegion();
    // The walk never steps diagonally: the second pixel is out of its reach.
    QTest::newRow("diagonal pair") << QStringList{"....", ".#..", "..#.", "...."} << true << Outline{{1, 1}}
                                   << QRegion();
    // A colour one step off the key still counts as shape, so the key is matched exactly rather
    // than by nearness.
    QTest::newRow("one step off the key colour")
        << QStringList{"...", ".,.", "..."} << true << Outline{{1, 1}} << QRegion();
    QTest::newRow("only the opacity differs")
        << QStringList{"...", ".~.", "..."} << false << Outline{} << QRegion();
    QTest::newRow("empty picture") << QStringList{"....", "....", "...."} << false << Outline{} << QRegion();
    // A picture of a single non-key pixel yields no shape at all, unlike the lone pixel with
    // background around it.
    QTest::newRow("one pixel picture") << QStringList{"#"} << false << Outline{} << QRegion();
}

void TestShapes::outline()
{
    QFETCH(QStringList, rows);
    QFETCH(bool, shape);
    QFETCH(Outline, expected);
    QFETCH(QRegion, region);
    const auto found = OutlineOf(Picture(rows));
    QCOMPARE(found.has_value(), shape);
    if (!found) return;
    QCOMPARE(*found, expected);
    // The region check shows that degenerate outlines such as the L's out-and-back line enclose
    // nothing, while the ring's hole is covered because only the outer edge was traced.
    QCOMPARE(QRegion(QPolygon(*found)), region);
}

void TestShapes::lineSticksOut()
{
    // A 3 × 3 block with a one-pixel line running to the picture's right edge at x = 6.
    const QImage picture = Picture({".......", ".###...", ".######", ".###...", "......."});
    // TraceOutline gives the raw trace, before any offset, so its points keep the +1 margin.
    const TOutlineTrace trace = TraceOutline(View(picture));
    // StuckAt unset means the walk got back to its start instead of stopping partway.
    QVERIFY(!trace.StuckAt);
    QVERIFY(!trace.Points.empty());
    // The line's tip, (6, 2) in the picture, is a corner of the outline.
    QVERIFY(std::find(trace.Points.begin(), trace.Points.end(), QPoint(7, 3)) != trace.Points.end());
}

void TestShapes::bubbleTracedClosedAtEverySize_data()
{
    QTest::addColumn<QSize>("size");
    // The rows cover the sizes HelpFormSize produces in size_data, plus extremes in each
    // direction.
    QTest::newRow("own size") << QSize(221, 140);
    QTest::newRow("one line") << QSize(221, 110);
    QTest::newRow("long title, one line") << QSize(261, 110);
    QTest::newRow("wide and tall") << QSize(321, 200);
    QTest::newRow("very wide") << QSize(900, 110);
    QTest::newRow("very tall") << QSize(221, 600);
}

void TestShapes::bubbleTracedClosedAtEverySize()
{
    QFETCH(QSize, size);
    // Nearest-pixel scaling adds no blended colours at the edges, so each pixel stays either the
    // key or the bubble.
    const QImage picture = BalloonPicture().scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    QCOMPARE(picture.pixel(0, 0), picture.pixel(size.width() - 1, 0)); // corners are background
    const TOutlineTrace trace = TraceOutline(View(picture));
    QVERIFY(!trace.StuckAt);
    // More points than a square's eight or nine, so the curved bubble was traced rather than a
    // box.
    QVERIFY(trace.Points.size() > 8);
    // The region covers the middle of the bubble and leaves its corners out.
    const QRegion region(
        QPolygon(QList<QPoint>(trace.Points.begin(), trace.Points.end())).translated(-1, -1));
    // Halfway across and a third of the way down lies in the bubble's body, above the tail.
    QVERIFY(region.contains(QPoint(size.width() / 2, size.height() / 3)));
    QVERIFY(!region.contains(QPoint(0, 0)));
    QVERIFY(!region.contains(QPoint(0, size.height() - 1)));
}

void TestShapes::offsets_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<bool>("menu");
    QTest::addColumn<QPoint>("offset");
    // Fixed frame 3 × 3, sizing frame 4 × 4, caption 19, small caption 15, menu bar 20.
    QTest::newRow("none") << int(TBorderStyle::None) << false << QPoint(-1, -1);
    QTest::newRow("none, menu") << int(TBorderStyle::None) << true << QPoint(-1, 19);
    QTest::newRow("single") << int(TBorderStyle::Single) << false << QPoint(2, 21);
    QTest::newRow("dialog") << int(TBorderStyle::Dialog) << false << QPoint(2, 21);
    QTest::newRow("dialog, menu") << int(TBorderStyle::Dialog) << true << QPoint(2, 41);
    QTest::newRow("sizeable") << int(TBorderStyle::Sizeable) << false << QPoint(3, 22);
    QTest::newRow("tool window") << int(TBorderStyle::ToolWindow) << false << QPoint(2, 17);
    QTest::newRow("sizeable tool window") << int(TBorderStyle::SizeToolWin) << false << QPoint(3, 18);
}

void TestShapes::offsets()
{
    QFETCH(int, style);
    QFETCH(bool, menu);
    QFETCH(QPoint, offset);
    TFrameMetrics m;
    m.FixedFrameWidth = m.FixedFrameHeight = 3;
    m.SizingFrameWidth = m.SizingFrameHeight = 4;
    m.CaptionHeight = 19;
    m.SmallCaptionHeight = 15;
    m.MenuHeight = 20;
    QCOMPARE(OutlineOffset(TBorderStyle(style), m, menu), offset);
    // The lone pixel at (1, 1) is traced at (2, 2) with the margin, so the first point shows the
    // offset being added.
    const auto moved =
        RegionFromBitmap(View(Picture({"...", ".#.", "..."})), OutlineOffset(TBorderStyle(style), m, menu));
    QVERIFY(moved);
    QCOMPARE(moved->front(), QPoint(2, 2) + offset);
}

void TestShapes::size_data()
{
    QTest::addColumn<QSize>("title");
    QTest::addColumn<QSize>("message");
    QTest::addColumn<QSize>("expected");
    // The rows fit a height of 110 up to a 29-high message and 140 from 30 to 45; past 45 each
    // extra pixel adds one, so 64 gives 140 + 19 = 159. The width of 221 grows by the title's
    // width beyond 160 plus the message's width beyond 190, for example 221 + 40 + 60 = 321 for
    // the last row.
    QTest::newRow("one line") << QSize(100, 14) << QSize(150, 16) << QSize(221, 110);
    QTest::newRow("29 high") << QSize(100, 14) << QSize(150, 29) << QSize(221, 110);
    QTest::newRow("30 high") << QSize(100, 14) << QSize(150, 30) << QSize(221, 140);
    QTest::newRow("45 high") << QSize(100, 14) << QSize(150, 45) << QSize(221, 140);
    QTest::newRow("46 high") << QSize(100, 14) << QSize(150, 46) << QSize(221, 141);
    QTest::newRow("four lines") << QSize(100, 14) << QSize(150, 64) << QSize(221, 159);
    QTest::newRow("title 160 wide") << QSize(160, 14) << QSize(150, 40) << QSize(221, 140);
    QTest::newRow("title 200 wide") << QSize(200, 14) << QSize(150, 40) << QSize(261, 140);
    QTest::newRow("message 250 wide") << QSize(100, 14) << QSize(250, 40) << QSize(281, 140);
    QTest::newRow("both wide") << QSize(200, 14) << QSize(250, 40) << QSize(321, 140);
}

void TestShapes::size()
{
    QFETCH(QSize, title);
    QFETCH(QSize, message);
    QFETCH(QSize, expected);
    QCOMPARE(HelpFormSize(title, message), expected);
}

void TestShapes::taskbar_data()
{
    QTest::addColumn<QRect>("available");
    QTest::addColumn<QRect>("taskbar"); // left, top, right, bottom
    // A 1920 × 1080 screen with a 40-pixel panel.
    QTest::newRow("bottom") << QRect(0, 0, 1920, 1040) << QRect(QPoint(0, 1040), QPoint(1920, 1080));
    QTest::newRow("top") << QRect(0, 40, 1920, 1040) << QRect(QPoint(0, 0), QPoint(1920, 40));
    QTest::newRow("left") << QRect(40, 0, 1880, 1080) << QRect(QPoint(0, 0), QPoint(40, 1080));
    QTest::newRow("right") << QRect(0, 0, 1880, 1080) << QRect(QPoint(1880, 0), QPoint(1920, 1080));
    QTest::newRow("none") << QRect(0, 0, 1920, 1080) << QRect(QPoint(0, 1080), QPoint(1920, 1080));
}

void TestShapes::taskbar()
{
    QFETCH(QRect, available);
    QFETCH(QRect, taskbar);
    const TTaskbarRect t = TaskbarRectOf(QRect(0, 0, 1920, 1080), available);
    // Both sides are built from four corner points the same way, so QRect's inclusive right and
    // bottom edges cancel out in the comparison.
    QCOMPARE(QRect(QPoint(t.Left, t.Top), QPoint(t.Right, t.Bottom)), taskbar);
}

void TestShapes::placement_data()
{
    QTest::addColumn<QRect>("taskbar"); // left, top, right, bottom
    QTest::addColumn<QPoint>("cursor");
    QTest::addColumn<QPoint>("expected");
    // Screen 1080 high, balloon 221 × 140.
    const QRect bottom(QPoint(0, 1040), QPoint(1920, 1080)), top(QPoint(0, 0), QPoint(1920, 40));
    const QRect left(QPoint(0, 0), QPoint(60, 1080)), right(QPoint(1860, 0), QPoint(1920, 1080));
    // Above the taskbar, 30 in from its right end: bottom edge 1040, right edge 1890.
    QTest::newRow("bottom") << bottom << QPoint() << QPoint(1669, 900);
    QTest::newRow("top") << top << QPoint() << QPoint(1669, 40);
    QTest::newRow("left") << left << QPoint() << QPoint(60, 940);
    QTest::newRow("right") << right << QPoint() << QPoint(1649, 940);
    // Ending at the mouse, above it; below a taskbar at the top.
    QTest::newRow("bottom, cursor") << bottom << QPoint(1800, 1060) << QPoint(1579, 920);
    QTest::newRow("top, cursor") << top << QPoint(1800, 20) << QPoint(1579, 40);
    // x = 30 - 221 = -191, left of the screen, and the row expects it there unchanged.
    QTest::newRow("left, cursor") << left << QPoint(30, 1000) << QPoint(-191, 860);
    QTest::newRow("right, cursor") << right << QPoint(1890, 1000) << QPoint(1669, 860);
    // A zero coordinate counts as no cursor on that axis only: x follows the cursor while y falls
    // back to 900, and in the next row y = 500 - 140 = 360 while x falls back to 1669.
    QTest::newRow("bottom, cursor x only") << bottom << QPoint(1800, 0) << QPoint(1579, 900);
    QTest::newRow("bottom, cursor y only") << bottom << QPoint(0, 500) << QPoint(1669, 360);
}

void TestShapes::placement()
{
    QFETCH(QRect, taskbar);
    QFETCH(QPoint, cursor);
    QFETCH(QPoint, expected);
    // For a QRect built from two corners, right() and bottom() return the corner values, so 1920
    // and 1080 pass through unchanged.
    const TTaskbarRect t{taskbar.left(), taskbar.top(), taskbar.right(), taskbar.bottom()};
    QCOMPARE(HelpFormPlace(cursor, t, 1080, QSize(221, 140)), expected);
}

namespace {

// A window with its clock and chime counter. The clock and the counter are declared before the
// form, so both exist before the form's initialiser takes the clock's address and a lambda that
// bumps the counter.
struct Balloon {
    FakeClock clock;
    int chimes = 0;
    THelpForm form{&clock, [this] { ++chimes; }};
    Balloon()
    {
        // Fixes the taskbar at the bottom and the screen height so that placement does not depend
        // on the real screen.
        form.TaskbarRect = [] { return TTaskbarRect{0, 1040, 1920, 1080}; };
        form.ScreenHeight = [] { return 1080; };
    }
};

} // namespace

void TestShapes::windowTakesTheBubbleShape()
{
    Balloon b;
    // The last two arguments are the icon kind and the timeout in seconds, as timeoutHides shows
    // with 30 becoming 30000 ms.
    b.form.ShowTip(QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"), QStringLiteral("メッセージがあります"), 1, 10);
    QVERIFY(b.form.isVisible());
    QVERIFY(b.form.Shaped());
    QCOMPARE(b.chimes, 1);
    QCOMPARE(b.form.windowTitle(), QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"));
    // One line of message: the bubble is 30 lower than its picture.
    QCOMPARE(b.form.size(), QSize(221, 110));
    // The picture the window shows is scaled to the window's own size, so the traced mask lines up
    // with it.
    QCOMPARE(b.form.DispImage().size(), QSize(221, 110));
    // Above the taskbar, its right edge 30 in from the taskbar's end.
    QCOMPARE(b.form.pos(), QPoint(1920 - 221 - 30, 1040 - 110));
    const QRegion mask = b.form.mask();
    QVERIFY(!mask.isEmpty());
    // The centre of the message text must fall inside the shape, or part of the text would be cut
    // away.
    QVERIFY(mask.contains(b.form.MsgLabel->geometry().center()));
    QVERIFY(!mask.contains(QPoint(0, 0)));
    QVERIFY(!mask.contains(QPoint(0, 109))); // below the bubble, left of its tail
    // A second tip replaces the first and chimes again.
    b.form.ShowTip(QStringLiteral("Zelvoﾎﾟｯﾌﾟｱｯﾌﾟｴｰｼﾞｪﾝﾄ"), QStringLiteral("一\n二\n三\n四\n五"), 2, 10);
    QCOMPARE(b.chimes, 2);
    QVERIFY(b.form.height() > 140);
    QCOMPARE(b.form.height(), 140 + b.form.MsgLabel->height() - 45);
}

void TestShapes::timeoutHides()
{
    Balloon b;
    b.form.ShowTip(QStringLiteral("題"), QStringLiteral("本文"), 1, 30);
    // The timeout is turned into milliseconds on the form's timer, and the fake clock drives it.
    QCOMPARE(b.form.Timer1->interval(), 30000);
    b.clock.advance(29999);
    QVERIFY(b.form.isVisible());
    // The window hides at exactly 30000 ms, not before, and the timer is stopped with it.
    b.clock.advance(1);
    QVERIFY(!b.form.isVisible());
    QVERIFY(!b.form.Timer1->isEnabled());
}

void TestShapes::clickOnTheTextHides()
{
    Balloon b;
    b.form.ShowTip(QStringLiteral("題"), QStringLiteral("本文"), 1, 10);
    QTest::mouseClick(b.form.MsgLabel, Qt::LeftButton);
    QVERIFY(!b.form.isVisible());
    QVERIFY(!b.form.Timer1->isEnabled());
    // Showing the tip again after a click brings the window back, and a click on the form itself,
    // away from the label, hides it too.
    b.form.ShowTip(QStringLiteral("題"), QStringLiteral("本文"), 1, 10);
    QTest::mouseClick(&b.form, Qt::LeftButton, {}, QPoint(100, 20));
    QVERIFY(!b.form.isVisible());
}

void TestShapes::iconKinds()
{
    Balloon b;
    b.form.ShowTip(QStringLiteral("題"), QStringLiteral("本文"), 0, 10);
    // Kind 0 shows no icon; kinds 3 and 2 show two different pictures.
    QVERIFY(b.form.Image1->pixmap().isNull());
    b.form.ShowTip(QStringLiteral("題"), QStringLiteral("本文"), 3, 10);
    const QImage error = b.form.Image1->pixmap().toImage();
    QVERIFY(!error.isNull());
    b.form.ShowTip(QStringLiteral("題"), QStringLiteral("本文"), 2, 10);
    const QImage warning = b.form.Image1->pixmap().toImage();
    QVERIFY(warning != error);
    // A kind outside the list keeps the picture it had.
    b.form.ShowTip(QStringLiteral("題"), QStringLiteral("本文"), 7, 10);
    QCOMPARE(b.form.Image1->pixmap().toImage(), warning);
    // Whatever the icon, the title starts at x 47, written as 12 + 32 + 3.
    QCOMPARE(b.form.TitleLabel->x(), 12 + 32 + 3);
}

void TestShapes::textsArePlain()
{
    Balloon b;
    // Markup in either text must be shown as typed, not rendered, and the form's text() returns
    // the message exactly.
    b.form.ShowTip(QStringLiteral("<b>題</b>"), QStringLiteral("<img src=x>"), 1, 10);
    QCOMPARE(b.form.TitleLabel->textFormat(), Qt::PlainText);
    QCOMPARE(b.form.MsgLabel->textFormat(), Qt::PlainText);
    QCOMPARE(b.form.text(), QStringLiteral("<img src=x>"));
}

void TestShapes::placedByTrayCursor()
{
    Balloon b;
    b.form.TrayCursorPos = [] { return QPoint(1800, 1060); };
    b.form.ShowTip(QStringLiteral("題"), QStringLiteral("本文"), 1, 10);
    // With the cursor hook set, the one-line balloon (110 high) ends at the cursor: (1579, 950).
    QCOMPARE(b.form.pos(), QPoint(1800 - 221, 1060 - 110));
}

void TestShapes::agentWithoutTrayMessages()
{
    QTemporaryDir dir;
    QFile ini(dir.filePath(QStringLiteral("ZelvoPop.ini")));
    QVERIFY(ini.open(QIODevice::WriteOnly));
    // A settings file with automatic login turned off, so the agent starts without connecting.
    ini.write("[SETTING]\r\nURL=http://127.0.0.1:9/zelvo\r\nUSR=taro\r\nAUTOLOGIN=0\r\n");
    ini.close();
    FakePlatform fake;
    // The fake tray cannot show its own balloons, so the agent must fall back to the shaped
    // window.
    fake.tray.messages = false;
    TMainForm form(fake.platform(), ini.fileName());
    fake.system.cursor = QPoint(1800, 1060);
    // The mouse entering the tray icon records the cursor position, which the balloon later uses
    // for its placement, so the fake cursor is set first.
    form.CoolTrayIcon1MouseEnter();
    form.ShowBalloon(kAppTitle, QStringLiteral("メッセージがあります"), bitInfo, 10);
    // No native tray balloon was asked for.
    QVERIFY(fake.tray.balloons.isEmpty());
    THelpForm *balloon = form.BalloonWindow;
    QVERIFY(balloon);
    QVERIFY(balloon->isVisible());
    QVERIFY(balloon->Shaped());
    // Ending at the mouse's place over the tray icon, one line high.
    QCOMPARE(balloon->pos(), QPoint(1800 - 221, 1060 - 110));
    // The chime goes through the beeper, which plays on its own thread.
    const QList<QPair<int, int>> chime{{1319, 60}, {1760, 90}};
    // QTRY_COMPARE keeps polling until the notes arrive, because the beeper plays them on its own
    // thread.
    QTRY_COMPARE(fake.tones.notes(), chime);
    // The 10-second timeout from ShowBalloon, run on the fake clock.
    fake.clock.advance(10000);
    QVERIFY(!balloon->isVisible());
    QCOMPARE(form.BalloonWindow, balloon); // kept until taken down
    // Only HideBalloon clears the pointer; the timeout merely hides the window.
    form.HideBalloon();
    QVERIFY(!form.BalloonWindow);
}

// Creates the application and runs every slot. The class is declared in this .cpp file, so its moc
// output must be included here.
QTEST_MAIN(TestShapes)
#include "tst_shapes.moc"
