// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/messagecapture.h"
#include "widgets/chart.h"
#include "widgets/drawer.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QImage>
#include <QPainter>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>

// The chart's picture against the one it has always painted (tests/data/charts, made by the
// canvas as it painted before it kept its background and stamped its dots), and the picture of
// one paint against the next when nothing polled in between.
class TestChartPicture : public QObject
{
    Q_OBJECT

private slots:
    // The pictures were made with the font a Debian desktop's "Sans Serif" resolves to.
    void initTestCase()
    {
        QApplication::setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
        if (QFontInfo(QApplication::font()).family() != QLatin1String("DejaVu Sans"))
            QSKIP("the pictures need DejaVu Sans (fonts-dejavu-core)");
    }
    void init() { messages = std::make_unique<MessageCapture>(); }
    void cleanup() { messages.reset(); }
    void sameAsItWas_data();
    void sameAsItWas();
    void wholeWithoutPolling_data();
    void wholeWithoutPolling();
    void labelsClearTheTicks_data();
    void labelsClearTheTicks();
    void savedAtScreenSizeAndTwice();

private:
    std::unique_ptr<MessageCapture> messages;
};

namespace {

struct SampleSet
{
    const char* name;
    int width, height, resolution;
    bool manual;
    int minimum, maximum;
    std::function<double(int i, int chart)> value;
};

const SampleSet sampleSets[] = {
    {"velocity-profile", 620, 220, 1, false, 0, 0,
     [](int i, int c) {
         return 1500.0 * std::sin(i / (300.0 + 40 * c)) + 30.0 * std::sin(i * 0.7);
     }},
    {"resolution-five", 900, 260, 5, false, 0, 0,
     [](int i, int c) { return (i % 700) * (c ? -2.0 : 3.0); }},
    {"flat-zero", 400, 200, 1, false, 0, 0, [](int, int) { return 0.0; }},
    {"manual-bounds", 700, 240, 1, true, -500, 800,
     [](int i, int c) { return 1200.0 * std::cos(i / 150.0) - 300 * c; }},
    {"current-noise", 500, 180, 1, false, 0, 0,
     [](int i, int c) { return c ? 0.0 : 40.0 * std::sin(i * 1.3) + (i % 17) - 8; }},
};

QImage paint(Drawer& drawer)
{
    QImage image(drawer.size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    drawer.render(&image);
    return image;
}

std::unique_ptr<Drawer> canvasOf(const SampleSet& set)
{
    auto drawer = std::make_unique<Drawer>();
    drawer->setCapacity(10000);
    drawer->resize(set.width, set.height);
    drawer->setScrollWindow(0, 9999, 9999);
    drawer->setResolution(set.resolution);
    drawer->setYAxisCaption(QStringLiteral("Velocity"));
    const char* names[] = {"actual [rpm]", "target [rpm]"};
    const QColor colours[] = {Qt::blue, Qt::red};
    for (int c = 0; c < 2; ++c) {
        auto* chart = new Chart(0, char(c), QString::fromLatin1(names[c]));
        chart->setColor(colours[c]);
        drawer->addChart(chart);
        for (int i = 0; i < 10000; ++i)
            chart->addValue(set.value(i, c));
    }
    if (set.manual) {
        drawer->doManualScaling();
        drawer->setMinValue(set.minimum);
        drawer->setMaxValue(set.maximum);
    }
    return drawer;
}

QString goldenPath(const char* name)
{
    return QFINDTESTDATA(QStringLiteral("data/charts")) + QStringLiteral("/%1.png").arg(name);
}

} // namespace

void TestChartPicture::sameAsItWas_data()
{
    QTest::addColumn<int>("index");
    for (int i = 0; i < int(std::size(sampleSets)); ++i)
        QTest::newRow(sampleSets[i].name) << i;
}

void TestChartPicture::sameAsItWas()
{
    QFETCH(int, index);
    const SampleSet& set = sampleSets[index];
    auto drawer = canvasOf(set);
    // Two paints: the picture shown is the second one's, as it was when bounds settled a paint
    // late; now the first is already whole.
    const QImage first = paint(*drawer);
    const QImage picture = paint(*drawer);
    if (qEnvironmentVariableIsSet("VURE_WRITE_CHARTS")) {
        QDir().mkpath(QFileInfo(goldenPath(set.name)).absolutePath());
        QVERIFY(picture.save(qEnvironmentVariable("VURE_WRITE_CHARTS") + QLatin1Char('/') +
                             QLatin1String(set.name) + QStringLiteral(".png")));
        return;
    }
    const QImage golden(goldenPath(set.name));
    QVERIFY2(!golden.isNull(), qPrintable(goldenPath(set.name)));
    QCOMPARE(golden.size(), picture.size());
    const QImage want = golden.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    // A pixel differs when a channel does by more than the one unit that blending a stamped
    // image (rounded twice) rather than a stroke (rounded once) may leave.
    auto differing = [&](const QImage& image) {
        qint64 count = 0;
        for (int y = 0; y < want.height(); ++y)
            for (int x = 0; x < want.width(); ++x) {
                const QRgb a = image.pixel(x, y);
                const QRgb b = want.pixel(x, y);
                const int most = qMax(qMax(qAbs(qRed(a) - qRed(b)), qAbs(qGreen(a) - qGreen(b))),
                                      qMax(qAbs(qBlue(a) - qBlue(b)), qAbs(qAlpha(a) - qAlpha(b))));
                count += most > 1 ? 1 : 0;
            }
        return count;
    };
    const qint64 allowed = qint64(want.width()) * want.height() / 1000; // 0.1 %
    QVERIFY2(differing(picture) <= allowed,
             qPrintable(QString("%1 pixels differ").arg(differing(picture))));
    // The first paint of a state is as whole as any later one.
    QVERIFY2(differing(first) <= allowed,
             qPrintable(QString("first paint: %1 pixels differ").arg(differing(first))));
}

void TestChartPicture::wholeWithoutPolling_data()
{
    // What changes the picture between two paints with no sample arriving.
    QTest::addColumn<int>("change");
    QTest::newRow("scrolled back") << 0;
    QTest::newRow("resized") << 1;
    QTest::newRow("cleared") << 2;
    QTest::newRow("bounds set by hand") << 3;
    QTest::newRow("bounds following again") << 4;
}

void TestChartPicture::wholeWithoutPolling()
{
    QFETCH(int, change);
    const SampleSet& set = sampleSets[0];
    auto apply = [change](Drawer& drawer) {
        switch (change) {
        case 0:
            drawer.setScrollWindow(0, 9999, 4000);
            break;
        case 1:
            drawer.resize(380, 330);
            break;
        case 2:
            drawer.clearValues();
            break;
        case 3:
            drawer.doManualScaling();
            drawer.setMinValue(-20);
            drawer.setMaxValue(30);
            break;
        case 4:
            drawer.doManualScaling();
            drawer.setMinValue(-20);
            drawer.setMaxValue(30);
            paint(drawer);
            drawer.doDynamicScaling();
            break;
        }
    };
    // One canvas painted, changed and painted once more; another painted only in the end state.
    auto shown = canvasOf(set);
    paint(*shown);
    apply(*shown);
    const QImage afterChange = paint(*shown);
    auto fresh = canvasOf(set);
    apply(*fresh);
    QCOMPARE(afterChange, paint(*fresh));
}

void TestChartPicture::labelsClearTheTicks_data()
{
    QTest::addColumn<int>("minimum");
    QTest::addColumn<int>("maximum");
    QTest::addColumn<double>("sample");
    QTest::addColumn<QString>("widest");
    QTest::newRow("int range by hand") << -2147483647 << 2147483647 << 0.0 << "-2.14748e+09";
    QTest::newRow("far position") << 0 << 0 << 1995520.0 << "1.99552e+06";
    QTest::newRow("small") << 0 << 0 << 40.0 << "41";
}

void TestChartPicture::labelsClearTheTicks()
{
    QFETCH(int, minimum);
    QFETCH(int, maximum);
    QFETCH(double, sample);
    QFETCH(QString, widest);
    Drawer drawer;
    drawer.setCapacity(100);
    drawer.resize(600, 260);
    drawer.setYAxisCaption(QStringLiteral("Position"));
    auto* chart = new Chart(0, 1, QStringLiteral("actual"));
    drawer.addChart(chart);
    for (int i = 0; i < 100; ++i)
        chart->addValue(sample * i / 99);
    if (minimum != maximum) {
        drawer.doManualScaling();
        drawer.setMinValue(minimum);
        drawer.setMaxValue(maximum);
    }
    const QImage picture = paint(drawer);
    bool labelled = false;
    for (const Drawer::ScaleMark& mark :
         Drawer::scaleMarks(drawer.minimum(), drawer.maximum(), drawer.height()))
        labelled = labelled || mark.label == widest;
    QVERIFY2(labelled, "the scale has the wide label");
    // A clear column, two pixels, between the labels' ends and the ticks (whose smoothed ends
    // reach a pixel further left).
    const int ticks = drawer.axisX() - 2;
    QVERIFY(ticks > 20);
    for (int x = ticks - 3; x < ticks - 1; ++x)
        for (int y = 1; y < picture.height() - 1; ++y)
            QVERIFY2(picture.pixel(x, y) == qRgb(255, 255, 255),
                     qPrintable(QString("ink at %1, %2").arg(x).arg(y)));
    // And some of a label's ink left of that column: the scale is there.
    bool ink = false;
    for (int x = 20; x < ticks - 3 && !ink; ++x)
        for (int y = 20; y < picture.height() - 15 && !ink; ++y)
            ink = picture.pixel(x, y) != qRgb(255, 255, 255);
    QVERIFY(ink);
}

void TestChartPicture::savedAtScreenSizeAndTwice()
{
    auto drawer = canvasOf(sampleSets[0]);
    QTemporaryDir dir;
    QVERIFY(drawer->saveImage(dir.filePath("one.png")));
    QVERIFY(drawer->saveImage(dir.filePath("two.png"), 2.0));
    const QImage one(dir.filePath("one.png"));
    const QImage two(dir.filePath("two.png"));
    QCOMPARE(one.size(), drawer->size());
    QCOMPARE(one.convertToFormat(QImage::Format_ARGB32_Premultiplied), paint(*drawer));
    QCOMPARE(two.size(), drawer->size() * 2);
    // The whole chart, twice as large: its frame's far corner and the newest dots at the right.
    QVERIFY(two.pixel(two.width() - 1, two.height() - 1) != qRgb(255, 255, 255));
    bool dots = false;
    for (int y = 0; y < two.height() && !dots; ++y)
        for (int x = two.width() - 60; x < two.width() - 44 && !dots; ++x)
            dots = qBlue(two.pixel(x, y)) - qRed(two.pixel(x, y)) > 100;
    QVERIFY(dots);
    // Nowhere to write: said, not pretended.
    QVERIFY(!drawer->saveImage(dir.filePath("missing/one.png")));
}

QTEST_MAIN(TestChartPicture)
#include "tst_chartpicture.moc"
