/*
 * Drives the Config singleton through its settings file: a test writes JSON text, has Config load
 * it and compares the fields, and the saving tests then read the file back as JSON. Tests with a
 * _data partner run once per row, the row holding both the input and the expected result. The file
 * name is relative, so the current directory decides which file is meant, and a file must be
 * closed before Config loads it. Since the one Config object is shared by all tests, it is reset
 * before each run. Real Qt widget states serve as valid input and, with single bytes changed, as
 * damaged input.
 */
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QHeaderView>
#include <QScreen>
#include <QSplitter>
#include <QTreeWidget>
#include <QtTest>

#include "app/config.h"
#include "app/savedstatecheck.h"
#include "support/fileutil.h"
#include "support/replacingfile.h"
#include "smalldisk.h"
#include "support/drive.h"
#include "testutil.h"

// The settings file: every key's reading, the defaults and the round trip.
class TestConfig : public QObject {
    Q_OBJECT

private:
    // Real saved states of a splitter of two panes and of a list header.
    static QString splitterHex()
    {
        // Taking the state from a live widget keeps the bytes in the form the running Qt writes.
        // The splitter owns the panes added to it and deletes them with itself, so the bare new
        // calls need no delete.
        QSplitter splitter;
        splitter.addWidget(new QWidget);
        splitter.addWidget(new QWidget);
        // A width of 0 is stored as four zero bytes, which gives implausibleStates_data a known
        // value to damage.
        splitter.setHandleWidth(0);
        splitter.setSizes({ 240, 560 });
        return QString::fromLatin1(splitter.saveState().toHex());
    }
    static QByteArray headerState()
    {
        // The sections are resized but not moved. The row with the huge count relies on the layout
        // of such a state, where the visual index count follows five 32-bit values and a bool.
        QTreeWidget tree;
        tree.setColumnCount(4);
        tree.header()->resizeSection(0, 277);
        return tree.header()->saveState();
    }
    // Raw bytes instead of hex, so that single bytes can be overwritten by their offset in the
    // stream.
    static QByteArray splitterState() { return QByteArray::fromHex(splitterHex().toLatin1()); }

    static QPoint centred()
    {
        // Half the desktop less half of the default 800 by 600 window: a desktop of 1920 by 1080
        // gives 560, 240. The value depends on the screen the test runs on, so expected positions
        // are computed and not written as constants.
        const QRect desk = QGuiApplication::primaryScreen()->virtualGeometry();
        return { desk.width() / 2 - 400, desk.height() / 2 - 300 };
    }

private slots:
    // Qt Test calls this once before the first test, so the namespace is set up before
    // failedSaveIsReported creates its SmallDisk.
    void initTestCase() { testutil::SmallDisk::ownMountNamespace(); }
    // Called before every test and every data row. Without it, a field set by one row would still
    // be there in the next and could hide a key that load does not set.
    void init() { Config::instance().reset(); }

    // The name has no directory part. WorkDir and QDir::setCurrent can therefore redirect loading
    // and saving, and failedSaveIsReported has to put the directory in front when it looks from
    // elsewhere.
    void fileName() { QCOMPARE(Config::filePath(), QStringLiteral("tst_config.json")); }

    void load_data()
    {
        // Two sets of defaults show up in the rows. Without a readable JSON object the window is
        // centred at 800 by 600 and transSize is -1 -1. With an object that merely lacks a key, or
        // has a bad value for it, positions become 0 0 and sizes 100 100.
        QTest::addColumn<bool>("exists");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QPoint>("pos");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<QPoint>("transPos");
        QTest::addColumn<QSize>("transSize");
        QTest::addColumn<int>("drive");
        QTest::addColumn<QString>("splitter");
        QTest::addColumn<int>("tabIndex");

        // Expected wherever the drive key is absent or unusable; it is asked for at run time, so
        // the rows hold whatever the default drive is here.
        const int def = defaultDrive().unicode();
        QTest::newRow("no file") << false << QByteArray() << centred() << QSize(800, 600) << QPoint(0, 0)
                                 << QSize(-1, -1) << def << QString() << 0;
        QTest::newRow("empty file") << true << QByteArray() << centred() << QSize(800, 600) << QPoint(0, 0)
                                    << QSize(-1, -1) << def << QString() << 0;
        // A file cut short or not JSON at all holds no settings: the defaults
        // of a first start, not a tiny window at the corner.
        QTest::newRow("lone brace") << true << QByteArray("{") << centred() << QSize(800, 600) << QPoint(0, 0)
                                    << QSize(-1, -1) << def << QString() << 0;
        QTest::newRow("not json") << true << QByteArray("hello") << centred() << QSize(800, 600) << QPoint(0, 0)
                                  << QSize(-1, -1) << def << QString() << 0;
        // The text before the cut holds a complete position, yet 10 20 must not be used: a file is
        // taken as a whole or not at all.
        QTest::newRow("cut short") << true << QByteArray("{\"pos\":\"10 20\",\"size\":\"640 48") << centred()
                                   << QSize(800, 600) << QPoint(0, 0) << QSize(-1, -1) << def << QString() << 0;
        const QString splitter = splitterHex();
        // Each of the checked fields differs from its first-start default except transSize, whose
        // -1 -1 must be read as a value and not be replaced by 100 100. The drive is stored as a
        // character code, so 68 is D.
        QTest::newRow("full") << true
                              << QByteArray("{\"pos\":\"10 20\",\"size\":\"640 480\",\"transPos\":\"1 2\","
                                            "\"transSize\":\"-1 -1\",\"driveLetter\":68,\"splitterSize\":\"")
                + splitter.toLatin1() + QByteArray("\",\"tabIndex\":3}")
                              << QPoint(10, 20) << QSize(640, 480) << QPoint(1, 2) << QSize(-1, -1) << int('D')
                              << splitter << 3;
        // Exactly two numbers are needed. With three or one the whole value falls back, so the
        // position is 0 0 and not 10 20.
        QTest::newRow("three numbers, one number")
            << true << QByteArray(R"({"pos":"10 20 30","size":"640"})") << QPoint(0, 0) << QSize(100, 100)
            << QPoint(0, 0) << QSize(100, 100) << def << QString() << 0;
        // One blank separates the numbers; a second one is not skipped, and the value counts as
        // malformed.
        QTest::newRow("two blanks") << true << QByteArray(R"({"pos":"10  20","size":"5  6"})") << QPoint(0, 0)
                                    << QSize(100, 100) << QPoint(0, 0) << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("size as number") << true << QByteArray(R"({"size":640})") << QPoint(0, 0) << QSize(100, 100)
                                        << QPoint(0, 0) << QSize(100, 100) << def << QString() << 0;
        // Coordinates left of the primary screen are legal on a desktop of several monitors, so
        // the sign must survive.
        QTest::newRow("negative position")
            << true << QByteArray(R"({"pos":"-1920 0"})") << QPoint(-1920, 0) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << def << QString() << 0;
        // The right number of parts is what makes a pair valid. Each part is then converted alone:
        // "a" gives 0 and the 7 is kept.
        QTest::newRow("non-numbers read as 0")
            << true << QByteArray(R"({"pos":"a 7"})") << QPoint(0, 7) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << def << QString() << 0;
        QTest::newRow("drive 0 is default")
            << true << QByteArray(R"({"driveLetter":0})") << QPoint(0, 0) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << def << QString() << 0;
        // 65603 is 65536 + 67, so the low 16 bits are 67, the letter C.
        QTest::newRow("drive keeps low 16 bits")
            << true << QByteArray(R"({"driveLetter":65603})") << QPoint(0, 0) << QSize(100, 100) << QPoint(0, 0)
            << QSize(100, 100) << int('C') << QString() << 0;
        // 67.5 is not rounded to a letter but gives the default drive. The tab index is a string
        // here, and "2" is not converted either: it gives 0.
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
        // The inner block ends the life of the QFile, which flushes and closes it before load
        // opens the same path. In the row without a file nothing is written.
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
        // QTEST needs the same type on both sides, so the character is compared as the int its
        // column holds.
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
        // Written as a subtraction because 2147483648 does not fit an int, and the minus sign
        // would be applied to that larger literal.
        QTest::newRow("smallest") << QByteArray("-2147483648") << int(-2147483647 - 1);
        QTest::newRow("one above") << QByteArray("2147483648") << 0;
        QTest::newRow("one below") << QByteArray("-2147483649") << 0;
        QTest::newRow("huge") << QByteArray("1e300") << 0;
        QTest::newRow("huge negative") << QByteArray("-1e300") << 0;
        // This is 2 to the power of 64, so a detour through a 64-bit integer would not hold it
        // either.
        QTest::newRow("beyond 64 bits") << QByteArray("18446744073709551616") << 0;
        // A fraction is refused, not cut down to 7.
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

    // "sizeBasis": the two words are taken, anything else is the space on
    // the disk; what was chosen is written back.
    void sizeBasisLoadedAndSaved_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("basis");
        QTest::addColumn<QString>("written");
        const int onDisk = int(SizeBasis::Allocated);
        const int length = int(SizeBasis::Length);
        // The values carry their own JSON quotes because the test pastes them into the file as
        // they are. That lets the later rows supply a bare number or null.
        QTest::newRow("length") << QByteArray("\"length\"") << length << "length";
        QTest::newRow("allocated") << QByteArray("\"allocated\"") << onDisk << "allocated";
        QTest::newRow("unknown word") << QByteArray("\"bytes\"") << onDisk << "allocated";
        QTest::newRow("other case") << QByteArray("\"Length\"") << onDisk << "allocated";
        QTest::newRow("number") << QByteArray("1") << onDisk << "allocated";
        QTest::newRow("null") << QByteArray("null") << onDisk << "allocated";
    }

    void sizeBasisLoadedAndSaved()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, basis);
        QFETCH(QString, written);
        testutil::WorkDir wd;
        QFile f(Config::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"tabIndex\":1,\"sizeBasis\":" + value + "}");
        f.close();
        Config& c = Config::instance();
        c.reset();
        // Starting from the opposite value shows that load assigns the field even when the word is
        // unknown. The subtraction relies on the two enumerators being 0 and 1; a third one would
        // need another way to pick a different value.
        c.sizeBasis = SizeBasis(1 - basis); // the load must set it either way
        c.load();
        QCOMPARE(int(c.sizeBasis.load()), basis);
        // For a bad value the file now holds the fallback word: "bytes" is loaded as Allocated and
        // saved as "allocated".
        QVERIFY(c.save());
        const QJsonObject o = QJsonDocument::fromJson(testutil::readBytes(Config::filePath())).object();
        QCOMPARE(o.value("sizeBasis").toString(), written);
        c.reset();
    }

    // "sizeUnit": "auto" is the unit that suits each value, anything else
    // whole kilobytes; what was chosen is written back.
    void sizeUnitLoadedAndSaved_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<int>("unit");
        QTest::addColumn<QString>("written");
        const int automatic = int(SizeUnit::Automatic);
        const int kilobytes = int(SizeUnit::Kilobytes);
        QTest::newRow("auto") << QByteArray("\"auto\"") << automatic << "auto";
        QTest::newRow("KB") << QByteArray("\"KB\"") << kilobytes << "KB";
        QTest::newRow("unknown word") << QByteArray("\"MB\"") << kilobytes << "KB";
        QTest::newRow("other case") << QByteArray("\"Auto\"") << kilobytes << "KB";
        QTest::newRow("number") << QByteArray("1") << kilobytes << "KB";
        // A null byte array marks the key as left out altogether, which the test tells apart with
        // isNull.
        QTest::newRow("missing") << QByteArray() << kilobytes << "KB";
    }

    void sizeUnitLoadedAndSaved()
    {
        QFETCH(QByteArray, value);
        QFETCH(int, unit);
        QFETCH(QString, written);
        testutil::WorkDir wd;
        QFile f(Config::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // Without this choice the missing row would produce "sizeUnit": followed by a brace, which
        // is not JSON, and would test the unreadable file instead of the absent key.
        f.write(value.isNull() ? QByteArray("{\"tabIndex\":1}") : "{\"tabIndex\":1,\"sizeUnit\":" + value + "}");
        f.close();
        Config& c = Config::instance();
        c.reset();
        c.sizeUnit = SizeUnit(1 - unit); // the load must set it either way
        c.load();
        QCOMPARE(int(c.sizeUnit.load()), unit);
        QVERIFY(c.save());
        const QJsonObject o = QJsonDocument::fromJson(testutil::readBytes(Config::filePath())).object();
        QCOMPARE(o.value("sizeUnit").toString(), written);
        c.reset();
    }

    // The live totals' settings: read as written, kept by a save, and the
    // defaults for anything else.
    void liveSettingsLoadedAndSaved_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<double>("hours");
        // An age of 0 is a setting of its own and must not be taken for a missing one, which would
        // give 1.
        QTest::newRow("set") << QByteArray(R"({"liveWatchBudget": 500, "recheckHours": 0})") << qint64(500) << 0.0;
        // The budget is not in this object, so its default of -1 is expected beside the -1 that
        // was read for the age.
        QTest::newRow("never") << QByteArray(R"({"recheckHours": -1})") << qint64(-1) << -1.0;
        QTest::newRow("not numbers") << QByteArray(R"({"liveWatchBudget": "x", "recheckHours": "y"})") << qint64(-1)
                                     << 1.0;
        QTest::newRow("absent") << QByteArray("{}") << qint64(-1) << 1.0;
    }
    void liveSettingsLoadedAndSaved()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, budget);
        QFETCH(double, hours);
        testutil::WorkDir wd;
        {
            QFile f(Config::filePath());
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(json);
        }
        Config& c = Config::instance();
        c.load();
        QCOMPARE(c.liveWatchBudget, budget);
        QCOMPARE(c.recheckHours, hours);
        QVERIFY(c.save());
        const QJsonObject o = QJsonDocument::fromJson(testutil::readBytes(Config::filePath())).object();
        // JSON numbers come back as doubles, hence the cast of the 64-bit budget.
        QCOMPARE(o.value("liveWatchBudget").toDouble(), double(budget));
        QCOMPARE(o.value("recheckHours").toDouble(), hours);
        c.reset();
    }

    void saveWritesEveryKey()
    {
        testutil::WorkDir wd;
        Config& c = Config::instance();
        c.load(); // no file: defaults
        c.driveLetter = QLatin1Char('D');
        // Not a real header state, and load would have to judge it; save writes the string as it
        // stands, which is checked below.
        c.treeWidgetHeaderSize = QStringLiteral("abcd");
        c.save();
        const QJsonObject o = QJsonDocument::fromJson(testutil::readBytes(Config::filePath())).object();
        // The nine keys of the settings, the folder shown last, the size basis
        // and unit, how many of the largest files an analysis keeps, the two
        // limits of the sizes' history, the watch budget and the re-check age.
        QCOMPARE(o.size(), 17);
        // A missing key reads as an empty string or 0, so for keys expected to hold those the
        // count above is what proves they were written. A new key in the file has to raise that
        // count.
        QCOMPARE(o.value("liveWatchBudget").toDouble(), -1.0);
        QCOMPARE(o.value("recheckHours").toDouble(), 1.0);
        QCOMPARE(o.value("sizeBasis").toString(), QStringLiteral("allocated"));
        QCOMPARE(o.value("sizeUnit").toString(), QStringLiteral("KB"));
        QCOMPARE(o.value("largestFiles").toInt(), 1000);
        QCOMPARE(o.value("historySnapshots").toInt(), 60);
        QCOMPARE(o.value("historyMaxMB").toInt(), 256);
        QCOMPARE(o.value("pos").toString(), QStringLiteral("%1 %2").arg(centred().x()).arg(centred().y()));
        QCOMPARE(o.value("size").toString(), QStringLiteral("800 600"));
        QCOMPARE(o.value("transPos").toString(), QStringLiteral("0 0"));
        QCOMPARE(o.value("transSize").toString(), QStringLiteral("-1 -1"));
        QCOMPARE(o.value("driveLetter").toInt(), int('D'));
        QCOMPARE(o.value("treeWidgetHeaderSize").toString(), QStringLiteral("abcd"));
        QCOMPARE(o.value("treeWidget2_HeaderSize").toString(), QString());
        QCOMPARE(o.value("splitterSize").toString(), QString());
        QCOMPARE(o.value("tabIndex").toInt(), 0);
        // Compared as a JSON value, not through toString, so that an absent key, which is
        // undefined, differs from an empty string.
        QCOMPARE(o.value("lastFolder"), QJsonValue(QString()));
        // Indented form, as a person editing it would expect.
        QVERIFY(testutil::readBytes(Config::filePath()).contains("\n    \""));
    }

    void roundTripKeepsCarriedValues()
    {
        testutil::WorkDir wd;
        QFile f(Config::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The state has to be a real one: load drops a header state it finds implausible, and the
        // comparison at the end would then see an empty string.
        const QByteArray header = headerState().toHex();
        f.write("{\"pos\":\"-5 7\",\"size\":\"300 200\",\"transPos\":\"4 4\",\"transSize\":\"-1 -1\","
                "\"driveLetter\":47,\"treeWidget2_HeaderSize\":\""
            + header + "\",\"tabIndex\":-2}");
        // The QFile lives to the end of the test, so without this the text could still sit in its
        // buffer when load reads the file.
        f.close();
        Config& c = Config::instance();
        c.load();
        c.save();
        // Clears the fields between the two loads, so the values compared below can only have come
        // from the file that save wrote.
        c.reset();
        c.load();
        QCOMPARE(c.pos, QPoint(-5, 7));
        QCOMPARE(c.size, QSize(300, 200));
        QCOMPARE(c.transPos, QPoint(4, 4));
        QCOMPARE(c.transSize, QSize(-1, -1));
        // Code 47 is the slash, so a drive need not be a letter to be carried through.
        QCOMPARE(c.driveLetter, QChar('/'));
        QCOMPARE(c.treeWidget2_HeaderSize, QString::fromLatin1(headerState().toHex()));
        QCOMPARE(c.tabIndex, -2);
    }

    void configChangedSavesAtOnce()
    {
        testutil::WorkDir wd;
        Config& c = Config::instance();
        c.load();
        // The cast goes through Qt's meta-object data and gives null unless Config declares the
        // interface to it, which the check below catches before the call.
        IConfigChanged* iface = qobject_cast<IConfigChanged*>(&c);
        QVERIFY(iface);
        c.tabIndex = 9;
        iface->configChanged();
        // The file is read straight after the call with no event loop in between, so a save put
        // off to a timer would fail here. The blank after the colon belongs to the indented form.
        QVERIFY(testutil::readBytes(Config::filePath()).contains("\"tabIndex\": 9"));
    }
    // States that Qt would read with loops and allocations the size of a
    // damaged count, or apply as a window-sized handle, are dropped at load.
    void implausibleStates_data()
    {
        QTest::addColumn<QString>("key");
        QTest::addColumn<QByteArray>("state");
        QTest::addColumn<bool>("kept");

        const QByteArray splitter = splitterState();
        const QByteArray header = headerState();
        QTest::newRow("real splitter") << "splitterSize" << splitter << true;
        QTest::newRow("real header") << "treeWidgetHeaderSize" << header << true;
        QTest::newRow("real header, link list") << "treeWidget2_HeaderSize" << header << true;
        // The length is given because the first byte is zero and would otherwise end the string at
        // once.
        QTest::newRow("two bytes") << "splitterSize" << QByteArray("\x00\xff", 2) << false;
        QByteArray hugeCount = splitter;
        // QDataStream writes big-endian, and the count follows the 4-byte magic and the 4-byte
        // version. Changing its first byte turns 2 into 0x7f000002, over two billion entries.
        hugeCount[8] = '\x7f'; // the count of sizes, high byte
        QTest::newRow("splitter, huge count") << "splitterSize" << hugeCount << false;
        // The handle width (after magic, version, count 2, two sizes and a bool).
        QByteArray handle = splitter;
        // The offset comes to 23, the third of the four width bytes at 21 to 24. The width of 0
        // becomes 0x7f00, or 32512 pixels, while the rest of the state stays valid.
        handle[8 + 4 + 8 + 1 + 2] = '\x7f';
        QTest::newRow("splitter, flipped handle width") << "splitterSize" << handle << false;
        QByteArray size = splitter;
        size[12] = '\x40'; // the first size, high byte
        QTest::newRow("splitter, absurd size") << "splitterSize" << size << false;
        // The count and the sizes are still whole, so a check that stopped after them would miss
        // the lost tail.
        QTest::newRow("splitter, cut short") << "splitterSize" << splitter.left(splitter.size() - 3) << false;
        QByteArray visual = header;
        // Offset 21: five 32-bit values and a bool come before the count.
        visual[4 * 5 + 1 + 0] = '\x7f'; // the visual index count, high byte
        QTest::newRow("header, huge count") << "treeWidgetHeaderSize" << visual << false;
        QTest::newRow("header, cut short") << "treeWidgetHeaderSize" << header.left(header.size() / 2) << false;
        // A sound state under the wrong key must go too, so the check depends on the kind of
        // widget the key belongs to.
        QTest::newRow("header given a splitter state") << "treeWidget2_HeaderSize" << splitter << false;
    }

    void implausibleStates()
    {
        QFETCH(QString, key);
        QFETCH(QByteArray, state);
        QFETCH(bool, kept);
        testutil::WorkDir wd;
        QJsonObject o;
        o.insert(key, QString::fromLatin1(state.toHex()));
        o.insert("size", "640 480");
        QFile f(Config::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(o).toJson());
        f.close();
        Config& c = Config::instance();
        c.load();
        // Maps the key of the row to its field. Any key other than the first two ends at
        // treeWidget2_HeaderSize, so a row with a new key needs a branch here.
        const QString loaded = key == "splitterSize" ? c.splitterSize
            : key == "treeWidgetHeaderSize"          ? c.treeWidgetHeaderSize
                                                     : c.treeWidget2_HeaderSize;
        QCOMPARE(loaded, kept ? QString::fromLatin1(state.toHex()) : QString());
        QCOMPARE(c.size, QSize(640, 480)); // the rest of the file still counts
    }

    void notHexIsDropped()
    {
        testutil::WorkDir wd;
        QFile f(Config::filePath());
        QVERIFY(f.open(QIODevice::WriteOnly));
        // QByteArray::fromHex skips characters that are not hex digits, so decoding alone would
        // not report this string; it would yield the two bytes 00 ff.
        f.write(R"({"splitterSize":"zz00ff"})");
        f.close();
        Config::instance().load();
        QCOMPARE(Config::instance().splitterSize, QString());
    }

    // A save that fails keeps the old file, says why, and asks for the
    // box once per run.
    void failedSaveIsReported()
    {
        testutil::SmallDisk disk;
        testutil::WorkDir back;
        // From here the relative settings path lies on the small disk, so the saves meet its
        // limit.
        QDir::setCurrent(disk.path());
        Config& c = Config::instance();
        c.load();
        QVERIFY(c.save());
        // Taken after a good save, so there is a complete older file that the failing saves could
        // damage.
        const QByteArray before = testutil::readBytes(Config::filePath());
        QVERIFY(!c.takeFailureNotice());

        c.tabIndex = 4;
        disk.fill();
        QVERIFY(!c.save());
        // The second failure is there for the notice: two failed saves must still give one notice
        // below.
        QVERIFY(!c.save());
        disk.unfill();
        QDir::setCurrent(back.path());
        // The current directory has moved back, so the file is now reached by its full path. Equal
        // bytes mean that neither failed save shortened or replaced it.
        QCOMPARE(testutil::readBytes(disk.path() + QLatin1Char('/') + Config::filePath()), before);
        // The message names the full path although Config::filePath is relative. Both texts go
        // into one arg call, which fills the places in a single pass, so a percent sign in the
        // path is not taken for a place.
        QCOMPARE(c.saveError(),
            QStringLiteral("設定を保存できませんでした: %1 (%2)")
                .arg(disk.path() + QLatin1Char('/') + Config::filePath(), fileErrorText(disk.fullError())));
        // Taking the notice uses it up, so the second call gives false.
        QVERIFY(c.takeFailureNotice());
        QVERIFY(!c.takeFailureNotice());

        // Room again: the next save goes through and clears the error.
        QDir::setCurrent(disk.path());
        QVERIFY(c.save());
        QDir::setCurrent(back.path());
        QCOMPARE(c.saveError(), QString());
        // The value 4 was set before the failures, so a failed save leaves the fields alone and a
        // later one still writes them.
        QVERIFY(testutil::readBytes(disk.path() + QLatin1Char('/') + Config::filePath()).contains("\"tabIndex\": 4"));
    }
};

// Supplies main with the application object, which must exist before the widgets and the primary
// screen used above.
QTEST_MAIN(TestConfig)
#include "tst_config.moc"
