/*
 * Runs the file helpers on real entries: loading and saving, listing, making and renaming paths,
 * splitting path texts, and carrying names whose bytes are not UTF-8. Such a stray byte is held as
 * the character U+DC00 plus its value, FF as U+DCFF for example, so the text can be turned back
 * into the same bytes. Tests share no fields, but the file-name codec is set for the whole process
 * and is not taken back here, so tests that run after its installation use it too.
 */
#include <QDataStream>
#include <QJsonObject>
#include <QSet>
#include <QtTest>

#include <memory>

#include <QTextCodec>

#include <sys/stat.h>

#include "support/filenamecodec.h"
#include "support/fileutil.h"
#include "testutil.h"

// File, folder and path helpers on real files in a temporary folder.
class TestFileUtil : public QObject {
    Q_OBJECT

private slots:
    // The result tells whether there was something to read, not whether it was JSON. A missing
    // file, a folder and an empty file give false and the reader is not called; text that does not
    // parse gives true and the reader gets an empty object.
    void loadJsonCases()
    {
        QTemporaryDir dir;
        int calls = 0;
        const auto reader = [&calls](const QJsonObject&) { ++calls; };
        QVERIFY(!loadJson(dir.path() + "/missing.json", reader));
        QVERIFY(!loadJson(dir.path(), reader));
        QVERIFY(!loadJson(testutil::mkfile(dir.path(), "empty.json"), reader));
        QCOMPARE(calls, 0);

        QString seen;
        const QString text = dir.path() + "/text.json";
        QFile f(text);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("not json at all");
        // Closing writes the buffered text out; before that, loadJson could find an empty file and
        // return false.
        f.close();
        QVERIFY(loadJson(text, [&](const QJsonObject& o) {
            ++calls;
            seen = o.isEmpty() ? "empty" : "filled";
        }));
        QCOMPARE(calls, 1);
        QCOMPARE(seen, QStringLiteral("empty"));
    }

    void saveJsonInMissingFolderLogsAndCreatesNothing()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/no/such/save.json";
        // The warning names the file it could not write, and why.
        QTest::ignoreMessage(QtWarningMsg,
            QRegularExpression(QStringLiteral("^%1 に保存できませんでした: 書き込み用に開けません \\(.+\\)$")
                                   .arg(QRegularExpression::escape(path))));
        bool called = false;
        // Opening fails first, so the callback that fills the object does not run. Missing folders
        // are not made here, in contrast to saveBinary below.
        saveJson(path, [&called](QJsonObject&) { called = true; });
        QVERIFY(!called);
        QVERIFY(!QFileInfo::exists(dir.path() + "/no"));
    }

    void saveJsonReplacesWhole()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/a.json";
        saveJson(path, [](QJsonObject& o) { o.insert("k", QString(5000, 'x')); });
        // The second content is far shorter than the first, so an overwrite without truncation
        // would leave some of the 5000 characters behind. The exact bytes also fix the format:
        // four spaces of indent and a line break at the end.
        saveJson(path, [](QJsonObject& o) { o.insert("k", 1); });
        QCOMPARE(testutil::readBytes(path), QByteArray("{\n    \"k\": 1\n}\n"));
        // Hidden entries are counted too, so a temporary file left beside the result would be
        // noticed.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 1);
    }

    void saveBinaryCreatesMissingFolders()
    {
        testutil::WorkDir wd;
        // QDataStream writes the highest byte first by default, so 0x01020304 becomes 01 02 03 04.
        // The comparison of the whole file also shows that nothing is put before or after the
        // data.
        saveBinary("x/y/data.bin", [](QDataStream& s) { s << qint32(0x01020304); });
        QCOMPARE(testutil::readBytes("x/y/data.bin"), QByteArray("\x01\x02\x03\x04", 4));
    }

    // An interrupted write must leave the previous file as it was.
    void saveBinaryFailedWriteKeepsOldFile()
    {
        QTemporaryDir dir;
        const QString path = dir.path() + "/c.bin";
        saveBinary(path, [](QDataStream& s) { s << qint32(7); });
        const QByteArray before = testutil::readBytes(path);
        saveBinary(path, [](QDataStream& s) {
            s << qint32(8);
            // Stands in for a full disk: the 8 has gone into the stream, but the failed status
            // must keep it from replacing the stored 7. The listing then shows that no partial
            // file stays either.
            s.setStatus(QDataStream::WriteFailed);
        });
        QCOMPARE(testutil::readBytes(path), before);
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList("c.bin"));
    }

    void loadBinaryRunsOnMissingFileAndPassesExceptions()
    {
        QTemporaryDir dir;
        qint32 value = -1;
        // The callback runs even without a file and gets a stream with no data. Reading a qint32
        // past the end sets it to 0, so the change from -1 proves that the read took place.
        loadBinary(dir.path() + "/missing", [&value](QDataStream& s) { s >> value; });
        QCOMPARE(value, 0);
        bool caught = false;
        try {
            // An exception thrown by the callback reaches the caller of loadBinary unchanged, so a
            // callback can end the loading with a code of its own.
            loadBinary(dir.path() + "/missing", [](QDataStream&) { throw -2; });
        } catch (int code) {
            caught = code == -2;
        }
        QVERIFY(caught);
    }

    void readTextCases_data()
    {
        // Codes 1 and 2 must both read the same UTF-8 bytes to the same text.
        QTest::addColumn<int>("encoding");
        QTest::newRow("utf-8 code 1") << 1;
        QTest::newRow("utf-8 code 2") << 2;
    }
    void readTextCases()
    {
        QFETCH(int, encoding);
        QTemporaryDir dir;
        const QString path = dir.path() + "/t.txt";
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly));
        // The literal is split after \xBF because an "a" directly behind it would be taken as
        // another hex digit. The content has a byte-order mark and a CR LF, and the text read must
        // have neither the mark nor the CR.
        f.write("\xEF\xBB\xBF"
                "a\r\n日本語");
        f.close();
        QCOMPARE(readText(path, encoding), QStringLiteral("a\n日本語"));
        // A folder or a missing file gives an empty text, with no separate sign of failure.
        QCOMPARE(readText(dir.path(), encoding), QString());
        QCOMPARE(readText(dir.path() + "/none", encoding), QString());
    }

    void forEachEntryPatternsAndStop()
    {
        QTemporaryDir dir;
        testutil::mkfile(dir.path(), "a.txt");
        testutil::mkfile(dir.path(), "b.log");
        testutil::mkfile(dir.path(), "c.bin");
        QStringList seen;
        // Patterns are separated by semicolons, and a file is visited if it matches one of them.
        // The names are sorted afterwards so that the check does not depend on the order of the
        // visits.
        forEachFile(dir.path(), "*.txt;*.log", 0, QDir::Filters(), [&seen](const QString& p) {
            seen << fileName(p);
            return true;
        });
        seen.sort();
        QCOMPARE(seen, QStringList({ "a.txt", "b.log" }));

        int visits = 0;
        // Returning false ends the walk: three files match, but there is just one visit.
        forEachFile(dir.path(), "*", 0, QDir::Filters(), [&visits](const QString&) {
            ++visits;
            return false;
        });
        QCOMPARE(visits, 1);
    }

    void listingsHiddenAndRecursive()
    {
        QTemporaryDir dir;
        testutil::mkdirs(dir.path(), "d/e");
        testutil::mkdirs(dir.path(), ".h");
        testutil::mkfile(dir.path(), ".hidden");
        testutil::mkfile(dir.path(), "d/f.txt");
        QCOMPARE(listDirs(dir.path(), "*", 0), QStringList(dir.path() + "/d"));
        // QDir::Hidden adds the hidden folders to the usual ones, so the two are "d" and ".h".
        QCOMPARE(listDirs(dir.path(), "*", 0, QDir::Hidden).size(), 2);
        QCOMPARE(listFiles(dir.path(), "*", 0), QStringList());
        QCOMPARE(listFiles(dir.path(), "*", 0, QDir::Hidden), QStringList(dir.path() + "/.hidden"));
        // With 1 as the third argument the listing goes into subfolders, where 0 stays at the top.
        // Files then include d/f.txt, and folders are "d" and "d/e"; hidden entries are still left
        // out.
        QCOMPARE(listFiles(dir.path(), "*", 1), QStringList(dir.path() + "/d/f.txt"));
        QCOMPARE(listDirs(dir.path(), "*", 1).size(), 2);
    }

    void makePathCreatesEveryLevel()
    {
        QTemporaryDir dir;
        const QString deep = dir.path() + "/a/b/c";
        makePath(deep);
        QVERIFY(isDir(deep));
        makePath(deep); // existing: nothing happens
        QVERIFY(isDir(deep));
    }

    void renamePathCases()
    {
        QTemporaryDir dir;
        testutil::mkdirs(dir.path(), "a/old");
        // A folder keeps its own parent: only the new name counts.
        QVERIFY(renamePath(dir.path() + "/a/old", dir.path() + "/x/new"));
        QVERIFY(isDir(dir.path() + "/a/new"));
        QVERIFY(!QFileInfo::exists(dir.path() + "/x"));
        // A file goes to the whole new path.
        const QString file = testutil::mkfile(dir.path(), "f.txt", 3);
        QVERIFY(renamePath(file, dir.path() + "/a/g.txt"));
        QVERIFY(isFile(dir.path() + "/a/g.txt"));
        // Taken names and missing entries fail.
        testutil::mkfile(dir.path(), "h.txt");
        QVERIFY(!renamePath(dir.path() + "/a/g.txt", dir.path() + "/h.txt"));
        QVERIFY(!renamePath(dir.path() + "/none", dir.path() + "/other"));
        // A link whose target is missing is renamed itself, never over a name.
        const QString dangling = testutil::mklink(dir.path() + "/missing", dir.path(), "dangling");
        // The refusal also holds for a link without a target, and the file that owns the name is
        // still there afterwards.
        QVERIFY(!renamePath(dangling, dir.path() + "/h.txt"));
        QVERIFY(isFile(dir.path() + "/h.txt"));
        QVERIFY(renamePath(dangling, dir.path() + "/still-dangling"));
        QVERIFY(QFileInfo(dir.path() + "/still-dangling").isSymLink());
        QVERIFY(!QFileInfo(dangling).isSymLink());
    }

    void pathTexts_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parent");
        QTest::addColumn<QString>("base");
        // These paths do not exist, so the results come from the text alone. A slash at the end
        // means an empty name, and the base name runs to the last dot: "c.tar.gz" gives "c.tar",
        // and a name without a dot gives an empty base.
        QTest::newRow("missing with slash at end") << "C:/no/where/"
                                                   << ""
                                                   << "C:/no/where"
                                                   << "";
        QTest::newRow("missing bare name") << "name.txt"
                                           << "name.txt"
                                           << ""
                                           << "name";
        QTest::newRow("missing double suffix") << "C:/a.b/c.tar.gz"
                                               << "c.tar.gz"
                                               << "C:/a.b"
                                               << "c.tar";
        QTest::newRow("missing no dot") << "/q/none/plain"
                                        << "plain"
                                        << "/q/none"
                                        << "";
    }
    void pathTexts()
    {
        QFETCH(QString, path);
        // QTEST compares with the value of the named column in the current data row.
        QTEST(fileName(path), "name");
        QTEST(parentPath(path), "parent");
        QTEST(baseName(path), "base");
    }

    void existingPathTexts()
    {
        QTemporaryDir dir;
        // The temporary folder may itself be reached through a link. Starting from the resolved
        // path keeps the parent check true in either case.
        const QString canonical = QDir(dir.path()).canonicalPath();
        const QString file = testutil::mkfile(canonical, "arc.tar.gz");
        QCOMPARE(fileName(file), QStringLiteral("arc.tar.gz"));
        QCOMPARE(parentPath(file), canonical);
        // An existing file is cut at the first dot, so "arc.tar.gz" gives "arc", where the missing
        // "c.tar.gz" above gives "c.tar".
        QCOMPARE(baseName(file), QStringLiteral("arc")); // up to the first dot
    }

    void separators()
    {
        // Backslashes are turned on every platform, while Qt's own fromNativeSeparators leaves
        // them alone on Unix.
        QCOMPARE(toSlashPath("C:\\a\\b"), QStringLiteral("C:/a/b"));
        QCOMPARE(toSlashPath(QString()), QString());
        QCOMPARE(toNativePath(QString()), QString());
        QCOMPARE(toNativePath("/a/b"), QDir::toNativeSeparators("/a/b"));
    }

    // Names as the system's bytes: valid UTF-8 reads as Qt reads it, other
    // bytes survive the round trip, and different bytes stay different texts.
    void nativeBytes_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        // True where the text must equal Qt's own UTF-8 reading; false where the bytes are not
        // valid and must be kept in another form.
        QTest::addColumn<bool>("asQt");
        QTest::newRow("ascii") << QByteArray("/tmp/a b/c") << true;
        QTest::newRow("japanese") << QByteArray("/home/\xe8\xb3\x87\xe6\x96\x99") << true;
        QTest::newRow("four-byte") << QByteArray("x\xf0\x9f\x98\x80y") << true;
        // EF BF BD is valid UTF-8 for U+FFFD, so a name may really contain it. Stray bytes must
        // therefore not become that character, or the two could not be told apart.
        QTest::newRow("real replacement character") << QByteArray("a\xef\xbf\xbd") << true;
        QTest::newRow("backslash") << QByteArray("/a\\b") << true;
        QTest::newRow("latin-1 byte") << QByteArray("/n\xff") << false;
        QTest::newRow("cut sequence") << QByteArray("/n\xc3") << false;
        // C0 AF is a forbidden long form of "/". Decoding it would put a separator into the path
        // that the name does not have.
        QTest::newRow("overlong slash") << QByteArray("/n\xc0\xaf") << false;
        // ED B2 80 would decode to U+DC80, the very character that holds the stray byte 80. It has
        // to be kept as three stray bytes, or the way back would give one byte.
        QTest::newRow("encoded surrogate") << QByteArray("/n\xed\xb2\x80") << false;
        // F4 90 80 80 would be U+110000, one past the last code point.
        QTest::newRow("past U+10FFFF") << QByteArray("/n\xf4\x90\x80\x80") << false;
        QTest::newRow("mixed") << QByteArray("\xe6\x97\xa5\xff\xe6\x97\xa5\x80") << false;
    }
    void nativeBytes()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, asQt);
        const QString text = fromNativeBytes(bytes);
        // Holds for valid and invalid names alike: going to text and back must lose nothing.
        QCOMPARE(toNativeBytes(text), bytes);
        if (asQt)
            QCOMPARE(text, QString::fromUtf8(bytes));
        else
            QVERIFY(!text.contains(QChar::ReplacementCharacter));
    }

    void nativeBytesKeepNamesApart()
    {
        // Qt's plain UTF-8 reading would turn FF, FE and C3 all into "n" with U+FFFD, the same
        // text as the fourth name. Five texts in the set mean that no two names fell together.
        const QByteArray names[] = { "n\xff", "n\xfe", "n\xc3", "n\xef\xbf\xbd", "n\xed\xb2\x80" };
        QSet<QString> texts;
        for (const QByteArray& n : names)
            texts.insert(fromNativeBytes(n));
        QCOMPARE(texts.size(), 5);
        // Every possible single byte after a prefix gives its own text.
        QSet<QString> all;
        // Starts at 1 because a zero byte cannot occur in a file name, which leaves 255 values.
        for (int b = 1; b < 256; ++b)
            all.insert(fromNativeBytes(QByteArray("p") + char(b)));
        QCOMPARE(all.size(), 255);
    }

    void printableTexts_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("printed");
        QTest::newRow("plain") << QByteArray("/home/a b/写真") << QStringLiteral("/home/a b/写真");
        // Escape and bell would act on a terminal, so each control character is printed as \x and
        // two hex digits. The rest of the sequence stays as readable text.
        QTest::newRow("terminal title and clear")
            << QByteArray("x\x1b]0;t\x07\x1b[2J") << QStringLiteral("x\\x1b]0;t\\x07\\x1b[2J");
        QTest::newRow("line break and tab") << QByteArray("a\nb\tc") << QStringLiteral("a\\x0ab\\x09c");
        // C2 9B is the two-byte form of the control character U+009B. It prints by its code point,
        // as \x9b, and not as two bytes.
        QTest::newRow("delete and C1 control") << QByteArray("d\x7f\xc2\x9b") << QStringLiteral("d\\x7f\\x9b");
        QTest::newRow("bytes that are not UTF-8") << QByteArray("nu\xe9\xff") << QStringLiteral("nu\\xe9\\xff");
        // A backslash is not doubled, so the printed text is meant for reading and cannot be
        // turned back into bytes with certainty.
        QTest::newRow("backslash stays") << QByteArray("a\\b") << QStringLiteral("a\\b");
    }

    void printableTexts()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QString, printed);
        QCOMPARE(printableText(fromNativeBytes(bytes)), printed);
    }

    // With the file-name codec as the locale's, Qt's own file classes list,
    // test and rename names of any bytes, which show with U+FFFD.
    void fileNameCodecKeepsBytes()
    {
        FileNameCodec::install();
        QTemporaryDir dir;
        const QByteArray name("nu\xe9");
        // The system call puts the bytes on the disk unchanged, so the listing that follows is
        // tested against a name Qt had no part in.
        QCOMPARE(::mkdir((QFile::encodeName(dir.path()) + '/' + name).constData(), 0755), 0);
        // A name that ends in the first byte of a sequence is a name too.
        QCOMPARE(::mkdir((QFile::encodeName(dir.path()) + "/cut\xe6\x97").constData(), 0755), 0);
        QStringList listed = listDirs(dir.path(), QStringLiteral("*"), 0);
        listed.sort();
        // The kept bytes appear one by one: E6 as U+DCE6 and 97 as U+DC97. Sorting puts "cut"
        // before "nu".
        QCOMPARE(listed,
            QStringList(
                { dir.path() + "/cut" + QChar(0xDCE6) + QChar(0xDC97), dir.path() + '/' + fromNativeBytes(name) }));
        QVERIFY(isDir(listed.first()));
        listed.removeFirst();
        QVERIFY(isDir(listed.first()));
        // U+FFFD is just for showing. The rename below needs the listed text, whose U+DCE9 still
        // leads back to the byte E9.
        QCOMPARE(visibleName(fileName(listed.first())), QStringLiteral("nu\uFFFD"));
        QVERIFY(renamePath(listed.first(), dir.path() + QStringLiteral("/plain")));
        QVERIFY(isDir(dir.path() + QStringLiteral("/plain")));
        QVERIFY(listDirs(dir.path(), QStringLiteral("*"), 0).contains(dir.path() + "/plain"));
    }

    // A stream read or written in pieces cut inside a sequence comes out
    // whole; a stream's byte-order mark is dropped.
    void fileNameCodecInPieces()
    {
        // QtTest can run a single function, so this one does not count on the test before it
        // having installed the codec.
        FileNameCodec::install();
        QTextCodec* codec = QTextCodec::codecForLocale();
        QVERIFY(dynamic_cast<FileNameCodec*>(codec));
        const QByteArray bytes = QByteArray("\xef\xbb\xbf") + QByteArray("\xe6\x97\xa5\xe6\x9c\xac")
            + QByteArray("\xff") + QByteArray("\xe8\xaa\x9e\xc3");
        // The caller owns the decoder, which remembers the bytes of an unfinished sequence between
        // calls. Fed one byte at a time, each three-byte character here arrives in three pieces
        // and may come out just with the last.
        std::unique_ptr<QTextDecoder> decoder(codec->makeDecoder());
        QString text;
        for (char c : bytes)
            text += decoder->toUnicode(&c, 1);
        QCOMPARE(
            text, QString::fromUtf8("\xe6\x97\xa5\xe6\x9c\xac") + QChar(0xDCFF) + QString::fromUtf8("\xe8\xaa\x9e"));
        // The cut sequence at the end waits; whole, without a state, it is a kept byte.
        QCOMPARE(codec->toUnicode(QByteArray("a\xc3")), QString(QStringLiteral("a") + QChar(0xDCC3)));

        std::unique_ptr<QTextEncoder> encoder(codec->makeEncoder());
        // The emoji is two QChars, so the encoder is given half of it and must hold that until the
        // other half comes. The U+DCE9 after it stands alone and becomes the single byte E9.
        const QString emoji = QString::fromUtf8("a\xf0\x9f\x98\x80") + QChar(0xDCE9);
        QByteArray out;
        for (const QChar c : emoji)
            out += encoder->fromUnicode(&c, 1);
        QCOMPARE(out, QByteArray("a\xf0\x9f\x98\x80\xe9"));
    }

    void currentDirIsCanonical()
    {
        QTemporaryDir dir;
        testutil::mkdirs(dir.path(), "real");
        testutil::mklink(dir.path() + "/real", dir.path(), "alias");
        const QString old = QDir::currentPath();
        QDir::setCurrent(dir.path() + "/alias");
        const QString current = currentDir();
        // Put back before the comparison, because a failing QCOMPARE leaves the function at once
        // and later tests would then start in a folder that has been deleted.
        QDir::setCurrent(old);
        QCOMPARE(current, QDir(dir.path() + "/real").canonicalPath());
    }
};

QTEST_MAIN(TestFileUtil)
#include "tst_fileutil.moc"
