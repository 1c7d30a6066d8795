#include <memory>
#include <vector>

#include <sys/time.h>

#include <QDateTime>
#include <QSignalSpy>
#include <QtTest>

#include "app/app.h"
#include "filedb/filedb.h"
#include "filedb/historybaseline.h"
#include "items/changecolumn.h"
#include "items/itemr.h"
#include "support/sizeformat.h"
#include "views/filelist/filelistmodel.h"
#include "testutil.h"

// The file list's model without a view: the order of each column (stable,
// both ways), rows placed later, and the "増減" column against a baseline,
// on real files and folders measured by a real analysis.
class TestFileListModel : public QObject {
    Q_OBJECT

    std::unique_ptr<testutil::WorkDir> work; // the folder database's cache files go here
    QTemporaryDir dir;
    QString root;
    QDateTime base;
    // The rows a test makes, in the order they are handed to the model.
    std::vector<std::unique_ptr<ItemR>> owned;

    static void setTime(const QString& path, const QDateTime& when)
    {
        const timeval times[2] = { { time_t(when.toSecsSinceEpoch()), 0 }, { time_t(when.toSecsSinceEpoch()), 0 } };
        QCOMPARE(::utimes(QFile::encodeName(path).constData(), times), 0);
    }

    ItemR* make(const QString& name)
    {
        owned.push_back(std::make_unique<ItemR>(root + QLatin1Char('/') + name, false, SizeBasis::Length));
        return owned.back().get();
    }
    // The model's rows by name, in its order.
    static QStringList names(const FileListModel& model)
    {
        QStringList result;
        for (int i = 0; i < model.rowCount(); ++i)
            result << model.data(model.index(i, ItemR::NameColumn)).toString();
        return result;
    }
    // A model showing the five entries in a fixed first order.
    void fill(FileListModel& model)
    {
        std::vector<ItemR*> rows;
        for (const char* name : { "x.txt", "a", "y.txt", "b", "c" })
            rows.push_back(make(QString::fromLatin1(name)));
        model.append(rows);
    }
    // A baseline of the measured tree holding the given folders (by name)
    // with the given lengths, taken at ms.
    std::shared_ptr<const HistoryBaseline> baseline(const QMap<QString, qint64>& lengths, qint64 ms) const
    {
        HistorySnapshot snapshot;
        snapshot.sequence = 0;
        snapshot.tree = root;
        snapshot.timeMs = ms;
        snapshot.decoded = true;
        snapshot.paths << QString();
        snapshot.values << HistoryValues { 7000, -1, 0 };
        for (auto it = lengths.cbegin(); it != lengths.cend(); ++it) {
            snapshot.paths << it.key();
            snapshot.values << HistoryValues { it.value(), -1, 1 };
        }
        return std::make_shared<const HistoryBaseline>(HistoryBaseline::fromSnapshots(snapshot, snapshot));
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
        qRegisterMetaType<QList<QPersistentModelIndex>>();
        qRegisterMetaType<QAbstractItemModel::LayoutChangeHint>();
        work = std::make_unique<testutil::WorkDir>();
        QSignalSpy loaded(FileDB::instance(), &FileDB::signal_completeFileLoad);
        FileDB::init();
        QVERIFY(loaded.count() == 1 || loaded.wait(10000));
        // Sizes, times and names disagree on purpose; a and c tie in size and
        // time, y.txt and b in size, the files in change (none).
        root = dir.path();
        base = QDateTime(QDate(2022, 5, 6), QTime(7, 0));
        testutil::mkfile(root, "a/inside.bin", 3000);
        testutil::mkfile(root, "b/inside.bin", 1000);
        testutil::mkfile(root, "c/inside.bin", 3000);
        testutil::mkfile(root, "x.txt", 500, base.addSecs(4 * 3600));
        testutil::mkfile(root, "y.txt", 1000, base.addSecs(2 * 3600));
        setTime(root + "/a", base.addSecs(3600));
        setTime(root + "/b", base.addSecs(3 * 3600));
        setTime(root + "/c", base.addSecs(3600));
        QSignalSpy done(FileDB::instance(), &FileDB::signal_completeAnalize);
        FileDB::analize(root);
        QVERIFY(done.wait(20000));
    }
    void cleanupTestCase()
    {
        ChangeColumn::setBaseline(nullptr);
        work.reset();
    }
    void init() { ChangeColumn::setBaseline(baseline({ { "a", 1000 }, { "b", 3000 } }, base.toMSecsSinceEpoch())); }
    void cleanup() { owned.clear(); }

    void rowsAndCells()
    {
        FileListModel model;
        fill(model);
        QCOMPARE(model.rowCount(), 5);
        QCOMPARE(model.columnCount(), int(ItemR::ColumnCount));
        QCOMPARE(model.headerData(ItemR::ChangeColumn, Qt::Horizontal).toString(), QStringLiteral("増減"));
        const QModelIndex a = model.index(1, ItemR::SizeColumn);
        QCOMPARE(model.data(a).toString(), sizeTextIn(3000, SizeUnit::Kilobytes));
        QCOMPARE(model.data(model.index(1, ItemR::ShareColumn), ItemR::SizeRole).toLongLong(), qint64(3000));
        QCOMPARE(model.data(a, ItemR::PathRole).toString(), root + "/a");
        QVERIFY(model.flags(model.index(1, ItemR::NameColumn)) & Qt::ItemIsEditable);
        QVERIFY(!(model.flags(a) & Qt::ItemIsEditable));
        QCOMPARE(model.rowOf(owned.at(3).get()), 3);
        QVERIFY(model.contains(owned.at(3).get()));
        model.remove(owned.at(3).get());
        QVERIFY(!model.contains(owned.at(3).get()));
        QCOMPARE(names(model), QStringList({ "x.txt", "a", "y.txt", "c" }));
    }

    void sortsByEachColumn_data()
    {
        QTest::addColumn<int>("column");
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        // Equal rows keep the order they came in (x.txt, a, y.txt, b, c),
        // both ways.
        QTest::newRow("name asc") << 0 << int(Qt::AscendingOrder) << QStringList { "a", "b", "c", "x.txt", "y.txt" };
        QTest::newRow("name desc") << 0 << int(Qt::DescendingOrder) << QStringList { "y.txt", "x.txt", "c", "b", "a" };
        QTest::newRow("time asc") << 1 << int(Qt::AscendingOrder) << QStringList { "a", "c", "y.txt", "b", "x.txt" };
        QTest::newRow("time desc") << 1 << int(Qt::DescendingOrder) << QStringList { "x.txt", "b", "y.txt", "a", "c" };
        QTest::newRow("size asc") << 3 << int(Qt::AscendingOrder) << QStringList { "x.txt", "y.txt", "b", "a", "c" };
        QTest::newRow("size desc") << 3 << int(Qt::DescendingOrder) << QStringList { "a", "c", "y.txt", "b", "x.txt" };
        QTest::newRow("share desc") << 4 << int(Qt::DescendingOrder) << QStringList { "a", "c", "y.txt", "b", "x.txt" };
        // c is new (its size counts), a grew 2000, b shrank 2000; files
        // have no change and sort below every known one.
        QTest::newRow("change asc") << 5 << int(Qt::AscendingOrder) << QStringList { "x.txt", "y.txt", "b", "a", "c" };
        QTest::newRow("change desc") << 5 << int(Qt::DescendingOrder)
                                     << QStringList { "c", "a", "b", "x.txt", "y.txt" };
    }
    void sortsByEachColumn()
    {
        QFETCH(int, column);
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        FileListModel model;
        fill(model);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        model.sort(column, Qt::SortOrder(order));
        QCOMPARE(names(model), expected);
        QCOMPARE(layout.count(), 1);
        QCOMPARE(model.sortColumn(), column);
        QCOMPARE(model.sortOrder(), Qt::SortOrder(order));
        // Sorting again changes nothing.
        model.sort(column, Qt::SortOrder(order));
        QCOMPARE(names(model), expected);
    }

    // Folders and files keep their own first order within their kind.
    void kindSortIsStable()
    {
        FileListModel model;
        fill(model);
        model.sort(ItemR::KindColumn, Qt::AscendingOrder);
        QStringList folders;
        QStringList files;
        for (const QString& name : names(model))
            (name.endsWith(".txt") ? files : folders) << name;
        QCOMPARE(folders, QStringList({ "a", "b", "c" }));
        QCOMPARE(files, QStringList({ "x.txt", "y.txt" }));
        const QStringList ascending = names(model);
        QVERIFY(ascending == folders + files || ascending == files + folders);
    }

    // A selection (a persistent index) follows its row through a sort.
    void persistentIndexFollowsItsRow()
    {
        FileListModel model;
        fill(model);
        const QPersistentModelIndex b(model.index(3, ItemR::NameColumn));
        model.sort(ItemR::NameColumn, Qt::AscendingOrder);
        QCOMPARE(b.row(), 1);
        QCOMPARE(b.data().toString(), QStringLiteral("b"));
    }

    void rowsArrivingLaterTakeTheirPlaces_data()
    {
        QTest::addColumn<int>("order");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("size desc") << int(Qt::DescendingOrder) << QStringList { "a", "c", "y.txt", "b", "x.txt" };
        QTest::newRow("size asc") << int(Qt::AscendingOrder) << QStringList { "x.txt", "y.txt", "b", "a", "c" };
    }
    void rowsArrivingLaterTakeTheirPlaces()
    {
        QFETCH(int, order);
        QFETCH(QStringList, expected);
        FileListModel model;
        model.sort(ItemR::SizeColumn, Qt::SortOrder(order));
        // In the same order as fill, one by one: each lands after its equals.
        for (const char* name : { "x.txt", "a", "y.txt", "b", "c" }) {
            QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
            ItemR* row = make(QString::fromLatin1(name));
            model.insertSorted(row);
            QCOMPARE(inserted.count(), 1);
            QCOMPARE(inserted.first().at(1).toInt(), model.rowOf(row));
        }
        QCOMPARE(names(model), expected);
        // The same as a sort of all of them at once.
        std::vector<ItemR*> all;
        for (const auto& row : owned)
            all.push_back(row.get());
        model.sortRows(all);
        QStringList sorted;
        for (const ItemR* row : all)
            sorted << row->text(ItemR::NameColumn);
        QCOMPARE(sorted, expected);
    }

    void changeColumnFollowsTheBaseline()
    {
        FileListModel model;
        fill(model);
        const auto cell = [&](const QString& name, int role) {
            for (int i = 0; i < model.rowCount(); ++i) {
                if (model.row(i)->text(ItemR::NameColumn) == name)
                    return model.data(model.index(i, ItemR::ChangeColumn), role);
            }
            return QVariant();
        };
        QCOMPARE(cell("a", Qt::DisplayRole).toString(), QStringLiteral("+") + decimalSizeText(2000));
        QCOMPARE(cell("b", Qt::DisplayRole).toString(), QStringLiteral("\u2212") + decimalSizeText(2000));
        QCOMPARE(cell("c", Qt::DisplayRole).toString(), QStringLiteral("新規"));
        QCOMPARE(cell("x.txt", Qt::DisplayRole).toString(), QString());
        QCOMPARE(cell("a", ItemR::SizeRole).toLongLong(), qint64(2000));
        QCOMPARE(cell("a", Qt::ForegroundRole).value<QBrush>().color(), ChangeColumn::growthColour());
        QCOMPARE(cell("b", Qt::ForegroundRole).value<QBrush>().color(), ChangeColumn::shrinkColour());
        const QString when
            = QDateTime::fromMSecsSinceEpoch(base.toMSecsSinceEpoch()).toString(QStringLiteral("yyyy/MM/dd HH:mm"));
        QCOMPARE(cell("a", Qt::ToolTipRole).toString(),
            QStringLiteral("%1 からの増減 (当時 %2)").arg(when, decimalSizeText(1000)));

        // Another baseline: every row's value is worked out again, the view
        // told once for the whole column.
        model.sort(ItemR::NameColumn, Qt::AscendingOrder);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        ChangeColumn::setBaseline(
            baseline({ { "a", 3500 }, { "b", 1000 }, { "c", 1000 } }, base.addDays(-1).toMSecsSinceEpoch()));
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.first().at(0).toModelIndex(), model.index(0, ItemR::ChangeColumn));
        QCOMPARE(changed.first().at(1).toModelIndex(), model.index(4, ItemR::ChangeColumn));
        QCOMPARE(layout.count(), 0); // sorted by name: nothing moves
        QCOMPARE(cell("a", Qt::DisplayRole).toString(), QStringLiteral("\u2212") + decimalSizeText(500));
        QCOMPARE(cell("b", Qt::DisplayRole).toString(), decimalSizeText(0));
        QCOMPARE(cell("c", Qt::DisplayRole).toString(), QStringLiteral("+") + decimalSizeText(2000));
        QCOMPARE(cell("a", Qt::ForegroundRole).value<QBrush>().color(), ChangeColumn::shrinkColour());
        QVERIFY(!cell("b", Qt::ForegroundRole).isValid());

        // Sorted by the column, a new baseline puts the rows in its order.
        model.sort(ItemR::ChangeColumn, Qt::DescendingOrder);
        QCOMPARE(names(model), QStringList({ "c", "b", "a", "x.txt", "y.txt" }));
        ChangeColumn::setBaseline(baseline({ { "a", 1000 }, { "b", 3000 } }, base.toMSecsSinceEpoch()));
        QCOMPARE(names(model), QStringList({ "c", "a", "b", "x.txt", "y.txt" }));
        // No baseline: nothing known.
        ChangeColumn::setBaseline(nullptr);
        QCOMPARE(cell("a", Qt::DisplayRole).toString(), QString());
    }

    // With many rows a new baseline is worked out on a worker: the same
    // values as in one pass on the GUI thread, the view told once they are
    // in, the rows put in the column's order; rows that leave meanwhile (their
    // owner may free them) make it work out the rest again.
    void changeColumnOnAWorker()
    {
        FileListModel model;
        model.setWorkerChangeRows(1);
        fill(model);
        const auto text = [&](const QString& name) {
            for (int i = 0; i < model.rowCount(); ++i) {
                if (model.row(i)->text(ItemR::NameColumn) == name)
                    return model.data(model.index(i, ItemR::ChangeColumn)).toString();
            }
            return QStringLiteral("(none)");
        };
        model.sort(ItemR::ChangeColumn, Qt::DescendingOrder);
        QSignalSpy found(&model, &FileListModel::changesFound);
        QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
        ChangeColumn::setBaseline(
            baseline({ { "a", 3500 }, { "b", 1000 }, { "c", 1000 } }, base.addDays(-1).toMSecsSinceEpoch()));
        QVERIFY(found.wait(10000));
        QCOMPARE(found.count(), 1);
        QCOMPARE(changed.count(), 1);
        QCOMPARE(text("a"), QStringLiteral("\u2212") + decimalSizeText(500));
        QCOMPARE(text("b"), decimalSizeText(0));
        QCOMPARE(text("c"), QStringLiteral("+") + decimalSizeText(2000));
        QCOMPARE(names(model), QStringList({ "c", "b", "a", "x.txt", "y.txt" }));

        found.clear();
        ChangeColumn::setBaseline(baseline({ { "a", 1000 }, { "b", 3000 } }, base.toMSecsSinceEpoch()));
        model.remove(owned.at(4).get()); // c
        QVERIFY(found.wait(10000));
        QCOMPARE(found.count(), 1);
        QCOMPARE(text("a"), QStringLiteral("+") + decimalSizeText(2000));
        QCOMPARE(text("b"), QStringLiteral("\u2212") + decimalSizeText(2000));
        QCOMPARE(names(model), QStringList({ "a", "b", "x.txt", "y.txt" }));
    }

    // A new name in the name column renames the entry, and the row follows it.
    void renameThroughTheNameColumn()
    {
        QTemporaryDir other;
        const QString path = testutil::mkfile(other.path(), "old.txt", 10);
        owned.push_back(std::make_unique<ItemR>(path, false, SizeBasis::Length));
        FileListModel model;
        model.append({ owned.back().get() });
        QStringList renamed; // the old paths told
        connect(&model, &FileListModel::rowRenamed, this, [&](ItemR* row, const QString& oldPath) {
            QCOMPARE(row, owned.back().get());
            renamed << oldPath;
        });
        QVERIFY(model.setData(model.index(0, ItemR::NameColumn), QStringLiteral("new.txt")));
        QCOMPARE(renamed, QStringList({ path }));
        QCOMPARE(owned.back()->fullPath, other.path() + "/new.txt");
        QVERIFY(QFileInfo::exists(other.path() + "/new.txt"));
        QCOMPARE(model.data(model.index(0, ItemR::NameColumn)).toString(), QStringLiteral("new.txt"));
        // The same name again is no rename.
        QVERIFY(!model.setData(model.index(0, ItemR::NameColumn), QStringLiteral("new.txt")));
        QCOMPARE(renamed.size(), 1);
    }
};

QTEST_MAIN(TestFileListModel)
#include "tst_filelistmodel.moc"
