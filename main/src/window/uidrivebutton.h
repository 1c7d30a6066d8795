#pragma once

#include <memory>

#include <QWidget>

// The bar across the top of the window: one button per drive, then the
// About buttons.
class UIDriveButton final : public QWidget {
    Q_OBJECT
    Q_DISABLE_COPY(UIDriveButton)

public:
    explicit UIDriveButton(QWidget* parent = nullptr);
    ~UIDriveButton() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
