/*
 * Checks the About panel on its own, without the main window. Each test builds its panel on the
 * stack: the form and the text structure are read without showing it, while the tests of size,
 * close button and link show it first, because they need real geometry and mouse clicks. Child
 * widgets are found by object name, so those names are part of what is tested. The text is read
 * from its QTextDocument, block by block and fragment by fragment. For the link test the desktop's
 * https handler is replaced by an object that records the URL.
 */
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLayout>
#include <QPushButton>
#include <QSignalSpy>
#include <QRegularExpression>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextBrowser>
#include <QTextDocument>
#include <QUrl>
#include <QtTest>

#include "app/app.h"
#include "dirkeepversion.h"
#include "window/uipanelinfo.h"

// Receives the URLs the panel hands to the desktop instead of a browser.
class UrlCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
    // Called by name through the meta-object system, so it has to stay invokable and its name has
    // to match the string given to setUrlHandler.
    Q_INVOKABLE void open(const QUrl& url) { urls.append(url); }
};

// The About panel: its form, the revision, the About text's structure and
// links that open outside the panel.
class TestUIPanelInfo : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        App::setupEnvironment();
    }

    void form()
    {
        UIPanelInfo panel;
        QCOMPARE(panel.objectName(), QStringLiteral("UIPanelInfo"));
        QCOMPARE(panel.windowTitle(), QStringLiteral("Dirkeep について"));
        // At least the designed size; taller when the text needs it.
        QCOMPARE(panel.width(), 447);
        // Only a lower limit, unlike the width: the height depends on how tall the text becomes
        // with the fonts present.
        QVERIFY(panel.height() >= 297);
        QCOMPARE(panel.styleSheet(), QStringLiteral("background-color: rgb(255, 255, 255);"));

        auto* title = panel.findChild<QLabel*>(QStringLiteral("label"));
        QVERIFY(title);
        QCOMPARE(title->text(), QStringLiteral("Dirkeep"));
        // pointSize() is -1 for a font set in pixels, so this also requires the size to be given
        // in points.
        QCOMPARE(title->font().pointSize(), 16);
        QVERIFY(title->font().bold());
        QCOMPARE(title->textFormat(), Qt::RichText);

        auto* revision = panel.findChild<QLabel*>(QStringLiteral("label_rev"));
        QVERIFY(revision);
        // The version `Dirkeep --version` prints.
        QCOMPARE(revision->text(), QStringLiteral("バージョン " DIRKEEP_VERSION));

        auto* text = panel.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        QVERIFY(text);
        QCOMPARE(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        QCOMPARE(text->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
        // Makes the browser pass a clicked link to QDesktopServices, which linkOpensOutside relies
        // on.
        QVERIFY(text->openExternalLinks());
        QCOMPARE(text->tabStopDistance(), 2.0);
        QCOMPARE(text->styleSheet(), QStringLiteral("background-color: transparent;\nborder: 0px;\n"));

        // Title, revision and text stacked in this order.
        auto* outer = panel.findChild<QLayout*>(QStringLiteral("verticalLayout_3"));
        auto* labels = panel.findChild<QLayout*>(QStringLiteral("verticalLayout_4"));
        QVERIFY(outer && labels);
        QCOMPARE(outer->spacing(), 2);
        // indexOf gives -1 for a widget that is not directly in the layout, so these lines check
        // the nesting as well as the order: both labels in the inner layout, the text beside it in
        // the outer one.
        QCOMPARE(labels->indexOf(title), 0);
        QCOMPARE(labels->indexOf(revision), 1);
        QCOMPARE(outer->indexOf(text), 1);
    }

    // A close button in Japanese, and the whole text inside the panel: the
    // browser has no scroll bars, so anything taller would be cut off.
    void closeButtonAndWholeText()
    {
        UIPanelInfo panel;
        panel.show();
        // The layout has its final sizes only once the panel is on screen; heights read earlier
        // would mean little.
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto* text = panel.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        QVERIFY(text);
        // Compares the height of the laid-out text with the visible area. On failure both numbers
        // are printed, such as "230 > 215".
        QVERIFY2(text->document()->size().height() <= text->viewport()->height(),
            qPrintable(
                QStringLiteral("%1 > %2").arg(text->document()->size().height()).arg(text->viewport()->height())));
        // The browser could hold all its text and still reach beyond the panel's lower edge.
        QVERIFY(text->geometry().bottom() <= panel.rect().bottom());

        auto* box = panel.findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        QVERIFY(box);
        QPushButton* close = box->button(QDialogButtonBox::Close);
        QVERIFY(close);
        QCOMPARE(close->text(), QStringLiteral("閉じる"));
        QVERIFY(close->isVisible());
        // bottom() is the last row inside the button: one 24 pixels high at y 0 has bottom 23 and
        // just fits a box of height 24.
        QVERIFY(close->geometry().bottom() < box->height());
        // QDialog emits finished for accepting and rejecting alike, so the test does not depend on
        // which of the two the button causes.
        QSignalSpy finished(&panel, &QDialog::finished);
        QTest::mouseClick(close, Qt::LeftButton);
        QCOMPARE(finished.count(), 1);
        QVERIFY(!panel.isVisible());
    }

    void aboutTextStructure()
    {
        UIPanelInfo panel;
        auto* text = panel.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        QTextDocument* doc = text->document();

        QStringList blocks;
        QList<int> headingLevels;
        int rules = 0;
        QStringList links;
        for (QTextBlock block = doc->begin(); block.isValid(); block = block.next()) {
            // A rule is a block without text. It has to be recognised before the test for empty
            // blocks below, which would otherwise drop it uncounted.
            if (block.blockFormat().hasProperty(QTextFormat::BlockTrailingHorizontalRulerWidth)) {
                ++rules;
                blocks << QStringLiteral("---");
                continue;
            }
            // Empty blocks are left out, so the positions checked below count only what the reader
            // sees.
            if (block.text().isEmpty())
                continue;
            blocks << block.text();
            if (block.blockFormat().headingLevel() > 0)
                headingLevels << block.blockFormat().headingLevel();
            // A fragment is a run of text in one format. A link whose text changed format midway
            // would be listed once for each run.
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor())
                    links << it.fragment().charFormat().anchorHref();
            }
        }
        // Comes before the at() calls, which must not go past the end of the list. The message
        // shows the blocks found, joined by bars.
        QVERIFY2(blocks.size() >= 8, qPrintable(blocks.join('|')));
        QVERIFY(blocks.at(0).contains(QRegularExpression(QStringLiteral("\\b20\\d\\d\\b"))));
        QVERIFY(links.first().startsWith(QStringLiteral("https://")));
        // The link reads in the panel's language.
        QVERIFY2(blocks.at(1).contains(QStringLiteral("プロジェクトのページ")), qPrintable(blocks.at(1)));
        QCOMPARE(blocks.at(2), QStringLiteral("---"));
        QCOMPARE(blocks.at(3), QStringLiteral("本ソフトウェアでは以下のライブラリを使用しています"));
        // Ordinary paragraphs have level 0 and were not collected, so the text has exactly two
        // headings, both of level 4.
        QCOMPARE(headingLevels, QList<int>({ 4, 4 }));
        QCOMPARE(rules, 1);
        // the project page plus one address per library
        QCOMPARE(links.size(), 3);
    }

    void linkOpensOutside()
    {
        // Declared before the panel and so destroyed after it: the handler exists as long as a
        // link can be clicked.
        UrlCatcher catcher;
        QDesktopServices::setUrlHandler(QStringLiteral("https"), &catcher, "open");
        UIPanelInfo panel;
        panel.show();
        QVERIFY(QTest::qWaitForWindowExposed(&panel));
        auto* text = panel.findChild<QTextBrowser*>(QStringLiteral("textBrowser"));
        const QString before = text->toHtml();

        // The project link: the first anchor of the text.
        QTextCursor cursor(text->document());
        QString href;
        // The break below leaves only the inner loop; the test for an empty href ends the outer
        // one, which keeps the first link.
        for (QTextBlock block = text->document()->begin(); block.isValid() && href.isEmpty(); block = block.next()) {
            for (auto it = block.begin(); !it.atEnd(); ++it) {
                if (it.fragment().charFormat().isAnchor()) {
                    href = it.fragment().charFormat().anchorHref();
                    // One character into the link: for a fragment starting at 40 the cursor goes
                    // to 41, so the click lands on the link's text and not at its outer edge.
                    cursor.setPosition(it.fragment().position() + 1);
                    break;
                }
            }
        }
        QVERIFY(!href.isEmpty());
        const QPoint at = text->cursorRect(cursor).center();
        // cursorRect is in viewport coordinates, so the click goes to the viewport and not to the
        // browser around it.
        QTest::mouseClick(text->viewport(), Qt::LeftButton, {}, at);
        QTRY_COMPARE(catcher.urls.size(), 1);
        QCOMPARE(catcher.urls.first(), QUrl(href));
        // Had the browser followed the link itself, its text or its source would have changed.
        QCOMPARE(text->toHtml(), before);
        QVERIFY(text->source().isEmpty());
        // The catcher ends with this test, so https must no longer lead to it.
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
    }
};

QTEST_MAIN(TestUIPanelInfo)
#include "tst_uipanelinfo.moc"
