/*
 * Feeds hand-made totals and file records into KindsModel and LargestFilesModel and reads the
 * results back through the item roles a view would use. Expected texts come from the same helpers
 * for sizes, shares and visible names, so these tests check which value lands in which cell rather
 * than how it is formatted. Rows move with every sort, so a row is looked up again by its
 * extension or path before its cells are read. The largest-files test also needs a real file,
 * since the state of a record is judged against the disk.
 */
#include <QtTest>

#include "filedb/kindtotals.h"
#include "filedb/largestfiles.h"
#include "support/fileutil.h"
#include "views/kindcolours.h"
#include "views/kindsmodel.h"
#include "views/largestfilesmodel.h"

// The models of the "大きいファイル" and "種類別" views, without a window:
// what they show of stored totals, also of odd ones.
class TestKindsModel : public QObject {
    Q_OBJECT

    static KindTotal kind(const QString& extension, qint64 length, qint64 allocated, qint64 files)
    {
        KindTotal k;
        k.extension = extension;
        k.size.length = length;
        k.size.allocated = allocated;
        k.size.files = files;
        return k;
    }

private slots:
    // Sorted by the basis, the share of each in the whole, the colour of
    // its kind, and the shell's name of its type.
    void kindsSortedWithShares_data()
    {
        QTest::addColumn<int>("basis");
        QTest::addColumn<QStringList>("order");
        // The three kinds are chosen so that the two measures disagree: on the disk mp4 has 6000,
        // the empty extension 3000 and txt 1000, while by length txt has 9000, mp4 5000 and the
        // empty extension 100.
        QTest::newRow("space on the disk") << int(SizeBasis::Allocated) << QStringList { "mp4", "", "txt" };
        QTest::newRow("length") << int(SizeBasis::Length) << QStringList { "txt", "mp4", "" };
    }

    void kindsSortedWithShares()
    {
        QFETCH(int, basis);
        QFETCH(QStringList, order);
        KindsModel model;
        model.setKinds({ kind("txt", 9000, 1000, 3), kind("mp4", 5000, 6000, 1), kind("", 100, 3000, 100000) },
            SizeBasis(basis), SizeUnit::Kilobytes);
        QCOMPARE(model.rowCount(), 3);
        QStringList shown;
        // Summed from the rows themselves, 10000 on the disk or 14100 by length, so the model's
        // own total is checked against what it shows.
        qint64 total = 0;
        for (int i = 0; i < model.rowCount(); ++i) {
            shown.append(model.kindAt(i).extension);
            total += model.kindAt(i).size.bytes(SizeBasis(basis));
        }
        QCOMPARE(shown, order);
        QCOMPARE(model.total(), total);
        KindColours colours;
        for (int i = 0; i < model.rowCount(); ++i) {
            const qint64 bytes = model.kindAt(i).size.bytes(SizeBasis(basis));
            // The raw share is a fraction of the whole, not a percentage: mp4 on the disk gives
            // 6000 / 10000 = 0.6.
            QCOMPARE(model.index(i, KindsModel::ShareColumn).data(KindsModel::ShareRole).toDouble(),
                double(bytes) / double(total));
            QCOMPARE(
                model.index(i, KindsModel::ShareColumn).data().toString(), shareText(double(bytes) / double(total)));
            QCOMPARE(model.index(i, KindsModel::SizeColumn).data().toString(), sizeTextIn(bytes, SizeUnit::Kilobytes));
            QCOMPARE(model.index(i, KindsModel::KindColumn).data(Qt::DecorationRole).value<QColor>(),
                colours.forExtension(model.kindAt(i).extension));
            QVERIFY(!model.index(i, KindsModel::KindColumn).data().toString().isEmpty());
        }
        // Files without an extension sit in row 1 by space on the disk and in row 2 by length, so
        // the row is searched for.
        const int none = model.rowOf(QString(""));
        QVERIFY(none >= 0);
        QCOMPARE(model.index(none, KindsModel::ExtensionColumn).data().toString(), QStringLiteral("(拡張子なし)"));
        // 100,000 files of one kind are counted with grouped digits.
        QCOMPARE(model.index(none, KindsModel::FilesColumn).data().toString(), QStringLiteral("100,000"));
        // The header names the basis.
        QCOMPARE(model.headerData(KindsModel::SizeColumn, Qt::Horizontal, Qt::DisplayRole).toString(),
            SizeBasis(basis) == SizeBasis::Allocated ? QStringLiteral("ディスク上のサイズ") : QStringLiteral("サイズ"));
        // Sorting by another column and back.
        model.sort(KindsModel::FilesColumn, Qt::DescendingOrder);
        // 100000 files against 3 and 1 put the empty extension first, which it is under neither
        // basis; sorting back by size therefore has to move rows again.
        QCOMPARE(model.kindAt(0).extension, QString(""));
        model.sort(KindsModel::SizeColumn, Qt::DescendingOrder);
        QCOMPARE(model.kindAt(0).extension, order.first());
    }

    // Extensions of 200 characters and of bytes that are not UTF-8 are shown
    // whole (the view elides them), readable, and keep their own row.
    void oddExtensions()
    {
        const QString longExtension(200, QLatin1Char('x'));
        // The bytes 0xff and 0xfe occur nowhere in valid UTF-8. The model is searched with this
        // unaltered string, while the cell shows its visibleName() form with U+FFFD in it.
        const QString notUtf8 = fromNativeBytes(QByteArray("\xff\xfe"));
        KindsModel model;
        model.setKinds({ kind(longExtension, 10, 4096, 1), kind(notUtf8, 20, 8192, 2) }, SizeBasis::Allocated,
            SizeUnit::Kilobytes);
        QCOMPARE(model.rowCount(), 2);
        const QModelIndex odd = model.index(model.rowOf(notUtf8), KindsModel::ExtensionColumn);
        QCOMPARE(odd.data().toString(), QStringLiteral(".") + visibleName(notUtf8));
        QVERIFY(odd.data().toString().contains(QChar(0xFFFD)));
        const QModelIndex longRow = model.index(model.rowOf(longExtension), KindsModel::ExtensionColumn);
        QCOMPARE(longRow.data().toString(), QStringLiteral(".") + longExtension);
        // The tool tip carries the whole extension too, so it can still be read where the view
        // cuts the cell short.
        QCOMPARE(longRow.data(Qt::ToolTipRole).toString(), QStringLiteral(".") + longExtension);
        QVERIFY(!model.index(longRow.row(), KindsModel::KindColumn).data().toString().isEmpty());
    }

    // The largest files: by the basis, both measures shown, sortable, and a
    // row marked gone says so and is greyed.
    void largestRows()
    {
        QTemporaryDir tmp;
        const QString kept = tmp.path() + QStringLiteral("/kept.bin");
        {
            // The inner block closes the file, which flushes the 100 bytes, before its
            // modification time is read below.
            QFile f(kept);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(QByteArray(100, 'a'));
        }
        const qint64 modified = QFileInfo(kept).lastModified().toMSecsSinceEpoch();
        // Each record is path, length, allocated size and modification time. Only kept.bin exists
        // on the disk, and its record matches it; gone.iso and b.txt are just records.
        const QVector<LargestFile> files = { { tmp.path() + QStringLiteral("/gone.iso"), 5000, 8192, 1 },
            { kept, 100, 4096, modified }, { tmp.path() + QStringLiteral("/b.txt"), 9000, 4096, 2 } };
        LargestFilesModel model;
        model.setFiles(files, SizeBasis::Length, SizeUnit::Kilobytes);
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(model.index(0, LargestFilesModel::NameColumn).data().toString(), QStringLiteral("b.txt"));
        QCOMPARE(model.index(0, LargestFilesModel::FolderColumn).data().toString(), tmp.path());
        QCOMPARE(
            model.index(0, LargestFilesModel::SizeColumn).data().toString(), sizeTextIn(9000, SizeUnit::Kilobytes));
        QCOMPARE(model.index(0, LargestFilesModel::AllocatedColumn).data().toString(),
            sizeTextIn(4096, SizeUnit::Kilobytes));
        // Each sort brings another file to the top: b.txt by length (9000), gone.iso by allocated
        // size (8192), and b.txt again by name.
        model.sort(LargestFilesModel::AllocatedColumn, Qt::DescendingOrder);
        QCOMPARE(model.fileAt(0).path, files.at(0).path);
        model.sort(LargestFilesModel::NameColumn, Qt::AscendingOrder);
        QCOMPARE(model.fileAt(0).path, files.at(2).path);

        // What the disk says: gone, unchanged, changed since.
        QCOMPARE(LargestFilesModel::stateOnDisk(files.at(0)), LargestFilesModel::State::Gone);
        QCOMPARE(LargestFilesModel::stateOnDisk(files.at(1)), LargestFilesModel::State::Same);
        // Only the recorded length differs here, 50 against the 100 bytes on the disk; the time
        // still matches, so a different length alone counts as a change.
        LargestFile grown = files.at(1);
        grown.length = 50;
        QCOMPARE(LargestFilesModel::stateOnDisk(grown), LargestFilesModel::State::Changed);

        const int gone = model.rowOf(files.at(0).path);
        // An invalid foreground leaves the colour to the view; the row gets one of its own only
        // once it is marked gone.
        QVERIFY(!model.index(gone, 0).data(Qt::ForegroundRole).isValid());
        model.setState(files.at(0).path, LargestFilesModel::State::Gone);
        QVERIFY(model.index(gone, 0).data(Qt::ForegroundRole).isValid());
        QVERIFY(model.index(gone, 0).data(Qt::ToolTipRole).toString().startsWith(QStringLiteral("見つかりません")));
        QVERIFY(model.removeFile(files.at(0).path));
        QCOMPARE(model.rowCount(), 2);
        // rowOf() answers -1 for a path the model no longer has.
        QCOMPARE(model.rowOf(files.at(0).path), -1);
    }
};

QTEST_MAIN(TestKindsModel)
#include "tst_kindsmodel.moc"
