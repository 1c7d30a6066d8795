#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QtTest>

#include "support/report.h"
#include "support/shell.h"
#include "support/xdgtrash.h"
#include "smalldisk.h"
#include "testutil.h"

// The trash with an unusable home, broken links, name clashes and other file
// systems; and opening a file where the desktop's opener is missing.
class TestTrashFaults : public QObject {
    Q_OBJECT

private:
    QByteArray m_home;
    QByteArray m_path;

    // HOME for one test, back afterwards.
    class HomeAt {
    public:
        explicit HomeAt(const QString& home)
            : m_old(qgetenv("HOME"))
        {
            qputenv("HOME", QFile::encodeName(home));
        }
        ~HomeAt() { qputenv("HOME", m_old); }

    private:
        QByteArray m_old;
    };

    static QStringList entries(const QString& folder)
    {
        return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    }

private slots:
    void initTestCase()
    {
        testutil::SmallDisk::ownMountNamespace();
        QStandardPaths::setTestModeEnabled(true);
    }

    // Qt's own move put the file into files/ below the working folder and
    // called it a success. Now nothing moves and the reason is given.
    void unusableHome_data()
    {
        QTest::addColumn<QString>("home");
        QTest::addColumn<QString>("why");
        QTest::newRow("home is a file") << "file"
                                        << "ごみ箱のフォルダを作れません";
        QTest::newRow("home is relative") << "relative"
                                          << "絶対パスではありません";
        QTest::newRow("home on a read-only file system") << "read-only"
                                                         << "";
        QTest::newRow("no home") << "unset"
                                 << "ホームフォルダ (HOME) が設定されていない";
    }

    void unusableHome()
    {
        QFETCH(QString, home);
        QFETCH(QString, why);
        testutil::WorkDir wd;
        QTemporaryDir place;
        const QString victim = testutil::mkfile(place.path(), QStringLiteral("victim.txt"), 10);
        testutil::SmallDisk readOnly;
        QString homePath;
        if (home == "file") {
            homePath = testutil::mkfile(place.path(), QStringLiteral("home-file"), 1);
        } else if (home == "relative") {
            homePath = QStringLiteral("relative-home");
        } else if (home == "unset") {
            // Unset below, once the rest is made.
        } else {
            homePath = readOnly.path();
            // The trash is there already, on a file system mounted read-only.
            {
                HomeAt early(homePath);
                QVERIFY(QDir().mkpath(XdgTrash::homeTrash() + QStringLiteral("/files")));
                QVERIFY(QDir().mkpath(XdgTrash::homeTrash() + QStringLiteral("/info")));
                QFile::setPermissions(XdgTrash::homeTrash(), QFile::ReadOwner | QFile::ExeOwner);
            }
            readOnly.makeReadOnly();
            if (QFile(homePath + QStringLiteral("/probe")).open(QIODevice::WriteOnly))
                QSKIP("root without a mount namespace writes into any folder");
            why = readOnly.isTmpfs() ? QStringLiteral("読み取り専用のファイルシステム")
                                     : QStringLiteral("書き込めません");
        }
        HomeAt at(homePath);
        // Without a home the system names the file-system root: as root,
        // the trash would be made there. Taken away again, whatever happens.
        struct RootData {
            const QString path = QStringLiteral("/.qttest");
            const bool there = QFileInfo::exists(path);
            bool made() const { return !there && QFileInfo::exists(path); }
            ~RootData()
            {
                if (made())
                    QDir(path).removeRecursively();
            }
        } rootData;
        if (home == "unset")
            qunsetenv("HOME");
        QString reason;
        QCOMPARE(moveToTrash(victim, true, &reason), kTrashFailed);
        QVERIFY2(reason.contains(why), qPrintable(reason));
        QVERIFY(QFileInfo::exists(victim));
        QCOMPARE(entries(wd.path()), QStringList());
        QVERIFY2(!rootData.made(), "a trash was made at the file-system root");
    }

    // A link whose target is gone is still an entry: it goes to the trash as
    // a link, and its info file records where it was.
    void brokenLinkIsTrashedAsALink()
    {
        QTemporaryDir home;
        HomeAt at(home.path());
        const QString folder = testutil::mkdirs(home.path(), QStringLiteral("work"));
        const QString link = testutil::mklink(QStringLiteral("/nowhere/at all"), folder, QStringLiteral("dangling"));
        QVERIFY(!QFileInfo::exists(link));

        QString reason;
        QCOMPARE(moveToTrash(link, true, &reason), 0);
        QVERIFY(reason.isEmpty());
        QVERIFY(!QFileInfo(link).isSymLink());
        const QString trash = XdgTrash::homeTrash();
        QVERIFY(trash.startsWith(home.path()));
        const QFileInfo trashed(trash + QStringLiteral("/files/dangling"));
        QVERIFY(trashed.isSymLink());
        QCOMPARE(trashed.symLinkTarget(), QStringLiteral("/nowhere/at all"));
        const QByteArray info = testutil::readBytes(trash + QStringLiteral("/info/dangling.trashinfo"));
        QVERIFY2(
            info.startsWith("[Trash Info]\nPath=" + QFile::encodeName(link).toPercentEncoding("/") + "\nDeletionDate="),
            info.constData());
    }

    void sameNameTwice()
    {
        QTemporaryDir home;
        HomeAt at(home.path());
        const QString first = testutil::mkfile(home.path(), QStringLiteral("a/same.txt"), 1);
        const QString second = testutil::mkfile(home.path(), QStringLiteral("b/same.txt"), 2);
        QCOMPARE(moveToTrash(first, true), 0);
        QCOMPARE(moveToTrash(second, true), 0);
        const QString trash = XdgTrash::homeTrash();
        QCOMPARE(QFileInfo(trash + QStringLiteral("/files/same.txt")).size(), qint64(1));
        QCOMPARE(QFileInfo(trash + QStringLiteral("/files/same.txt.2")).size(), qint64(2));
        QVERIFY(testutil::readBytes(trash + QStringLiteral("/info/same.txt.2.trashinfo")).contains("/b/same.txt"));
    }

    // An entry on another file system goes to that file system's own trash,
    // with a path relative to its top.
    void otherFileSystemUsesItsTopTrash()
    {
        testutil::SmallDisk other;
        if (!other.isTmpfs())
            QSKIP("needs a second file system, mounted as root");
        QTemporaryDir home;
        HomeAt at(home.path());
        const QString victim = testutil::mkfile(other.path(), QStringLiteral("dir/far.txt"), 3);
        QCOMPARE(moveToTrash(victim, true), 0);
        QVERIFY(!QFileInfo::exists(victim));
        const QString trash = other.path() + QStringLiteral("/.Trash-%1").arg(::getuid());
        QVERIFY(QFileInfo(trash + QStringLiteral("/files/far.txt")).isFile());
        QVERIFY(
            testutil::readBytes(trash + QStringLiteral("/info/far.txt.trashinfo")).contains("\nPath=dir/far.txt\n"));
        QVERIFY(!QFileInfo::exists(XdgTrash::homeTrash() + QStringLiteral("/files/far.txt")));
    }

    void missingEntry()
    {
        QTemporaryDir dir;
        QCOMPARE(moveToTrash(dir.path() + QStringLiteral("/not here"), true), -1);
    }

    // Without xdg-open nothing opens; the user learns what to install.
    void missingOpenerIsNamed()
    {
        QTemporaryDir dir;
        const QString file = testutil::mkfile(dir.path(), QStringLiteral("doc.txt"), 1);
        const QByteArray path = qgetenv("PATH");
        qputenv("PATH", QFile::encodeName(dir.path()));
        QStringList errors;
        setReportHandler([&errors](EReportKind kind, const QString& text, int) {
            if (kind == EReportKind::Error)
                errors << text;
        });
        openLocalFile(file);
        setReportHandler(nullptr);
        qputenv("PATH", path);
        QCOMPARE(errors,
            QStringList(QStringLiteral("「%1」を開けません: 開くためのプログラム xdg-open がありません。xdg-utils "
                                       "をインストールしてください")
                            .arg(file)));
    }
};

QTEST_MAIN(TestTrashFaults)
#include "tst_trashfaults.moc"
