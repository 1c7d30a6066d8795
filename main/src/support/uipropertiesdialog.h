#pragma once

#include <memory>

#include <QDialog>
#include <QString>

// The program's own properties dialog for one file or folder: name, location,
// kind, size, the analysed total of a folder, modified time, permissions,
// owner, group and link target, read once when the dialog is made.
class UIPropertiesDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(UIPropertiesDialog)

public:
    explicit UIPropertiesDialog(const QString& path, QWidget* parent = nullptr);
    ~UIPropertiesDialog() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
