#include "uidrivebutton.h"

#include <algorithm>

#include <QApplication>
#include <QHash>
#include <QMessageBox>
#include <QStyle>
#include <QTimer>

#include "app/config.h"
#include "items/iteml.h"
#include "items/orvflatpushbutton.h"
#include "support/drive.h"
#include "support/mountwatcher.h"
#include "support/shell.h"
#include "ui_uidrivebutton.h"
#include "views/uiviewl.h"
#include "window/uimainwindow.h"
#include "window/uipanelinfo.h"
#include "window/uivolumebutton.h"

struct UIDriveButton::Impl {
    explicit Impl(UIDriveButton* q)
        : owner(q)
    {
    }

    UIDriveButton* owner;
    Ui::UIDriveButton ui;
    QHash<QChar, OrvFlatPushButton*> driveButtons;
    QList<UIVolumeButton*> volumeButtons;
    // The volumes the buttons stand for, to rebuild them only on a real change.
    QVector<MountEntry> shownVolumes;
    MountWatcher mountWatcher;
    // A burst of mounts (a desktop mounting a disk's partitions) reads once.
    QTimer mountTimer;

    void refreshVolumes();
    void refreshToolTips();

    void addDriveButtons();
    void onStart();
    void onDriveClicked(OrvFlatPushButton* button);
    void onFocusItem(ItemL* item);
};

UIDriveButton::UIDriveButton(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>(this))
{
    d->ui.setupUi(this);
    d->ui.pushButton_2->hide();
    d->ui.pushButton->setIcon(QApplication::style()->standardIcon(QStyle::SP_TitleBarMenuButton));
    d->ui.pushButton_2->setIcon(QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
    d->addDriveButtons();
    setVolumes(realVolumes(mountedVolumes()));
    // A file system mounted or unmounted while the program runs.
    d->mountTimer.setSingleShot(true);
    d->mountTimer.setInterval(300);
    connect(&d->mountTimer, &QTimer::timeout, this, [this] { d->refreshVolumes(); });
    connect(&d->mountWatcher, &MountWatcher::signal_changed, this, [this] { d->mountTimer.start(); });

    Config& config = Config::instance();
    if (!d->driveButtons.contains(config.driveLetter))
        config.driveLetter = defaultDrive();

    if (UIMainWindow* window = UIMainWindow::instance()) {
        connect(
            window, &UIMainWindow::signal_start, this, [this] { d->onStart(); }, Qt::DirectConnection);
        // The tooltips follow the unit chosen in the toolbar.
        connect(window, &UIMainWindow::signal_sizeBasisChanged, this, [this] { d->refreshToolTips(); });
    }
}

UIDriveButton::~UIDriveButton() = default;

void UIDriveButton::Impl::addDriveButtons()
{
    const QStringList drives = drivePaths();
    // Walked backwards and inserted at the front: the bar keeps the drives' order.
    for (int i = drives.size() - 1; i >= 0; --i) {
        const QString& path = drives.at(i);
        auto* button = new UIVolumeButton(owner);
        button->setUsageOf(path);
        button->setCheckable(true);
        button->setMinimumWidth(40);
        button->setMaximumWidth(40);
        const QChar letter = driveOf(path);
        driveButtons.insert(letter, button);
        button->setText(QString(letter));
        button->setIcon(fileIcon(path));
        ui.horizontalLayout->insertWidget(0, button);
        connect(
            button, &QPushButton::clicked, owner, [this, button] { onDriveClicked(button); }, Qt::DirectConnection);
    }
}

void UIDriveButton::Impl::refreshVolumes()
{
    const QVector<MountEntry> volumes = realVolumes(mountedVolumes());
    // Free space changes all the time; only mounts and unmounts make new buttons.
    const auto same = [](const MountEntry& a, const MountEntry& b) {
        return a.root == b.root && a.device == b.device && a.name == b.name && a.total == b.total;
    };
    if (std::equal(volumes.cbegin(), volumes.cend(), shownVolumes.cbegin(), shownVolumes.cend(), same))
        return;
    owner->setVolumes(volumes);
    emit owner->signal_volumesChanged();
}

void UIDriveButton::Impl::refreshToolTips()
{
    for (OrvFlatPushButton* button : qAsConst(driveButtons))
        if (auto* volume = dynamic_cast<UIVolumeButton*>(button))
            volume->refreshToolTip();
    for (UIVolumeButton* button : qAsConst(volumeButtons))
        button->refreshToolTip();
}

void UIDriveButton::Impl::onStart()
{
    Config& config = Config::instance();
    owner->setCurrentDrive(config.driveLetter);

    connect(ui.pushButton, &QPushButton::clicked, owner,
        [this] { QMessageBox::aboutQt(owner, QCoreApplication::translate("UIDriveButton", "Qtについて")); });
    connect(ui.pushButton_3, &QPushButton::clicked, owner, [this] {
        UIPanelInfo panel(owner);
        panel.exec();
    });

    UIMainWindow* window = UIMainWindow::instance();
    // Emitted from the folder tree's select task on a pool thread: the bar as
    // context makes the reaction run queued on the GUI thread.
    qRegisterMetaType<ItemL*>("ItemL*");
    if (UIViewL* tree = window->uiViewL()) {
        connect(tree, &UIViewL::signal_focusItem, owner, [this](ItemL* item, bool) { onFocusItem(item); });
    }

    emit window->signal_selectPath(driveRoot(config.driveLetter));
}

void UIDriveButton::Impl::onDriveClicked(OrvFlatPushButton* button)
{
    const QChar letter = button->text().at(0);
    Config::instance().driveLetter = letter;
    emit UIMainWindow::instance()->signal_selectPath(driveRoot(letter));
}

void UIDriveButton::Impl::onFocusItem(ItemL* item)
{
    if (!item)
        return;
    owner->setCurrentDrive(driveOf(item->fullPath));
}

void UIDriveButton::setCurrentDrive(QChar drive)
{
    for (auto it = d->driveButtons.cbegin(); it != d->driveButtons.cend(); ++it)
        it.value()->setChecked(it.key() == drive);
}

OrvFlatPushButton* UIDriveButton::driveButton(QChar drive) const
{
    return d->driveButtons.value(drive);
}

void UIDriveButton::setVolumes(const QVector<MountEntry>& volumes)
{
    for (UIVolumeButton* button : qAsConst(d->volumeButtons))
        delete button;
    d->volumeButtons.clear();
    d->shownVolumes = volumes;
    // After the drive buttons, before the spacer.
    int position = d->driveButtons.size();
    for (const MountEntry& volume : volumes) {
        auto* button = new UIVolumeButton(this);
        const QString text = volumeButtonText(volume);
        button->setText(fontMetrics().elidedText(text, Qt::ElideMiddle, 160));
        button->setUsage(volume.total, volume.free, volume.available);
        button->setIcon(fileIcon(volume.root));
        const QString root = volume.root;
        // Still the drive of "/" and its one cache: only the folder changes.
        connect(
            button, &QPushButton::clicked, this,
            [root] {
                if (UIMainWindow* window = UIMainWindow::instance())
                    emit window->signal_selectPath(root);
            },
            Qt::DirectConnection);
        d->ui.horizontalLayout->insertWidget(position++, button);
        d->volumeButtons.append(button);
    }
}

QList<UIVolumeButton*> UIDriveButton::volumeButtons() const
{
    return d->volumeButtons;
}

void UIDriveButton::addToRow(QWidget* widget)
{
    // The spacer asks for nothing then: the widget keeps its width and the
    // spacer takes what is left.
    d->ui.horizontalSpacer->changeSize(0, 20, QSizePolicy::Expanding, QSizePolicy::Minimum);
    d->ui.horizontalLayout->invalidate();
    const int before = d->ui.horizontalLayout->indexOf(d->ui.pushButton_2);
    d->ui.horizontalLayout->insertWidget(before < 0 ? d->ui.horizontalLayout->count() : before, widget);
}
