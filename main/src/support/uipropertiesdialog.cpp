/*
 * Fills the generated form with the details of one path, entirely in the constructor, so later
 * changes on disk do not show. Folders and other entries share one form: rows that do not apply
 * are taken out, and the pointers to their widgets become null. Two local helpers turn permission
 * bits and owner or group ids into text.
 */
#include "uipropertiesdialog.h"

#include <QDateTime>
#include <QDialogButtonBox>
#include <QFileDevice>
#include <QFileInfo>
#include <QFormLayout>
#include <QLocale>

#include "support/fileutil.h"
#include "support/shell.h"
#include "ui_uipropertiesdialog.h"

namespace {

// Walks the bits from owner read to others' execute, building the letters and the number together.
// Bits 110 100 100 give "rw-r--r-- (644)"; the padding to three octal digits keeps leading zeros,
// as in "044".
QString permissionText(QFileDevice::Permissions p)
{
    const QFileDevice::Permission bits[9] = { QFileDevice::ReadOwner, QFileDevice::WriteOwner, QFileDevice::ExeOwner,
        QFileDevice::ReadGroup, QFileDevice::WriteGroup, QFileDevice::ExeGroup, QFileDevice::ReadOther,
        QFileDevice::WriteOther, QFileDevice::ExeOther };
    const char letters[] = "rwx";
    QString text;
    int octal = 0;
    for (int i = 0; i < 9; ++i) {
        const bool set = p.testFlag(bits[i]);
        text += set ? QLatin1Char(letters[i % 3]) : QLatin1Char('-');
        octal = octal * 2 + (set ? 1 : 0);
    }
    return QStringLiteral("%1 (%2)").arg(text).arg(octal, 3, 8, QLatin1Char('0'));
}

QString idText(const QString& name, uint id)
{
    // QFileInfo reports -2 when it has no id, which leaves only the name to show.
    if (id == uint(-2))
        return name;
    return name.isEmpty() ? QString::number(id) : QStringLiteral("%1 (%2)").arg(name).arg(id);
}

} // namespace

struct UIPropertiesDialog::Impl {
    Ui::UIPropertiesDialog ui;
};

UIPropertiesDialog::UIPropertiesDialog(const QString& path, QWidget* parent, qint64 analysedTotal)
    : QDialog(parent)
    , d(new Impl)
{
    d->ui.setupUi(this);
    connect(d->ui.buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(d->ui.buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);

    const PathInfo entry(path);
    const QFileInfo& info = entry.info;
    // A root has no file name or parent of its own, so its path serves as both name and location.
    const QString name = info.isRoot() ? path : fileName(path);
    // A fixed locale groups digits with commas whatever the user's settings: 1234567 becomes
    // "1,234,567".
    const QLocale grouping(QLocale::English, QLocale::AnyCountry);
    auto byteText = [&](qint64 bytes) { return tr("%1 バイト (%2)").arg(grouping.toString(bytes), sizeText(bytes)); };

    setWindowTitle(tr("%1 のプロパティ").arg(name));
    d->ui.labelIcon->setPixmap(fileIcon(path).pixmap(32, 32));
    d->ui.labelTitle->setText(name);
    d->ui.valueName->setText(name);
    d->ui.valueLocation->setText(toNativePath(info.isRoot() ? path : parentPath(path)));

    // QFileInfo follows symbolic links here, so a link to a folder is described as a folder and
    // then marked as a link.
    QString kind = info.isDir() ? tr("フォルダー") : fileTypeName(path);
    if (isLink(entry))
        kind = tr("%1 (リンク)").arg(kind);
    d->ui.valueKind->setText(kind);

    if (info.isDir()) {
        const qint64 total = analysedTotal;
        d->ui.valueTotal->setText(total > 0 ? byteText(total) : tr("未計算"));
        // removeRow finds the row by its field and deletes both field and label, so the pointers
        // are cleared only afterwards; code added later must expect null for either size row.
        d->ui.formLayout->removeRow(d->ui.valueSize);
        d->ui.valueSize = nullptr;
        d->ui.labelSize = nullptr;
    } else {
        d->ui.valueSize->setText(byteText(info.size()));
        d->ui.formLayout->removeRow(d->ui.valueTotal);
        d->ui.valueTotal = nullptr;
        d->ui.labelTotal = nullptr;
    }

    d->ui.valueModified->setText(info.lastModified().toString(QStringLiteral("yyyy/MM/dd HH:mm:ss")));
    d->ui.valuePermissions->setText(permissionText(info.permissions()));
    d->ui.valueOwner->setText(idText(info.owner(), info.ownerId()));
    d->ui.valueGroup->setText(idText(info.group(), info.groupId()));

    if (isLink(entry)) {
        d->ui.valueLinkTarget->setText(toNativePath(linkTarget(entry)));
    } else {
        d->ui.formLayout->removeRow(d->ui.valueLinkTarget);
        d->ui.valueLinkTarget = nullptr;
        d->ui.labelLinkTarget = nullptr;
    }
}

UIPropertiesDialog::~UIPropertiesDialog() = default;
