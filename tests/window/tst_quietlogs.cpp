#include <atomic>
#include <memory>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

#include <QMouseEvent>
#include <QSignalSpy>
#include <QJsonObject>
#include <QStringList>
#include <QtTest>

#include "app/app.h"
#include "app/config.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/logging.h"
#include "views/treeviewfilebrowse.h"
#include "views/treeviewsymlink.h"
#include "views/uiviewr.h"
#include "window/uimainwindow.h"
#include "testutil.h"

namespace {
// Every message that would reach stderr, one line each.
std::mutex printedMutex;
QStringList printed;
std::atomic<int> printedCount { 0 };
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    ++printedCount;
    const std::lock_guard<std::mutex> lock(printedMutex);
    if (printed.size() < 40)
        printed.append(qFormatLogMessage(type, context, text));
}
} // namespace

// What the program writes to stderr by default: a whole session with an
// analysis of a tree full of links, the link list and mouse moves over the
// file list stay under a screenful; the same output is there when asked for.
class TestQuietLogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }

    void init()
    {
        printed.clear();
        printedCount = 0;
        QLoggingCategory::setFilterRules(QString());
    }

    void cleanup()
    {
        qInstallMessageHandler(previousHandler);
        QLoggingCategory::setFilterRules(QString());
    }

    // A message without file and line (Qt's own) leaves that part out
    // instead of writing "unknown:0".
    void messageLinesNameTheirSource()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path() + QStringLiteral("/stderr.txt"));
        const int saved = ::dup(2);
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(saved >= 0 && file >= 0);
        ::dup2(file, 2);
        ::close(file);
        // Qt's own output behind ours, not the test library's.
        qInstallMessageHandler(nullptr);
        App::installMessageOutput();
        qCWarning(lcApp) << "from the program";
        QMessageLogger().warning("from inside Qt");
        qInstallMessageHandler(nullptr);
        ::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        qSetMessagePattern(QString());

        const QStringList lines
            = QString::fromLocal8Bit(testutil::readBytes(QFile::decodeName(path))).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines.at(0).contains(QLatin1String("[dirkeep.app]")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(0).endsWith(QLatin1String("=> from the program ")), qPrintable(lines.at(0)));
        QVERIFY2(lines.at(1).endsWith(QLatin1String("] => from inside Qt ")), qPrintable(lines.at(1)));
        for (const QString& line : lines)
            QVERIFY2(!line.contains(QLatin1String("unknown")), qPrintable(line));
    }

    // The program's own messages name the source file and line they come
    // from, in this (optimised) build as in a debug one.
    void programMessagesNameFileAndLine()
    {
        QTemporaryDir dir;
        const QByteArray path = QFile::encodeName(dir.path() + QStringLiteral("/stderr.txt"));
        const int saved = ::dup(2);
        const int file = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        QVERIFY(saved >= 0 && file >= 0);
        ::dup2(file, 2);
        ::close(file);
        qInstallMessageHandler(nullptr);
        App::installMessageOutput();
        // A warning logged inside the library: a settings file in a folder
        // that does not exist cannot be written.
        const bool written = saveJson(dir.path() + QStringLiteral("/no/such/settings.json"), [](QJsonObject&) {});
        qInstallMessageHandler(nullptr);
        ::fflush(stderr);
        ::dup2(saved, 2);
        ::close(saved);
        qSetMessagePattern(QString());

        QVERIFY(!written);
        const QStringList lines = QString::fromLocal8Bit(testutil::readBytes(QFile::decodeName(path)))
                                      .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 1);
        const QRegularExpression source(QStringLiteral("\\[dirkeep\\.support\\] .*fileutil\\.cpp:[1-9][0-9]* => "));
        QVERIFY2(source.match(lines.at(0)).hasMatch(), qPrintable(lines.at(0)));
    }

    void analysisOfATreeWithManyLinks_data()
    {
        QTest::addColumn<QString>("rules");
        QTest::addColumn<bool>("quiet");
        QTest::newRow("by default") << QString() << true;
        QTest::newRow("debug asked for") << QStringLiteral("dirkeep.*.debug=true") << false;
    }

    void analysisOfATreeWithManyLinks()
    {
        QFETCH(QString, rules);
        QFETCH(bool, quiet);
        testutil::WorkDir work;
        QTemporaryDir data;
        const QString tree = testutil::mkdirs(data.path(), "tree");
        const QString target = testutil::mkdirs(tree, "target");
        testutil::mkfile(target, "file.bin", 10);
        for (int i = 0; i < 2000; ++i)
            testutil::mklink(target, tree, QStringLiteral("link%1").arg(i));

        Config::instance().reset();
        Config::instance().load();
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        auto window = std::make_unique<UIMainWindow>();
        window->start();
        window->show();
        QVERIFY(loaded.count() > 0 || loaded.wait(10000));
        TreeViewFileBrowse* list = window->uiViewR()->fileList();
        emit window->signal_selectPath(tree);
        QTRY_VERIFY(!list->isReceivingRows());

        QLoggingCategory::setFilterRules(rules);
        previousHandler = qInstallMessageHandler(recordMessage);
        QSignalSpy analysed(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(tree);
        QVERIFY(analysed.wait(60000));
        // The link list fills again for the drive; its rows are made when it is shown.
        emit window->signal_changeDrive(driveOf(tree));
        emit window->setBrowseMode(1);
        QTRY_VERIFY(window->uiViewR()->linkList()->topLevelItemCount() > 0);
        // The mouse moving over the file list.
        for (int i = 0; i < 50; ++i) {
            QMouseEvent move(QEvent::MouseMove, QPointF(10 + i, 10 + i), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
            QCoreApplication::sendEvent(list->viewport(), &move);
        }
        QCoreApplication::processEvents();
        qInstallMessageHandler(previousHandler);

        const std::lock_guard<std::mutex> lock(printedMutex);
        if (quiet)
            QVERIFY2(printedCount < 20, qPrintable(printed.join(QLatin1Char('\n'))));
        else
            QVERIFY2(printedCount >= 2000, qPrintable(QString::number(printedCount)));
        window.reset();
    }
};

QTEST_MAIN(TestQuietLogs)
#include "tst_quietlogs.moc"
