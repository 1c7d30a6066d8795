/*
 * Installs the build once with cmake into a temporary DESTDIR and then examines the result from
 * outside. initTestCase sets m_root, which the path helpers build on, so it has to succeed before
 * the other slots run. One group of tests reads the installed files, loads the icons and calls the
 * validators; the other starts the launcher as a child process and watches it through /proc, its
 * output, or a small script that records its folder and arguments in the file DIRKEEP_TEST_OUT
 * names. The launcher tests use a temporary folder of their own and an adjusted environment, so
 * the user's real home does not decide the outcome.
 */
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include "testutil.h"

// `cmake --install` into a temporary DESTDIR: the installed tree, the two
// validators on the menu entry and the metainfo, and the launcher starting
// the program in the data folder from wherever it is called.
class TestInstall : public QObject {
    Q_OBJECT

private:
    QTemporaryDir m_destDir;
    // Empty until initTestCase has succeeded. Qt Test runs no test function after a failed
    // initTestCase, so the helpers below do not build paths such as "/x" that point into the real
    // system.
    QString m_root; // the installed prefix inside the DESTDIR

    // The slash is added here, so rel has no leading one; the DIRKEEP_INSTALL_ macros used with it
    // are folders relative to the prefix.
    QString installed(const QString& rel) const { return m_root + QLatin1Char('/') + rel; }
    // The macro has to expand to a quoted string literal, as do the others here: QStringLiteral
    // takes nothing else, and the path helpers join them with neighbouring literals at compile
    // time.
    static QString appId() { return QStringLiteral(DIRKEEP_APP_ID); }
    QString launcher() const { return installed(QStringLiteral(DIRKEEP_INSTALL_BINDIR "/dirkeep")); }
    QString program() const { return installed(QStringLiteral(DIRKEEP_INSTALL_PROGRAM_DIR "/Dirkeep")); }
    QString desktopFile() const
    {
        return installed(
            QStringLiteral(DIRKEEP_INSTALL_DATADIR "/applications/") + appId() + QStringLiteral(".desktop"));
    }
    QString metainfoFile() const
    {
        return installed(
            QStringLiteral(DIRKEEP_INSTALL_DATADIR "/metainfo/") + appId() + QStringLiteral(".metainfo.xml"));
    }
    // size is the name of the theme's folder, not a number: "48x48" with "png" gives
    // icons/hicolor/48x48/apps/dirkeep.png, and "scalable" with "svg" gives the vector picture.
    // Both markers are filled in one arg call, so text put in for the first is not searched again
    // for the second.
    QString iconFile(const QString& size, const QString& suffix) const
    {
        return installed(QStringLiteral(DIRKEEP_INSTALL_DATADIR "/icons/hicolor/%1/apps/dirkeep.%2").arg(size, suffix));
    }

    // Runs a program to its end; gives its exit code, -1 when it did not run.
    static int run(const QString& program, const QStringList& args, QString* output = nullptr,
        const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment())
    {
        QProcess process;
        process.setProcessEnvironment(env);
        // Validators and cmake may complain on either stream; merged, the whole text ends up in
        // output and can serve as the failure message.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, args);
        // waitForFinished gives false both for a program that could not start and for one still
        // running after two minutes. A crash counts as not run too, so a meaningless exit code is
        // never taken for 0. In these cases output keeps what it held before.
        if (!process.waitForFinished(120000) || process.exitStatus() != QProcess::NormalExit)
            return -1;
        if (output)
            *output = QString::fromUtf8(process.readAll());
        return process.exitCode();
    }

    // Gives the full path of a tool on PATH, or an empty string after a warning. The callers check
    // for the empty string and fail, so a missing validator does not pass unnoticed as a skipped
    // test.
    static QString tool(const char* name)
    {
        const QString path = QStandardPaths::findExecutable(QString::fromLatin1(name));
        if (path.isEmpty())
            qWarning("%s is missing: scripts/setup.sh installs it", name);
        return path;
    }

    // The "Key=value" lines of the entry's main group.
    static QMap<QString, QString> desktopKeys(const QString& path)
    {
        QMap<QString, QString> keys;
        const QStringList lines = QString::fromUtf8(testutil::readBytes(path)).split(QLatin1Char('\n'));
        for (const QString& line : lines) {
            const int eq = line.indexOf(QLatin1Char('='));
            // Cutting at the first '=' leaves later ones in the value: "Exec=dirkeep %f" becomes
            // the key "Exec" and the value "dirkeep %f". Lines without one (-1), such as blank
            // lines, and lines that begin with one (0) have no key and are dropped.
            if (eq > 0)
                keys.insert(line.left(eq), line.mid(eq + 1));
        }
        return keys;
    }

    // Reads a link such as /proc/123/exe or /proc/123/cwd. The result is empty when the process is
    // gone, so a caller can poll it without a check of its own.
    static QString procLink(qint64 pid, const char* what)
    {
        return QFileInfo(QStringLiteral("/proc/%1/%2").arg(pid).arg(QLatin1String(what))).symLinkTarget();
    }

    // The arguments of a running process, its own name first; an empty list when the process can't
    // be read.
    static QStringList procArguments(qint64 pid)
    {
        QFile f(QStringLiteral("/proc/%1/cmdline").arg(pid));
        if (!f.open(QIODevice::ReadOnly))
            return {};
        QByteArray bytes = f.readAll();
        // The kernel ends every argument with a NUL, the last one too, and split would turn that
        // end into an extra empty argument. "p\0sub\0" gives "p" and "sub". Just one NUL is cut,
        // so a truly empty last argument survives.
        if (bytes.endsWith('\0'))
            bytes.chop(1);
        QStringList args;
        for (const QByteArray& part : bytes.split('\0'))
            args.append(QString::fromLocal8Bit(part));
        return args;
    }

    // text is taken by value because replace works in place. Text without the marker comes back
    // unchanged, so entries such as "/usr" or "--version" can go through the same call.
    static QString placeholders(QString text, const QString& base)
    {
        return text.replace(QStringLiteral("{base}"), base);
    }

    // A program that writes down where it runs and what it got, into the
    // file that DIRKEEP_TEST_OUT names.
    static bool makeStandIn(const QString& path)
    {
        // QFile creates the file but not the folders above it.
        testutil::mkdirs(QFileInfo(path).path(), QString());
        QFile f(path);
        if (!f.open(QIODevice::WriteOnly))
            return false;
        // The first line written is the working folder, then one line for each argument. The
        // quotes keep "a b" on one line, and printf prints an argument such as "-n" as it is,
        // where echo might take it for an option. launcherArguments reads the file back in this
        // order.
        f.write("#!/bin/sh\n{ pwd; for a do printf '%s\\n' \"$a\"; done; } > \"$DIRKEEP_TEST_OUT\"\n");
        // Linux refuses to execute a file that is still open for writing, and closing also flushes
        // the text.
        f.close();
        // A newly created file has no execute bit; it is added to the bits already there, since
        // the launcher has to be able to start this file.
        return f.setPermissions(f.permissions() | QFileDevice::ExeOwner);
    }

    // A moved tree below base: the launcher and, where the program belongs,
    // a stand-in. Gives the launcher's path, empty when it could not be made.
    QString movedLauncher(const QString& base) const
    {
        const QString moved = base + QStringLiteral("/moved");
        const QString copy = moved + QStringLiteral("/" DIRKEEP_INSTALL_BINDIR "/dirkeep");
        testutil::mkdirs(QFileInfo(copy).path(), QString());
        if (!QFile::copy(launcher(), copy)
            || !makeStandIn(moved + QStringLiteral("/" DIRKEEP_INSTALL_PROGRAM_DIR "/Dirkeep")))
            return QString();
        return copy;
    }

    // The environment of a launcher test: none of the folder variables of
    // this process, the given NAME=value pairs ("{base}" for the test
    // folder) and where the stand-in writes.
    static QProcessEnvironment launcherEnvironment(const QStringList& pairs, const QString& base, const QString& out)
    {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // OLDPWD and CDPATH belong here because a shell's cd obeys them: "cd -" goes to OLDPWD,
        // and a relative name is searched for along CDPATH. Left in, the shell that started the
        // tests could change the result.
        for (const char* name : { "HOME", "XDG_DATA_HOME", "DIRKEEP_WORKDIR", "OLDPWD", "CDPATH" })
            environment.remove(QString::fromLatin1(name));
        for (const QString& pair : pairs) {
            // "DIRKEEP_WORKDIR=" gives a variable that is set but empty, which is another case
            // than one left out of the list. Insert replaces, so of two pairs with one name the
            // later counts; unsafeWorkDirIsRefused uses this for its second run.
            const int eq = pair.indexOf(QLatin1Char('='));
            environment.insert(pair.left(eq), placeholders(pair.mid(eq + 1), base));
        }
        environment.insert(QStringLiteral("DIRKEEP_TEST_OUT"), out);
        return environment;
    }

private slots:
    void initTestCase()
    {
        QVERIFY(m_destDir.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // cmake puts DESTDIR in front of the prefix: with /tmp/x and /usr the files land in
        // /tmp/x/usr, while the install itself is made for /usr. Nothing is written to the real
        // /usr.
        env.insert(QStringLiteral("DESTDIR"), m_destDir.path());
        QString output;
        const int code = run(QStringLiteral(DIRKEEP_CMAKE_COMMAND),
            { QStringLiteral("--install"), QStringLiteral(DIRKEEP_BUILD_DIR), QStringLiteral("--prefix"),
                QStringLiteral("/usr") },
            &output, env);
        QVERIFY2(code == 0, qPrintable(output));
        // Set after the exit code was checked, and with the same prefix as the --prefix argument
        // above; the two have to change together.
        m_root = m_destDir.path() + QStringLiteral("/usr");
    }

    // Checks that the pieces exist at all, so that a missing file shows up here by its path and
    // not as an odd failure of a launcher test.
    void tree()
    {
        const QStringList executables { launcher(), program() };
        for (const QString& path : executables) {
            const QFileInfo info(path);
            QVERIFY2(info.isFile() && info.isExecutable(), qPrintable(path));
        }
        QVERIFY2(QFileInfo(desktopFile()).isFile(), qPrintable(desktopFile()));
        QVERIFY2(QFileInfo(metainfoFile()).isFile(), qPrintable(metainfoFile()));
        QVERIFY(QFileInfo(iconFile(QStringLiteral("scalable"), QStringLiteral("svg"))).isFile());
        // The program goes nowhere else: not into the binary folder, where
        // only the launcher belongs.
        QVERIFY(!QFileInfo::exists(installed(QStringLiteral(DIRKEEP_INSTALL_BINDIR "/Dirkeep"))));
    }

    void icons_data()
    {
        QTest::addColumn<int>("size");
        // One row for each size, named like "48x48", so a missing picture is reported by its size
        // and the remaining sizes are still tested.
        for (int size : { 16, 22, 24, 32, 48, 64, 128, 256, 512 })
            QTest::addRow("%dx%d", size, size) << size;
    }

    void icons()
    {
        QFETCH(int, size);
        // Both %1 are filled by the one argument: 16 gives "16x16".
        const QString path = iconFile(QStringLiteral("%1x%1").arg(size), QStringLiteral("png"));
        const QImage image(path);
        // A null image means a missing file as well as one that can't be decoded. The size check
        // after it catches a picture that was put into the folder of another size.
        QVERIFY2(!image.isNull(), qPrintable(path));
        QCOMPARE(image.size(), QSize(size, size));
        QVERIFY(image.hasAlphaChannel());
    }

    void desktopEntry()
    {
        const QString validator = tool("desktop-file-validate");
        QVERIFY(!validator.isEmpty());
        QString output;
        QVERIFY2(run(validator, { desktopFile() }, &output) == 0, qPrintable(output));
        // Not even a hint: two main categories put the entry into two menus.
        QVERIFY2(output.trimmed().isEmpty(), qPrintable(output));

        const QMap<QString, QString> keys = desktopKeys(desktopFile());
        // %f stands for a single path, so a file manager hands the launcher one folder, the kind
        // of argument launcherStartsProgram passes as "sub".
        QCOMPARE(keys.value(QStringLiteral("Exec")), QStringLiteral("dirkeep %f"));
        QCOMPARE(keys.value(QStringLiteral("Icon")), QStringLiteral("dirkeep"));
        QCOMPARE(keys.value(QStringLiteral("Categories")), QStringLiteral("System;FileTools;Filesystem;"));
        QCOMPARE(keys.value(QStringLiteral("MimeType")), QStringLiteral("inode/directory;"));
        // value() gives an empty string for a key that does not exist, so these checks cover a
        // missing translation and an empty one alike.
        QVERIFY(!keys.value(QStringLiteral("Name[ja]")).isEmpty());
        QVERIFY(!keys.value(QStringLiteral("Comment")).isEmpty());
        QVERIFY(!keys.value(QStringLiteral("Comment[ja]")).isEmpty());
    }

    void metainfo()
    {
        const QString validator = tool("appstreamcli");
        QVERIFY(!validator.isEmpty());
        QString output;
        // With --no-net the validator does not look up the addresses in the file, so the result
        // does not hang on a connection.
        QVERIFY2(
            run(validator, { QStringLiteral("validate"), QStringLiteral("--no-net"), metainfoFile() }, &output) == 0,
            qPrintable(output));
        const QString text = QString::fromUtf8(testutil::readBytes(metainfoFile()));
        // The id and the launchable must agree with the installed file names, which desktopFile()
        // and metainfoFile() build from the same appId(); a desktop id is the name of the entry
        // with its ".desktop" ending.
        QVERIFY(text.contains(QStringLiteral("<id>%1</id>").arg(appId())));
        QVERIFY(text.contains(QStringLiteral("<launchable type=\"desktop-id\">%1.desktop</launchable>").arg(appId())));
    }

    // The installed launcher starts the installed program in the data folder
    // and hands it the folder argument made absolute.
    void launcherStartsProgram()
    {
        QTemporaryDir tmp;
        // /proc names folders with their links resolved. If the temporary folder is reached
        // through a link, comparing with the unresolved path would fail.
        const QString base = QFileInfo(tmp.path()).canonicalFilePath();
        const QString start = testutil::mkdirs(base, QStringLiteral("start"));
        testutil::mkdirs(start, QStringLiteral("sub"));
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // This variable goes before XDG_DATA_HOME, as the row "DIRKEEP_WORKDIR first" shows; one
        // set by the caller would move the data folder away from where the test looks.
        env.remove(QStringLiteral("DIRKEEP_WORKDIR"));
        env.insert(QStringLiteral("HOME"), base + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));

        // Declared after tmp and so destroyed before it: when a check below fails and returns,
        // QProcess ends the program first and the folder is removed after that.
        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(start);
        process.start(launcher(), { QStringLiteral("sub") });
        // The process id exists only once the process has started, and it has to be read while it
        // runs.
        QVERIFY(process.waitForStarted());
        const qint64 pid = process.processId();
        const QString dataFolder = base + QStringLiteral("/data/Dirkeep");

        // The launcher replaces itself with the program: same process.
        QTRY_COMPARE_WITH_TIMEOUT(procLink(pid, "exe"), QFileInfo(program()).canonicalFilePath(), 20000);
        // No waiting is needed here: the launcher changes folder before it hands over to the
        // program. For a missing folder canonicalFilePath would be empty, so the line also shows
        // that the data folder was made.
        QCOMPARE(procLink(pid, "cwd"), QFileInfo(dataFolder).canonicalFilePath());
        // mid(1) leaves out the program's own name. "sub" must arrive as a full path because the
        // program runs in the data folder, where the relative name would mean another place.
        QCOMPARE(procArguments(pid).mid(1), QStringList { start + QStringLiteral("/sub") });
        QVERIFY(process.state() == QProcess::Running);

        // The program would wait for its user for ever. Waiting after the kill makes sure it has
        // ended before the start folder is checked and tmp is removed.
        process.kill();
        process.waitForFinished();
        QVERIFY(!QFileInfo::exists(start + QStringLiteral("/Dirkeep.json")));
    }

    // The headless analysis through the installed launcher, started from
    // another folder with no display: the relative folder is the start
    // folder's, the cache file lands in the data folder.
    void launcherHeadlessAnalysis()
    {
        QTemporaryDir tmp;
        const QString base = QFileInfo(tmp.path()).canonicalFilePath();
        const QString start = testutil::mkdirs(base, QStringLiteral("start"));
        // The sizes add up to the total expected below, 1234 + 766 = 2000. The second file lies
        // one level deeper, so the sum comes out right only when sub-folders are counted.
        testutil::mkfile(start, QStringLiteral("sub/a.bin"), 1234);
        testutil::mkfile(start, QStringLiteral("sub/deeper/b.bin"), 766);
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // With neither a display nor a platform plugin named, an analysis that needed a window
        // system would fail here.
        for (const char* name : { "DIRKEEP_WORKDIR", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
            env.remove(QString::fromLatin1(name));
        env.insert(QStringLiteral("HOME"), base + QStringLiteral("/home"));
        env.insert(QStringLiteral("XDG_DATA_HOME"), base + QStringLiteral("/data"));

        QProcess process;
        process.setProcessEnvironment(env);
        process.setWorkingDirectory(start);
        process.start(launcher(), { QStringLiteral("--analyze"), QStringLiteral("sub") });
        QVERIFY(process.waitForFinished(60000));
        const QString out = QString::fromUtf8(process.readAllStandardOutput());
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
            process.readAllStandardError().constData());
        QVERIFY2(
            out.contains(QStringLiteral("フォルダ容量の計算が完了しました: %1/sub\n").arg(start)), qPrintable(out));
        QVERIFY2(out.contains(QStringLiteral("合計: 2000 バイト\n")), qPrintable(out));

        const QStringList caches { QStringLiteral("*_drive.cache") };
        // Exactly one cache in the data folder and none in the start folder: a program that stayed
        // in the caller's folder would fail both lines.
        QCOMPARE(QDir(base + QStringLiteral("/data/Dirkeep")).entryList(caches, QDir::Files).size(), 1);
        QCOMPARE(QDir(start).entryList(caches, QDir::Files), QStringList());
    }

    // The launcher's folder choice and argument handling, seen through a
    // stand-in program that writes down where it runs and what it got. The
    // launcher is a copy in another tree, so a moved install starts too.
    void launcherArguments_data()
    {
        QTest::addColumn<QStringList>("env"); // NAME=value, "{base}" for the test folder
        QTest::addColumn<bool>("throughLink");
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<QString>("workDir");
        QTest::addColumn<QStringList>("expected");

        const QStringList home { QStringLiteral("HOME={base}/home") };
        QTest::newRow("data home") << QStringList { QStringLiteral("HOME={base}/home"),
            QStringLiteral("XDG_DATA_HOME={base}/data") }
                                   << false << QStringList() << QStringLiteral("{base}/data/Dirkeep") << QStringList();
        QTest::newRow("home fallback") << home << false << QStringList()
                                       << QStringLiteral("{base}/home/.local/share/Dirkeep") << QStringList();
        // A relative XDG_DATA_HOME counts as not set, so the expected folder is the same as in the
        // row above.
        QTest::newRow("relative data home ignored")
            << QStringList { QStringLiteral("HOME={base}/home"), QStringLiteral("XDG_DATA_HOME=data") } << false
            << QStringList() << QStringLiteral("{base}/home/.local/share/Dirkeep") << QStringList();
        QTest::newRow("DIRKEEP_WORKDIR first")
            << QStringList { QStringLiteral("HOME={base}/home"), QStringLiteral("XDG_DATA_HOME={base}/data"),
                   QStringLiteral("DIRKEEP_WORKDIR={base}/my work") }
            << false << QStringList() << QStringLiteral("{base}/my work") << QStringList();
        // The link lies in home/bin, outside the moved tree. The launcher has to follow it to its
        // real place before it looks for the program next to itself.
        QTest::newRow("through a link") << home << true << QStringList()
                                        << QStringLiteral("{base}/home/.local/share/Dirkeep") << QStringList();
        QTest::newRow("relative folder") << home << false << QStringList { QStringLiteral("sub") }
                                         << QStringLiteral("{base}/home/.local/share/Dirkeep")
                                         << QStringList { QStringLiteral("{base}/start/sub") };
        QTest::newRow("dot") << home << false << QStringList { QStringLiteral(".") }
                             << QStringLiteral("{base}/home/.local/share/Dirkeep")
                             << QStringList { QStringLiteral("{base}/start") };
        // The path is tidied as well as completed: "a b/../sub" becomes {base}/start/sub. The
        // option in front of it passes through untouched.
        QTest::newRow("analyze relative")
            << home << false << QStringList { QStringLiteral("--analyze"), QStringLiteral("a b/../sub") }
            << QStringLiteral("{base}/home/.local/share/Dirkeep")
            << QStringList { QStringLiteral("--analyze"), QStringLiteral("{base}/start/sub") };
        // Here the folder is part of the option; the text up to '=' stays and the rest is made
        // absolute, with its blank kept.
        QTest::newRow("option with =") << home << false << QStringList { QStringLiteral("--analyze=a b") }
                                       << QStringLiteral("{base}/home/.local/share/Dirkeep")
                                       << QStringList { QStringLiteral("--analyze={base}/start/a b") };
        // "missing" and "offscreen" name no folder in the start folder, so they are passed on as
        // typed; "/usr" is absolute already.
        QTest::newRow("absolute, missing, options")
            << home << false
            << QStringList { QStringLiteral("/usr"), QStringLiteral("missing"), QStringLiteral("-platform"),
                   QStringLiteral("offscreen"), QStringLiteral("--version") }
            << QStringLiteral("{base}/home/.local/share/Dirkeep")
            << QStringList { QStringLiteral("/usr"), QStringLiteral("missing"), QStringLiteral("-platform"),
                   QStringLiteral("offscreen"), QStringLiteral("--version") };
    }

    void launcherArguments()
    {
        QFETCH(QStringList, env);
        QFETCH(bool, throughLink);
        QFETCH(QStringList, args);
        QFETCH(QString, workDir);
        QFETCH(QStringList, expected);

        QTemporaryDir tmp;
        const QString base = QFileInfo(tmp.path()).canonicalFilePath();
        const QString start = testutil::mkdirs(base, QStringLiteral("start"));
        testutil::mkdirs(start, QStringLiteral("sub"));
        // The rows with "a b" need this folder to exist, as the others need "sub": a name that is
        // no folder is left as it is.
        testutil::mkdirs(start, QStringLiteral("a b"));

        const QString copy = movedLauncher(base);
        QVERIFY(!copy.isEmpty());
        QString started = copy;
        if (throughLink) {
            started = testutil::mkdirs(base, QStringLiteral("home/bin")) + QStringLiteral("/dirkeep");
            QVERIFY(QFile::link(copy, started));
        }

        const QString out = base + QStringLiteral("/out.txt");
        QProcess process;
        process.setProcessEnvironment(launcherEnvironment(env, base, out));
        process.setWorkingDirectory(start);
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(started, args);
        QVERIFY(process.waitForFinished());
        QVERIFY2(process.exitCode() == 0, process.readAll().constData());

        // The file ends with a newline, so split leaves an empty last piece, which the next line
        // takes off. "/w\n--analyze\n/s/sub\n" gives "/w", "--analyze", "/s/sub" and the empty
        // piece; after the folder is taken from the front, the two arguments remain.
        QStringList lines = QString::fromUtf8(testutil::readBytes(out)).split(QLatin1Char('\n'));
        QCOMPARE(lines.takeLast(), QString());
        // An empty file would split into a single empty piece and leave nothing after takeLast;
        // takeFirst must not be called on an empty list.
        QVERIFY(!lines.isEmpty());
        QCOMPARE(lines.takeFirst(), placeholders(workDir, base));
        QStringList want;
        for (const QString& arg : expected)
            want.append(placeholders(arg, base));
        QCOMPARE(lines, want);
    }

    // A working folder that is not named in full would be taken from the
    // caller's folder ("-" from the one its shell was in before): the
    // launcher and the scripts refuse it, in Japanese, and start nothing.
    void unsafeWorkDirIsRefused_data()
    {
        QTest::addColumn<QString>("script"); // launcher, run.sh, prepare-workdir.sh
        QTest::addColumn<QStringList>("env");
        QTest::addColumn<QString>("argument"); // prepare-workdir.sh's folder
        QTest::addColumn<QString>("named"); // a word the message holds

        const QString home = QStringLiteral("HOME={base}/home");
        // With OLDPWD naming a real folder, "cd -" would succeed. The refusal then has to come
        // from a check of the value and not from a cd that happened to fail.
        const QString before = QStringLiteral("OLDPWD={base}/start");
        QTest::newRow("launcher, -") << "launcher" << QStringList { home, before, QStringLiteral("DIRKEEP_WORKDIR=-") }
                                     << ""
                                     << "DIRKEEP_WORKDIR は絶対パスで指定してください: -";
        // Set but empty is refused, while a variable that is not set falls back to the home
        // folder, as in launcherArguments.
        QTest::newRow("launcher, empty") << "launcher" << QStringList { home, QStringLiteral("DIRKEEP_WORKDIR=") } << ""
                                         << "DIRKEEP_WORKDIR が空です";
        QTest::newRow("launcher, relative")
            << "launcher" << QStringList { home, QStringLiteral("DIRKEEP_WORKDIR=work") } << ""
            << "DIRKEEP_WORKDIR は絶対パスで指定してください: work";
        QTest::newRow("launcher, relative home") << "launcher" << QStringList { QStringLiteral("HOME=home") } << ""
                                                 << "HOME が絶対パスではない";
        // The empty list leaves HOME, XDG_DATA_HOME and DIRKEEP_WORKDIR unset, as
        // launcherEnvironment removes them, so there is nothing left to build a folder from.
        QTest::newRow("launcher, no home") << "launcher" << QStringList() << ""
                                           << "HOME も設定されていない";
        QTest::newRow("run.sh, -") << "run.sh" << QStringList { home, before, QStringLiteral("DIRKEEP_WORKDIR=-") }
                                   << ""
                                   << "絶対パスで指定してください: '-'";
        QTest::newRow("run.sh, empty") << "run.sh" << QStringList { home, QStringLiteral("DIRKEEP_WORKDIR=") } << ""
                                       << "絶対パスで指定してください: ''";
        QTest::newRow("run.sh, relative home") << "run.sh" << QStringList { QStringLiteral("HOME=home") } << ""
                                               << "HOME も絶対パスではない";
        QTest::newRow("prepare-workdir.sh, -") << "prepare-workdir.sh" << QStringList { before } << "-"
                                               << "絶対パスで指定してください: '-'";
        QTest::newRow("prepare-workdir.sh, relative") << "prepare-workdir.sh" << QStringList() << "work"
                                                      << "絶対パスで指定してください: 'work'";
    }

    void unsafeWorkDirIsRefused()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, env);
        QFETCH(QString, argument);
        QFETCH(QString, named);

        QTemporaryDir tmp;
        const QString base = QFileInfo(tmp.path()).canonicalFilePath();
        const QString start = testutil::mkdirs(base, QStringLiteral("start"));
        const QString out = base + QStringLiteral("/out.txt");
        QString program;
        QStringList args;
        if (script == QLatin1String("launcher")) {
            program = movedLauncher(base);
        } else {
            // The scripts in a tree of their own, where installing and
            // building do nothing and the program is a stand-in.
            const QString tree = base + QStringLiteral("/tree");
            for (const char* name : { "run.sh", "prepare-workdir.sh" }) {
                const QString rel = QStringLiteral("scripts/") + QLatin1String(name);
                testutil::mkdirs(tree, QStringLiteral("scripts"));
                QVERIFY(QFile::copy(QStringLiteral(DIRKEEP_SOURCE_DIR "/") + rel, tree + QLatin1Char('/') + rel));
            }
            testutil::mkfile(tree, QStringLiteral("scripts/setup.sh"));
            // The build it asks for: the program alone (the tests and
            // benchmarks are scripts/test.sh's build).
            QFile build(tree + QStringLiteral("/scripts/build.sh"));
            QVERIFY(build.open(QIODevice::WriteOnly));
            // The replacement build records its arguments beside the output file, in
            // out.txt.build, for the last check of the test.
            build.write("printf '%s\\n' \"$@\" > \"$DIRKEEP_TEST_OUT.build\"\n");
            build.close();
            testutil::mkfile(tree, QStringLiteral("main/src/style.qss"));
            QVERIFY(makeStandIn(tree + QStringLiteral("/build/app/main/Dirkeep")));
            // Started through bash, the copied scripts do not depend on their execute bit.
            program = QStringLiteral("bash");
            args = QStringList { tree + QStringLiteral("/scripts/") + script };
            if (script == QLatin1String("prepare-workdir.sh"))
                args.append(argument);
        }
        QVERIFY(!program.isEmpty());

        QProcess process;
        process.setProcessEnvironment(launcherEnvironment(env, base, out));
        process.setWorkingDirectory(start);
        process.start(program, args);
        QVERIFY(process.waitForFinished());
        const QString err = QString::fromUtf8(process.readAllStandardError());
        QCOMPARE(process.exitStatus(), QProcess::NormalExit);
        // The refusal has its own exit code, 2, so a script that stops for another reason, such as
        // 127 for a command not found, does not pass as a refusal.
        QVERIFY2(process.exitCode() == 2, qPrintable(err));
        QVERIFY2(err.contains(named), qPrintable(err));
        // Nothing started, nothing made in the caller's folder.
        QVERIFY(!QFileInfo::exists(out));
        // start was made empty, so whatever is listed was left by the script. Hidden is asked for
        // because dot files would not show otherwise.
        QCOMPARE(QDir(start).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList());

        // The same script with a folder named in full starts in it.
        if (script == QLatin1String("prepare-workdir.sh"))
            return;
        // The name has blanks and the folder does not exist yet, so the script has to quote it and
        // make it.
        const QString work = base + QStringLiteral("/a work folder");
        // The added pair comes last and so replaces the refused DIRKEEP_WORKDIR. A relative or
        // missing HOME stays as it was, which shows that it does not matter once the folder is
        // named.
        process.setProcessEnvironment(
            launcherEnvironment(env + QStringList { QStringLiteral("DIRKEEP_WORKDIR=") + work }, base, out));
        process.start(program, args);
        QVERIFY(process.waitForFinished());
        QVERIFY2(process.exitCode() == 0, process.readAllStandardError().constData());
        // One line means the folder alone: the program was started without arguments.
        QCOMPARE(QString::fromUtf8(testutil::readBytes(out)), work + QLatin1Char('\n'));
        if (script == QLatin1String("run.sh"))
            QCOMPARE(testutil::readBytes(out + QStringLiteral(".build")), QByteArray("app\n"));
    }
};

// Needs no window system for the test process itself; QImage works without a GUI application
// object.
QTEST_GUILESS_MAIN(TestInstall)
#include "tst_install.moc"
