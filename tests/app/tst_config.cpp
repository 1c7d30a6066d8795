#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScreen>
#include <QtTest>

#include "app/config.h"
#include "support/drive.h"
#include "testutil.h"

// The settings file: every key's reading, the defaults and the round trip.
class TestConfig : public QObject {
    Q_OBJECT

private:
    static QPoint centred()
    {
        const QRect desk = QGuiApplication::primaryScreen()->virtualGeometry();
        return { desk.width() / 2 - 400, desk.height() / 2 - 300 };
    }

private slots:
    void init() { Config::instance().reset(); }

    void fileName() { QCOMPARE(Config::filePath(), QStringLiteral("tst_config.json")); }

    void load_data()
    {
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("transPos");
        QTest::addColumn<QSize>("transSize");
        QTest::addColumn<int>("drive");
        QTest::addColumn<QString>("splitter");
        QTest::addColumn<int>("tabIndex");

        const int def = defaultDrive().unicode();
        QTest::newRow("no file") << false << QByteArray() << centred() << QSize(800, 600) << QPoint(0, 0)
                                 << QSize(-1, -1) << def << QString() << 0;
        QTest::newRow("empty file") << true << QByteArray() << centred() << QSize(800, 600) << QPoint(0, 0)
                                    << QSize(-1, -1) << def << QString() << 0;
        QTest::newRow("lone brace") << true << QByteArray("{") << QPoint(0, 0) << QSize(100, 100) << QPoint(0, 0)
                                    << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("not json") << true << QByteArray("hello") << QPoint(0, 0) << QSize(100, 100) << QPoint(0, 0)
                                  << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("full") << true
                              << QByteArray(R"({"pos":"10 20","size":"640 480","transPos":"1 2","transSize":"-1 -1",)"
                                            R"("driveLetter":68,"splitterSize":"00ff","tabIndex":3})")
                              << QPoint(10, 20) << QSize(640, 480) << QPoint(1, 2) << QSize(-1, -1) << int('D')
                              << QStringLiteral("00ff") << 3;
        QTest::newRow("three numbers, one number")
            << true << QByteArray(R"({"pos":"10 20 30","size":"640"})") << QPoint(0, 0) << QSize(100, 100)
            << QPoint(0, 0) << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("two blanks") << true << QByteArray(R"({"pos":"10  20","size":"5  6"})") << QPoint(0, 0)
                                    << QSize(100, 100) << QPoint(0, 0) << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("size as number") << true << QByteArray(R"({"size":640})") << QPoint(0, 0) << QSize(100, 100)
                                        << QPoint(0, 0) << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("negative position")
            << true << QByteArray(R"({"pos":"-1920 0"})") << QPoint(-1920, 0) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("non-numbers read as 0")
            << true << QByteArray(R"({"pos":"a 7"})") << QPoint(0, 7) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("drive 0 is default")
            << true << QByteArray(R"({"driveLetter":0})") << QPoint(0, 0) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("drive keeps low 16 bits")
            << true << QByteArray(R"({"driveLetter":65603})") << QPoint(0, 0) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << int('C') << QString() << 0;
        QTest::newRow("drive not whole") << true << QByteArray(R"({"driveLetter":67.5,"tabIndex":"2"})") << QPoint(0, 0)
                                         << QSize(100, 100) << QPoint(0, 0) << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("string of wrong type")
            << true << QByteArray(R"({"splitterSize":12})") << QPoint(0, 0) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << def << QString() << 0;
    }

    void load()
    {
        QFETCH(bool, exists);
        QFETCH(QByteArray, content);
        testutil::WorkDir wd;
        if (exists) {
            QFile f(Config::filePath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        Config& c = Config::instance();
        c.load();
        QTEST(c.pos, "pos");
        QTEST(c.size, "size");
        QTEST(c.transPos, "transPos");
        QTEST(c.transSize, "transSize");
        QTEST(int(c.driveLetter.unicode()), "drive");
        QTEST(c.splitterSize, "splitter");
        QTEST(c.tabIndex, "tabIndex");
    }

    // Whole numbers of the signed 32-bit range are taken; anything else,
    // however large, is 0 (and never an undefined conversion).
    void tabIndexOfAnyNumber_data()
    {
        QTest::addColumn<QByteArray>("number");
        QTest::addColumn<int>("tabIndex");
        QTest::newRow("largest") << QByteArray("2147483647") << 2147483647;
        QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483647 - 1);
        QTest::newRow("one above") << QByteArray("2147483648") << 0;
        QTest::newRow("one below") << QByteArray("-2147483649") << 0;
        QTest::newRow("huge") << QByteArray("1e300") << 0;
        QTest::newRow("huge negative") << QByteArray("-1e300") << 0;
        QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551616") << 0;
        QTest::newRow("fraction") << QByteArray("7.25") << 0;
    }

    void tabIndexOfAnyNumber()
    {
        QFETCH(QByteArray, number);
        testutil::WorkDir wd;
        QFile f(Config::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"tabIndex\":" + number + "}");
        f.close();
        Config& c = Config::instance();
        c.load();
        QTEST(c.tabIndex, "tabIndex");
    }

    void saveWritesEveryKey()
    {
        testutil::WorkDir wd;
        Config& c = Config::instance();
        c.load(); // no file: defaults
        c.driveLetter = QLatin1Char('D');
        c.treeWidgetHeaderSize = QStringLiteral("abcd");
        c.save();
        const QJsonObject o = QJsonDocument::fromJson(testutil::readBytes(Config::filePath())).object();
        QCOMPARE(o.size(), 9);
        QCOMPARE(o.value("pos").toString(), QStringLiteral("%1 %2").arg(centred().x()).arg(centred().y()));
        QCOMPARE(o.value("size").toString(), QStringLiteral("800 600"));
        QCOMPARE(o.value("transPos").toString(), QStringLiteral("0 0"));
        QCOMPARE(o.value("transSize").toString(), QStringLiteral("-1 -1"));
        QCOMPARE(o.value("driveLetter").toInt(), int('D'));
        QCOMPARE(o.value("treeWidgetHeaderSize").toString(), QStringLiteral("abcd"));
        QCOMPARE(o.value("treeWidget2_HeaderSize").toString(), QString());
        QCOMPARE(o.value("splitterSize").toString(), QString());
        QCOMPARE(o.value("tabIndex").toInt(), 0);
        // Indented form, as a person editing it would expect.
        QVERIFY(testutil::readBytes(Config::filePath()).contains("\n    \""));
    }

    void roundTripKeepsCarriedValues()
    {
        testutil::WorkDir wd;
        QFile f(Config::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(R"({"pos":"-5 7","size":"300 200","transPos":"4 4","transSize":"-1 -1","driveLetter":47,)"
                R"("treeWidget2_HeaderSize":"0a0b","tabIndex":-2})");
        f.close();
        Config& c = Config::instance();
        c.load();
        c.save();
        c.reset();
        c.load();
        QCOMPARE(c.pos, QPoint(-5, 7));
        QCOMPARE(c.size, QSize(300, 200));
        QCOMPARE(c.transPos, QPoint(4, 4));
        QCOMPARE(c.transSize, QSize(-1, -1));
        QCOMPARE(c.driveLetter, QChar('/'));
        QCOMPARE(c.treeWidget2_HeaderSize, QStringLiteral("0a0b"));
        QCOMPARE(c.tabIndex, -2);
    }

    void configChangedSavesAtOnce()
    {
        testutil::WorkDir wd;
        Config& c = Config::instance();
        c.load();
        IConfigChanged* iface = qobject_cast<IConfigChanged*>(&c);
        QVERIFY(iface);
        c.tabIndex = 9;
        iface->configChanged();
        QVERIFY(testutil::readBytes(Config::filePath()).contains("\"tabIndex\": 9"));
    }
};

QTEST_MAIN(TestConfig)
#include "tst_config.moc"
