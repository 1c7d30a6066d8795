#include <memory>
#include <vector>

#include <QCollator>
#include <QCollatorSortKey>
#include <QSignalSpy>
#include <QtTest>

#include "app/app.h"
#include "items/itemr.h"
#include "items/rowreader.h"
#include "support/sizeformat.h"
#include "views/filelist/filelistmodel.h"
#include "views/filelist/nameranks.h"

// The names of the file list ranked as numbers: the ranks order like the
// natural-order collator itself, equal names share a rank, and a model
// whose rows are ranked sorts by name exactly as it does by the keys
// (stable, both ways), the selection following its rows.
class TestNameRanks : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    std::vector<std::unique_ptr<ItemR>> owned;

    static QStringList someNames()
    {
        return { QStringLiteral("file10"), QStringLiteral("file2"), QStringLiteral("File2"), QStringLiteral("b"),
            QStringLiteral("A"), QStringLiteral("a"), QStringLiteral("フォルダ"), QStringLiteral("ä"),
            QStringLiteral("z 1"), QStringLiteral("z01"), QStringLiteral("file1"), QStringLiteral("B"),
            QStringLiteral("file002"), QStringLiteral("10"), QStringLiteral("9"), QStringLiteral("あ") };
    }

    static QCollator collator()
    {
        QLocale locale;
        if (locale.language() == QLocale::C)
            locale = QLocale(QLocale::English, QLocale::UnitedStates);
        QCollator result(locale);
        result.setNumericMode(true);
        result.setCaseSensitivity(Qt::CaseInsensitive);
        return result;
    }

    static QStringList names(const FileListModel& model)
    {
        QStringList result;
        for (int i = 0; i < model.rowCount(); ++i)
            result << model.row(i)->text(ItemR::NameColumn);
        return result;
    }

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }
    void cleanup() { owned.clear(); }

    void ranksOrderLikeTheCollator()
    {
        const QStringList texts = someNames();
        std::vector<NameRanks::Entry> entries;
        for (const QString& text : texts)
            entries.push_back({ nullptr, RowReader::naturalKey(text) });
        entries.push_back({ nullptr, nullptr }); // a row without a key: before every other
        const std::vector<int> ranks = NameRanks::rank(entries);
        QCOMPARE(int(ranks.size()), texts.size() + 1);
        const QCollator order = collator();
        QCOMPARE(ranks[size_t(texts.size())], 0);
        for (int i = 0; i < texts.size(); ++i) {
            QVERIFY(ranks[size_t(i)] > 0);
            for (int j = 0; j < texts.size(); ++j) {
                const int byCollator = order.compare(texts.at(i), texts.at(j));
                const int byRank = ranks[size_t(i)] - ranks[size_t(j)];
                if ((byCollator < 0) != (byRank < 0) || (byCollator == 0) != (byRank == 0))
                    QFAIL(qPrintable(QStringLiteral("%1 / %2: collator %3, ranks %4 and %5")
                                         .arg(texts.at(i), texts.at(j))
                                         .arg(byCollator)
                                         .arg(ranks[size_t(i)])
                                         .arg(ranks[size_t(j)])));
            }
        }
        // Equal names share a rank, and the ranks are dense.
        QCOMPARE(ranks[size_t(texts.indexOf("a"))], ranks[size_t(texts.indexOf("A"))]);
        const int highest = *std::max_element(ranks.cbegin(), ranks.cend());
        std::vector<bool> used(size_t(highest) + 1, false);
        for (int rank : ranks)
            used[size_t(rank)] = true;
        QVERIFY(std::all_of(used.cbegin(), used.cend(), [](bool u) { return u; }));
    }

    void rankedModelSortsLikeKeys_data()
    {
        QTest::addColumn<int>("order");
        QTest::newRow("ascending") << int(Qt::AscendingOrder);
        QTest::newRow("descending") << int(Qt::DescendingOrder);
    }
    void rankedModelSortsLikeKeys()
    {
        QFETCH(int, order);
        std::vector<ItemR*> rows;
        for (const QString& name : someNames()) {
            owned.push_back(std::make_unique<ItemR>(dir.path() + QLatin1Char('/') + name, false, SizeBasis::Length));
            rows.push_back(owned.back().get());
        }
        // By the keys.
        FileListModel byKeys;
        byKeys.append(rows);
        byKeys.sort(ItemR::NameColumn, Qt::SortOrder(order));
        const QStringList expected = names(byKeys);
        byKeys.clear();

        // The same rows ranked, in their first order.
        std::vector<NameRanks::Entry> entries;
        for (ItemR* row : rows)
            entries.push_back({ row, row->nameSortKey() });
        const std::vector<int> ranks = NameRanks::rank(entries);
        const quint64 set = NameRanks::nextSet();
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i]->setNameRank(set, ranks[i]);
        FileListModel byRanks;
        byRanks.append(rows);
        const int aPlace = someNames().indexOf("a");
        const QPersistentModelIndex selected(byRanks.index(aPlace, ItemR::NameColumn));
        byRanks.sort(ItemR::NameColumn, Qt::SortOrder(order));
        QCOMPARE(names(byRanks), expected);
        QCOMPARE(selected.data().toString(), QStringLiteral("a"));
        // "a" and "A" are equal: the stable sort keeps "A" (first) before "a".
        QVERIFY(names(byRanks).indexOf("A") < names(byRanks).indexOf("a"));

        // A new row placed later lands where the keys put it.
        owned.push_back(std::make_unique<ItemR>(dir.path() + QStringLiteral("/file3"), false, SizeBasis::Length));
        byRanks.insertSorted(owned.back().get());
        const QStringList withNew = names(byRanks);
        QCOMPARE(withNew.size(), someNames().size() + 1);
        const QCollator collated = collator();
        for (int i = 1; i < withNew.size(); ++i) {
            const int step = collated.compare(withNew.at(i - 1), withNew.at(i));
            QVERIFY2(order == Qt::AscendingOrder ? step <= 0 : step >= 0,
                qPrintable(withNew.at(i - 1) + QStringLiteral(" / ") + withNew.at(i)));
        }
        // Sorted again with one row outside the ranking: the keys decide, the same order.
        byRanks.sort(ItemR::NameColumn, Qt::SortOrder(order));
        QCOMPARE(names(byRanks), withNew);
        byRanks.clear();
    }

    // While the names are being ranked a sort by name waits (the order to
    // come is set at once) and runs, by the ranks, when they are in.
    void sortByNameWaitsForTheRanks()
    {
        std::vector<ItemR*> rows;
        for (const char* name : { "c", "a", "b" }) {
            owned.push_back(
                std::make_unique<ItemR>(dir.path() + QLatin1Char('/') + QLatin1String(name), false, SizeBasis::Length));
            rows.push_back(owned.back().get());
        }
        FileListModel model;
        model.append(rows);
        model.setNamesRanking(true);
        QSignalSpy layout(&model, &QAbstractItemModel::layoutChanged);
        model.sort(ItemR::NameColumn, Qt::AscendingOrder);
        QCOMPARE(model.sortColumn(), int(ItemR::NameColumn));
        QCOMPARE(names(model), QStringList({ "c", "a", "b" }));
        QCOMPARE(layout.count(), 0);
        std::vector<NameRanks::Entry> entries;
        for (ItemR* row : rows)
            entries.push_back({ row, row->nameSortKey() });
        const std::vector<int> ranks = NameRanks::rank(entries);
        const quint64 set = NameRanks::nextSet();
        for (size_t i = 0; i < rows.size(); ++i)
            rows[i]->setNameRank(set, ranks[i]);
        model.setNamesRanking(false);
        QCOMPARE(names(model), QStringList({ "a", "b", "c" }));
        QCOMPARE(layout.count(), 1);
        // Another column is not held back.
        model.setNamesRanking(true);
        model.sort(ItemR::NameColumn, Qt::DescendingOrder);
        model.sort(ItemR::KindColumn, Qt::AscendingOrder);
        QCOMPARE(layout.count(), 2);
        model.setNamesRanking(false);
        QCOMPARE(layout.count(), 2);
        model.clear();
    }

    // A renamed row loses its rank (its key is new); a row read again with
    // the same name keeps it.
    void renameDropsTheRank()
    {
        owned.push_back(std::make_unique<ItemR>(dir.path() + QStringLiteral("/x"), false, SizeBasis::Length));
        ItemR* row = owned.back().get();
        row->setNameRank(NameRanks::nextSet(), 3);
        QVERIFY(row->nameRankSet() != 0);
        RowReader reader;
        RowFacts same = reader.read(QFileInfo(row->fullPath), row->fullPath);
        same.timeText = QStringLiteral("changed"); // something else shown anew
        QVERIFY(row->update(QFileInfo(row->fullPath), same));
        QVERIFY(row->nameRankSet() != 0);
        RowFacts other = reader.read(QFileInfo(dir.path() + "/y"), dir.path() + "/y");
        other.kind = same.kind;
        QVERIFY(row->update(QFileInfo(row->fullPath), other));
        QCOMPARE(row->nameRankSet(), quint64(0));
    }
};

QTEST_MAIN(TestNameRanks)
#include "tst_nameranks.moc"
