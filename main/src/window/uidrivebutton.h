#pragma once

#include <memory>

#include <QChar>
#include <QList>
#include <QVector>
#include <QWidget>

#include "support/volumes.h"

class OrvFlatPushButton;
class UIVolumeButton;

// The bar across the top of the window: one button per drive, one per
// further mounted file system, then the About buttons.
class UIDriveButton final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIDriveButton)

public:
    explicit UIDriveButton(QWidget* parent = nullptr);
    ~UIDriveButton() override;

    // Checks the button of the drive, unchecks the others.
    void setCurrentDrive(QChar drive);
    // Places a widget of the window in the bar's row, after the drives and
    // before the buttons at its right end.
    void addToRow(QWidget* widget);
    // The button of a drive, or null.
    OrvFlatPushButton* driveButton(QChar drive) const;
    // Replaces the buttons of the mounted file systems (after the drive
    // buttons) with one per volume, in the given order.
    void setVolumes(const QVector<MountEntry>& volumes);
    // The buttons of the mounted file systems, left to right.
    QList<UIVolumeButton*> volumeButtons() const;

signals:
    // The buttons of the mounted file systems were made again after the
    // mount table changed.
    void signal_volumesChanged();

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
