#pragma once

#include <memory>

#include <QDialog>
#include <QString>

// The program's own properties dialog for one file or folder: name, location,
// kind, size, the analysed total of a folder, modified time, permissions,
// owner, group and link target, read once when the dialog is made. The
// folder's analysed total is given by whoever shows it.
class UIPropertiesDialog final : public QDialog {
    Q_OBJECT
    Q_DISABLE_COPY(UIPropertiesDialog)

public:
    // analysedTotal: a folder's analysed total in bytes; 0 or less: none yet.
    explicit UIPropertiesDialog(const QString& path, QWidget* parent = nullptr, qint64 analysedTotal = -1);
    ~UIPropertiesDialog() override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};
