#include "uimainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QKeySequence>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "app/config.h"
#include "app/windowplacement.h"
#include "filedb/filedb.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/uishellprompt.h"
#include "ui_uimainwindow.h"
#include "items/iteml.h"
#include "views/uiviewl.h"
#include "window/orvlogview.h"
#include "window/uistatusbar.h"

namespace {
// The most broken cache files named in the box; the rest are counted.
constexpr int brokenCacheBoxLines = 20;
} // namespace

struct UIMainWindow::Impl {
    explicit Impl(UIMainWindow* q)
        : owner(q)
    {
    }

    UIMainWindow* owner;
    Ui::UIMainWindow ui;
    QList<QAction*> browseModeActions;
    QStringList brokenCachePaths;

    void restoreWindowState();
    // Moves and sizes the window from Config, kept on the screens there are;
    // what was applied goes back into Config.
    void placeOnScreen();
    void storeWindowState();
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
    placeOnScreen();
    if (!ui.splitter->restoreState(QByteArray::fromHex(config.splitterSize.toLatin1())))
        config.splitterSize.clear();
    ui.toolBar->removeAction(ui.actionDebug);
    ui.progressBar->hide();
    ui.actionL->setEnabled(false);
    ui.actionR->setEnabled(false);
    ui.action_fileView->setCheckable(true);
    ui.action_symbolicLink->setCheckable(true);
    browseModeActions = { ui.action_fileView, ui.action_symbolicLink };
    ui.action_fileView->setChecked(true);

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

void UIMainWindow::Impl::placeOnScreen()
{
    Config& config = Config::instance();
    QList<QRect> screens;
    int primary = 0;
    const QList<QScreen*> all = QGuiApplication::screens();
    for (QScreen* screen : all) {
        if (screen == QGuiApplication::primaryScreen())
            primary = screens.size();
        screens.append(screen->availableGeometry());
    }
    const QRect placed = WindowPlacement::place(config.pos, config.size, screens, primary);
    owner->move(placed.topLeft());
    owner->resize(placed.size());
    config.pos = placed.topLeft();
    config.size = placed.size();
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
    // Saved here while the window can still say that it failed; the
    // application saves again when it goes, which rewrites nothing new.
    Config& config = Config::instance();
    if (!config.save()) {
        UIStatusBar::showError(config.saveError(), 10000);
        if (config.takeFailureNotice())
            QMessageBox::warning(this, QStringLiteral("設定の保存"), config.saveError(), QMessageBox::Ok);
    }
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
            // A box of hundreds of lines would push its button off the screen.
            QStringList listed = brokenCachePaths.mid(0, brokenCacheBoxLines);
            if (brokenCachePaths.size() > brokenCacheBoxLines)
                listed.append(QStringLiteral("他 %1 件").arg(brokenCachePaths.size() - brokenCacheBoxLines));
            QMessageBox::warning(owner, QStringLiteral("情報"),
                sentence + QStringLiteral("\n\n") + listed.join(QLatin1Char('\n')), QMessageBox::Ok,
                QMessageBox::NoButton);
            UIStatusBar::showWarning(sentence, 10000);
        },
        Qt::DirectConnection);
    connect(
        db, &FileDB::signal_startAnalize, owner, [this] { ui.progressBar->show(); }, Qt::DirectConnection);
    connect(
        db, &FileDB::signal_completeAnalize, owner,
        [this] {
            // A result that could not be saved is not "completed".
            const QString saveError = FileDB::cacheSaveError();
            if (saveError.isEmpty())
                UIStatusBar::showInfo(QStringLiteral("フォルダ容量を計算が完了しました"), 5000);
            else
                UIStatusBar::showError(saveError, 10000);
            ui.progressBar->hide();
        },
        Qt::DirectConnection);
    FileDB::init();
}
