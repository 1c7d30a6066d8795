/*
 * Looks up icons through fileIcon and ThemeIconFinder and draws them into pixmaps, to show that
 * real images come out and not just names. A message handler collects Qt's output between
 * initTestCase and cleanupTestCase, and the worker test searches it for complaints about pixmaps
 * or threads. The load counters of ThemeIconEngine tell whether picture files were read off the
 * GUI thread. The finder test writes small themes into temporary folders of its own, so its
 * expected files and colours do not depend on the installed theme.
 */
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QThread>
#include <QtTest>

#include "app/app.h"
#include "support/shell.h"
#include "support/themeiconengine.h"
#include "support/themeiconfinder.h"
#include "testutil.h"

namespace {

// Every message Qt prints while a test runs, with the thread it came from.
std::mutex messagesMutex;
// Guarded by messagesMutex, because Qt calls the handler on whichever thread prints. Only the text
// is kept.
QStringList messages;
// What qInstallMessageHandler returned: recordMessage passes each message on to it, and
// cleanupTestCase puts it back.
QtMessageHandler previousHandler = nullptr;

void recordMessage(QtMsgType type, const QMessageLogContext& context, const QString& text)
{
    {
        // The inner block releases the lock before the message is passed on, so the previous
        // handler never runs while it is held.
        const std::lock_guard<std::mutex> lock(messagesMutex);
        messages.append(text);
    }
    previousHandler(type, context, text);
}

// A picture is real when it has the asked size and shows more than one colour.
bool isRealPicture(const QPixmap& pixmap, const QSize& size)
{
    // QIcon::pixmap may return a smaller picture than asked for, so the size is compared exactly.
    if (pixmap.isNull() || pixmap.size() != size)
        return false;
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    QSet<QRgb> colours;
    int opaque = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QRgb pixel = image.pixel(x, y);
            if (qAlpha(pixel) > 128)
                ++opaque;
            colours.insert(pixel);
        }
    }
    // A 16x16 picture needs at least 16 pixels with alpha above 128 and three distinct pixel
    // values. Alpha is part of the value, so a transparent background counts as one of the three.
    return opaque >= size.width() && colours.size() >= 3;
}

// Creates missing parent folders first. The file is closed when f goes out of scope, so the text
// is on disk before a finder reads it. A failed QVERIFY marks the test as failed but returns only
// from this helper.
void writeText(const QString& path, const QByteArray& text)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// A 16x16 PNG of one colour with a frame, as a theme's picture file.
void writePng(const QString& path, int size, QColor colour)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QImage image(size, size, QImage::Format_ARGB32);
    image.fill(colour);
    QPainter painter(&image);
    painter.setPen(Qt::black);
    // The outline of drawRect reaches one pixel beyond the given width and height, so size - 1
    // keeps it inside: for 16 it covers pixels 0 to 15.
    painter.drawRect(0, 0, size - 1, size - 1);
    // Drawing must be finished before the image is saved.
    painter.end();
    QVERIFY(image.save(path, "PNG"));
}

} // namespace

// Icons from the freedesktop theme: real pictures for drives, folders and
// file types in a run without any desktop, made safely on worker threads.
class TestShellIcons : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        // Installed after the setup, so messages from the setup itself are not collected.
        previousHandler = qInstallMessageHandler(recordMessage);
    }

    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }

    void themeIsFoundWithoutDesktop()
    {
        QVERIFY(ThemeIconFinder::isInstalled(QIcon::themeName(), QIcon::themeSearchPaths()));
        // hicolor is the common fallback theme, so finding only that would not count as a chosen
        // theme.
        QVERIFY(QIcon::themeName() != QLatin1String("hicolor"));
        // Qt's own lookup (used by widgets on the GUI thread) finds it too.
        QVERIFY(QIcon::hasThemeIcon(QStringLiteral("folder")));
    }

    // The entries are created while the table is built, so each path exists by the time
    // realPictures fetches it.
    void realPictures_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("iconName");

        QTest::newRow("drive") << "/"
                               << "drive-harddisk";
        QTest::newRow("folder") << testutil::mkdirs(m_dir.path(), "folder") << "folder";
        QTest::newRow("txt") << testutil::mkfile(m_dir.path(), "a.txt") << "text-x-generic";
        QTest::newRow("png") << testutil::mkfile(m_dir.path(), "b.png") << "image-x-generic";
        QTest::newRow("jpg") << testutil::mkfile(m_dir.path(), "b.jpg") << "image-x-generic";
        QTest::newRow("pdf") << testutil::mkfile(m_dir.path(), "c.pdf") << "x-office-document";
        QTest::newRow("zip") << testutil::mkfile(m_dir.path(), "d.zip") << "package-x-generic";
        QTest::newRow("html") << testutil::mkfile(m_dir.path(), "e.html") << "text-html";
        QTest::newRow("mp3") << testutil::mkfile(m_dir.path(), "f.mp3") << "audio-x-generic";
        QTest::newRow("mp4") << testutil::mkfile(m_dir.path(), "g.mp4") << "video-x-generic";
        QTest::newRow("exe") << testutil::mkfile(m_dir.path(), "h.exe") << "application-x-executable";
        QTest::newRow("no suffix") << testutil::mkfile(m_dir.path(), "Makefile") << "application-x-generic";
        QTest::newRow("unknown suffix") << testutil::mkfile(m_dir.path(), "i.qqunknown") << "application-x-generic";
    }

    void realPictures()
    {
        QFETCH(QString, path);
        QFETCH(QString, iconName);
        const QIcon icon = fileIcon(path);
        QVERIFY(!icon.isNull());
        // The name shows which theme icon was picked; the pixmaps below show that it can really be
        // drawn at both sizes.
        QCOMPARE(icon.name(), iconName);
        QVERIFY(isRealPicture(icon.pixmap(QSize(16, 16)), QSize(16, 16)));
        QVERIFY(isRealPicture(icon.pixmap(QSize(32, 32)), QSize(32, 32)));
        QVERIFY(icon.availableSizes().contains(QSize(16, 16)));
    }

    // Rows are built on worker threads while the GUI thread draws and uses
    // Qt's own icon loader. fileIcon must neither race with it nor make a
    // pixmap off the GUI thread.
    void iconsOnWorkerThreads()
    {
        QStringList paths;
        // Each file has a suffix of its own, such as w7.qqw7, so the workers keep meeting suffixes
        // that are not cached yet. With the eight common names, the folder and the root there are
        // 50 paths.
        for (int i = 0; i < 40; ++i)
            paths.append(testutil::mkfile(m_dir.path(), QStringLiteral("w%1.qqw%1").arg(i)));
        const char* const common[] = { "t.txt", "p.png", "d.pdf", "z.zip", "m.mp3", "x.exe", "c.cpp", "s.sh" };
        for (const char* name : common)
            paths.append(testutil::mkfile(m_dir.path(), QStringLiteral("threads/") + QLatin1String(name)));
        paths.append(testutil::mkdirs(m_dir.path(), "threads/folder"));
        paths.append(QStringLiteral("/"));
        {
            const std::lock_guard<std::mutex> lock(messagesMutex);
            // Drops what earlier tests printed, so that the search at the end covers this test
            // alone.
            messages.clear();
        }
        const int loadsBefore = ThemeIconEngine::pictureLoads();

        // Plain threads: every hand-over between them is visible to the thread
        // sanitizer, which cannot see inside the (uninstrumented) thread pool.
        std::mutex resultsMutex;
        QList<QIcon> results;
        std::atomic<int> offGuiThread { 0 };
        std::atomic<int> finished { 0 };
        std::vector<std::thread> workers;
        for (int t = 0; t < 4; ++t) {
            // The locals are captured by reference and must outlive the threads, while t is copied
            // because the loop changes it.
            workers.emplace_back([&, t] {
                if (QThread::currentThread() != qApp->thread())
                    ++offGuiThread;
                for (int round = 0; round < 3; ++round) {
                    // Each worker starts at its own offset and wraps round. With 50 paths, worker
                    // 3 runs i from 3 to 52 and so takes paths 3 to 49, then 0 to 2. Every round
                    // covers all paths, with the workers close together but not in step.
                    for (int i = t; i < paths.size() + t; ++i) {
                        const QIcon icon = fileIcon(paths.at(i % paths.size()));
                        // Taken after the lookup, so the lock covers only the append and the
                        // fileIcon calls can overlap.
                        const std::lock_guard<std::mutex> lock(resultsMutex);
                        results.append(icon);
                    }
                }
                ++finished;
            });
        }
        // Meanwhile the GUI thread draws icons and asks Qt's theme loader.
        const char* const themed[] = { "folder", "dialog-question", "edit-copy", "go-up", "document-open" };
        while (finished.load() < 4) {
            for (const char* name : themed)
                QIcon::fromTheme(QLatin1String(name)).pixmap(16, 16);
            fileIcon(QStringLiteral("/")).pixmap(16, 16);
        }
        // The finished count ends the drawing loop, but a std::thread destroyed while still
        // joinable ends the process. After the joins, results can be read without its lock.
        for (std::thread& worker : workers)
            worker.join();

        QCOMPARE(offGuiThread.load(), 4);
        // Four workers times three rounds times 50 paths makes 600 icons.
        QCOMPARE(results.size(), 4 * 3 * paths.size());
        // No picture was read on a worker: the icons are file names until drawn.
        QCOMPARE(ThemeIconEngine::pictureLoadsOffGuiThread(), 0);
        for (const QIcon& icon : qAsConst(results)) {
            QVERIFY(!icon.isNull());
            // Drawing happens here on the GUI thread, and this is where the icons built by the
            // workers need their picture files.
            QVERIFY(isRealPicture(icon.pixmap(QSize(16, 16)), QSize(16, 16)));
        }
        QVERIFY(ThemeIconEngine::pictureLoads() > loadsBefore);
        QCOMPARE(ThemeIconEngine::pictureLoadsOffGuiThread(), 0);

        const std::lock_guard<std::mutex> lock(messagesMutex);
        // Qt prints a warning when pixmaps are used outside the GUI thread, so either word in a
        // collected message fails the test.
        for (const QString& message : qAsConst(messages))
            QVERIFY2(!message.contains(QLatin1String("pixmap"), Qt::CaseInsensitive)
                    && !message.contains(QLatin1String("thread"), Qt::CaseInsensitive),
                qPrintable(message));
    }

    // The finder on a theme made here: inheritance, sizes, vector files,
    // high-density folders, hicolor last and the loose fallback pictures.
    void finderFollowsTheme()
    {
        QTemporaryDir base;
        QTemporaryDir loose;
        const QString root = base.path();
        // The folder at scale 2 holds 32 pixel pictures meant for size 16 on dense screens. The
        // scalable one covers sizes 8 to 512.
        writeText(root + "/Child/index.theme",
            "[Icon Theme]\nName=Child\nInherits=Parent\n"
            "Directories=16x16/places,32x32/places,16x16@2/places,scalable/places\n\n"
            "[16x16/places]\nSize=16\nType=Fixed\n\n[32x32/places]\nSize=32\nType=Fixed\n\n"
            "[16x16@2/places]\nSize=16\nScale=2\nType=Fixed\n\n"
            "[scalable/places]\nSize=16\nType=Scalable\nMinSize=8\nMaxSize=512\n");
        writeText(root + "/Parent/index.theme",
            "[Icon Theme]\nName=Parent\nDirectories=16x16/mimetypes\n\n[16x16/mimetypes]\nSize=16\n");
        // Neither Child nor Parent names hicolor under Inherits, yet the finder has to reach it.
        writeText(root + "/hicolor/index.theme",
            "[Icon Theme]\nName=Hicolor\nDirectories=16x16/apps\n\n[16x16/apps]\nSize=16\n");
        writePng(root + "/Child/16x16/places/folder.png", 16, Qt::yellow);
        writePng(root + "/Child/32x32/places/folder.png", 32, Qt::yellow);
        // Red marks the dense picture, so a wrong choice would show up in the yellow check below.
        writePng(root + "/Child/16x16@2/places/folder.png", 32, Qt::red);
        writeText(root + "/Child/scalable/places/folder.svg",
            "<svg xmlns='http://www.w3.org/2000/svg' width='16' height='16'>"
            "<rect width='16' height='16' fill='yellow' stroke='black'/></svg>");
        writePng(root + "/Parent/16x16/mimetypes/text-x-generic.png", 16, Qt::white);
        writePng(root + "/Child/16x16/places/text-x-generic.png", 16, Qt::blue);
        writePng(root + "/hicolor/16x16/apps/only-in-hicolor.png", 16, Qt::green);
        // Lies directly in the fallback folder, outside any theme.
        writePng(loose.path() + "/loose.png", 48, Qt::cyan);

        const ThemeIconFinder finder(QStringLiteral("Child"), { root }, { loose.path() });
        const QVector<ThemeIconEngine::File> folder = finder.findFiles(QStringLiteral("folder"));
        // Child holds four files of this name, but the one at scale 2 is left out. The rest come
        // as 16, 32 and then the scalable file.
        QCOMPARE(folder.size(), 3);
        QCOMPARE(folder.at(0).path, root + "/Child/16x16/places/folder.png");
        QCOMPARE(folder.at(0).size, 16);
        QCOMPARE(folder.at(1).size, 32);
        QVERIFY(folder.at(2).scalable);
        // The child's own picture wins over the parent's.
        const QVector<ThemeIconEngine::File> text = finder.findFiles(QStringLiteral("text-x-generic"));
        // The search stops at the first theme that has the name, so the parent's file is not added
        // as a second size.
        QCOMPARE(text.size(), 1);
        QCOMPARE(text.at(0).path, root + "/Child/16x16/places/text-x-generic.png");
        QCOMPARE(finder.findFiles(QStringLiteral("only-in-hicolor")).size(), 1);
        QCOMPARE(finder.findFiles(QStringLiteral("loose")).size(), 1);
        QVERIFY(finder.findFiles(QStringLiteral("nowhere")).isEmpty());

        QVERIFY(finder.icon({ QStringLiteral("nowhere") }).isNull());
        // The names are tried in order, and the icon carries the name that was found, not the
        // first one asked for.
        const QIcon icon = finder.icon({ QStringLiteral("nowhere"), QStringLiteral("folder") });
        QCOMPARE(icon.name(), QStringLiteral("folder"));
        const QImage drawn = icon.pixmap(QSize(16, 16)).toImage();
        QCOMPARE(drawn.size(), QSize(16, 16));
        // The centre pixel lies away from the black frame, so it shows the fill colour.
        QCOMPARE(QColor(drawn.pixel(8, 8)), QColor(Qt::yellow));
        QCOMPARE(icon.pixmap(QSize(32, 32)).size(), QSize(32, 32));
        const QIcon looseIcon = finder.icon({ QStringLiteral("loose") });
        // The 48 pixel picture is scaled down to 24, and pixel 12, 12 is its middle, clear of the
        // frame.
        QCOMPARE(QColor(looseIcon.pixmap(QSize(24, 24)).toImage().pixel(12, 12)), QColor(Qt::cyan));

        QVERIFY(ThemeIconFinder::isInstalled(QStringLiteral("Parent"), { root }));
        QVERIFY(!ThemeIconFinder::isInstalled(QStringLiteral("Nothing"), { root }));
        // Child and Parent are in the same folder, but neither is picked as the default.
        QCOMPARE(ThemeIconFinder::defaultTheme({ root }), QStringLiteral("hicolor"));
    }
};

QTEST_MAIN(TestShellIcons)
#include "tst_shellicons.moc"
