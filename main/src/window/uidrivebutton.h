#pragma once

#include <memory>

#include <QChar>
#include <QWidget>

class OrvFlatPushButton;

// The bar across the top of the window: one button per drive, then the
// About buttons.
class UIDriveButton final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIDriveButton)

public:
    explicit UIDriveButton(QWidget* parent = nullptr);
    ~UIDriveButton() override;

    // Checks the button of the drive, unchecks the others.
    void setCurrentDrive(QChar drive);
    // The button of a drive, or null.
    OrvFlatPushButton* driveButton(QChar drive) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
