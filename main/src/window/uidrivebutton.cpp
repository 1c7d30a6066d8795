#include "uidrivebutton.h"

struct UIDriveButton::Impl {
};

UIDriveButton::UIDriveButton(QWidget* parent)
    : QWidget(parent)
    , d(std::make_unique<Impl>())
{
}

UIDriveButton::~UIDriveButton() = default;
