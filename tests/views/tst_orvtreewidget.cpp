/*
 * Drives OrvTreeWidget and OrvFlatPushButton with key, mouse, drag and hover events and checks
 * what they report or change. The tree emits itemClicked for the Up and Down keys as if the
 * current row had been clicked, and its optional handler members get mouse presses and drag events
 * first. The button drops its flat look while hovered. Tests that depend on real input or on row
 * positions show their window and wait until it is exposed.
 */
#include <QApplication>
#include <QDragEnterEvent>
#include <QMimeData>
#include <QSignalSpy>
#include <QtTest>

#include "testutil.h"
#include "items/orvflatpushbutton.h"
#include "items/orvtreewidgetitem.h"
#include "views/orvtreewidget.h"

// Lets QSignalSpy keep the item pointer of itemClicked in a QVariant, from which the key test
// reads it back with value().
Q_DECLARE_METATYPE(QTreeWidgetItem*)

// The shared tree widget, item base and flat button.
class TestOrvTreeWidget : public QObject {
    Q_OBJECT

private:
    static void fill(OrvTreeWidget& tree, int rows)
    {
        for (int i = 0; i < rows; ++i) {
            auto* item = new OrvTreeWidgetItem;
            item->setText(0, QStringLiteral("row%1").arg(i));
            // The tree takes ownership, so the items go with it at the end of each test.
            tree.addTopLevelItem(item);
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        qRegisterMetaType<QTreeWidgetItem*>();
    }

    void itemBaseHasPlainType()
    {
        OrvTreeWidgetItem item;
        QCOMPARE(item.type(), int(QTreeWidgetItem::Type));
    }

    void arrowKeysReportTheCurrentRow_data()
    {
        QTest::addColumn<int>("rows");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("clicks");
        QTest::addColumn<int>("expectedRow"); // -1: no item

        QTest::newRow("down on empty tree") << 0 << -1 << int(Qt::Key_Down) << 1 << -1;
        QTest::newRow("up on empty tree") << 0 << -1 << int(Qt::Key_Up) << 1 << -1;
        QTest::newRow("down moves") << 3 << 0 << int(Qt::Key_Down) << 1 << 1;
        // The current row does not change here, yet a click is still expected: the report follows
        // the key press, not a change of row.
        QTest::newRow("up on first row stays") << 3 << 0 << int(Qt::Key_Up) << 1 << 0;
        // With no click expected the test returns before it looks at the row, so the -2 is never
        // compared.
        QTest::newRow("page down is silent") << 3 << 0 << int(Qt::Key_PageDown) << 0 << -2;
        QTest::newRow("end is silent") << 3 << 0 << int(Qt::Key_End) << 0 << -2;
        QTest::newRow("home is silent") << 3 << 2 << int(Qt::Key_Home) << 0 << -2;
    }

    void arrowKeysReportTheCurrentRow()
    {
        QFETCH(int, rows);
        QFETCH(int, start);
        QFETCH(int, key);
        QFETCH(int, clicks);
        QFETCH(int, expectedRow);

        OrvTreeWidget tree;
        fill(tree, rows);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        if (start >= 0)
            tree.setCurrentItem(tree.topLevelItem(start));
        // Created after the starting row is set, so it records just what the key press causes.
        QSignalSpy clicked(&tree, &QTreeWidget::itemClicked);
        QTest::keyClick(&tree, Qt::Key(key));
        QCOMPARE(clicked.count(), clicks);
        if (clicks == 0)
            return;
        auto* item = clicked.at(0).at(0).value<QTreeWidgetItem*>();
        QCOMPARE(clicked.at(0).at(1).toInt(), 0);
        if (expectedRow < 0)
            QVERIFY(item == nullptr);
        else
            QCOMPARE(item, tree.topLevelItem(expectedRow));
        // Holds for the empty tree as well, where both pointers are null.
        QCOMPARE(item, tree.currentItem());
    }

    void mouseHandlerConsumesOrPasses_data()
    {
        QTest::addColumn<int>("handler"); // 0 none, 1 returns false, 2 returns true
        QTest::addColumn<bool>("selected");
        QTest::newRow("no handler") << 0 << true;
        QTest::newRow("handler passes") << 1 << true;
        QTest::newRow("handler consumes") << 2 << false;
    }

    void mouseHandlerConsumesOrPasses()
    {
        QFETCH(int, handler);
        QFETCH(bool, selected);
        OrvTreeWidget tree;
        fill(tree, 3);
        tree.show();
        QVERIFY(QTest::qWaitForWindowExposed(&tree));
        int calls = 0;
        if (handler > 0) {
            // Returning true consumes the press, so the tree never selects the row; returning
            // false lets the usual selection go on.
            tree.mousePressHandler = [&calls, handler](QMouseEvent*) {
                ++calls;
                return handler == 2;
            };
        }
        QTreeWidgetItem* row = tree.topLevelItem(1);
        const QPoint pos = tree.visualItemRect(row).center();
        // Item rectangles are in viewport coordinates, so the click goes to the viewport. It sends
        // a press and a release, and the handler must run for the press alone.
        QTest::mouseClick(tree.viewport(), Qt::LeftButton, Qt::NoModifier, pos);
        QCOMPARE(calls, handler > 0 ? 1 : 0);
        QCOMPARE(row->isSelected(), selected);
    }

    void dragHooksGetTheEventsOrLeaveThemAlone()
    {
        OrvTreeWidget tree;
        tree.setAcceptDrops(true);
        QMimeData mime;
        mime.setText(QStringLiteral("x"));
        QDragEnterEvent enter(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        // Starts out ignored, so an accepted event afterwards could only come from the tree.
        enter.ignore();
        QApplication::sendEvent(tree.viewport(), &enter);
        QVERIFY(!enter.isAccepted()); // no hook: not taken over

        int enters = 0, moves = 0, drops = 0;
        tree.dragEnterHandler = [&](QDragEnterEvent* e) {
            ++enters;
            e->acceptProposedAction();
        };
        tree.dragMoveHandler = [&](QDragMoveEvent*) { ++moves; };
        tree.dropHandler = [&](QDropEvent*) { ++drops; };
        QDragEnterEvent enter2(QPoint(1, 1), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        enter2.ignore();
        QApplication::sendEvent(tree.viewport(), &enter2);
        QVERIFY(enter2.isAccepted());
        // QApplication passes moves and drops on to the widget that accepted the last drag enter,
        // so enter2 has to be accepted first.
        QDragMoveEvent move(QPoint(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &move);
        QDropEvent drop(QPointF(2, 2), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(tree.viewport(), &drop);
        QCOMPARE(enters, 1);
        QCOMPARE(moves, 1);
        QCOMPARE(drops, 1);
    }

    void flatButtonFramesWhileHovered()
    {
        OrvFlatPushButton button;
        QVERIFY(button.isFlat());
        QCOMPARE(QString::fromLatin1(button.metaObject()->className()), QStringLiteral("OrvFlatPushButton"));
        QEvent enter(QEvent::HoverEnter);
        QApplication::sendEvent(&button, &enter);
        QVERIFY(!button.isFlat());
        QEvent leave(QEvent::HoverLeave);
        QApplication::sendEvent(&button, &leave);
        QVERIFY(button.isFlat());
        // Hovered again, this time without a leave event: resetFlat() alone has to bring the flat
        // look back.
        QApplication::sendEvent(&button, &enter);
        QVERIFY(!button.isFlat());
        button.resetFlat();
        QVERIFY(button.isFlat());
    }

    void flatButtonFollowsTheRealMouse()
    {
        QWidget window;
        window.resize(200, 100);
        auto* button = new OrvFlatPushButton(&window);
        button->setGeometry(10, 10, 80, 30);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // The pointer first goes to a spot outside the button, which covers x 10 to 90 and y 10 to
        // 40, so that the next move really enters it.
        QTest::mouseMove(&window, QPoint(150, 80));
        QTest::mouseMove(button, QPoint(20, 10));
        // Hover changes from pointer moves may arrive through the event loop, so the state is
        // polled instead of checked once.
        QTRY_VERIFY(!button->isFlat());
        QTest::mouseMove(&window, QPoint(150, 80));
        QTRY_VERIFY(button->isFlat());
    }
};

QTEST_MAIN(TestOrvTreeWidget)
#include "tst_orvtreewidget.moc"
