#include <QAbstractButton>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QtTest>

#include "app/qttranslations.h"
#include "testutil.h"

// Qt's own Japanese texts: taken from the working directory's translations/
// when it has usable catalogues, otherwise from Qt's translations folder.
class TestQtTranslations : public QObject {
    Q_OBJECT

private:
    static QString yes() { return QCoreApplication::translate("QPlatformTheme", "&Yes"); }

    static QString systemFile(const QString& name) { return QDir(QtTranslations::systemFolder()).filePath(name); }

    // Fills the local translations/ folder: copies of Qt's catalogues, or a
    // file of junk bytes where the name ends in "!".
    static void fillLocal(const QString& workDir, const QStringList& files)
    {
        const QString folder = testutil::mkdirs(workDir, QStringLiteral("translations"));
        for (QString name : files) {
            const bool junk = name.endsWith(QLatin1Char('!'));
            name.chop(junk ? 1 : 0);
            const QString target = folder + QLatin1Char('/') + name;
            if (junk) {
                QFile f(target);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.write("not a catalogue");
            } else {
                QVERIFY2(QFile::copy(systemFile(name), target), qPrintable(systemFile(name)));
            }
        }
    }

private slots:
    void initTestCase()
    {
        // Installed by scripts/setup.sh (qttranslations5-l10n); without them
        // nothing here would be tested.
        for (const QString& name : QtTranslations::catalogueNames())
            QVERIFY2(QFile::exists(systemFile(name + QStringLiteral(".qm"))), qPrintable(systemFile(name)));
    }

    void source_data()
    {
        QTest::addColumn<QStringList>("localFiles");
        QTest::addColumn<QStringList>("fromLocal"); // catalogues expected from translations/

        const QStringList all { QStringLiteral("qt_ja.qm"), QStringLiteral("qtbase_ja.qm"),
            QStringLiteral("qtmultimedia_ja.qm"), QStringLiteral("qtscript_ja.qm"),
            QStringLiteral("qtxmlpatterns_ja.qm") };
        QTest::newRow("no local folder") << QStringList() << QStringList();
        QTest::newRow("all local") << all << QStringList { QStringLiteral("qtbase_ja"), QStringLiteral("qt_ja") };
        QTest::newRow("only qtbase local")
            << QStringList { QStringLiteral("qtbase_ja.qm") } << QStringList { QStringLiteral("qtbase_ja") };
        // qt_ja.qm alone does not load: it needs the catalogues it points to.
        QTest::newRow("qt_ja without its parts") << QStringList { QStringLiteral("qt_ja.qm") } << QStringList();
        QTest::newRow("broken local qtbase") << QStringList { QStringLiteral("qtbase_ja.qm!") } << QStringList();
    }

    void source()
    {
        QFETCH(QStringList, localFiles);
        QFETCH(QStringList, fromLocal);
        testutil::WorkDir work;
        fillLocal(work.path(), localFiles);

        QCOMPARE(yes(), QStringLiteral("&Yes"));
        {
            QtTranslations translations;
            const QStringList files = translations.files();
            QCOMPARE(files.size(), 2);
            const QStringList names = QtTranslations::catalogueNames();
            for (int i = 0; i < names.size(); ++i) {
                const QString folder = fromLocal.contains(names.at(i))
                    ? QDir(work.path()).filePath(QStringLiteral("translations"))
                    : QtTranslations::systemFolder();
                QCOMPARE(QFileInfo(files.at(i)).absoluteFilePath(),
                    QFileInfo(QDir(folder).filePath(names.at(i) + QStringLiteral(".qm"))).absoluteFilePath());
            }
            QCOMPARE(yes(), QStringLiteral("はい(&Y)"));
        }
        // Gone with the object.
        QCOMPARE(yes(), QStringLiteral("&Yes"));
    }

    // What a person sees: the standard buttons of a question box, from a
    // working folder that has no translations/ at all.
    void messageBoxButtons()
    {
        testutil::WorkDir work;
        QtTranslations translations;
        QMessageBox box(
            QMessageBox::Question, QStringLiteral("確認"), QStringLiteral("?"), QMessageBox::Yes | QMessageBox::No);
        box.show();
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        QCOMPARE(box.button(QMessageBox::Yes)->text(), QStringLiteral("はい(&Y)"));
        QCOMPARE(box.button(QMessageBox::No)->text(), QStringLiteral("いいえ(&N)"));
    }
};

QTEST_MAIN(TestQtTranslations)
#include "tst_qttranslations.moc"
