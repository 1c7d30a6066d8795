/*
 * Runs the desktop services against real files in a temporary home and checks the outcome on disk
 * or in the dialogs. Calls that block in a modal dialog are answered by ModalAnswerer, whose timer
 * fires inside the dialog's event loop; it must exist before the blocking call. UrlCatcher stands
 * in for the desktop when files are opened, and a small shell script reports the arguments a
 * started program receives. initTestCase moves HOME before the tests run, and the trash tests rely
 * on the folder it works out. They share that trash, so their file names must not clash.
 */
#include <functional>

#include <QApplication>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QStorageInfo>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include "app/app.h"
#include "filedb/filedb.h"
#include "support/report.h"
#include "support/shell.h"
#include "support/uipropertiesdialog.h"
#include "testutil.h"

namespace {

// Catches what openLocalFile hands to the desktop instead of launching it.
class UrlCatcher : public QObject {
    Q_OBJECT

public:
    QList<QUrl> urls;
    // Called by name through the string "open" given to setUrlHandler, so it must stay invokable
    // and keep that name.
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
};

// Waits for the next modal widget and hands it to `act` from inside its own
// event loop; remembers whether one came at all.
class ModalAnswerer : public QObject {
public:
    // The function runs later, from the timer, so whatever it captures by reference must outlive
    // this object. Tests therefore declare their result variables first.
    explicit ModalAnswerer(std::function<void(QWidget*)> act)
        : m_act(std::move(act))
    {
        // Polls every 10 ms, because the call under test blocks in the dialog's own loop and the
        // test cannot act from outside. With no event loop running, the timer does not fire.
        m_timer.setInterval(10);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal)
                return;
            // Stopped before the answer is given, so an act that spins the event loop is not
            // entered twice. One object answers one dialog; a second one needs a new
            // ModalAnswerer.
            m_timer.stop();
            seen = true;
            m_act(modal);
        });
        m_timer.start();
    }

    bool seen = false;

private:
    std::function<void(QWidget*)> m_act;
    QTimer m_timer;
};

// A small program that writes its working folder, its argument count and
// each argument to files of their own in outDir, then marks it done.
QString writeArgvProgram(const QString& path, const QString& outDir)
{
    QDir().mkpath(outDir);
    QFile script(path);
    if (!script.open(QIODevice::WriteOnly))
        return QString();
    // outDir goes between single quotes in the script, so it must not contain one itself.
    const QByteArray out = outDir.toUtf8();
    // The loop numbers its files from 0: the folder, the argument count, then the arguments.
    // Called with one argument x it writes 0, 1 and 2, holding the folder, 1 and x. printf adds no
    // newline, so the contents compare exactly. The done file comes last, so whoever sees it can
    // read the rest.
    script.write("#!/bin/sh\n"
                 "i=0\n"
                 "for a in \"$(pwd -P)\" \"$#\" \"$@\"; do\n"
                 "  printf '%s' \"$a\" > '"
        + out
        + "/'$i\n"
          "  i=$((i + 1))\n"
          "done\n"
          "touch '"
        + out + "/done'\n");
    // Flushes the script to disk and gives up write access, since Linux refuses to run a file that
    // is open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Reads 0, 1, 2 and so on up to the first number without a file. Call it only once done exists, or
// the list may be cut short.
QStringList readArgv(const QString& outDir)
{
    QStringList values;
    for (int i = 0; QFileInfo::exists(outDir + "/" + QString::number(i)); ++i)
        values.append(QString::fromUtf8(testutil::readBytes(outDir + "/" + QString::number(i))));
    return values;
}

} // namespace

// The shell services on this system: sizes, type names, the trash, starting
// programs, opening files and the properties dialog.
class TestShell : public QObject {
    Q_OBJECT

    QTemporaryDir m_root;
    QString m_home;
    QString m_trash;

    QString work(const QString& name) { return testutil::mkdirs(m_root.path(), "work/" + name); }

private slots:
    void initTestCase()
    {
        QVERIFY(m_root.isValid());
        // A home of our own beside the test files: the trash that Qt picks for
        // them is then this home's, and no real user's trash is touched.
        m_home = testutil::mkdirs(m_root.path(), "home");
        qputenv("HOME", QFile::encodeName(m_home));
        // Test mode makes QStandardPaths ignore the XDG data variable, so the trash path follows
        // the new HOME.
        QStandardPaths::setTestModeEnabled(true);
        m_trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
        // A failure here stops the whole run, since QtTest starts no test after a failed
        // initTestCase. Nothing is then moved to a trash outside the temporary home.
        QVERIFY(m_trash.startsWith(m_home));
        App::setupEnvironment();
    }

    // Bytes are shown in units of 1024, rounded up, so 1 byte is already 1 KB and 5000000 / 1024 =
    // 4882.8 gives 4,883. Negative input counts as 0.
    void sizeText_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<QString>("text");

        QTest::newRow("0") << qint64(0) << "0 KB";
        QTest::newRow("1") << qint64(1) << "1 KB";
        QTest::newRow("1023") << qint64(1023) << "1 KB";
        QTest::newRow("1024") << qint64(1024) << "1 KB";
        QTest::newRow("1025") << qint64(1025) << "2 KB";
        QTest::newRow("1 MiB") << qint64(1048576) << "1,024 KB";
        QTest::newRow("5000000") << qint64(5000000) << "4,883 KB";
        QTest::newRow("1 TiB") << (qint64(1) << 40) << "1,073,741,824 KB";
        QTest::newRow("last 32-bit count") << qint64(4294967295LL * 1024) << "4,294,967,295 KB";
        // From 4 TiB on, the count no longer fits 32 bits: the true count.
        QTest::newRow("4 TiB") << (qint64(1) << 42) << "4,294,967,296 KB";
        QTest::newRow("4 TiB and a byte") << (qint64(1) << 42) + 1 << "4,294,967,297 KB";
        // 2^63 - 1 bytes round up to 2^53 units. Adding 1023 before dividing would overflow
        // qint64, so the rounding has to be done another way.
        QTest::newRow("largest") << std::numeric_limits<qint64>::max() << "9,007,199,254,740,992 KB";
        QTest::newRow("negative") << qint64(-5000) << "0 KB";
    }

    void sizeText()
    {
        QFETCH(qint64, bytes);
        QFETCH(QString, text);
        // The :: is needed: the slot of the same name hides the function under test.
        QCOMPARE(::sizeText(bytes), text);
    }

    void typeNamesInJapanese_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("description");
        QTest::newRow("txt") << "a.txt"
                             << "平文テキストドキュメント";
        QTest::newRow("png") << "b.png"
                             << "PNG 画像";
        QTest::newRow("pdf") << "c.pdf"
                             << "PDF ドキュメント";
        QTest::newRow("zip") << "d.zip"
                             << "Zip アーカイブ";
        // The database has no Japanese text for manual pages: that of the
        // type they derive from, never the English one.
        QTest::newRow("man") << "e.man"
                             << "平文テキストドキュメント";
    }

    void typeNamesInJapanese()
    {
        QFETCH(QString, name);
        QFETCH(QString, description);
        // By the name alone: the file need not exist and is never read.
        QCOMPARE(fileTypeName(m_root.path() + "/nothing/" + name), description);
    }

    // The same ELF bytes must give different names for ld-linux.so.2 and prog.2, which shows that
    // name and content are both used. The ELF literal is split after \x7f because the E would
    // otherwise be read as another hex digit, and lengths are given because the data contains zero
    // bytes.
    void typeNamesOfNumberedNamesByContent_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QString>("description");
        // The start of an x86-64 ELF shared object.
        QByteArray elf("\x7f"
                       "ELF\x02\x01\x01\x00",
            8);
        elf += QByteArray(8, '\0');
        elf += QByteArray("\x03\x00\x3e\x00", 4);
        elf += QByteArray(48, '\0');
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(32, '\0');
        // The whole name tells a library; the number alone tells nothing.
        QTest::newRow("loader library") << "ld-linux.so.2" << elf << "共有ライブラリ";
        QTest::newRow("program with the suffix of a manual page") << "prog.2" << elf << "実行ファイル";
        QTest::newRow("picture with the same suffix") << "shot.2" << png << "PNG 画像";
        QTest::newRow("text: the name decides")
            << "notes.1" << QByteArray("some words\n") << "平文テキストドキュメント";
    }

    void typeNamesOfNumberedNamesByContent()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, content);
        QFETCH(QString, description);
        const QString path = testutil::mkdirs(m_root.path(), "numbered") + QLatin1Char('/') + name;
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(content), qint64(content.size()));
        file.close();
        QCOMPARE(fileTypeName(path), description);
    }

    void volumeLabelOfRoot()
    {
        QCOMPARE(volumeLabel(QStringLiteral("/")), QStorageInfo::root().name());
        QCOMPARE(volumeLabel(m_root.path() + "/no/such/drive"), QString());
    }

    void links()
    {
        const QString dir = work("links");
        const QString file = testutil::mkfile(dir, "target.txt", 3);
        const QString folder = testutil::mkdirs(dir, "folder");
        const QString toFile = testutil::mklink(file, dir, "to-file");
        const QString toFolder = testutil::mklink(folder, dir, "to-folder");
        const QString dangling = testutil::mklink(dir + "/gone", dir, "dangling");

        QVERIFY(isLink(PathInfo(toFile)));
        QCOMPARE(linkTarget(PathInfo(toFile)), file);
        QVERIFY(isLink(PathInfo(toFolder)));
        QCOMPARE(linkTarget(PathInfo(toFolder)), folder);
        // A link whose target is gone still counts as a link and still gives the path it was made
        // with.
        QVERIFY(isLink(PathInfo(dangling)));
        QCOMPARE(linkTarget(PathInfo(dangling)), dir + "/gone");
        QVERIFY(!isLink(PathInfo(file)));
        QCOMPARE(linkTarget(PathInfo(file)), QString());
        QVERIFY(!isLink(PathInfo(folder)));
        // No junctions here: nothing to read.
        QCOMPARE(readJunctionTarget(toFolder), QString());
        QCOMPARE(readJunctionTarget(folder), QString());
    }

    // A missing path returns -1 without a question, with the silent flag or without. Closing the
    // widget keeps a box that does appear from blocking the test forever.
    void trashOfMissingPathAsksNothing()
    {
        ModalAnswerer answerer([](QWidget* w) { w->close(); });
        QCOMPARE(moveToTrash(m_root.path() + "/no/such/file", false), -1);
        QCOMPARE(moveToTrash(m_root.path() + "/no/such/file", true), -1);
        QCoreApplication::processEvents();
        QVERIFY(!answerer.seen);
    }

    void trashAnsweredNoMovesNothing()
    {
        const QString file = testutil::mkfile(work("no"), "keep me.txt", 10);
        QString title;
        QString text;
        // The texts are copied while the box is still open. Clicking No ends its loop, and only
        // then does moveToTrash return.
        ModalAnswerer answerer([&](QWidget* w) {
            auto* box = qobject_cast<QMessageBox*>(w);
            QVERIFY(box);
            title = box->windowTitle();
            text = box->text();
            box->button(QMessageBox::No)->click();
        });
        QCOMPARE(moveToTrash(file, false), kTrashCancelled);
        QVERIFY(answerer.seen);
        QCOMPARE(title, QStringLiteral("確認"));
        QCOMPARE(text, QStringLiteral("「%1」をごみ箱に移動しますか？").arg(file));
        QVERIFY(QFileInfo(file).isFile());
        QVERIFY(!QFileInfo::exists(m_trash + "/files/keep me.txt"));
    }

    void trashAnsweredYesMoves_data()
    {
        QTest::addColumn<bool>("folder");
        QTest::newRow("file") << false;
        QTest::newRow("folder") << true;
    }

    void trashAnsweredYesMoves()
    {
        QFETCH(bool, folder);
        const QString dir = work(folder ? "yes-folder" : "yes-file");
        // A name already in the trash would be stored under another one, so these differ from each
        // other and from the other tests' names.
        const QString name = folder ? QStringLiteral("old folder") : QStringLiteral("old file.txt");
        const QString path = folder ? testutil::mkdirs(dir, name) : testutil::mkfile(dir, name, 5);
        if (folder)
            testutil::mkfile(path, "inside.txt", 7);
        ModalAnswerer answerer([](QWidget* w) { qobject_cast<QMessageBox*>(w)->button(QMessageBox::Yes)->click(); });
        QCOMPARE(moveToTrash(path, false), 0);
        QVERIFY(answerer.seen);
        QVERIFY(!QFileInfo::exists(path));
        // In the freedesktop trash, with the record a file manager restores from.
        QVERIFY(QFileInfo::exists(m_trash + "/files/" + name));
        if (folder)
            QCOMPARE(QFileInfo(m_trash + "/files/" + name + "/inside.txt").size(), qint64(7));
        const QString info = QString::fromUtf8(testutil::readBytes(m_trash + "/info/" + name + ".trashinfo"));
        QVERIFY2(info.startsWith(QLatin1String("[Trash Info]\n")), qPrintable(info));
        QVERIFY2(info.contains(QLatin1String("\nPath=")), qPrintable(info));
        QVERIFY2(info.contains(QLatin1String("\nDeletionDate=")), qPrintable(info));
        // Takes what follows the first Path= up to the line's end. The trash record stores it
        // percent-encoded, so a blank in old file.txt is written as %20 and has to be decoded
        // before comparing.
        const QString recorded = info.section(QLatin1String("Path="), 1).section(QLatin1Char('\n'), 0, 0);
        QCOMPARE(QUrl::fromPercentEncoding(recorded.toUtf8()), path);
    }

    void silentTrashAsksNothing()
    {
        const QString path = testutil::mkfile(work("silent"), "quiet.txt", 1);
        ModalAnswerer answerer([](QWidget* w) { w->close(); });
        QCOMPARE(moveToTrash(path, true), 0);
        QCoreApplication::processEvents();
        QVERIFY(!answerer.seen);
        QVERIFY(!QFileInfo::exists(path));
        QVERIFY(QFileInfo::exists(m_trash + "/files/quiet.txt"));
    }

    // Names that a shell would split, expand or run. If one passed through a shell unquoted, a
    // file named pwned could turn up in the work folder or in the current one.
    void shellOpenPassesOneArgument_data()
    {
        QTest::addColumn<QString>("name");
        QTest::newRow("blanks") << "a file with blanks.txt";
        QTest::newRow("quotes") << "it's \"quoted\".txt";
        QTest::newRow("semicolon") << "x; touch pwned";
        QTest::newRow("command substitution") << "$(touch pwned)";
        QTest::newRow("backticks") << "`touch pwned`";
        QTest::newRow("leading dash") << "-rf";
        QTest::newRow("glob and pipe") << "* | touch pwned";
        QTest::newRow("japanese") << "写真 一覧.jpg";
    }

    void shellOpenPassesOneArgument()
    {
        QFETCH(QString, name);
        // The hash gives the row a folder name with only digits after the dash, so the special
        // characters stay in the file name. Its value may change between runs without harm.
        const QString dir = work("open-" + QString::number(qHash(name)));
        const QString entry = testutil::mkfile(dir, name, 1);
        // A program with a blank in its own path, writing what it received.
        const QString out = dir + "/argv";
        const QString program = writeArgvProgram(dir + "/send to prog", out);
        const QString ourDir = QDir::currentPath();

        shellOpen(program, entry, dir);

        QCOMPARE(QDir::currentPath(), ourDir);
        // The program runs on its own after shellOpen returns, so poll for its done file.
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out + "/done"), 20000);
        const QStringList argv = readArgv(out);
        QCOMPARE(argv.size(), 3);
        // The script prints its folder with pwd -P, which resolves links, hence the canonical
        // path. The single argument is the full path, so even -rf does not begin with a dash.
        QCOMPARE(argv.at(0), QDir(dir).canonicalPath());
        QCOMPARE(argv.at(1), QStringLiteral("1"));
        QCOMPARE(argv.at(2), entry);
        QVERIFY(!QFileInfo::exists(dir + "/pwned"));
        QVERIFY(!QFileInfo::exists(ourDir + "/pwned"));
    }

    void shellOpenWithoutParameterPassesNone()
    {
        const QString dir = work("open-none");
        const QString out = dir + "/argv";
        shellOpen(writeArgvProgram(dir + "/prog", out), QString(), dir);
        QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(out + "/done"), 20000);
        // An empty parameter means no argument at all, count 0, and not one empty argument.
        QCOMPARE(readArgv(out), (QStringList { QDir(dir).canonicalPath(), QStringLiteral("0") }));
    }

    void openLocalFileHandsUrlToDesktop()
    {
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        // The #, the % and the blank have a meaning in a URL or must be encoded there. Pasted in
        // unescaped, the # would cut the path off as a fragment.
        const QString file = testutil::mkfile(work("open-url"), "a #1 100% ü.txt", 1);
        const QString folder = work("open-url");
        openLocalFile(file);
        openLocalFile(folder);
        // Must happen before catcher goes out of scope, as the handler holds a pointer to it. It
        // also comes before the checks, which may return early.
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        QCOMPARE(catcher.urls.size(), 2);
        QCOMPARE(catcher.urls.at(0).toLocalFile(), file);
        QCOMPARE(catcher.urls.at(1).toLocalFile(), folder);
    }

    // The desktop's opener says nothing when no program takes a file: the
    // status bar says why nothing happens. A type with a program registered
    // (here in the user's own applications folder) opens silently.
    void openingAFileNoProgramTakes_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<bool>("warned");
        QTest::newRow("registered type") << "a.cab" << false;
        QTest::newRow("type nobody opens") << "b.dirkeep-unknown" << true;
    }

    void openingAFileNoProgramTakes()
    {
        QFETCH(QString, name);
        QFETCH(bool, warned);
        const QString apps = QStandardPaths::writableLocation(QStandardPaths::ApplicationsLocation);
        QVERIFY(QDir().mkpath(apps));
        QFile entry(apps + "/dirkeep-test-viewer.desktop");
        QVERIFY(entry.open(QIODevice::WriteOnly));
        entry.write("[Desktop Entry]\nType=Application\nName=Viewer\nExec=true %f\n"
                    "MimeType=application/vnd.ms-cab-compressed;\n");
        entry.close();
        QList<QPair<EReportKind, QString>> reports;
        // The handler refers to the local list, so it is reset below before the function can
        // return through a failed check.
        setReportHandler([&reports](EReportKind kind, const QString& text, int) { reports.append({ kind, text }); });
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("file"), &catcher, "open");
        const QString file = testutil::mkfile(work("no-program"), name, 10);
        openLocalFile(file);
        QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
        setReportHandler(nullptr);
        QFile::remove(entry.fileName());
        QCOMPARE(catcher.urls.size(), 1);
        if (!warned) {
            QCOMPARE(reports.size(), 0);
            return;
        }
        QCOMPARE(reports.size(), 1);
        QCOMPARE(reports.at(0).first, EReportKind::Warning);
        QVERIFY2(reports.at(0).second.startsWith(QStringLiteral("「%1」を開けません: ").arg(file)),
            qPrintable(reports.at(0).second));
        QVERIFY2(reports.at(0).second.contains(QStringLiteral("開くプログラムが登録されていません")),
            qPrintable(reports.at(0).second));
    }

    void propertiesOfFile()
    {
        const QDateTime modified(QDate(2024, 3, 5), QTime(6, 7, 8));
        const QString dir = work("props");
        const QString file = testutil::mkfile(dir, "report.txt", 5000, modified);
        // Set outright so the expected rw-r--r-- does not depend on the umask.
        QFile::setPermissions(file, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);

        QMap<QString, QString> seen;
        QString title;
        ModalAnswerer answerer([&](QWidget* w) {
            auto* dialog = qobject_cast<UIPropertiesDialog*>(w);
            QVERIFY(dialog);
            QVERIFY(dialog->isModal());
            title = dialog->windowTitle();
            const QList<QLabel*> labels = dialog->findChildren<QLabel*>();
            // Gathered by object name while the dialog is open. Labels without a name would share
            // the empty key, where the last one wins.
            for (QLabel* label : labels)
                seen.insert(label->objectName(), label->text());
            dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Close)->click();
        });
        showProperties(file);
        QVERIFY(answerer.seen);

        QCOMPARE(title, QStringLiteral("report.txt のプロパティ"));
        QCOMPARE(seen.value("valueName"), QStringLiteral("report.txt"));
        QCOMPARE(seen.value("valueLocation"), dir);
        QCOMPARE(seen.value("valueKind"), QStringLiteral("平文テキストドキュメント"));
        QCOMPARE(seen.value("valueSize"), QStringLiteral("5,000 バイト (5 KB)"));
        QCOMPARE(seen.value("valueModified"), QStringLiteral("2024/03/05 06:07:08"));
        QCOMPARE(seen.value("valuePermissions"), QStringLiteral("rw-r--r-- (644)"));
        const QFileInfo info(file);
        // Owner and group depend on who runs the test, so they are taken from the file.
        QCOMPARE(seen.value("valueOwner"), QStringLiteral("%1 (%2)").arg(info.owner()).arg(info.ownerId()));
        QCOMPARE(seen.value("valueGroup"), QStringLiteral("%1 (%2)").arg(info.group()).arg(info.groupId()));
        QCOMPARE(seen.value("labelName"), QStringLiteral("名前:"));
        // A plain file has no analysed total and no link target.
        QVERIFY(!seen.contains("valueTotal"));
        QVERIFY(!seen.contains("valueLinkTarget"));
    }

    // The dialog is built but never shown, so no answer is needed. The size is that of the target,
    // 2048 bytes, not the length of the link.
    void propertiesOfLink()
    {
        const QString dir = work("props-link");
        const QString target = testutil::mkfile(dir, "real.pdf", 2048);
        const QString link = testutil::mklink(target, dir, "shortcut.pdf");
        UIPropertiesDialog dialog(link);
        QCOMPARE(dialog.findChild<QLabel*>("valueLinkTarget")->text(), target);
        QCOMPARE(dialog.findChild<QLabel*>("valueKind")->text(), QStringLiteral("PDF ドキュメント (リンク)"));
        QCOMPARE(dialog.findChild<QLabel*>("valueSize")->text(), QStringLiteral("2,048 バイト (2 KB)"));
    }

    void propertiesOfFolder()
    {
        const QString folder = work("props-folder");
        testutil::mkfile(folder, "a.bin", 3000);
        UIPropertiesDialog dialog(folder);
        QCOMPARE(dialog.findChild<QLabel*>("valueName")->text(), QStringLiteral("props-folder"));
        QCOMPARE(dialog.findChild<QLabel*>("valueKind")->text(), QStringLiteral("フォルダー"));
        // Never analysed: no total to show yet.
        QCOMPARE(dialog.findChild<QLabel*>("valueTotal")->text(), QStringLiteral("未計算"));
        // A folder has no label for its own size; valueTotal takes its place.
        QVERIFY(!dialog.findChild<QLabel*>("valueSize"));
        QVERIFY(!dialog.findChild<QLabel*>("valueLinkTarget"));
    }

    void propertiesOfFolderShowAnalysedTotal()
    {
        testutil::WorkDir cwd;
        const QString folder = testutil::mkdirs(cwd.path(), "measured");
        testutil::mkfile(folder, "a.bin", 3000);
        testutil::mkfile(folder, "sub/b.bin", 5000);

        // The spy is set up first because the signal may come during init. wait only counts
        // signals sent after it starts, so count is asked before it.
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        FileDB::init();
        QVERIFY(loaded.count() > 0 || loaded.wait(20000));
        QSignalSpy analysed(FileDB::instance(), &FileDB::signal_completeAnalize);
        // Starts only after the load is complete. The total includes subfolders: 3000 in a.bin and
        // 5000 in sub/b.bin make 8000.
        FileDB::analize(folder);
        QVERIFY(analysed.wait(20000));
        QCOMPARE(FileDB::folderSize(folder), qint64(8000));

        // As the context menu's "プロパティ" shows it.
        QString total;
        ModalAnswerer answerer([&](QWidget* w) {
            auto* dialog = qobject_cast<UIPropertiesDialog*>(w);
            QVERIFY(dialog);
            total = dialog->findChild<QLabel*>("valueTotal")->text();
            dialog->findChild<QDialogButtonBox*>("buttonBox")->button(QDialogButtonBox::Close)->click();
        });
        showProperties(folder);
        QVERIFY(answerer.seen);
        QCOMPARE(total, QStringLiteral("8,000 バイト (8 KB)"));
    }
};

QTEST_MAIN(TestShell)
#include "tst_shell.moc"
