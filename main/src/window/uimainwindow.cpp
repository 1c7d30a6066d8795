#include "uimainwindow.h"

#include <functional>

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QScreen>
#include <QToolBar>
#include <QToolButton>

#include "app/config.h"
#include "app/windowplacement.h"
#include "filedb/filedb.h"
#include "filedb/sizeage.h"
#include "support/drive.h"
#include "support/fileutil.h"
#include "support/uishellprompt.h"
#include "ui_uimainwindow.h"
#include "items/iteml.h"
#include "items/itemr.h"
#include "views/actiondeletepermanently.h"
#include "views/contextactions.h"
#include "views/comparisonbox.h"
#include "views/treeviewfilebrowse.h"
#include "views/uiviewl.h"
#include "views/treeviewsymlink.h"
#include "views/panecontext.h"
#include "views/uitreemap.h"
#include "views/uiviewr.h"
#include "window/orvlogview.h"
#include "window/selectihistory.h"
#include "window/uipathbar.h"
#include "window/uistatusbar.h"

namespace {
// Hands chosen events of the watched objects to a function; the event is
// eaten when the function says it took it.
class EventHook final : public QObject {
public:
    explicit EventHook(QObject* parent, std::function<bool(QObject*, QEvent*)> hook)
        : QObject(parent)
        , m_hook(std::move(hook))
    {
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override { return m_hook(watched, event); }

private:
    std::function<bool(QObject*, QEvent*)> m_hook;
};
// The most broken cache files named in the box; the rest are counted.
constexpr int brokenCacheBoxLines = 20;
// The window while it exists, null before and after.
UIMainWindow* theWindow = nullptr;
} // namespace

struct UIMainWindow::Impl {
    explicit Impl(UIMainWindow* q)
        : owner(q)
    {
    }

    UIMainWindow* owner;
    Ui::UIMainWindow ui;
    PaneContext panes;
    QList<QAction*> browseModeActions;
    QStringList brokenCachePaths;
    bool cachesLoaded = false;
    // "サイズの基準": the space on the disk (first) or the file length.
    QComboBox* sizeBasisBox = nullptr;
    // "サイズの単位": whole kilobytes (first) or the unit that suits each value.
    QComboBox* sizeUnitBox = nullptr;
    // Esc: stops a running analysis (enabled only while one runs).
    QAction* stopAction = nullptr;
    // The path field between the toolbar and the panes (F6, Ctrl+L).
    UIPathBar* pathBar = nullptr;
    // The comparison with earlier analyses ("比較:" and its two buttons), at
    // the right of the path field: the toolbar keeps to 800 pixels.
    QToolBar* comparisonBar = nullptr;
    // The size basis and unit, in the drive bar's row, where there is room.
    QToolBar* sizeBar = nullptr;
    // The folder the file list shows.
    QString shownFolder;

    // Position, size and splitter from the settings.
    void restoreWindowState();
    // History, keys, the mouse's back and forward buttons.
    void connectNavigation();
    // The folder shown first: the command line's, else the last one, else
    // the drive root. A missing start folder is reported.
    void selectStartFolder(const QString& startPath);
    void showAfterLoad(const std::function<void()>& show);
    void updateHistoryActions();
    // Enter on a row of the file list: open the folder, or the file.
    bool openFileListRow();
    // Moves and sizes the window from Config, kept on the screens there are;
    // what was applied goes back into Config.
    void placeOnScreen();
    void storeWindowState();
    // The toolbar's first states: history arrows off, file view checked.
    void setUpToolBar();
    // A view of the right pane more in the toolbar's choice, after the treemap.
    QAction* addBrowseMode(const QString& objectName, const QString& text);
    // The toolbar's actions to the bus, and the tree's selection to the view mode.
    void connectActions();
    // Hooks the window to the folder database and starts the cache load.
    void connectFileDB();
    // An analysis ended (done or stopped): its progress goes.
    void endProgress();
    // Delete, Shift+Delete, Ctrl+Q, F6/Ctrl+L, and the toolbar tooltips that name the keys.
    void connectKeys();
    // The tree of the pane the keyboard is in (the folder tree, or the right
    // pane's list on view): what Delete works on.
    QWidget* focusedTree() const;
    // Tab's round: the folder tree, the right pane's view, the path field.
    QList<QWidget*> tabRound() const;
};

UIMainWindow::UIMainWindow(QWidget* parent)
    : UIEventBus(parent)
    , d(std::make_unique<Impl>(this))
{
    theWindow = this;
    UIShellPrompt::install(&FileDB::folderSize);
    d->ui.setupUi(this);
    d->panes.bus = this;
    d->panes.status = d->ui.statusBar;
    d->panes.settings = &Config::instance();
    d->panes.folders = d->ui.viewL;
    d->panes.selectionMade = [](const QString& path) { SelectiHistory::add(path); };
    d->ui.viewL->attach(d->panes);
    d->ui.viewR->attach(d->panes);
    // Default division until a saved one is restored: the folder tree narrow,
    // the list wide enough to show every column, and the list takes the
    // room when the window grows.
    d->ui.splitter->setStretchFactor(1, 1);
    d->ui.splitter->setSizes({ 240, 560 });
    d->pathBar = new UIPathBar(d->ui.centralwidget);
    d->comparisonBar = new QToolBar(QCoreApplication::translate("UIMainWindow", "比較"), d->ui.centralwidget);
    d->comparisonBar->setObjectName(QStringLiteral("comparisonBar"));
    d->comparisonBar->setIconSize(QSize(16, 16));
    auto* pathRow = new QHBoxLayout;
    pathRow->setContentsMargins(0, 0, 0, 0);
    pathRow->setSpacing(4);
    pathRow->addWidget(d->pathBar, 1);
    pathRow->addWidget(d->comparisonBar);
    d->ui.verticalLayout->insertLayout(1, pathRow);
    d->connectFileDB();
}

UIMainWindow::~UIMainWindow()
{
    // The panes wait for their worker tasks when they go; those tasks still
    // reach the panes through this window, so the panes go first.
    delete d->ui.centralwidget;
    if (theWindow == this)
        theWindow = nullptr;
}

void UIMainWindow::setSizeBasis(SizeBasis basis)
{
    if (d->sizeBasisBox) {
        const int index = basis == SizeBasis::Length ? 1 : 0;
        if (d->sizeBasisBox->currentIndex() != index) {
            d->sizeBasisBox->setCurrentIndex(index); // comes back here
            return;
        }
    }
    Config& config = Config::instance();
    if (config.sizeBasis.load() == basis)
        return;
    config.sizeBasis = basis;
    config.configChanged();
    emit signal_sizeBasisChanged();
}

void UIMainWindow::setSizeUnit(SizeUnit unit)
{
    if (d->sizeUnitBox) {
        const int index = unit == SizeUnit::Automatic ? 1 : 0;
        if (d->sizeUnitBox->currentIndex() != index) {
            d->sizeUnitBox->setCurrentIndex(index); // comes back here
            return;
        }
    }
    Config& config = Config::instance();
    if (config.sizeUnit.load() == unit)
        return;
    config.sizeUnit = unit;
    config.configChanged();
    emit signal_sizeBasisChanged();
}

UIMainWindow* UIMainWindow::instance()
{
    return theWindow;
}

QAction* UIMainWindow::addRefreshShortcut(UIMainWindow* window)
{
    auto* refresh = new QAction(window);
    refresh->setShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F5));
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
}

void UIMainWindow::Impl::setUpToolBar()
{
    ui.progressBar->hide();
    ui.actionL->setEnabled(false);
    ui.actionR->setEnabled(false);
    ui.action_fileView->setCheckable(true);
    ui.action_symbolicLink->setCheckable(true);
    ui.action_treemap->setCheckable(true);
    browseModeActions = { ui.action_fileView, ui.action_symbolicLink, ui.action_treemap,
        addBrowseMode(QStringLiteral("action_largestFiles"), QStringLiteral("大きいファイル")),
        addBrowseMode(QStringLiteral("action_kinds"), QStringLiteral("種類別")) };
    ui.action_fileView->setChecked(true);
    // The basis and unit choices sit in the drive bar's row: the toolbar
    // below keeps the moves, the analysis and the views whole at 800 pixels.
    sizeBar = new QToolBar(QCoreApplication::translate("UIMainWindow", "サイズ"), ui.widget);
    sizeBar->setObjectName(QStringLiteral("sizeBar"));
    sizeBar->setIconSize(QSize(16, 16));
    auto* basisLabel = new QLabel(QCoreApplication::translate("UIMainWindow", " サイズの基準: "), sizeBar);
    sizeBasisBox = new QComboBox(sizeBar);
    sizeBasisBox->setObjectName(QStringLiteral("sizeBasisBox"));
    sizeBasisBox->addItem(QCoreApplication::translate("UIMainWindow", "ディスク上のサイズ"),
        QVariant::fromValue(int(SizeBasis::Allocated)));
    sizeBasisBox->addItem(
        QCoreApplication::translate("UIMainWindow", "ファイルサイズ"), QVariant::fromValue(int(SizeBasis::Length)));
    sizeBasisBox->setToolTip(QCoreApplication::translate("UIMainWindow",
        "ディスク上のサイズ: ファイルがディスクで実際に占める領域\nファイルサイズ: ファイルの長さ "
        "(中身のない部分も含む)"));
    sizeBasisBox->setCurrentIndex(Config::instance().sizeBasis.load() == SizeBasis::Length ? 1 : 0);
    sizeBar->addWidget(basisLabel)->setText(QCoreApplication::translate("UIMainWindow", "サイズの基準"));
    sizeBar->addWidget(sizeBasisBox)
        ->setText(QCoreApplication::translate("UIMainWindow", "ディスク上のサイズ / ファイルサイズ"));
    auto* unitLabel = new QLabel(QCoreApplication::translate("UIMainWindow", " サイズの単位: "), sizeBar);
    sizeUnitBox = new QComboBox(sizeBar);
    sizeUnitBox->setObjectName(QStringLiteral("sizeUnitBox"));
    sizeUnitBox->addItem(QStringLiteral("KB"), QVariant::fromValue(int(SizeUnit::Kilobytes)));
    sizeUnitBox->addItem(
        QCoreApplication::translate("UIMainWindow", "自動"), QVariant::fromValue(int(SizeUnit::Automatic)));
    sizeUnitBox->setToolTip(QCoreApplication::translate("UIMainWindow",
        "KB: キロバイト単位の整数 (切り上げ)\n自動: 値に合わせて B, KB, MB, GB, TB (1 KB = 1024 バイト)"));
    sizeUnitBox->setCurrentIndex(Config::instance().sizeUnit.load() == SizeUnit::Automatic ? 1 : 0);
    sizeBar->addWidget(unitLabel)->setText(QCoreApplication::translate("UIMainWindow", "サイズの単位"));
    sizeBar->addWidget(sizeUnitBox)->setText(QCoreApplication::translate("UIMainWindow", "KB / 自動"));
    // The drive bar's spacer gives way first; only a window narrower than
    // the whole row folds the choices into the overflow menu.
    ui.widget->addToRow(sizeBar);
    // Fits a window of 800 pixels: the moves as icons, the modes as one
    // choice of short words, the analysis with its name.
    ui.toolBar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    ui.toolBar->setIconSize(QSize(16, 16));
    basisLabel->setText(QCoreApplication::translate("UIMainWindow", " 基準 "));
    basisLabel->setToolTip(sizeBasisBox->toolTip());
    unitLabel->setText(QCoreApplication::translate("UIMainWindow", " 単位 "));
    unitLabel->setToolTip(sizeUnitBox->toolTip());
    for (QAction* move : { ui.actionL, ui.actionR, ui.action_moveParent, ui.action }) {
        if (auto* button = qobject_cast<QToolButton*>(ui.toolBar->widgetForAction(move)))
            button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    }
    auto* modes = new QActionGroup(owner);
    modes->setExclusive(true);
    const QStringList modeWords
        = { QCoreApplication::translate("UIMainWindow", "一覧"), QCoreApplication::translate("UIMainWindow", "リンク"),
              QCoreApplication::translate("UIMainWindow", "ツリーマップ"),
              QCoreApplication::translate("UIMainWindow", "大きいファイル"),
              QCoreApplication::translate("UIMainWindow", "種類別") };
    for (int i = 0; i < browseModeActions.size(); ++i) {
        QAction* mode = browseModeActions.at(i);
        modes->addAction(mode);
        mode->setIconText(modeWords.value(i, mode->text()));
        mode->setShortcut(QKeySequence(Qt::CTRL | (Qt::Key_1 + i)));
        if (auto* button = qobject_cast<QToolButton*>(ui.toolBar->widgetForAction(mode))) {
            button->setToolButtonStyle(Qt::ToolButtonTextOnly);
            button->setObjectName(QStringLiteral("modeButton"));
        }
    }
    ComparisonBox::addTo(comparisonBar, panes);
}

QAction* UIMainWindow::Impl::addBrowseMode(const QString& objectName, const QString& text)
{
    auto* mode = new QAction(QCoreApplication::translate("UIMainWindow", text.toUtf8().constData()), owner);
    mode->setObjectName(objectName);
    mode->setCheckable(true);
    // Before the separator that ends the views.
    const QList<QAction*> all = ui.toolBar->actions();
    int end = all.indexOf(ui.action_treemap) + 1;
    while (end < all.size() && !all.at(end)->isSeparator())
        ++end;
    ui.toolBar->insertAction(all.value(end), mode);
    connect(mode, &QAction::triggered, owner, [this, mode] { owner->selectBrowseMode(mode); });
    return mode;
}

void UIMainWindow::Impl::connectActions()
{
    connect(ui.action_moveParent, &QAction::triggered, owner, [this] { emit owner->signal_moveParent(); });
    connect(ui.action_calcFolder, &QAction::triggered, owner, [] { emit instance()->signal_calcFolder(); });
    connect(ui.action_fileView, &QAction::triggered, owner, [this] { owner->selectBrowseMode(ui.action_fileView); });
    connect(ui.action_symbolicLink, &QAction::triggered, owner,
        [this] { owner->selectBrowseMode(ui.action_symbolicLink); });
    connect(ui.action_treemap, &QAction::triggered, owner, [this] { owner->selectBrowseMode(ui.action_treemap); });
    connect(sizeBasisBox, QOverload<int>::of(&QComboBox::currentIndexChanged), owner,
        [this](int index) { owner->setSizeBasis(SizeBasis(sizeBasisBox->itemData(index).toInt())); });
    connect(sizeUnitBox, QOverload<int>::of(&QComboBox::currentIndexChanged), owner,
        [this](int index) { owner->setSizeUnit(SizeUnit(sizeUnitBox->itemData(index).toInt())); });
    // "他 N 件…" of a link button: the link list, limited to that folder.
    connect(owner, &UIEventBus::signal_showLinksTo, owner, [this](const QString& folder) {
        ui.viewR->linkList()->showOnlyLinksTo(folder);
        owner->selectBrowseMode(ui.action_symbolicLink);
        UIStatusBar::showInfo(QStringLiteral("「%1」を指すリンクだけを表示しています").arg(folder), 5000);
    });
    // Choosing a folder in the tree brings the file list back from the link
    // list. The other views stay: they show the chosen folder as the list
    // would (a click in the treemap chooses folders itself).
    connect(
        ui.viewL, &UIViewL::signal_itemSelectionChanged, owner,
        [this] {
            if (ui.action_symbolicLink->isChecked())
                owner->selectBrowseMode(ui.action_fileView);
        },
        Qt::DirectConnection);
}

void UIMainWindow::Impl::connectKeys()
{
    ui.action_calcFolder->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_R));

    auto* trash = new QAction(owner);
    trash->setObjectName(QStringLiteral("action_delete"));
    trash->setShortcut(QKeySequence(Qt::Key_Delete));
    owner->addAction(trash);
    connect(trash, &QAction::triggered, owner, [this] {
        // The menu's own entry, run on the pane the keyboard is in.
        std::unique_ptr<QAction> entry(ActionDelete::create(focusedTree(), panes));
        if (entry)
            entry->trigger();
        else
            UIStatusBar::showInfo(QCoreApplication::translate("UIMainWindow", "削除する項目を選択してください"), 5000);
    });
    auto* erase = new QAction(owner);
    erase->setObjectName(QStringLiteral("action_deletePermanently"));
    erase->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_Delete));
    owner->addAction(erase);
    connect(erase, &QAction::triggered, owner, [this] {
        std::unique_ptr<QAction> entry(ActionDeletePermanently::create(focusedTree(), panes));
        if (entry)
            entry->trigger();
        else
            UIStatusBar::showInfo(QCoreApplication::translate("UIMainWindow", "削除する項目を選択してください"), 5000);
    });
    auto* quit = new QAction(owner);
    quit->setObjectName(QStringLiteral("action_quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    owner->addAction(quit);
    // Closing the window saves as its close box does.
    connect(quit, &QAction::triggered, owner, [this] { owner->close(); });
    auto* toPath = new QAction(owner);
    toPath->setObjectName(QStringLiteral("action_focusPath"));
    toPath->setShortcuts({ QKeySequence(Qt::Key_F6), QKeySequence(Qt::CTRL | Qt::Key_L) });
    owner->addAction(toPath);
    connect(toPath, &QAction::triggered, owner, [this] { pathBar->takeFocus(); });
    auto* basisKey = new QAction(owner);
    basisKey->setObjectName(QStringLiteral("action_switchBasis"));
    basisKey->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_B));
    owner->addAction(basisKey);
    connect(basisKey, &QAction::triggered, owner, [this] {
        owner->setSizeBasis(
            Config::instance().sizeBasis.load() == SizeBasis::Length ? SizeBasis::Allocated : SizeBasis::Length);
    });
    sizeBasisBox->setToolTip(
        sizeBasisBox->toolTip() + QStringLiteral(" (%1)").arg(basisKey->shortcut().toString(QKeySequence::NativeText)));

    // Every button of the toolbars names its keys.
    const QList<QAction*> actions = ui.toolBar->actions() + comparisonBar->actions();
    for (QAction* action : actions) {
        if (action->isSeparator() || action->shortcuts().isEmpty())
            continue;
        QStringList keys;
        for (const QKeySequence& key : action->shortcuts())
            keys.append(key.toString(QKeySequence::NativeText));
        action->setToolTip(QStringLiteral("%1 (%2)").arg(action->text(), keys.join(QStringLiteral(" / "))));
    }

    // The title and the path field follow the folder on view.
    connect(owner, &UIEventBus::signal_selectPath, owner, [this](const QString& path) {
        QString name = fileName(path);
        if (name.isEmpty())
            name = toNativePath(path);
        owner->setWindowTitle(QStringLiteral("%1 - Dirkeep").arg(name));
        pathBar->showFolder(path);
    });
    connect(pathBar, &UIPathBar::folderChosen, owner, [this](const QString& path) {
        emit owner->signal_selectPath(path);
        ui.viewL->treeWidget()->setFocus(Qt::OtherFocusReason);
    });
    connect(
        pathBar, &UIPathBar::folderRefused, owner, [](const QString& text) { UIStatusBar::showError(text, 10000); });
}

QWidget* UIMainWindow::Impl::focusedTree() const
{
    QWidget* focus = QApplication::focusWidget();
    const QList<QWidget*> trees = tabRound();
    for (QWidget* tree : trees) {
        if (tree != pathBar && focus && (focus == tree || tree->isAncestorOf(focus)))
            return tree;
    }
    // Nowhere in particular: the list on view.
    return tabRound().value(1);
}

QList<QWidget*> UIMainWindow::Impl::tabRound() const
{
    QList<QWidget*> round { ui.viewL->treeWidget() };
    QWidget* right = ui.viewR->fileList();
    for (QWidget* view : { static_cast<QWidget*>(ui.viewR->fileList()), static_cast<QWidget*>(ui.viewR->linkList()),
             static_cast<QWidget*>(ui.viewR->treemap()) }) {
        if (view->isVisible()) {
            right = view;
            break;
        }
    }
    round << right << pathBar;
    return round;
}

bool UIMainWindow::focusNextPrevChild(bool next)
{
    const QList<QWidget*> round = d->tabRound();
    QWidget* focus = QApplication::focusWidget();
    int at = -1;
    for (int i = 0; i < round.size(); ++i) {
        if (focus && (focus == round.at(i) || round.at(i)->isAncestorOf(focus)))
            at = i;
    }
    // A popup or a dialog of its own keeps Qt's order.
    if (focus && focus->window() != this)
        return UIEventBus::focusNextPrevChild(next);
    const int count = round.size();
    const int to = at < 0 ? 0 : (at + (next ? 1 : count - 1)) % count;
    round.at(to)->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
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
    const QString last = SelectiHistory::instance()->current();
    if (!last.isEmpty())
        config.lastFolder = last;
}

void UIMainWindow::start(const QString& startPath)
{
    d->restoreWindowState();
    d->setUpToolBar();
    d->connectActions();
    d->connectNavigation();
    d->connectKeys();
    emit signal_start();
    d->selectStartFolder(startPath);
}

void UIMainWindow::Impl::selectStartFolder(const QString& startPath)
{
    const QString root = driveRoot(Config::instance().driveLetter);
    if (!startPath.isEmpty()) {
        const QFileInfo info(startPath);
        if (info.isDir()) {
            emit owner->signal_selectPath(startPath);
            return;
        }
        // A file: its folder, with the list showing it.
        if (info.exists() && info.dir().exists()) {
            emit owner->signal_selectPath(QDir::cleanPath(info.absolutePath()));
            return;
        }
        emit owner->signal_selectPath(root);
        const QString text = QCoreApplication::translate("UIMainWindow", "フォルダが見つかりません: %1").arg(startPath);
        showAfterLoad([text] { UIStatusBar::showError(text, 10000); });
        return;
    }
    const QString last = Config::instance().lastFolder;
    if (!last.isEmpty() && QDir::isAbsolutePath(last) && QFileInfo(last).isDir()) {
        emit owner->signal_selectPath(QDir::cleanPath(last));
        return;
    }
    emit owner->signal_selectPath(root);
}

// The cache load ends with its own message; a start message shown before it
// would be gone at once, so it waits for the load.
void UIMainWindow::Impl::showAfterLoad(const std::function<void()>& show)
{
    if (cachesLoaded) {
        show();
        return;
    }
    auto* once = new QObject(owner);
    connect(FileDB::instance(), &FileDB::signal_completeFileLoad, once, [once, show] {
        show();
        once->deleteLater();
    });
}

void UIMainWindow::Impl::connectNavigation()
{
    SelectiHistory* history = SelectiHistory::instance();
    ui.actionL->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Left));
    ui.actionR->setShortcut(QKeySequence(Qt::ALT | Qt::Key_Right));
    ui.action_moveParent->setShortcuts({ QKeySequence(Qt::ALT | Qt::Key_Up), QKeySequence(Qt::Key_Backspace) });
    connect(ui.actionL, &QAction::triggered, owner, [this] { owner->goBack(); });
    connect(ui.actionR, &QAction::triggered, owner, [this] { owner->goForward(); });
    // The history changes on the folder tree's task: queued into this thread.
    connect(history, &SelectiHistory::historyUpdated, owner, [this] { updateHistoryActions(); });
    updateHistoryActions();

    stopAction = new QAction(owner);
    stopAction->setObjectName(QStringLiteral("action_stopAnalysis"));
    stopAction->setShortcut(QKeySequence(Qt::Key_Escape));
    stopAction->setEnabled(FileDB::isAnalysing());
    owner->addAction(stopAction);
    connect(stopAction, &QAction::triggered, owner, [] { FileDB::stopAnalysis(); });
    connect(ui.statusBar, &UIStatusBar::signal_stopRequested, owner, [] { FileDB::stopAnalysis(); });

    // The mouse's back and forward buttons, wherever they are pressed in the
    // window; the views would otherwise take them for a plain click.
    auto* mouse = new EventHook(owner, [this](QObject* watched, QEvent* event) {
        if (event->type() != QEvent::MouseButtonPress && event->type() != QEvent::MouseButtonDblClick)
            return false;
        const Qt::MouseButton button = static_cast<QMouseEvent*>(event)->button();
        if (button != Qt::BackButton && button != Qt::ForwardButton)
            return false;
        auto* widget = qobject_cast<QWidget*>(watched);
        if (!widget || widget->window() != owner)
            return false;
        if (event->type() == QEvent::MouseButtonPress) {
            if (button == Qt::BackButton)
                owner->goBack();
            else
                owner->goForward();
        }
        return true;
    });
    qApp->installEventFilter(mouse);

    if (UIViewR* right = ui.viewR) {
        TreeViewFileBrowse* list = right->fileList();
        auto* keys = new EventHook(owner, [this, list](QObject* watched, QEvent* event) {
            if (watched != list || event->type() != QEvent::KeyPress)
                return false;
            const auto* key = static_cast<QKeyEvent*>(event);
            if ((key->key() != Qt::Key_Return && key->key() != Qt::Key_Enter) || key->modifiers() & ~Qt::KeypadModifier)
                return false;
            // The name editor lets Enter through to the list after it has
            // taken it to end a rename: that one opens nothing.
            if (QApplication::focusWidget() != list)
                return false;
            return openFileListRow();
        });
        list->installEventFilter(keys);
    }
}

bool UIMainWindow::Impl::openFileListRow()
{
    TreeViewFileBrowse* list = ui.viewR->fileList();
    ItemR* row = list->currentRow();
    if (!row)
        return false;
    if (row->info.info.isDir())
        emit owner->signal_selectPath(row->fullPath);
    else
        row->launchFile();
    return true;
}

void UIMainWindow::Impl::updateHistoryActions()
{
    SelectiHistory* history = SelectiHistory::instance();
    ui.actionL->setEnabled(history->canGoBack());
    ui.actionR->setEnabled(history->canGoForward());
}

void UIMainWindow::goBack()
{
    const QString path = SelectiHistory::instance()->back();
    if (!path.isEmpty())
        emit signal_selectPath(path);
}

void UIMainWindow::goForward()
{
    const QString path = SelectiHistory::instance()->forward();
    if (!path.isEmpty())
        emit signal_selectPath(path);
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
    // A running analysis ends now, so the process does not outlive the
    // window; what it measured is not written.
    FileDB::abandonAnalysis();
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

const PaneContext& UIMainWindow::paneContext() const
{
    return d->panes;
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

UIPathBar* UIMainWindow::pathBar() const
{
    return d->pathBar;
}

QAction* UIMainWindow::actionByName(const QString& objectName) const
{
    return findChild<QAction*>(objectName);
}

QStringList UIMainWindow::brokenCachePaths() const
{
    return d->brokenCachePaths;
}

void UIMainWindow::Impl::endProgress()
{
    ui.progressBar->hide();
    UIStatusBar::stopProgress();
    if (stopAction)
        stopAction->setEnabled(false);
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
            cachesLoaded = true;
            UIStatusBar::stopBusy();
            if (brokenCachePaths.isEmpty()) {
                // A first start has nothing to load: saying it was loaded would mislead.
                UIStatusBar::showInfo(FileDB::cachedDrives().isEmpty()
                        ? QStringLiteral("キャッシュデータはまだありません")
                        : QStringLiteral("キャッシュデータを読み込みました"),
                    5000);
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
        db, &FileDB::signal_startAnalize, owner,
        [this] {
            ui.progressBar->show();
            UIStatusBar::startProgress();
            if (stopAction)
                stopAction->setEnabled(true);
        },
        Qt::DirectConnection);
    // How old the shown folder's total is, at the status bar's right end.
    const auto showAge = [this] {
        if (shownFolder.isEmpty())
            return;
        UIStatusBar::showSizeAge(
            SizeAge::statusText(FileDB::sizeInfo(shownFolder), QDateTime::currentMSecsSinceEpoch()));
    };
    UIStatusBar::setSizeAgeRefresh(showAge);
    connect(owner, &UIEventBus::signal_selectPath, owner, [this, showAge](const QString& path) {
        shownFolder = path;
        showAge();
    });
    for (auto signal : { &FileDB::signal_sizesChanged, &FileDB::signal_completeAnalize, &FileDB::signal_recordsMerged,
             &FileDB::signal_completeFileLoad })
        connect(db, signal, owner, showAge);
    // The background re-check is stopped by the same key as an analysis.
    connect(db, &FileDB::signal_recheckStarted, owner, [this] {
        if (stopAction)
            stopAction->setEnabled(true);
    });
    connect(db, &FileDB::signal_recheckEnded, owner, [this] {
        if (stopAction)
            stopAction->setEnabled(FileDB::isAnalysing());
    });
    connect(db, &FileDB::signal_analysisProgress, owner, [](qint64 folders, qint64 expected, const QString& current) {
        UIStatusBar::showProgress(folders, expected, current);
    });
    connect(
        db, &FileDB::signal_completeAnalize, owner,
        [this] {
            // A result that could not be saved is not "completed".
            const QString saveError = FileDB::cacheSaveError();
            if (saveError.isEmpty())
                UIStatusBar::showInfo(
                    QStringLiteral("フォルダ容量を計算が完了しました") + FileDB::completionNote(), 5000);
            else
                UIStatusBar::showError(saveError, 10000);
            endProgress();
        },
        Qt::DirectConnection);
    connect(
        db, &FileDB::signal_stopAnalize, owner,
        [this] {
            const FileDB::AnalysisFigures figures = FileDB::analysisFigures();
            UIStatusBar::showInfo(QCoreApplication::translate("UIMainWindow",
                                      "フォルダ容量の計算を中止しました（計算済み %1 フォルダは保存されます）")
                                      .arg(QLocale().toString(figures.folders)),
                10000);
            endProgress();
        },
        Qt::DirectConnection);
    FileDB::init();
    // Another Dirkeep on this working folder (a timer's `--analyze`) writes
    // the cache files too: its results show here without a restart.
    FileDB::watchCacheFiles();
    // Totals follow the disk while the window is open; old ones are walked again.
    FileDB::startLiveTotals(Config::instance().liveWatchBudget, Config::instance().recheckHours);
}
