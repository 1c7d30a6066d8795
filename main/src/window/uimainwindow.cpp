#include "uimainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QMessageBox>

#include "app/config.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/uishellprompt.h"
#include "ui_uimainwindow.h"
#include "items/iteml.h"
#include "views/uiviewl.h"
#include "window/orvlogview.h"
#include "window/uistatusbar.h"

struct UIMainWindow::Impl {
    explicit Impl(UIMainWindow* q)
        : owner(q)
    {
    }

    UIMainWindow* owner;
    Ui::UIMainWindow ui;
    QList<QAction*> browseModeActions;
    QStringList brokenCachePaths;

    // Position, size and splitter from the settings.
    void restoreWindowState();
    void storeWindowState();
    // The toolbar's first states: history arrows off, file view checked.
    void setUpToolBar();
    // The toolbar's actions to the bus, and the tree's selection to the view mode.
    void connectActions();
    // Hooks the window to the folder database and starts the cache load.
    void connectFileDB();
};

UIMainWindow::UIMainWindow(QWidget* parent)
    : UIEventBus(parent)
    , d(std::make_unique<Impl>(this))
{
    UIShellPrompt::install();
    d->ui.setupUi(this);
    // Default division until a saved one is restored: the folder tree narrow,
    // the list wide enough to show every column, and the list takes the
    // room when the window grows.
    d->ui.splitter->setStretchFactor(1, 1);
    d->ui.splitter->setSizes({ 240, 560 });
    d->connectFileDB();
}

UIMainWindow::~UIMainWindow()
{
    // The panes wait for their worker tasks when they go; those tasks still
    // reach the panes through this window, so the panes go first.
    delete d->ui.centralwidget;
}

UIMainWindow* UIMainWindow::instance()
{
    return static_cast<UIMainWindow*>(UIEventBus::instance());
}

QAction* UIMainWindow::addRefreshShortcut(UIMainWindow* window)
{
    auto* refresh = new QAction(window);
    refresh->setShortcut(QKeySequence::Refresh);
    window->addAction(refresh);
    connect(refresh, &QAction::triggered, window, &UIMainWindow::reloadStyle);
    return refresh;
}

void UIMainWindow::reloadStyle()
{
    qApp->setStyleSheet(readText(QStringLiteral("main/src/style.qss"), 1));
    logText(QCoreApplication::translate("App", "スタイルシートを更新"));
}

void UIMainWindow::Impl::restoreWindowState()
{
    Config& config = Config::instance();
    owner->move(config.pos);
    owner->resize(config.size);
    ui.splitter->restoreState(QByteArray::fromHex(config.splitterSize.toLatin1()));
}

void UIMainWindow::Impl::setUpToolBar()
{
    ui.toolBar->removeAction(ui.actionDebug);
    ui.progressBar->hide();
    ui.actionL->setEnabled(false);
    ui.actionR->setEnabled(false);
    ui.action_fileView->setCheckable(true);
    ui.action_symbolicLink->setCheckable(true);
    browseModeActions = { ui.action_fileView, ui.action_symbolicLink };
    ui.action_fileView->setChecked(true);
}

void UIMainWindow::Impl::connectActions()
{
    connect(ui.action_moveParent, &QAction::triggered, owner, [this] { emit owner->signal_moveParent(); });
    connect(ui.action_calcFolder, &QAction::triggered, owner, [] { emit instance()->signal_calcFolder(); });
    connect(ui.actionDebug, &QAction::triggered, owner, [] {});
    connect(ui.action_fileView, &QAction::triggered, owner, [this] { owner->selectBrowseMode(ui.action_fileView); });
    connect(ui.action_symbolicLink, &QAction::triggered, owner,
        [this] { owner->selectBrowseMode(ui.action_symbolicLink); });
    // Choosing a folder in the tree always brings the file list back.
    connect(
        ui.viewL, &UIViewL::signal_itemSelectionChanged, owner, [this] { owner->selectBrowseMode(ui.action_fileView); },
        Qt::DirectConnection);
}

void UIMainWindow::Impl::storeWindowState()
{
    Config& config = Config::instance();
    config.pos = owner->pos();
    config.size = owner->size();
    config.splitterSize = QString::fromLatin1(ui.splitter->saveState().toHex());
}

void UIMainWindow::start()
{
    d->restoreWindowState();
    d->setUpToolBar();
    d->connectActions();
    emit signal_start();
    emit signal_selectPath(driveRoot(Config::instance().driveLetter));
}

void UIMainWindow::selectBrowseMode(QAction* chosen)
{
    for (int i = 0; i < d->browseModeActions.size(); ++i) {
        QAction* action = d->browseModeActions.at(i);
        action->setChecked(action == chosen);
        if (action == chosen)
            emit setBrowseMode(i);
    }
}

void UIMainWindow::closeEvent(QCloseEvent*)
{
    emit signal_closeWindow();
    d->storeWindowState();
}

UIViewL* UIMainWindow::uiViewL() const
{
    return d->ui.viewL;
}
UIViewR* UIMainWindow::uiViewR() const
{
    return d->ui.viewR;
}
UIDriveButton* UIMainWindow::driveBar() const
{
    return d->ui.widget;
}
UIStatusBar* UIMainWindow::statusBarWidget() const
{
    return d->ui.statusBar;
}
QProgressBar* UIMainWindow::progressBar() const
{
    return d->ui.progressBar;
}
QSplitter* UIMainWindow::splitter() const
{
    return d->ui.splitter;
}
QToolBar* UIMainWindow::toolBar() const
{
    return d->ui.toolBar;
}

QAction* UIMainWindow::actionByName(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

QStringList UIMainWindow::brokenCachePaths() const
{
    return d->brokenCachePaths;
}

void UIMainWindow::Impl::connectFileDB()
{
    FileDB* db = FileDB::instance();
    // Comes from the loading worker: queued into this thread by the window context.
    connect(db, &FileDB::signal_errorCache, owner, [this](const QString& path) { brokenCachePaths.append(path); });
    connect(
        db, &FileDB::signal_startFileLoad, owner,
        [] { UIStatusBar::showBusy(QStringLiteral("キャッシュデータを読み込みんでいます ")); }, Qt::DirectConnection);
    connect(
        db, &FileDB::signal_completeFileLoad, owner,
        [this] {
            UIStatusBar::stopBusy();
            if (brokenCachePaths.isEmpty()) {
                UIStatusBar::showInfo(QStringLiteral("キャッシュデータを読み込みました"), 5000);
                return;
            }
            const QString sentence = QStringLiteral("キャッシュデータが壊れているため、読み込みを中止しました");
            QMessageBox::warning(owner, QStringLiteral("情報"),
                sentence + QStringLiteral("\n\n") + brokenCachePaths.join(QLatin1Char('\n')), QMessageBox::Ok,
                QMessageBox::NoButton);
            UIStatusBar::showWarning(sentence, 10000);
        },
        Qt::DirectConnection);
    connect(
        db, &FileDB::signal_startAnalize, owner, [this] { ui.progressBar->show(); }, Qt::DirectConnection);
    connect(
        db, &FileDB::signal_completeAnalize, owner,
        [this] {
            UIStatusBar::showInfo(QStringLiteral("フォルダ容量を計算が完了しました"), 5000);
            ui.progressBar->hide();
        },
        Qt::DirectConnection);
    FileDB::init();
}
